// The proofs a lock and an unlock rest on, each shown by the one fault that would pass
// without it: a change that only the change time shows, a folder the archive never held, a
// file that appears at the item's name while an unlock runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "locker/lock_manifest.h"
#include "locker/lock_names.h"
#include "locker/locker.h"
#include "locker/walk_ahead.h"
#include "platform/interruption.h"
#include "scoped_config_home.h"
#include "scripted_locker_ui.h"
#include "test_support.h"

namespace selvane::locker {
namespace {

using test::ReadFileBytes;
using test::ReadFileText;
using test::TempDir;
using test::WriteFileBytes;
using test::WriteFileText;
namespace fs = std::filesystem;

bool Contains(const Seen& seen, const std::string& part) {
  return std::any_of(seen.begin(), seen.end(),
                     [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

class LockProofTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("SELVANE_ARCHIVE_PASSWORD");
    work_ = dir_ / "work";
    fs::create_directories(work_);
  }
  Outcome LockItem(const std::string& name) {
    return locker_.Lock(work_ + "/" + name, work_, name);
  }

  test::ScopedConfigHome config_;
  TempDir dir_;
  std::string work_;
  ScriptedUi ui_;
  Locker locker_{ui_};
};

// A change of mode leaves bytes and modification time as they were; the archive holds the old
// mode, so the file is not the one the archive vouches for.
TEST_F(LockProofTest, AFileWhoseModeChangedAfterTheReadBackStays) {
  WriteFileText(work_ + "/Data/mode.txt", "mode changes\n");
  WriteFileText(work_ + "/Data/plain.txt", "goes\n");
  ::chmod((work_ + "/Data/mode.txt").c_str(), 0644);
  locker_.SetPhaseHook([&](LockerPhase phase) {
    if (phase == LockerPhase::kVerified) ::chmod((work_ + "/Data/mode.txt").c_str(), 0600);
  });
  ASSERT_EQ(LockItem("Data"), Outcome::kDone);
  EXPECT_EQ(ReadFileText(work_ + "/Data/mode.txt"), "mode changes\n");
  EXPECT_FALSE(fs::exists(work_ + "/Data/plain.txt"));
  EXPECT_TRUE(Contains(ui_.seen, "Data/mode.txt: it changed while the lock ran"));
}

// The same while the writer works, after the walk that listed the file: what it is now is not
// what the walk saw, which the entry describes.
TEST_F(LockProofTest, AFileWhoseModeChangedWhileTheLockWroteStays) {
  WriteFileText(work_ + "/Data/mode.txt", "mode changes\n");
  WriteFileText(work_ + "/Data/plain.txt", "goes\n");
  ::chmod((work_ + "/Data/mode.txt").c_str(), 0644);
  bool changed = false;
  ui_.pump = [&] {
    if (!changed) ::chmod((work_ + "/Data/mode.txt").c_str(), 0600);
    changed = true;
  };
  ASSERT_EQ(LockItem("Data"), Outcome::kDone);
  EXPECT_TRUE(changed);
  EXPECT_EQ(ReadFileText(work_ + "/Data/mode.txt"), "mode changes\n");
  EXPECT_FALSE(fs::exists(work_ + "/Data/plain.txt"));
  EXPECT_TRUE(Contains(ui_.seen, "Data/mode.txt: it changed while the lock ran"));
}

// The manifest vouches for a listed file only when the writer got as many bytes from it as
// the walk saw: the record describes the entry, or nothing is recorded.
TEST_F(LockProofTest, AFileThatGaveOtherThanItsListedSizeIsNotVouchedFor) {
  const std::string file = work_ + "/read.txt";
  WriteFileText(file, "read\n");
  TListedItem listed{file, {}};
  ASSERT_EQ(::lstat(file.c_str(), &listed.st), 0);
  struct Case {
    int64_t bytes;
    bool vouched;
  };
  for (const Case& c : {Case{5, true}, Case{4, false}, Case{6, false}}) {
    SCOPED_TRACE(c.bytes);
    LockManifest manifest;
    manifest.Listed({listed});
    manifest.Written(file, "read.txt", c.bytes);
    manifest.Confirm({{"read.txt", 0}});
    EXPECT_EQ(manifest.File(file) != nullptr, c.vouched);
  }
  LockManifest unlisted;
  unlisted.Written(file, "read.txt", 5);
  unlisted.Confirm({{"read.txt", 0}});
  EXPECT_EQ(unlisted.File(file), nullptr);
}

// The read-back's answers are asked for mostly in the archive's order, but an update puts old
// entries first and a name may be asked for twice: whatever the order, each name gets its own
// CRC and a name not read back gets none.
TEST(VerifiedEntriesTest, EachNameGetsItsOwnCrcInAnyOrder) {
  VerifiedEntries good;
  good.Add("Data/", 0);
  good.Add("Data/a", 1);
  good.Add("Data/b", 2);
  good.Add("Data/c", 3);
  size_t next = 0;
  const auto crc_of = [&](const char* name) -> int64_t {
    const uint32_t* crc = good.Find(name, next);
    return crc == nullptr ? int64_t{-1} : int64_t{*crc};
  };
  EXPECT_EQ(crc_of("Data/"), 0);
  EXPECT_EQ(crc_of("Data/a"), 1);
  EXPECT_EQ(crc_of("Data/c"), 3);
  EXPECT_EQ(crc_of("Data/b"), 2);
  EXPECT_EQ(crc_of("Data/missing"), -1);
  EXPECT_EQ(crc_of("Data/c"), 3);
  EXPECT_EQ(crc_of("Data/a"), 1);
  EXPECT_EQ(crc_of("Data/b"), 2);
  EXPECT_EQ(crc_of("Data/a"), 1);
}

// A walk begun ahead serves only the lock of its own path: the walk of another folder is never
// locked under this item's name, and the item locked is the one asked for.
TEST_F(LockProofTest, AWalkAheadOfAnotherFolderIsNeverTaken) {
  WriteFileText(work_ + "/Data/a.txt", "a\n");
  WriteFileText(work_ + "/Other/b.txt", "b\n");
  WalkAhead same(work_ + "/Other", 2);
  const std::optional<TreeListing> walked = same.Take(work_ + "/Other");
  ASSERT_TRUE(walked.has_value());
  ASSERT_EQ(walked->items.size(), 1u);
  EXPECT_EQ(walked->items[0].line, work_ + "/Other/b.txt");
  EXPECT_FALSE(WalkAhead(work_ + "/Other", 2).Take(work_ + "/Data").has_value());
  EXPECT_FALSE(WalkAhead(work_ + "/Other/b.txt", 2).Take(work_ + "/Other/b.txt").has_value());

  locker_.UseWalkAhead(std::make_unique<WalkAhead>(work_ + "/Other", 2));
  ASSERT_EQ(LockItem("Data"), Outcome::kDone);
  EXPECT_FALSE(fs::exists(work_ + "/Data"));
  EXPECT_EQ(ReadFileText(work_ + "/Other/b.txt"), "b\n");
  ASSERT_EQ(locker_.UnlockFile(work_ + "/Data" + std::string(kFolderExtension)), Outcome::kDone);
  EXPECT_EQ(ReadFileText(work_ + "/Data/a.txt"), "a\n");
  EXPECT_FALSE(fs::exists(work_ + "/Data/b.txt"));
}

// A folder made while the lock ran is no part of the archive: it stays, and so does the folder
// that holds it, while everything archived around it goes.
TEST_F(LockProofTest, AnEmptyFolderTheArchiveDoesNotHoldStays) {
  WriteFileText(work_ + "/Data/sub/f.txt", "archived\n");
  WriteFileText(work_ + "/Data/g.txt", "archived\n");
  locker_.SetPhaseHook([&](LockerPhase phase) {
    if (phase == LockerPhase::kVerified) fs::create_directory(work_ + "/Data/sub/made-late");
  });
  ASSERT_EQ(LockItem("Data"), Outcome::kDone);
  EXPECT_TRUE(fs::is_directory(work_ + "/Data/sub/made-late"));
  EXPECT_FALSE(fs::exists(work_ + "/Data/sub/f.txt"));
  EXPECT_FALSE(fs::exists(work_ + "/Data/g.txt"));
}

// The read-back is what vouches for the archive: one damaged byte, and nothing is deleted, the
// lock fails, and the archive it made does not pass for a locked copy.
TEST_F(LockProofTest, AnArchiveDamagedBeforeItsReadBackFailsTheLockAndDeletesNothing) {
  WriteFileBytes(work_ + "/Data/big.bin", test::RandomBytes(1 << 16, 3));
  WriteFileText(work_ + "/Data/small.txt", "small\n");
  const std::string archive = work_ + "/Data" + std::string(kFolderExtension);
  locker_.SetPhaseHook([&](LockerPhase phase) {
    if (phase != LockerPhase::kWritten) return;
    const int fd = ::open(archive.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint8_t byte = 0;
    const off_t middle = static_cast<off_t>(fs::file_size(archive) / 2);
    ASSERT_EQ(::pread(fd, &byte, 1, middle), 1);
    byte ^= 0x5A;
    ASSERT_EQ(::pwrite(fd, &byte, 1, middle), 1);
    ::close(fd);
  });
  EXPECT_EQ(LockItem("Data"), Outcome::kFailed);
  EXPECT_TRUE(Contains(ui_.seen, "Fail to lock!"));
  EXPECT_EQ(ReadFileBytes(work_ + "/Data/big.bin"), test::RandomBytes(1 << 16, 3));
  EXPECT_EQ(ReadFileText(work_ + "/Data/small.txt"), "small\n");
  EXPECT_FALSE(fs::exists(archive));
}

// A lock into an existing archive that is stopped after the new archive took the old one's
// place: that archive holds the earlier lock's files too, so it stays, and so does the item.
TEST_F(LockProofTest, AFailedLockIntoAnExistingArchiveKeepsThatArchive) {
  WriteFileText(work_ + "/Data/first.txt", "locked first\n");
  ASSERT_EQ(LockItem("Data"), Outcome::kDone);
  const std::string archive = work_ + "/Data" + std::string(kFolderExtension);
  WriteFileText(work_ + "/Data/second.txt", "locked second\n");
  locker_.SetPhaseHook([&](LockerPhase phase) {
    if (phase == LockerPhase::kVerified) platform::RequestStop();
  });
  EXPECT_EQ(LockItem("Data"), Outcome::kFailed);
  locker_.SetPhaseHook(nullptr);
  ASSERT_TRUE(fs::exists(archive));
  EXPECT_EQ(ReadFileText(work_ + "/Data/second.txt"), "locked second\n");
  fs::rename(work_ + "/Data", work_ + "/kept");
  ASSERT_EQ(locker_.Unlock(archive, work_), Outcome::kDone);
  EXPECT_EQ(ReadFileText(work_ + "/Data/first.txt"), "locked first\n");
  EXPECT_EQ(ReadFileText(work_ + "/Data/second.txt"), "locked second\n");
}

// An unlock into a folder that exists again adds the archive's files to it; a file of the same
// name is replaced only when the user says so, and the archive stays until all came out.
TEST_F(LockProofTest, AnUnlockReplacesAFileOfTheSameNameOnlyWhenTheUserSaysSo) {
  WriteFileText(work_ + "/Data/a.txt", "archived a\n");
  WriteFileText(work_ + "/Data/b.txt", "archived b\n");
  ASSERT_EQ(LockItem("Data"), Outcome::kDone);
  const std::string archive = work_ + "/Data" + std::string(kFolderExtension);
  WriteFileText(work_ + "/Data/a.txt", "the user's a\n");
  ui_.answer_yes = true;
  ui_.overwrite_yes = false;
  EXPECT_EQ(locker_.Unlock(archive, work_), Outcome::kFailed);
  EXPECT_EQ(ReadFileText(work_ + "/Data/a.txt"), "the user's a\n");
  EXPECT_EQ(ReadFileText(work_ + "/Data/b.txt"), "archived b\n");
  EXPECT_TRUE(fs::exists(archive));

  ui_.overwrite_yes = true;
  EXPECT_EQ(locker_.Unlock(archive, work_), Outcome::kDone);
  EXPECT_EQ(ReadFileText(work_ + "/Data/a.txt"), "archived a\n");
  EXPECT_FALSE(fs::exists(archive));
}

// The archive an unlock deletes is the file it read: another file put under the archive's
// name while the unlock ran stays, and the user is told.
TEST_F(LockProofTest, AnArchiveReplacedWhileTheUnlockRanStays) {
  WriteFileText(work_ + "/Data/a.txt", "archived\n");
  ASSERT_EQ(LockItem("Data"), Outcome::kDone);
  const std::string archive = work_ + "/Data" + std::string(kFolderExtension);
  locker_.SetPhaseHook([&](LockerPhase phase) {
    if (phase != LockerPhase::kPlaced) return;
    WriteFileText(work_ + "/newer", "another program's file\n");
    fs::rename(work_ + "/newer", archive);
  });
  EXPECT_EQ(locker_.Unlock(archive, work_), Outcome::kDone);
  EXPECT_EQ(ReadFileText(work_ + "/Data/a.txt"), "archived\n");
  EXPECT_EQ(ReadFileText(archive), "another program's file\n");
  EXPECT_TRUE(Contains(ui_.seen, "changed by another program"));
}

// One damaged entry among good ones: the unlock fails, nothing appears under the item's name,
// and the archive, which alone still holds that entry, stays byte for byte.
TEST_F(LockProofTest, ADamagedEntryAmongGoodOnesKeepsTheArchive) {
  WriteFileBytes(work_ + "/Data/a.bin", test::RandomBytes(200000, 4));
  WriteFileText(work_ + "/Data/b.txt", "good\n");
  WriteFileText(work_ + "/Data/c.txt", "good too\n");
  ASSERT_EQ(LockItem("Data"), Outcome::kDone);
  const std::string archive = work_ + "/Data" + std::string(kFolderExtension);
  auto bytes = ReadFileBytes(archive);
  bytes[bytes.size() / 2] ^= 0x55;
  WriteFileBytes(archive, bytes);
  EXPECT_EQ(locker_.Unlock(archive, work_), Outcome::kFailed);
  EXPECT_EQ(ReadFileBytes(archive), bytes);
  EXPECT_FALSE(fs::exists(work_ + "/Data"));
}

// A locked file's name taken by a new file while the unlock runs: the newcomer is never
// replaced, and the archive stays to be unlocked later.
TEST_F(LockProofTest, AFileThatAppearsAtTheItemsNameWhileAnUnlockRunsStays) {
  WriteFileText(work_ + "/note.txt", "locked\n");
  ASSERT_EQ(LockItem("note.txt"), Outcome::kDone);
  const std::string archive = work_ + "/note.txt" + std::string(kFileExtension);
  ASSERT_TRUE(fs::exists(archive));
  ASSERT_FALSE(fs::exists(work_ + "/note.txt"));
  locker_.SetPhaseHook([&](LockerPhase phase) {
    if (phase == LockerPhase::kFlushed) WriteFileText(work_ + "/note.txt", "newcomer\n");
  });
  EXPECT_EQ(locker_.Unlock(archive, work_), Outcome::kFailed);
  EXPECT_EQ(ReadFileText(work_ + "/note.txt"), "newcomer\n");
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_TRUE(Contains(ui_.seen, "appeared while the unlock ran"));
}

}  // namespace
}  // namespace selvane::locker
