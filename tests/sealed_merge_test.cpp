// A lock into an existing sealed archive: the archive is rewritten whole under its own key, its
// inner archive the old one updated with the item's files as any lock's merge does. The old
// archive is authenticated before anything of it is read, and it keeps its name until the new
// one is read back whole and it is still the very file that was read: a kill at any point
// leaves the old archive and the item, or the new archive, never neither.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "crypto/aes_cipher.h"
#include "locker/key_comment.h"
#include "locker/lock_names.h"
#include "locker/locker.h"
#include "locker/sealed_archive.h"
#include "locker/sealed_writer.h"
#include "password/keyring.h"
#include "password/password_store.h"
#include "quiet_locker_ui.h"
#include "scoped_config_home.h"
#include "settings/size_limit.h"
#include "test_support.h"
#include "tree_snapshot.h"

namespace selvane::locker {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;
using test::WriteFileText;

class SealedMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!crypto::NewAesCipher()) GTEST_SKIP() << "needs the AES cipher";
    ::unsetenv("SELVANE_ARCHIVE_PASSWORD");
    password::AddPassWord("access");
    keyring_.Open("access");
    locker_.SetKeyring(keyring_);
    locker_.ForceStrong(true);
    // What the merge must unlock to: x as first locked, y as changed, z new.
    WriteTree(expected_ + "/A", /*second=*/false);
    WriteTree(expected_ + "/A", /*second=*/true);
  }

  // The first tree, A/{x, y}, or the second, A/{y changed, z}.
  static void WriteTree(const std::string& folder, bool second) {
    if (!second) {
      WriteFileBytes(folder + "/x.bin", test::RandomBytes(90000, 1));
      WriteFileText(folder + "/y.txt", "old y\n");
    } else {
      WriteFileText(folder + "/y.txt", "new y, longer than the old one\n");
      WriteFileBytes(folder + "/sub/z.bin", test::RandomBytes(50000, 2));
    }
  }

  // Locks A/{x, y} sealed and restores A/{y changed, z} beside its archive.
  void SealThenRestore() {
    fs::remove_all(work_);
    fs::create_directories(work_);
    WriteTree(work_ + "/A", false);
    ASSERT_EQ(Lock(), Outcome::kDone) << ui_.All();
    ASSERT_FALSE(fs::exists(work_ + "/A"));
    WriteTree(work_ + "/A", true);
    old_ = ReadFileBytes(Archive());
    item_ = test::Snapshot(work_ + "/A");
    ui_.seen.clear();
  }

  Outcome Lock() { return locker_.Lock(work_ + "/A", work_, "A"); }
  std::string Archive() const { return work_ + "/A" + std::string(kFolderExtension); }

  // Unlocks a copy of the archive in a folder of its own: what it holds.
  test::TreeSnapshot Unlocked(const std::string& archive) {
    const std::string check = dir_ / "check";
    fs::remove_all(check);
    fs::create_directories(check);
    const std::string copy = check + "/A" + std::string(kFolderExtension);
    fs::copy_file(archive, copy);
    EXPECT_EQ(locker_.Unlock(copy, check), Outcome::kDone) << ui_.All();
    return fs::exists(check + "/A") ? test::Snapshot(check + "/A") : test::TreeSnapshot();
  }

  // The old archive and the item as they were, nothing else under the archive's name.
  void ExpectNothingChanged(const std::string& what) {
    EXPECT_EQ(ReadFileBytes(Archive()), old_) << what;
    EXPECT_EQ(test::Snapshot(work_ + "/A"), item_) << what;
  }

  test::ScopedConfigHome config_;
  test::TempDir dir_;
  std::string work_ = dir_ / "work";
  std::string expected_ = dir_ / "expected";
  std::vector<uint8_t> old_;
  test::TreeSnapshot item_;
  QuietUi ui_;
  password::Keyring keyring_;
  Locker locker_{ui_};
};

TEST_F(SealedMergeTest, ALockIntoASealedArchiveKeepsItSealedAndUnlocksToTheMergedItem) {
  SealThenRestore();
  std::string comment;
  {
    TUnZipper reader;
    reader.SetZipName(Archive());
    reader.OpenZip();
    comment = reader.ZipComment();
  }
  ASSERT_EQ(Lock(), Outcome::kDone) << ui_.All();
  EXPECT_FALSE(fs::exists(work_ + "/A"));
  EXPECT_EQ(Listing(work_), std::vector<std::string>{"A" + std::string(kFolderExtension)});
  if (test::HaveTool("unzip")) {
    const auto run = test::RunCommand("unzip -Z1 " + test::ShellQuote(Archive()));
    EXPECT_EQ(run.output, "A.zip\n");
  }
  TUnZipper reader;
  reader.SetZipName(Archive());
  reader.OpenZip();
  EXPECT_TRUE(IsSealedArchive(reader, "A"));
  // The same wrapped key: the recovery key written down for the old archive opens the new one.
  EXPECT_EQ(reader.ZipComment(), comment);
  reader.CloseZip();
  ASSERT_EQ(locker_.Unlock(Archive(), work_), Outcome::kDone) << ui_.All();
  EXPECT_EQ(test::Snapshot(work_ + "/A"), test::Snapshot(expected_ + "/A"));
  EXPECT_EQ(Listing(work_), std::vector<std::string>{"A"});
}

// Nothing of a damaged or forged old archive is read: the lock refuses before parsing its inner
// archive, says why, and the item and the archive stay byte for byte.
TEST_F(SealedMergeTest, ADamagedOldArchiveLocksNothing) {
  SealThenRestore();
  const size_t size = old_.size();
  const struct {
    const char* what;
    size_t at;
  } cases[] = {
      {"a byte of the inner archive's start", 120},
      {"a byte in the middle", size / 2},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = old_;
    bytes[c.at] ^= 0x01;
    WriteFileBytes(Archive(), bytes);
    old_ = bytes;
    ui_.seen.clear();
    EXPECT_EQ(Lock(), Outcome::kFailed) << c.what;
    ExpectNothingChanged(c.what);
    const std::string said = ui_.All();
    EXPECT_NE(said.find("damaged or was tampered with"), std::string::npos) << c.what << said;
    EXPECT_EQ(ui_.seen.back(), "Fail to lock!");
    EXPECT_EQ(Listing(work_), (std::vector<std::string>{"A", "A" + std::string(kFolderExtension)}));
  }
}

// A sealed archive under the user's own key whose inner archive holds another item's files is
// no locked copy of this item: merging into it would write those files beside the item at the
// next unlock. Nothing is locked, and it stays.
TEST_F(SealedMergeTest, ASealedArchiveOfAnotherItemTakesNothing) {
  fs::create_directories(work_);
  WriteFileText(work_ + "/B/b.txt", "another item\n");
  {
    const std::string key(keyring_.KeyForLock().View());
    const int fd = ::open(Archive().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::shared_ptr<StrongCipher> cipher = crypto::NewAesCipher();
    SealedWriter writer(fd, Archive(), SealedEntryName("A"), key, *cipher, false);
    TZipper inner;
    inner.SetZipName(Archive() + "/A.zip");
    inner.LiteralItems.push_back(work_ + "/B");
    inner.SetStorePaths(true);
    inner.SetRelativePaths(true);
    inner.AddDirEntriesOnRecurse = true;
    inner.SetRootDir(work_);
    inner.MakeOutput = [&writer] { return writer.InnerOutput(); };
    ASSERT_EQ(inner.Zip(), 1);
    writer.Finish(SealedKeyComment(keyring_.WrappedKey()));
    ::close(fd);
  }
  WriteTree(work_ + "/A", true);
  old_ = ReadFileBytes(Archive());
  item_ = test::Snapshot(work_ + "/A");
  EXPECT_EQ(Lock(), Outcome::kFailed) << ui_.All();
  EXPECT_NE(ui_.All().find("is not a locked copy of"), std::string::npos) << ui_.All();
  ExpectNothingChanged("another item's archive");
}

// Killed at every point the lock names, the folder holds the old archive and the whole item,
// or the new archive holding the merged item.
TEST_F(SealedMergeTest, AKillAtAnyPhaseLeavesTheOldArchiveAndTheItemOrTheNewArchive) {
  const test::TreeSnapshot merged = test::Snapshot(expected_ + "/A");
  int old_seen = 0;
  int new_seen = 0;
  for (int kill_at = 1;; ++kill_at) {
    SCOPED_TRACE(kill_at);
    SealThenRestore();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int phases = 0;
      locker_.SetPhaseHook([&](LockerPhase) {
        if (++phases == kill_at) ::_exit(7);
      });
      Lock();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 0) break;
    ASSERT_EQ(WEXITSTATUS(status), 7);
    ASSERT_TRUE(fs::exists(Archive()));
    if (ReadFileBytes(Archive()) == old_) {
      EXPECT_EQ(test::Snapshot(work_ + "/A"), item_);
      ++old_seen;
    } else {
      EXPECT_EQ(Unlocked(Archive()), merged);
      ++new_seen;
    }
    // What the killed run left goes with the next lock, which completes.
    ASSERT_EQ(Lock(), Outcome::kDone) << ui_.All();
    EXPECT_EQ(Listing(work_), std::vector<std::string>{"A" + std::string(kFolderExtension)});
    EXPECT_EQ(Unlocked(Archive()), merged);
  }
  EXPECT_GE(old_seen, 3);  // the old MAC checked, the new archive written, then read back
  EXPECT_GE(new_seen, 1);  // in place, nothing deleted yet
}

// Between the read and the placement, another program changes the archive in place or puts
// another file under its name: that file is not replaced, and nothing is locked. A change that
// keeps the size and the modification time shows only in the change time, checked before the
// exchange; a file that takes the name after that check is taken out by the exchange and put
// back.
TEST_F(SealedMergeTest, AnArchiveChangedOrSwappedBeforeItsPlacementIsNotReplaced) {
  // Writes `bytes` at `at` in the archive, in place; with `keep_time`, puts its modification
  // time back after.
  const auto write_in_place = [](const std::string& archive, std::vector<uint8_t> bytes, size_t at,
                                 bool keep_time) {
    struct stat st {};
    ::stat(archive.c_str(), &st);
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(::pwrite(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size() - at));
    if (keep_time) {
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::futimens(fd, times);
    }
    ::close(fd);
    return bytes;
  };
  const struct {
    const char* what;
    LockerPhase when;
    std::function<std::vector<uint8_t>(const std::string&, std::vector<uint8_t>)> change;
  } cases[] = {
      // Only the change time shows it, before the exchange.
      {"a byte rewritten, its time put back", LockerPhase::kWritten,
       [&](const std::string& archive, std::vector<uint8_t> bytes) {
         bytes[bytes.size() / 2] ^= 0x01;
         return write_in_place(archive, bytes, bytes.size() / 2, true);
       }},
      // After that check: only the identity shows it.
      {"another file of the same bytes and time under its name", LockerPhase::kReplacing,
       [&](const std::string& archive, std::vector<uint8_t> bytes) {
         struct stat st {};
         ::stat(archive.c_str(), &st);
         WriteFileBytes(archive + ".other", bytes);
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, (archive + ".other").c_str(), times, 0);
         fs::rename(archive + ".other", archive);
         return bytes;
       }},
      // Only the modification time shows it.
      {"a byte rewritten", LockerPhase::kReplacing,
       [&](const std::string& archive, std::vector<uint8_t> bytes) {
         bytes[bytes.size() / 2] ^= 0x01;
         return write_in_place(archive, bytes, bytes.size() / 2, false);
       }},
      // Only the size shows it.
      {"a byte appended, its time put back", LockerPhase::kReplacing,
       [&](const std::string& archive, std::vector<uint8_t> bytes) {
         bytes.push_back(0);
         return write_in_place(archive, bytes, bytes.size() - 1, true);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SealThenRestore();
    std::vector<uint8_t> there;
    locker_.SetPhaseHook([&](LockerPhase phase) {
      if (phase == c.when) there = c.change(Archive(), old_);
    });
    EXPECT_EQ(Lock(), Outcome::kFailed) << ui_.All();
    locker_.SetPhaseHook(nullptr);
    ASSERT_FALSE(there.empty());
    EXPECT_EQ(ReadFileBytes(Archive()), there);
    EXPECT_EQ(test::Snapshot(work_ + "/A"), item_);
    EXPECT_EQ(Listing(work_), (std::vector<std::string>{"A", "A" + std::string(kFolderExtension)}));
    EXPECT_NE(ui_.All().find("changed or replaced by another program"), std::string::npos)
        << ui_.All();
    EXPECT_EQ(ui_.seen.back(), "Fail to lock!");
  }
}

// The size limit holds for the archive a merge makes, not for the item alone.
TEST_F(SealedMergeTest, TheSizeLimitHoldsForTheMergedArchive) {
  SealThenRestore();
  // The item passes the limit alone; with x, which the archive keeps, it does not.
  settings::WriteSizeLimit(60000);
  EXPECT_EQ(Lock(), Outcome::kFailed) << ui_.All();
  EXPECT_NE(ui_.All().find("size limit"), std::string::npos) << ui_.All();
  ExpectNothingChanged("over the limit");
  settings::WriteSizeLimit(200000);
  EXPECT_EQ(Lock(), Outcome::kDone) << ui_.All();
}

}  // namespace
}  // namespace selvane::locker
