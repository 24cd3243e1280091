// The unlock and the lock on a bad day and under attack: a process killed at each phase, two
// operations on one item at once, archives that hold more than their item, a damaged entry
// under an overwrite, and a stop asked for by a signal. Whatever happens, every byte of the
// item is in place or in its archive, and nothing is written outside the item.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "locker/lock_names.h"
#include "locker/locker.h"
#include "locker_fixture.h"
#include "test_support.h"
#include "tree_snapshot.h"

namespace selvane::locker {
namespace {

using test::ReadFileBytes;
using test::ReadFileText;
using test::ShellQuote;
using test::Snapshot;
using test::TempDir;
using test::WriteFileBytes;
using test::WriteFileText;
namespace fs = std::filesystem;

// Folder and file modes that a late or lost mode step would show, a file large enough to be
// caught half-written, and a link.
void MakeTree(const std::string& root) {
  WriteFileBytes(root + "/big.bin", test::RandomBytes(6 << 20, 7));
  WriteFileText(root + "/private/key", "secret\n");
  ::chmod((root + "/private/key").c_str(), 0600);
  ::chmod((root + "/private").c_str(), 0700);
  WriteFileText(root + "/frozen/inside.txt", "read only folder\n");
  ::chmod((root + "/frozen").c_str(), 0555);
  WriteFileText(root + "/a/b/c.txt", "deep\n");
  ::symlink("a/b/c.txt", (root + "/link").c_str());
}

bool Contains(const Seen& seen, const std::string& part) {
  return std::any_of(seen.begin(), seen.end(),
                     [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

// Names in `folder` that a run leaves only when it was killed.
std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename();
    if (name.starts_with(".selvane-")) found.push_back(name);
  }
  return found;
}

// Two ends of a pipe, for a child that waits at a chosen point until the parent lets it go.
class Gate {
 public:
  Gate() {
    EXPECT_EQ(::pipe(ready_), 0);
    EXPECT_EQ(::pipe(go_), 0);
  }
  ~Gate() {
    for (int fd : {ready_[0], ready_[1], go_[0], go_[1]}) ::close(fd);
  }
  // In the child.
  void ArriveAndWait() {
    char c = 'r';
    (void)!::write(ready_[1], &c, 1);
    (void)!::read(go_[0], &c, 1);
  }
  // In the parent.
  bool AwaitArrival() {
    char c;
    return ::read(ready_[0], &c, 1) == 1;
  }
  void Open() {
    char c = 'g';
    (void)!::write(go_[1], &c, 1);
  }

 private:
  int ready_[2];
  int go_[2];
};

class UnlockSafetyTest : public LockerFixture {
 protected:
  // Runs `body` in a child process and returns its wait status.
  static int InChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
};

// The unlock dies (SIGKILL, so no handler runs) at each phase. Until the item is in place its
// name stays free, so the user never meets a half tree that looks whole; the next unlock
// clears what the dead one left and restores the tree exactly, modes included; and where the
// item was already in place, a lock followed by an unlock gives it back exactly too.
TEST_F(UnlockSafetyTest, AnUnlockKilledAtAnyPhaseLosesNothing) {
  enum Where { kWritingAFile, kModesApplied, kBeforeTheRename, kItemPlaced };
  const struct {
    const char* name;
    Where where;
  } cases[] = {{"while writing a large file", kWritingAFile},
               {"after the modes were applied", kModesApplied},
               {"just before the final rename", kBeforeTheRename},
               {"after the rename, before the archive went", kItemPlaced}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_);
    fs::create_directories(work_);
    MakeTree(work_ + "/Data");
    const auto before = Snapshot(work_ + "/Data");
    ASSERT_EQ(LockItem("Data"), Outcome::kDone);
    const std::string archive = ArchiveOf("Data");
    const auto archived = ReadFileBytes(archive);

    const int status = InChild([&] {
      locker_.SetPhaseHook([&](LockerPhase phase) {
        if ((c.where == kModesApplied && phase == LockerPhase::kExtracted) ||
            (c.where == kBeforeTheRename && phase == LockerPhase::kFlushed) ||
            (c.where == kItemPlaced && phase == LockerPhase::kPlaced)) {
          ::raise(SIGKILL);
        }
      });
      ui_.pump = [&] {
        if (c.where == kWritingAFile && ui_.last_percent >= 20) ::raise(SIGKILL);
      };
      locker_.Unlock(archive, work_);
      return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(ReadFileBytes(archive), archived);
    if (c.where == kItemPlaced) {
      EXPECT_EQ(Snapshot(work_ + "/Data"), before);
    } else {
      EXPECT_FALSE(fs::exists(work_ + "/Data"));
      EXPECT_EQ(Leftovers(work_).size(), 1u);
    }

    // (a) The user unlocks again: merging into what is there when something is.
    ui_.answer_yes = true;
    ui_.overwrite_yes = true;
    ui_.seen.clear();
    EXPECT_EQ(locker_.Unlock(archive, work_), Outcome::kDone) << testing::PrintToString(ui_.seen);
    EXPECT_EQ(Snapshot(work_ + "/Data"), before);
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(Leftovers(work_).empty());

    // (b) The item in place beside its archive: locking it again and unlocking gives it back.
    if (c.where == kItemPlaced) {
      WriteFileBytes(archive, archived);
      ASSERT_EQ(LockItem("Data"), Outcome::kDone);
      ASSERT_EQ(locker_.Unlock(archive, work_), Outcome::kDone);
      EXPECT_EQ(Snapshot(work_ + "/Data"), before);
    }
  }
}

// A second operation on the item or its folder while the first is stopped at a chosen point:
// the second refuses and says why, the first finishes, and the surviving archive unlocks to
// the original tree.
TEST_F(UnlockSafetyTest, TwoOperationsOnOneItemNeverInterleave) {
  enum Second { kLock, kUnlock };
  const struct {
    const char* name;
    bool first_is_lock;
    LockerPhase pause_at;
    Second second;
  } cases[] = {
      {"two locks of one folder", true, LockerPhase::kWritten, kLock},
      {"an unlock while the lock is about to delete", true, LockerPhase::kVerified, kUnlock},
      {"a lock while the unlock is about to delete its archive", false, LockerPhase::kPlaced,
       kLock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_);
    fs::create_directories(work_);
    MakeTree(work_ + "/Data");
    const auto before = Snapshot(work_ + "/Data");
    const std::string archive = ArchiveOf("Data");
    if (!c.first_is_lock) {
      ASSERT_EQ(LockItem("Data"), Outcome::kDone);
    }

    Gate gate;
    const pid_t pid = ::fork();
    if (pid == 0) {
      locker_.SetPhaseHook([&](LockerPhase phase) {
        if (phase == c.pause_at) gate.ArriveAndWait();
      });
      const Outcome first = c.first_is_lock ? LockItem("Data") : locker_.Unlock(archive, work_);
      ::_exit(first == Outcome::kDone ? 0 : 1);
    }
    ASSERT_TRUE(gate.AwaitArrival());
    ui_.seen.clear();
    const Outcome second = c.second == kLock ? LockItem("Data") : locker_.Unlock(archive, work_);
    gate.Open();
    int status = 0;
    ::waitpid(pid, &status, 0);

    EXPECT_NE(second, Outcome::kDone);
    EXPECT_TRUE(Contains(ui_.seen, "Another Selvane operation"))
        << testing::PrintToString(ui_.seen);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (c.first_is_lock) {
      EXPECT_FALSE(fs::exists(work_ + "/Data"));
      ASSERT_EQ(locker_.Unlock(archive, work_), Outcome::kDone);
    }
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(Snapshot(work_ + "/Data"), before);
  }
}

// A file named like a locked item but holding more than the item (any ZIP tool can make one
// under the published standard password) writes nothing, keeps the archive and says it is not
// a locked item of that name: from the window, from the file manager's unlock, and from the
// terminal program.
TEST_F(UnlockSafetyTest, AnArchiveWithEntriesBeyondItsItemWritesNothing) {
  if (!test::HaveTool("zip")) GTEST_SKIP() << "needs Info-ZIP zip to build the hostile archives";
  const std::string source = dir_ / "source";
  WriteFileText(source + "/photos/a.txt", "a photo\n");
  WriteFileText(source + "/.config/autostart/evil.desktop", "[Desktop Entry]\nExec=evil\n");
  WriteFileText(source + "/x", "the file item\n");
  WriteFileText(source + "/y", "another file\n");
  const struct {
    const char* name;
    std::string archive_name;
    std::string entries;  // zip's operands, in `source`
  } archives[] = {
      {"a folder archive with a file outside its folder", "photos.DirectoryOrFileEncrypeName",
       "photos .config"},
      {"a folder archive with nothing of its folder", "photos.DirectoryOrFileEncrypeName",
       ".config"},
      {"a file archive with a second file", "x.DirectoryOrFileEncrypeName1", "x y"},
      {"a file archive holding a folder", "x.DirectoryOrFileEncrypeName1", "photos"},
  };
  enum Way { kWindow, kFileManager, kProgramUnlock, kProgramOpen };
  const bool have_program = fs::exists(SELVANE_PROGRAM);
  if (have_program) {
    WriteFileText(dir_ / "pw", "right\n");
    ASSERT_EQ(test::RunCommand("XDG_CONFIG_HOME=" + ShellQuote(config_.home()) +
                               " " SELVANE_PROGRAM " --set-password --password-file " +
                               ShellQuote(dir_ / "pw") + " </dev/null")
                  .exit_code,
              0);
  }
  for (const auto& a : archives) {
    for (const Way way : {kWindow, kFileManager, kProgramUnlock, kProgramOpen}) {
      SCOPED_TRACE(std::string(a.name) + ", way " + std::to_string(way));
      if ((way == kProgramUnlock || way == kProgramOpen) && !have_program) continue;
      fs::remove_all(work_);
      fs::create_directories(work_);
      const std::string archive = work_ + "/" + a.archive_name;
      const auto made =
          test::RunCommand("cd " + ShellQuote(source) + " && zip -q -r -P " + kArchivePassword +
                           " " + ShellQuote(archive) + " " + a.entries);
      ASSERT_EQ(made.exit_code, 0) << made.output;
      const auto kept = ReadFileBytes(archive);
      std::string said;
      if (way == kWindow || way == kFileManager) {
        ui_.seen.clear();
        const Outcome outcome =
            way == kWindow ? locker_.Unlock(archive, work_) : locker_.UnlockFile(archive);
        EXPECT_EQ(outcome, Outcome::kFailed);
        for (const auto& text : ui_.seen) said += text + "\n";
      } else {
        const auto run = test::RunCommand(
            "XDG_CONFIG_HOME=" + ShellQuote(config_.home()) + " " SELVANE_PROGRAM " " +
            (way == kProgramUnlock ? "--unlock " : "") + ShellQuote(archive) + " --password-file " +
            ShellQuote(dir_ / "pw") + " </dev/null 2>&1");
        EXPECT_NE(run.exit_code, 0);
        said = run.output;
      }
      EXPECT_NE(said.find("is not the locked item"), std::string::npos) << said;
      // Nothing but the archive, byte for byte.
      std::vector<std::string> names;
      for (const auto& item : fs::directory_iterator(work_))
        names.push_back(item.path().filename());
      EXPECT_EQ(names, std::vector<std::string>{a.archive_name});
      EXPECT_EQ(ReadFileBytes(archive), kept);
    }
  }
}

// The item already exists and the user agrees to merge and to replace a file, but the
// archive's entry for that file is damaged: the old file stays byte for byte, and so does
// the archive.
TEST_F(UnlockSafetyTest, ADamagedEntryNeverCostsTheFileItWouldReplace) {
  WriteFileBytes(work_ + "/Data/a", test::RandomBytes(200000, 1));
  ASSERT_EQ(LockItem("Data"), Outcome::kDone);
  const std::string archive = ArchiveOf("Data");
  auto bytes = ReadFileBytes(archive);
  bytes[bytes.size() / 2] ^= 0x55;
  WriteFileBytes(archive, bytes);
  WriteFileText(work_ + "/Data/a", "the user's newer copy\n");
  ui_.answer_yes = true;
  ui_.overwrite_yes = true;
  EXPECT_EQ(locker_.Unlock(archive, work_), Outcome::kFailed);
  EXPECT_EQ(ReadFileText(work_ + "/Data/a"), "the user's newer copy\n");
  EXPECT_EQ(ReadFileBytes(archive), bytes);
  EXPECT_TRUE(Leftovers(work_).empty());

  // Declining the merge changes nothing either, and says so.
  WriteFileBytes(work_ + "/Other/a", test::RandomBytes(1000, 2));
  ASSERT_EQ(LockItem("Other"), Outcome::kDone);
  WriteFileText(work_ + "/Other/a", "kept\n");
  const auto other = ReadFileBytes(ArchiveOf("Other"));
  ui_.answer_yes = false;
  ui_.seen.clear();
  EXPECT_EQ(locker_.Unlock(ArchiveOf("Other"), work_), Outcome::kRefused);
  EXPECT_TRUE(Contains(ui_.seen, "already exists")) << testing::PrintToString(ui_.seen);
  EXPECT_EQ(ReadFileText(work_ + "/Other/a"), "kept\n");
  EXPECT_EQ(ReadFileBytes(ArchiveOf("Other")), other);
}

// SIGINT, SIGTERM or SIGHUP during the work stops it at the next safe point: while writing,
// the item stays and nothing of the run is left; during the deletion after a lock, the
// archive is complete and what remains is still in place, and the user is told so.
TEST_F(UnlockSafetyTest, ASignalStopsAtASafePointAndSaysWhatIsLeft) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    fs::remove_all(work_);
    fs::create_directories(work_);
    MakeTree(work_ + "/Data");
    const auto before = Snapshot(work_ + "/Data");

    // While the lock writes.
    ui_.pump = [&] {
      if (ui_.last_percent >= 20) ::raise(signal_number);
    };
    ui_.seen.clear();
    EXPECT_EQ(LockItem("Data"), Outcome::kFailed);
    ui_.pump = nullptr;
    EXPECT_TRUE(Contains(ui_.seen, "Stopped on request")) << testing::PrintToString(ui_.seen);
    EXPECT_EQ(Snapshot(work_ + "/Data"), before);
    EXPECT_FALSE(fs::exists(ArchiveOf("Data")));
    EXPECT_TRUE(Leftovers(work_).empty());

    // During the deletion.
    bool verified = false;
    int deletions = 0;
    locker_.SetPhaseHook([&](LockerPhase phase) { verified |= phase == LockerPhase::kVerified; });
    ui_.pump = [&] {
      if (verified && ++deletions == 3) ::raise(signal_number);
    };
    ui_.seen.clear();
    EXPECT_EQ(LockItem("Data"), Outcome::kFailed);
    ui_.pump = nullptr;
    locker_.SetPhaseHook(nullptr);
    EXPECT_TRUE(Contains(ui_.seen, "is complete and verified")) << testing::PrintToString(ui_.seen);
    EXPECT_TRUE(fs::exists(work_ + "/Data"));
    ui_.answer_yes = true;
    ui_.overwrite_yes = true;
    ASSERT_EQ(locker_.Unlock(ArchiveOf("Data"), work_), Outcome::kDone);
    EXPECT_EQ(Snapshot(work_ + "/Data"), before);

    // While the unlock writes.
    ASSERT_EQ(LockItem("Data"), Outcome::kDone);
    const auto archived = ReadFileBytes(ArchiveOf("Data"));
    ui_.pump = [&] {
      if (ui_.last_percent >= 20) ::raise(signal_number);
    };
    ui_.seen.clear();
    EXPECT_EQ(locker_.Unlock(ArchiveOf("Data"), work_), Outcome::kFailed);
    ui_.pump = nullptr;
    EXPECT_TRUE(Contains(ui_.seen, "Stopped on request")) << testing::PrintToString(ui_.seen);
    EXPECT_FALSE(fs::exists(work_ + "/Data"));
    EXPECT_EQ(ReadFileBytes(ArchiveOf("Data")), archived);
    EXPECT_TRUE(Leftovers(work_).empty());
  }
}

}  // namespace
}  // namespace selvane::locker

namespace selvane::locker {
namespace {

// What a killed run leaves is removed by the next operation in that folder once no process
// holds it; a leftover still held, and a user's file that merely looks alike, stay.
TEST_F(UnlockSafetyTest, LeftoversOfKilledRunsGoWithTheNextOperationOnly) {
  MakeTree(work_ + "/Data");
  const auto before = Snapshot(work_ + "/Data");
  const int status = InChild([&] {
    ui_.pump = [&] {
      if (ui_.last_percent >= 20) ::raise(SIGKILL);
    };
    LockItem("Data");
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_EQ(Leftovers(work_).size(), 1u);
  EXPECT_EQ(Snapshot(work_ + "/Data"), before);

  WriteFileText(work_ + "/.selvane-notes", "the user's own file\n");
  WriteFileText(work_ + "/.selvane-Held01", "a live run's temporary archive\n");
  const int held = ::open((work_ + "/.selvane-Held01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_EQ(LockItem("Data"), Outcome::kDone);
  ::close(held);
  auto left = Leftovers(work_);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".selvane-Held01", ".selvane-notes"}));
  ASSERT_EQ(locker_.Unlock(ArchiveOf("Data"), work_), Outcome::kDone);
  EXPECT_EQ(Snapshot(work_ + "/Data"), before);
}

}  // namespace
}  // namespace selvane::locker
