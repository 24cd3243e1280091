// The order of the system calls that makes every crash state safe, read from the program's own
// calls (strace) as a user runs it: whatever moment the power goes, the disk holds the item or
// its archive, and a store or an archive is either the old one whole or the new one whole.
//   - a lock (and an update, a lock into an existing archive) fsyncs the new archive before it
//     is renamed into place, then the archive under its name and its folder, all before the
//     first file of the item is unlinked;
//   - an unlock syncs the unlocked files, puts the item in place and fsyncs the folder, all
//     before the archive is unlinked;
//   - a password change fsyncs the new store before it is renamed over the old one.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace selvane::test {
namespace {

namespace fs = std::filesystem;

// One completed system call: its name, its arguments as strace prints them with -y (every
// descriptor followed by <the path it names>) and its result.
struct Call {
  std::string name;
  std::string args;
  long result = -1;
};

// The calls in the trace, a call that one process left unfinished joined to its resumption.
std::vector<Call> ParseTrace(const std::string& text) {
  std::vector<Call> calls;
  std::map<std::string, std::string> unfinished;  // pid -> the line's start
  static const std::regex line_form(R"(^(\d+)\s+(.*)$)");
  static const std::regex call_form(R"(^(\w+)\((.*)\)\s+=\s+(-?\d+).*$)");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    std::smatch parts;
    std::string pid;
    if (std::regex_match(line, parts, line_form)) {
      pid = parts[1];
      line = parts[2];
    }
    const size_t cut = line.find(" <unfinished ...>");
    if (cut != std::string::npos) {
      unfinished[pid] = line.substr(0, cut);
      continue;
    }
    if (line.starts_with("<... ")) {
      const size_t resumed = line.find(" resumed>");
      if (resumed == std::string::npos || !unfinished.count(pid)) continue;
      line = unfinished[pid] + line.substr(resumed + 9);
      unfinished.erase(pid);
    }
    std::smatch call;
    if (!std::regex_match(line, call, call_form)) continue;
    calls.push_back({call[1], call[2], std::stol(call[3])});
  }
  return calls;
}

// True when the arguments name the path as a descriptor (<path>) or as a quoted name.
bool NamesFd(const Call& call, const std::string& path) {
  return call.args.find('<' + path + '>') != std::string::npos;
}

class CrashOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("strace")) GTEST_SKIP() << "strace is not installed: the call order is unread";
    root_ = fs::canonical(dir_.path()).string();
    fs::create_directories(root_ + "/work");
    password_ = root_ + "/pw";
    WriteFileText(password_, "right\n");
    const CommandResult set = Run("--set-password --password-file " + ShellQuote(password_));
    ASSERT_EQ(set.exit_code, 0) << set.output;
  }

  CommandResult Run(const std::string& arguments) {
    return RunCommand("XDG_CONFIG_HOME=" + ShellQuote(root_ + "/config") + " " SELVANE_PROGRAM " " +
                      arguments + " </dev/null 2>&1");
  }

  // Runs selvane under strace; the successful calls it made, in order.
  std::vector<Call> Traced(const std::string& arguments) {
    const std::string trace = root_ + "/trace";
    const CommandResult run = RunCommand(
        // LeakSanitizer cannot work under ptrace; the sanitizer build finds leaks elsewhere.
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" XDG_CONFIG_HOME=" +
        ShellQuote(root_ + "/config") + " strace -f -y -qq -o " + ShellQuote(trace) +
        " -e trace=open,openat,creat,fsync,fdatasync,syncfs,sync,rename,renameat,renameat2,"
        "unlink,unlinkat " SELVANE_PROGRAM " " +
        arguments + " </dev/null 2>&1");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::vector<Call> calls;
    for (Call& call : ParseTrace(ReadFileText(trace))) {
      if (call.result >= 0) calls.push_back(std::move(call));
    }
    fs::remove(trace);
    return calls;
  }

  void MakeItem() {
    WriteFileText(root_ + "/work/Data/a.txt", "alpha\n");
    WriteFileText(root_ + "/work/Data/sub/b.txt", "beta\n");
  }

  // Checks the order of a lock's calls; `what` names the run in failures.
  void ExpectSafeLockOrder(const std::vector<Call>& calls, const std::string& what) {
    const std::string folder = root_ + "/work";
    const std::string item = folder + "/Data";
    const std::string archive = folder + "/Data.DirectoryOrFileEncrypeName";
    // The first file of the item that goes.
    std::optional<size_t> first_unlink;
    for (size_t i = 0; i < calls.size() && !first_unlink; ++i) {
      const Call& c = calls[i];
      if (c.name == "unlinkat" && c.args.find(", 0") != std::string::npos &&
          (NamesFd(c, item) || c.args.find('<' + item + '/') != std::string::npos)) {
        first_unlink = i;
      }
    }
    ASSERT_TRUE(first_unlink) << what << ": no file of the item was unlinked";
    // The rename that put the archive in place, and the temporary file it came from.
    std::optional<size_t> placed;
    std::string temp;
    for (size_t i = 0; i < *first_unlink; ++i) {
      if (calls[i].name.starts_with("rename") && calls[i].args.find(archive) != std::string::npos) {
        placed = i;
        std::string from = calls[i].args.substr(calls[i].args.find('"') + 1);
        temp = from.substr(0, from.find('"'));
        if (!temp.starts_with('/')) temp = folder + "/" + temp;
      }
    }
    ASSERT_TRUE(placed) << what << ": the archive was not renamed into place before the first "
                        << "unlink";
    bool temp_synced = false;
    for (size_t i = 0; i < *placed; ++i) {
      temp_synced |= calls[i].name == "fsync" && NamesFd(calls[i], temp);
    }
    EXPECT_TRUE(temp_synced) << what << ": the new archive " << temp
                             << " was renamed into place without an fsync";
    // After the rename, the archive under its own name, then its folder.
    std::optional<size_t> archive_synced;
    for (size_t i = *placed + 1; i < *first_unlink; ++i) {
      if (calls[i].name == "fsync" && NamesFd(calls[i], archive)) archive_synced = i;
    }
    ASSERT_TRUE(archive_synced) << what << ": the archive was not fsynced before the first unlink";
    bool folder_synced = false;
    for (size_t i = *archive_synced + 1; i < *first_unlink; ++i) {
      folder_synced |= calls[i].name == "fsync" && NamesFd(calls[i], folder);
    }
    EXPECT_TRUE(folder_synced) << what << ": the archive's folder was not fsynced after it and "
                               << "before the first unlink";
    // The removals themselves are made durable before the run reports the item locked.
    bool removals_synced = false;
    for (size_t i = *first_unlink + 1; i < calls.size(); ++i) {
      removals_synced |= calls[i].name == "fsync" && NamesFd(calls[i], folder);
    }
    EXPECT_TRUE(removals_synced) << what << ": the removals were never fsynced";
  }

  TempDir dir_;
  std::string root_;
  std::string password_;
};

TEST_F(CrashOrderTest, ALockAndAnUpdateMakeTheArchiveDurableBeforeAnythingIsDeleted) {
  MakeItem();
  const std::string item = ShellQuote(root_ + "/work/Data");
  ExpectSafeLockOrder(Traced("--lock " + item + " --password-file " + ShellQuote(password_)),
                      "lock");
  ASSERT_FALSE(fs::exists(root_ + "/work/Data"));
  // The same item again, into its existing archive.
  WriteFileText(root_ + "/work/Data/c.txt", "gamma\n");
  ExpectSafeLockOrder(Traced("--lock " + item + " --password-file " + ShellQuote(password_)),
                      "update");
  EXPECT_FALSE(fs::exists(root_ + "/work/Data"));
}

TEST_F(CrashOrderTest, AnUnlockMakesTheFilesDurableBeforeTheArchiveGoes) {
  MakeItem();
  const std::string archive = root_ + "/work/Data.DirectoryOrFileEncrypeName";
  const CommandResult lock = Run("--lock " + ShellQuote(root_ + "/work/Data") +
                                 " --password-file " + ShellQuote(password_));
  ASSERT_EQ(lock.exit_code, 0) << lock.output;
  const std::vector<Call> calls =
      Traced("--unlock " + ShellQuote(archive) + " --password-file " + ShellQuote(password_));
  ASSERT_EQ(ReadFileText(root_ + "/work/Data/sub/b.txt"), "beta\n");
  ASSERT_FALSE(fs::exists(archive));

  const std::string folder = root_ + "/work";
  std::optional<size_t> archive_gone, placed, last_created, synced, folder_synced;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (c.name == "unlinkat" && NamesFd(c, folder) &&
        c.args.find("\"Data.DirectoryOrFileEncrypeName\"") != std::string::npos) {
      archive_gone = i;
      break;
    }
    if (c.name == "openat" && c.args.find("O_CREAT") != std::string::npos) last_created = i;
    if (c.name == "syncfs") synced = i;
    if (c.name == "renameat2" && c.args.find("\"Data\"") != std::string::npos &&
        c.args.find('<' + folder + '>') != std::string::npos) {
      placed = i;
    }
    if (placed && c.name == "fsync" && NamesFd(c, folder)) folder_synced = i;
  }
  ASSERT_TRUE(archive_gone) << "the archive was not unlinked";
  ASSERT_TRUE(last_created) << "no file was created";
  ASSERT_TRUE(synced) << "the unlocked files were not synced before the archive went";
  EXPECT_GT(*synced, *last_created) << "the sync came before the last file was written";
  ASSERT_TRUE(placed) << "the item was not renamed into place before the archive went";
  EXPECT_GT(*placed, *synced) << "the item was put in place before its files were synced";
  EXPECT_TRUE(folder_synced) << "the folder holding the item's new name was not fsynced "
                                "before the archive went";
}

TEST_F(CrashOrderTest, APasswordChangeMakesTheNewStoreDurableBeforeItsRename) {
  WriteFileText(root_ + "/pw2", "right\nnewer\n");
  const std::vector<Call> calls =
      Traced("--set-password --password-file " + ShellQuote(root_ + "/pw2"));
  const std::string store = root_ + "/config/selvane/store";
  std::optional<size_t> renamed;
  std::string temp;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (c.name.starts_with("rename") && c.args.find('"' + store + '"') != std::string::npos) {
      renamed = i;
      std::string from = c.args.substr(c.args.find('"') + 1);
      temp = from.substr(0, from.find('"'));
    }
  }
  ASSERT_TRUE(renamed) << "the store was not replaced by a rename";
  ASSERT_NE(temp, store);
  bool synced = false;
  for (size_t i = 0; i < *renamed; ++i) {
    synced |= calls[i].name == "fsync" && NamesFd(calls[i], temp);
  }
  EXPECT_TRUE(synced) << "the new store " << temp << " was renamed without an fsync";
  const CommandResult check = Run("--set-password --password-file " + ShellQuote(root_ + "/pw2"));
  EXPECT_NE(check.exit_code, 0) << "the old password still opens the store: " << check.output;
}

}  // namespace
}  // namespace selvane::test
