// create: the writer side of selvane-zip. Paths behave as users of other zip tools expect:
// names are stored relative to the current folder (or --root), a folder given with -r brings
// its whole tree with an entry for every folder met (so empty folders survive), a folder
// without -r brings just its own entry, an existing archive is updated, and the archive never
// contains itself. Links are stored as links; FIFOs, sockets and devices are reported and
// skipped.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/verbs.h"
#include "crypto/aes_cipher.h"
#include "platform/files.h"
#include "platform/terminal_text.h"
#include "zip/match.h"
#include "zip/zipper.h"

namespace selvane::cli {
namespace {

using platform::EscapeForTerminal;

// File names come from the disk, where anyone who could write a folder chose them.
void PrintProblems(const std::vector<std::string>& problems) {
  for (const auto& problem : problems) {
    std::fprintf(stderr, "selvane-zip: %s\n", EscapeForTerminal(problem).c_str());
  }
}

// The absolute form of a path, with "." and ".." resolved by the text alone (as the user
// wrote it, not through links).
std::string Absolute(const std::string& path) {
  const std::string full = !path.empty() && path[0] == '/'
                               ? path
                               : platform::IncludeTrailingSlash(platform::GetCurrentDir()) + path;
  std::vector<std::string> parts;
  size_t from = 0;
  while (from <= full.size()) {
    size_t slash = full.find('/', from);
    if (slash == std::string::npos) slash = full.size();
    const std::string part = full.substr(from, slash - from);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    from = slash + 1;
  }
  std::string result;
  for (const auto& part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string SkipText(TSkipReason reason, const std::string& name) {
  if (reason == srNoOverwrite) return "skipped: another file is already stored under that name";
  struct stat st {};
  if (::lstat(platform::ExcludeTrailingSlash(name).c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "skipped: folders nested too deep";
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      return "skipped: not a regular file, folder or symbolic link";
    }
  }
  return "skipped: cannot be opened for reading";
}

}  // namespace

int RunCreate(const Options& options) {
  const bool archive_exists = platform::PathExists(options.archive);
  if (options.split && archive_exists) {
    std::fprintf(stderr,
                 "selvane-zip: %s exists: --split writes a new volume set and does not update "
                 "an archive (see selvane-zip --help)\n",
                 EscapeForTerminal(options.archive).c_str());
    return kExitUsage;
  }

  if (options.action == "freshen" && !archive_exists) {
    std::fprintf(stderr, "selvane-zip: %s does not exist: nothing to freshen\n",
                 EscapeForTerminal(options.archive).c_str());
    return kExitEntryFailed;
  }

  TZipper zipper;
  std::string last_message;
  zipper.Hooks = ConsoleHooks(&last_message);
  // There is no window system to keep alive.
  zipper.DoProcessMessages = false;
  zipper.SetZipName(options.archive);
  zipper.PackLevel = options.level;
  zipper.Threads = options.threads;
  zipper.SetStorePaths(!options.no_paths);
  if (options.root && !options.no_paths) {
    zipper.SetRelativePaths(true);
    zipper.SetRootDir(Absolute(*options.root));
  }
  zipper.Recurse = options.recurse;
  zipper.AddDirEntriesOnRecurse = options.recurse;
  zipper.ExcludeList = options.excludes;
  zipper.NoCompressList = options.stores;
  if (options.action == "replace") zipper.ZipAction = zaReplace;
  if (options.action == "freshen") zipper.ZipAction = zaFreshen;
  if (options.split) {
    TMultiZipInfo& info = zipper.MultiZipInfo();
    info.MultiMode = mmBlocks;
    info.FirstBlockSize = static_cast<int64_t>(*options.split);
    info.BlockSize = static_cast<int64_t>(*options.split);
  }
  // Encrypt only when a password is supplied; create never prompts.
  if (const std::optional<std::string> password = SuppliedPassword(options)) {
    zipper.Password = *password;
    if (options.aes) zipper.Strong = crypto::NewAesCipher();
  }

  std::vector<std::string> problems;
  int usable = 0;
  for (const std::string& operand : options.operands) {
    const std::string line = WithoutTrailingSlashes(options.root ? Absolute(operand) : operand);
    if (HasWildcards(line)) {
      zipper.FilesList.push_back((options.recurse ? ">" : "|") + line);
      ++usable;
      continue;
    }
    struct stat st {};
    if (::lstat(line.c_str(), &st) != 0) {
      problems.push_back(operand + ": no such file or folder");
      continue;
    }
    ++usable;
    if (S_ISDIR(st.st_mode)) {
      const std::string folder = platform::IncludeTrailingSlash(line);
      zipper.FilesList.push_back(folder);
      if (options.recurse) zipper.FilesList.push_back(">" + folder + "*");
    } else {
      zipper.FilesList.push_back(line);
    }
  }
  if (usable == 0 && !archive_exists) {
    PrintProblems(problems);
    std::fprintf(stderr, "selvane-zip: nothing to do: %s not written\n",
                 EscapeForTerminal(options.archive).c_str());
    return kExitEntryFailed;
  }

  zipper.OnSkippingFile = [&](TUnZipper&, TSkipReason reason, const std::string& name, int, bool&) {
    problems.push_back(name + ": " + SkipText(reason, name));
  };
  zipper.OnNoSuchFile = [&](TZipper&, const std::string& name) {
    problems.push_back(name + ": no such file or folder");
  };
  ProgressDisplay progress;
  zipper.OnTotalPercentDone = [&](TUnZipper&, int percent) { progress.Show(percent); };

  int written = 0;
  try {
    written = zipper.Zip();
  } catch (...) {
    progress.Clear();
    PrintProblems(problems);
    throw;
  }
  progress.Clear();
  PrintProblems(problems);
  if (zipper.VolumeCount() > 1) {
    std::printf("%s: %d entries added or replaced, %d in the archive, %d volumes (last: %s)\n",
                EscapeForTerminal(options.archive).c_str(), written, zipper.Count(),
                zipper.VolumeCount(), EscapeForTerminal(zipper.ZipName()).c_str());
  } else {
    std::printf("%s: %d entries added or replaced, %d in the archive\n",
                EscapeForTerminal(options.archive).c_str(), written, zipper.Count());
  }
  return problems.empty() ? kExitOk : kExitEntryFailed;
}

}  // namespace selvane::cli
