// selvane-zip: the command-line tool over the archive engine.
#include <cstdio>
#include <exception>

#include "cli/cli_options.h"
#include "cli/verbs.h"
#include "platform/terminal_text.h"

int main(int argc, char** argv) {
  using namespace selvane::cli;
  using selvane::platform::EscapeForTerminal;
  std::string error;
  bool help = false;
  const auto options = ParseOptions(argc, argv, error, help);
  if (help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (!options) {
    // One line, as other tools do: the whole usage text would push the reason off the screen.
    std::fprintf(stderr, "selvane-zip: %s (see selvane-zip --help)\n",
                 EscapeForTerminal(error).c_str());
    return kExitUsage;
  }
  try {
    if (options->verb == "list") return RunList(*options);
    if (options->verb == "test") return RunExtract(*options, true);
    if (options->verb == "extract") return RunExtract(*options, false);
    return RunCreate(*options);
  } catch (const std::exception& e) {
    // The engine's messages may quote stored names and paths.
    std::fprintf(stderr, "selvane-zip: %s\n", EscapeForTerminal(e.what()).c_str());
  }
  return kExitException;
}
