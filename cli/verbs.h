// The verbs of selvane-zip. Each returns the process's exit status; exceptions that end a run
// are left to main.
#pragma once

#include "cli/cli_options.h"

namespace selvane::cli {

int RunList(const Options& options);
// test_only: decode and check without writing anything.
int RunExtract(const Options& options, bool test_only);
int RunCreate(const Options& options);

}  // namespace selvane::cli
