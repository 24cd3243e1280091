// Command-line parsing for selvane-zip: the verb, its archive, options and patterns.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace selvane::cli {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitEntryFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitException = 3;

struct Options {
  std::string verb;  // list, test, extract, create
  std::string archive;
  std::vector<std::string> operands;  // patterns (extract) or paths (create)
  std::string dest_dir;
  std::string overwrite = "prompt";
  std::optional<std::string> password_file;
  bool scan = false;
  bool salvage = false;  // extract: keep entries that fail their check
  int threads = 0;       // 0: every core
  // create
  int level = 6;
  bool recurse = false;
  std::optional<std::string> root;
  bool no_paths = false;
  std::vector<std::string> excludes;
  std::vector<std::string> stores;
  std::string action = "update";  // update, replace, freshen
  std::optional<uint64_t> split;
  bool aes = false;
};

// Parses argv; on a usage error returns nullopt and sets error. "--help" sets help.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error, bool& help);

extern const char kUsage[];

}  // namespace selvane::cli
