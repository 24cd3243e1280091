// selvane-zip: the command-line tool over the archive engine.
#include <cstdio>
#include <exception>

#include "cli/cli_options.h"
#include "cli/verbs.h"
#include "platform/exception.h"

int main(int argc, char** argv) {
  using namespace selvane::cli;
  std::string error;
  bool help = false;
  const auto options = ParseOptions(argc, argv, error, help);
  if (help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (!options) {
    std::fprintf(stderr, "selvane-zip: %s\n\n%s", error.c_str(), kUsage);
    return kExitUsage;
  }
  try {
    if (options->verb == "list") return RunList(*options);
    if (options->verb == "test") return RunExtract(*options, true);
    if (options->verb == "extract") return RunExtract(*options, false);
    return RunCreate(*options);
  } catch (const selvane::Exception& e) {
    std::fprintf(stderr, "selvane-zip: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "selvane-zip: %s\n", e.what());
  }
  return kExitException;
}
