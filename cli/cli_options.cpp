/*
 * Turns selvane-zip's argv into an Options record and holds its usage text. ParseOptions walks the
 * arguments once: bare words collect as positionals, each known option sets its field (those
 * needing a value take the next argument through TakeValue), and anything else starting with '-'
 * is an error. The first error ends the parse with nullopt and a message in error. After the walk,
 * the positionals are split into verb, archive and operands, and the verb's rules on operands,
 * --salvage and paths are checked.
 */
#include "cli/cli_options.h"

#include <cstdlib>
#include <cstring>

namespace selvane::cli {

const char kUsage[] =
    "Usage: selvane-zip VERB ARCHIVE [OPTIONS] [OPERANDS...]\n"
    "\n"
    "Verbs:\n"
    "  list ARCHIVE        one line per entry: size, compressed size, method, date, CRC-32,\n"
    "                      '*' for an encrypted entry, name\n"
    "  test ARCHIVE        decode and CRC-check every entry without writing files\n"
    "  extract ARCHIVE [-d DEST] [--overwrite MODE] [PATTERN...]\n"
    "                      extract the entries matching the patterns (all when none);\n"
    "                      patterns use * ? and <a-z> sets, ignore ASCII case, and match the\n"
    "                      stored path; MODE is prompt (default; asks on a terminal and keeps\n"
    "                      the file otherwise), always, never, newer, older; an existing\n"
    "                      file is replaced only by an entry that decoded whole and passed\n"
    "                      its check, so a damaged entry leaves it as it was\n"
    "  extract ARCHIVE --salvage -d NEWDIR [PATTERN...]\n"
    "                      take a damaged or tampered archive apart on purpose: entries\n"
    "                      that decode whole but fail their CRC or authentication are kept\n"
    "                      (and still reported); NEWDIR must not exist yet, so nothing is\n"
    "                      replaced; what they hold may be damaged or forged\n"
    "  create ARCHIVE [-0..-9] [-r] [--root DIR] [--no-paths] [--exclude PAT]...\n"
    "         [--store PAT]... [--update|--replace|--freshen] [--split BYTES] [--aes]\n"
    "         PATH...\n"
    "                      store the paths (-0) or deflate them (-1 fastest .. -9 smallest,\n"
    "                      default -6); -r adds folders with their whole trees, every folder\n"
    "                      getting its own entry; names are relative to the current folder\n"
    "                      or --root DIR; --no-paths keeps bare names; --exclude skips and\n"
    "                      --store leaves uncompressed the files matching PAT (a pattern\n"
    "                      with '/' matches the whole path, others the name); an existing\n"
    "                      archive is updated: --update (default) replaces entries whose file\n"
    "                      is newer, --replace replaces them always, --freshen only refreshes\n"
    "                      entries already there; --split BYTES writes numbered volumes\n"
    "                      NAME.001, NAME.002, ... (ARCHIVE's extension replaced); entries\n"
    "                      are encrypted when a password is supplied (no prompt): with the\n"
    "                      traditional ZIP cipher, or with AES-256 under --aes;\n"
    "                      archives past 65,534 entries or 4 GiB get ZIP64 records, but\n"
    "                      volume sets are written without them: a set that would need\n"
    "                      them (65,535 entries, a file or volume of 4 GiB) is refused\n"
    "\n"
    "Options for every verb:\n"
    "  --password-file F   read the password from the first line of F\n"
    "                      (otherwise $SELVANE_ZIP_PASSWORD, otherwise a prompt on a terminal\n"
    "                      when the archive holds encrypted entries)\n"
    "  -j N                work on N entries at once (default: one per core; 1 works on one\n"
    "                      entry at a time); the result is the same whatever N\n"
    "  --scan              rebuild a damaged archive's directory from its local headers\n"
    "                      instead of failing\n"
    "  -h, --help          this text\n"
    "\n"
    "A volume set (NAME.001, NAME.002, ...) is opened by naming its last volume.\n"
    "Passwords are never taken from the command line.\n"
    "\n"
    "Exit status: 0 every selected entry succeeded; 1 some entry failed (each failure is\n"
    "reported on stderr with the entry's name and the reason); 2 usage error; 3 the run\n"
    "failed (the reason is on stderr).\n";

namespace {

// Options through which other tools take a password on the command line. Whatever follows
// them may be a secret, and a usage message must not echo it to a terminal, a log or a screen
// share.
bool LooksLikePasswordOption(const std::string& arg) {
  // A prefix match, so '--password=x', '-pSECRET' and even '-pretty' are all caught;
  // '--password-file' also matches, which is why ParseOptions tests for it before reaching this
  // check.
  for (const char* option : {"--password", "--passwd", "--pass", "-P", "-p"}) {
    const std::string prefix = option;
    if (arg.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// An unknown option as it may be shown: without a value joined to it.
std::string OptionName(const std::string& arg) {
  // '--colour=red' is shown as '--colour'; an option with no '=' is shown whole.
  const size_t equals = arg.find('=');
  return equals == std::string::npos ? arg : arg.substr(0, equals);
}

// On success i is left on the value, so the caller's loop increment moves past it; a value
// starting with '-' is taken as is, so '-d -r' makes '-r' the folder.
bool TakeValue(int argc, char** argv, int& i, std::string& value, std::string& error) {
  if (i + 1 >= argc) {
    // For example 'option -d needs a value' when -d is the last argument.
    error = std::string("option ") + argv[i] + " needs a value";
    return false;
  }
  value = argv[++i];
  return true;
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, std::string& error, bool& help) {
  // help is cleared first, so a caller reusing the flag sees only this parse's result.
  help = false;
  Options options;
  std::vector<std::string> positional;
  bool only_operands = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    // A lone '-', an empty argument, anything not starting with '-' and everything after '--' are
    // positionals, so options and operands may be mixed in any order before '--'.
    if (only_operands || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
    } else if (arg == "--") {
      only_operands = true;
    } else if (arg == "-h" || arg == "--help") {
      // Returns at once with whatever was parsed so far; later arguments and every check after the
      // loop are skipped, so '--help' succeeds even with no verb.
      help = true;
      return options;
    } else if (arg == "--password-file") {
      if (!TakeValue(argc, argv, i, value, error)) return std::nullopt;
      options.password_file = value;
    } else if (arg == "-j") {
      if (!TakeValue(argc, argv, i, value, error)) return std::nullopt;
      char* end = nullptr;
      const long threads = std::strtol(value.c_str(), &end, 10);
      // The whole value must parse as a base-10 number from 1 to 1024: '4' passes, while '4x', an
      // empty value and '0' fail.
      if (value.empty() || *end != '\0' || threads < 1 || threads > 1024) {
        error = "-j needs a number of threads from 1 to 1024";
        return std::nullopt;
      }
      options.threads = static_cast<int>(threads);
    } else if (arg == "--salvage") {
      options.salvage = true;
    } else if (arg == "--scan") {
      options.scan = true;
    } else if (arg == "-d") {
      if (!TakeValue(argc, argv, i, value, error)) return std::nullopt;
      options.dest_dir = value;
    } else if (arg == "--overwrite") {
      if (!TakeValue(argc, argv, i, value, error)) return std::nullopt;
      if (value != "prompt" && value != "always" && value != "never" && value != "newer" &&
          value != "older") {
        error = "unknown overwrite mode: " + value;
        return std::nullopt;
      }
      options.overwrite = value;
    } else if (arg.size() == 2 && arg[1] >= '0' && arg[1] <= '9') {
      options.level = arg[1] - '0';
    } else if (arg == "-r") {
      options.recurse = true;
    } else if (arg == "--root") {
      if (!TakeValue(argc, argv, i, value, error)) return std::nullopt;
      options.root = value;
    } else if (arg == "--no-paths") {
      options.no_paths = true;
    } else if (arg == "--exclude") {
      if (!TakeValue(argc, argv, i, value, error)) return std::nullopt;
      options.excludes.push_back(value);
    } else if (arg == "--store") {
      if (!TakeValue(argc, argv, i, value, error)) return std::nullopt;
      options.stores.push_back(value);
    } else if (arg == "--update" || arg == "--replace" || arg == "--freshen") {
      // Keeps the text after '--', such as 'freshen'; when several are given the last wins.
      options.action = arg.substr(2);
    } else if (arg == "--aes") {
      options.aes = true;
    } else if (arg == "--split") {
      if (!TakeValue(argc, argv, i, value, error)) return std::nullopt;
      char* end = nullptr;
      const unsigned long long bytes = std::strtoull(value.c_str(), &end, 10);
      // Must be a whole number of at least 1024 bytes; '1k' fails because no suffix is parsed.
      if (value.empty() || *end != '\0' || bytes < 1024) {
        error = "--split needs a size in bytes of at least 1024";
        return std::nullopt;
      }
      options.split = bytes;
    } else if (LooksLikePasswordOption(arg)) {
      error =
          "passwords are not taken from the command line: use --password-file or "
          "SELVANE_ZIP_PASSWORD";
      return std::nullopt;
    } else {
      // OptionName drops any '=value', since a mistyped option may still carry a secret.
      error = "unknown option: " + OptionName(arg);
      return std::nullopt;
    }
  }
  // These checks run only after every argument is read, so an option error anywhere takes
  // precedence over a missing verb.
  if (positional.empty()) {
    error = "no verb given";
    return std::nullopt;
  }
  // The first positional is the verb and the second the archive: 'extract a.zip -d out *.txt'
  // gives verb extract, archive a.zip and operand '*.txt'.
  options.verb = positional[0];
  if (options.verb != "list" && options.verb != "test" && options.verb != "extract" &&
      options.verb != "create") {
    error = "unknown verb: " + options.verb;
    return std::nullopt;
  }
  if (positional.size() < 2) {
    error = "no archive given";
    return std::nullopt;
  }
  options.archive = positional[1];
  options.operands.assign(positional.begin() + 2, positional.end());
  // Options meant for other verbs, such as -r with list, are accepted without complaint; only
  // operands are checked against the verb.
  if ((options.verb == "list" || options.verb == "test") && !options.operands.empty()) {
    error = options.verb + " takes no patterns";
    return std::nullopt;
  }
  // Only the presence of -d is checked here, not whether its folder exists.
  if (options.salvage && (options.verb != "extract" || options.dest_dir.empty())) {
    error = "--salvage goes with extract and -d NEWDIR";
    return std::nullopt;
  }
  if (options.verb == "create" && options.operands.empty()) {
    error = "create needs at least one path";
    return std::nullopt;
  }
  return options;
}

}  // namespace selvane::cli
