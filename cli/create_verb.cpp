// create: the writer side of selvane-zip.
#include <cstdio>

#include "cli/verbs.h"

namespace selvane::cli {

int RunCreate(const Options&) {
  std::fprintf(stderr, "selvane-zip: create is not available yet\n");
  return kExitUsage;
}

}  // namespace selvane::cli
