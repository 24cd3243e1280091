// The lock and unlock operations on real folders, driven through a scripted user: the messages
// it sees, the questions it answers, and what it does to the files while the work runs.
#include "locker/locker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "locker/item_size.h"
#include "locker/lock_names.h"
#include "locker/system_folder.h"
#include "locker_fixture.h"
#include "test_support.h"
#include "tree_snapshot.h"

namespace selvane::locker {
namespace {

using test::ReadFileBytes;
using test::ReadFileText;
using test::Snapshot;
using test::TempDir;
using test::WriteFileBytes;
using test::WriteFileText;
namespace fs = std::filesystem;

class LockerTest : public LockerFixture {
 protected:
  void SetMessage(const std::string& value) {
    WriteFileText(config_.folder() + "/setting.ini", "[setting]\nmessage=" + value + "\n");
  }
};

void MakeRichTree(const std::string& root) {
  WriteFileText(root + "/a/b/c.txt", "deep\n");
  WriteFileText(root + "/.hidden", "hidden\n");
  WriteFileText(root + "/caf\xC3\xA9 \xE2\x98\x83.txt", "non-ASCII\n");
  WriteFileBytes(root + "/random.bin", test::RandomBytes(300000, 3));
  WriteFileText(root + "/zero", "");
  WriteFileText(root + "/readonly.txt", "do not touch\n");
  ::chmod((root + "/readonly.txt").c_str(), 0444);
  fs::create_directories(root + "/empty/inner-empty");
  fs::create_directories(root + "/private");
  WriteFileText(root + "/private/key", "secret\n");
  ::chmod((root + "/private").c_str(), 0700);
  ::symlink("a/b/c.txt", (root + "/link").c_str());
  // A fixed date, so that the round trip can be checked against it (DOS times have 2 s steps).
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ::utimensat(AT_FDCWD, (root + "/a/b/c.txt").c_str(), times, 0);
}

TEST_F(LockerTest, LocksATreeThatPeersCanReadAndUnlocksItBackWhole) {
  MakeRichTree(work_ + "/Data");
  const auto before = Snapshot(work_ + "/Data");

  EXPECT_EQ(LockItem("Data"), Outcome::kDone);
  EXPECT_EQ(ui_.seen, (Seen{"[LOCKING...]", "Successfully locked!", "[close]"}));
  EXPECT_TRUE(ui_.lock_disabled);
  EXPECT_EQ(ui_.selection_clears, 1);
  EXPECT_FALSE(fs::exists(work_ + "/Data"));
  const std::string archive = ArchiveOf("Data");
  ASSERT_TRUE(fs::exists(archive));
  EXPECT_EQ(locker_.ArchiveBaseName(), "Data.DirectoryOrFileEncrypeName");

  if (test::HaveTool("unzip")) {
    const auto check = test::RunCommand("unzip -t -P " + std::string(kArchivePassword) + " " +
                                        test::ShellQuote(archive));
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_NE(check.output.find("Data/a/b/c.txt"), std::string::npos) << check.output;
  }

  ui_.seen.clear();
  EXPECT_EQ(locker_.Unlock(archive, work_), Outcome::kDone);
  EXPECT_EQ(ui_.seen, (Seen{"[UNLOCKING...]", "[close]", "Successfully unlocked."}));
  EXPECT_TRUE(ui_.unlock_disabled);
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_EQ(Snapshot(work_ + "/Data"), before);
  struct stat st {};
  ASSERT_EQ(::stat((work_ + "/Data/a/b/c.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);
}

TEST_F(LockerTest, LocksASingleFileAndTheCommandLineUnlocksItBesideItsArchive) {
  WriteFileText(work_ + "/notes.txt", "a single file\n");
  ::chmod((work_ + "/notes.txt").c_str(), 0444);
  EXPECT_EQ(LockItem("notes.txt"), Outcome::kDone);
  // Read-only means "do not change its bytes"; it does not keep the file from being locked.
  EXPECT_FALSE(fs::exists(work_ + "/notes.txt"));
  const std::string archive = ArchiveOf("notes.txt", false);
  ASSERT_TRUE(fs::exists(archive));

  // From elsewhere: the destination is the archive's own folder, not the current directory.
  const std::string cwd = fs::current_path();
  fs::current_path(dir_.path());
  ui_.seen.clear();
  EXPECT_EQ(locker_.UnlockFile(archive), Outcome::kDone);
  fs::current_path(cwd);
  EXPECT_EQ(ui_.seen,
            (Seen{"[UNLOCKING...]", "Files has being successfully unlocked .", "[close]"}));
  EXPECT_EQ(ReadFileText(work_ + "/notes.txt"), "a single file\n");
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(LockerTest, RefusalsChangeNothing) {
  fs::create_directories(work_ + "/Empty");
  EXPECT_EQ(LockItem("Empty"), Outcome::kRefused);
  EXPECT_EQ(ui_.seen, (Seen{"Do not allow to lock the empty folder."}));
  EXPECT_TRUE(fs::exists(work_ + "/Empty"));

  // A folder holding only an empty folder is not empty: it is locked.
  fs::create_directories(work_ + "/Shell/inner");
  EXPECT_EQ(LockItem("Shell"), Outcome::kDone);
  EXPECT_FALSE(fs::exists(work_ + "/Shell"));

  // The system-folder refusal comes after the progress window, and the next lock carries
  // nothing of the refused one.
  ui_.seen.clear();
  ui_.lock_disabled = false;
  EXPECT_EQ(locker_.Lock("/proc/version", work_, "version"), Outcome::kRefused);
  EXPECT_EQ(ui_.seen, (Seen{"[LOCKING...]", "This folder can not be locked !", "[close]"}));
  EXPECT_FALSE(ui_.lock_disabled);
  EXPECT_TRUE(locker_.Engine().FilesList.empty());

  // Nothing selected: nothing happens.
  ui_.seen.clear();
  EXPECT_EQ(locker_.Lock("", work_, ""), Outcome::kNothing);
  EXPECT_EQ(locker_.Unlock("", work_), Outcome::kNothing);
  EXPECT_TRUE(ui_.seen.empty());

  // Measuring a path that is gone raises before anything shows.
  EXPECT_THROW(LockItem("missing"), selvane::Exception);
  EXPECT_TRUE(ui_.seen.empty());
}

TEST(SystemFolderTest, ComparesWholeComponentsAfterResolvingParents) {
  TempDir dir;
  fs::create_directories(dir / "etc");
  ::symlink("/usr", (dir / "to-usr").c_str());
  ::symlink("/etc", (dir / "to-etc").c_str());
  const struct {
    std::string path;
    bool refused;
  } cases[] = {
      {"/", true},
      {"/etc", true},
      {"/usr/share/doc", true},
      {"/var/", true},
      {"/home/../etc/x", true},
      {dir / "to-usr/share", true},
      {dir / "etc", false},
      {dir / "to-etc", false},  // the link itself: locking it stores and removes the link only
      {"/etcetera-like", false},
      {"/usrlocal", false},
      {dir.path(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSystemFolder(c.path), c.refused) << c.path;
}

// The limits are met on a small file system of sparse files: a lock that passes them stops at
// the room check, before writing anything.
TEST_F(LockerTest, SizeLimitAndThresholdsHoldAtTheirExactEdges) {
  if (!MountTmpfs(work_, "1m")) GTEST_SKIP() << "needs a tmpfs mount";
  const std::string room = "Not enough room";
  const struct {
    std::string message;  // "message" in setting.ini; empty: no file
    uint64_t size;
    bool asked;
    bool too_big;
  } cases[] = {
      {"", kSizeLimit, true, false},  // no file: the 100MB threshold
      {"3", kSizeLimit, false, false},  {"3", kSizeLimit + 1, false, true},
      {"0", 104857600, false, false},   {"0", 104857601, true, false},
      {"1", kSizeLimit, false, false},  // 500MB: above the limit, never asked
      {"0x2", 104857601, false, false}, {"7", 104857601, false, false},
      {"-1", 104857601, false, false},  {"junk", 104857601, true, false},
  };
  ui_.answer_yes = false;
  for (const bool folder : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.message + " " + std::to_string(c.size) + (folder ? " folder" : " file"));
      if (c.message.empty()) {
        fs::remove_all(config_.folder());
      } else {
        SetMessage(c.message);
      }
      const std::string item = folder ? "Big" : "big.bin";
      const std::string file = folder ? work_ + "/Big/big.bin" : work_ + "/big.bin";
      fs::create_directories(fs::path(file).parent_path());
      ASSERT_EQ(::truncate(file.c_str(), 0) == 0 || errno == ENOENT, true);
      const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);
      ::close(fd);
      ui_.seen.clear();
      const Outcome outcome = LockItem(item);
      ASSERT_FALSE(ui_.seen.empty());
      if (c.too_big) {
        EXPECT_EQ(ui_.seen, (Seen{"The folder size is to big."}));
      } else if (c.asked) {
        EXPECT_EQ(outcome, Outcome::kDeclined);
        ASSERT_EQ(ui_.seen.size(), 1u);
        EXPECT_EQ(ui_.seen[0].rfind(folder ? "? Because the folder" : "? Because the file", 0), 0u)
            << ui_.seen[0];
      } else {
        ASSERT_GE(ui_.seen.size(), 2u);
        EXPECT_EQ(ui_.seen[1].rfind(room, 0), 0u) << ui_.seen[1];
        EXPECT_EQ(outcome, Outcome::kRefused);
      }
      EXPECT_TRUE(fs::exists(file));
      fs::remove_all(work_ + "/Big");
      fs::remove(work_ + "/big.bin");
    }
  }
}

TEST_F(LockerTest, TheSizeLimitComesFromTheSettingAndZeroLiftsIt) {
  if (!MountTmpfs(work_, "1m")) GTEST_SKIP() << "needs a tmpfs mount";
  const struct {
    const char* limit;  // "sizelimit" in setting.ini
    uint64_t size;
    bool too_big;
  } cases[] = {
      {"2000000", 2000000, false},  // within the limit: too big for the 1 MiB disk only
      {"2000000", 2000001, true},
      {"0", kSizeLimit + 1, false},  // no limit: the disk decides
      {"junk", kSizeLimit + 1, true},
  };
  for (const bool folder : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.limit) + " " + std::to_string(c.size) +
                   (folder ? " folder" : " file"));
      WriteFileText(config_.folder() + "/setting.ini",
                    std::string("[setting]\nmessage=3\nsizelimit=") + c.limit + "\n");
      const std::string item = folder ? "Big" : "big.bin";
      const std::string file = folder ? work_ + "/Big/big.bin" : work_ + "/big.bin";
      fs::create_directories(fs::path(file).parent_path());
      const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);
      ::close(fd);
      ui_.seen.clear();
      LockItem(item);
      ASSERT_FALSE(ui_.seen.empty());
      EXPECT_EQ(ui_.seen[0] == "The folder size is to big.", c.too_big) << ui_.seen[0];
      fs::remove_all(work_ + "/Big");
      fs::remove(work_ + "/big.bin");
    }
  }
}

TEST_F(LockerTest, AnExistingArchiveTakesTheNewFilesInPlaceOfItsOwn) {
  WriteFileText(work_ + "/Data/a", "first a\n");
  WriteFileText(work_ + "/Data/b", "first b\n");
  ASSERT_EQ(LockItem("Data"), Outcome::kDone);
  // The same name again, with a changed file whose date is set back: an update by date would
  // keep the old entry and then delete the new bytes.
  WriteFileText(work_ + "/Data/b", "second b\n");
  WriteFileText(work_ + "/Data/c", "new c\n");
  const timespec old_times[2] = {{946684800, 0}, {946684800, 0}};
  ::utimensat(AT_FDCWD, (work_ + "/Data/b").c_str(), old_times, 0);
  ASSERT_EQ(LockItem("Data"), Outcome::kDone);
  EXPECT_FALSE(fs::exists(work_ + "/Data"));
  ASSERT_EQ(locker_.Unlock(ArchiveOf("Data"), work_), Outcome::kDone);
  EXPECT_EQ(ReadFileText(work_ + "/Data/a"), "first a\n");
  EXPECT_EQ(ReadFileText(work_ + "/Data/b"), "second b\n");
  EXPECT_EQ(ReadFileText(work_ + "/Data/c"), "new c\n");
}

// What the archive does not hold stays, with every folder above it: a FIFO the walk skips, a
// file created while the lock runs, and a folder swapped for a link to elsewhere just before
// the deletion reaches it.
TEST_F(LockerTest, OnlyWhatTheArchiveHoldsIsDeleted) {
  WriteFileText(work_ + "/Data/keep/f", "archived\n");
  ASSERT_EQ(::mkfifo((work_ + "/Data/keep/pipe").c_str(), 0600), 0);
  WriteFileText(work_ + "/Data/late/f", "archived\n");
  WriteFileText(work_ + "/Data/sub/f", "archived\n");
  WriteFileText(work_ + "/Data/plain", "archived\n");
  WriteFileText(dir_ / "outside/f", "not ours\n");

  bool created = false, swapped = false;
  ui_.pump = [&]() {
    if (!created) {
      created = true;
      WriteFileText(work_ + "/Data/late/new", "created during the lock\n");
      // A second command while one runs is ignored.
      EXPECT_EQ(LockItem("Data"), Outcome::kNothing);
    }
    if (!swapped && fs::exists(ArchiveOf("Data"))) {
      swapped = true;
      fs::rename(work_ + "/Data/sub", work_ + "/moved-sub");
      fs::create_directory_symlink(dir_ / "outside", work_ + "/Data/sub");
    }
  };
  EXPECT_EQ(LockItem("Data"), Outcome::kDone);
  EXPECT_TRUE(swapped);
  EXPECT_TRUE(locker_.SomethingKept());
  EXPECT_TRUE(fs::exists(work_ + "/Data/keep/pipe"));
  EXPECT_FALSE(fs::exists(work_ + "/Data/keep/f"));
  EXPECT_EQ(ReadFileText(work_ + "/Data/late/new"), "created during the lock\n");
  EXPECT_FALSE(fs::exists(work_ + "/Data/late/f"));
  EXPECT_FALSE(fs::exists(work_ + "/Data/plain"));
  EXPECT_TRUE(fs::is_symlink(work_ + "/Data/sub"));
  EXPECT_EQ(ReadFileText(dir_ / "outside/f"), "not ours\n");
  EXPECT_EQ(ReadFileText(work_ + "/moved-sub/f"), "archived\n");
}

TEST_F(LockerTest, AFailedUnlockKeepsTheArchive) {
  WriteFileBytes(work_ + "/Data/f", test::RandomBytes(40000, 5));
  ASSERT_EQ(LockItem("Data"), Outcome::kDone);
  const std::string archive = ArchiveOf("Data");
  const auto original = ReadFileBytes(archive);
  const std::string small = dir_ / "small";
  const bool have_tmpfs = MountTmpfs(small, "64k");

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string destination;
    std::string first_message;
  } cases[] = {
      {"wrong archive password",
       [] { ::setenv("SELVANE_ARCHIVE_PASSWORD", "not the password", 1); }, work_,
       "Fail to unlock!"},
      {"damaged data",
       [&] {
         auto bytes = original;
         bytes[bytes.size() / 2] ^= 0x55;
         WriteFileBytes(archive, bytes);
       },
       work_, "Fail to unlock!"},
      {"not an archive", [&] { WriteFileText(archive, "just text"); }, work_, "Fail to unlock!"},
      {"no room", [&] { WriteFileBytes(small + "/filler", test::RandomBytes(40000, 1)); }, small,
       "Not enough room"},
      // Room at the check; the filler takes it before the entry is written.
      {"disk fills during the unlock", [&] { ui_.pump = [&] { test::FillFileSystem(small); }; },
       small, "Fail to unlock!"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.destination == small && !have_tmpfs) continue;
    WriteFileBytes(archive, original);
    ::unsetenv("SELVANE_ARCHIVE_PASSWORD");
    ui_.pump = nullptr;
    fs::remove_all(work_ + "/Data");
    if (have_tmpfs) {
      for (const auto& item : fs::directory_iterator(small)) fs::remove_all(item.path());
    }
    c.arrange();
    const auto kept = ReadFileBytes(archive);
    ui_.seen.clear();
    EXPECT_NE(locker_.Unlock(archive, c.destination), Outcome::kDone);
    ASSERT_GE(ui_.seen.size(), 2u);
    // The reason comes first, then the failure itself.
    const auto said = std::find_if(ui_.seen.begin() + 1, ui_.seen.end(), [&](const auto& text) {
      return text.rfind(c.first_message, 0) == 0;
    });
    EXPECT_NE(said, ui_.seen.end()) << ui_.seen[1];
    if (c.first_message == "Fail to unlock!") {
      EXPECT_NE(said, ui_.seen.begin() + 1);
    }
    EXPECT_EQ(ReadFileBytes(archive), kept);
    EXPECT_FALSE(fs::exists(c.destination + "/Data"));
  }
}

TEST_F(LockerTest, ADiskThatFillsDuringTheLockLosesNothing) {
  if (!MountTmpfs(work_, "2m")) GTEST_SKIP() << "needs a tmpfs mount";
  WriteFileBytes(work_ + "/Data/f1", test::RandomBytes(300000, 1));
  WriteFileBytes(work_ + "/Data/f2", test::RandomBytes(300000, 2));
  const auto before = Snapshot(work_ + "/Data");
  bool filled = false;
  ui_.pump = [&] {
    if (filled) return;
    filled = true;
    test::FillFileSystem(work_);
  };
  EXPECT_EQ(LockItem("Data"), Outcome::kFailed);
  EXPECT_TRUE(filled);
  EXPECT_EQ(ui_.seen,
            (Seen{"[LOCKING...]", "Not enough room to write archive", "Fail to lock!", "[close]"}));
  EXPECT_EQ(Snapshot(work_ + "/Data"), before);
  EXPECT_FALSE(fs::exists(ArchiveOf("Data")));
}

// The process dies at a chosen moment; whatever it left, every byte of the item is either in
// place or in the archive, and locking again finishes the job.
TEST_F(LockerTest, AKilledLockLosesNothingAndASecondLockFinishesTheJob) {
  for (const bool during_deletion : {false, true}) {
    SCOPED_TRACE(during_deletion ? "killed while deleting" : "killed while writing");
    fs::remove_all(work_);
    fs::create_directories(work_);
    for (int i = 0; i < 40; ++i) {
      WriteFileBytes(work_ + "/Data/d" + std::to_string(i % 4) + "/f" + std::to_string(i),
                     test::RandomBytes(5000 + i, i));
    }
    const auto before = Snapshot(work_ + "/Data");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int pumps = 0;
      ui_.pump = [&] {
        if (during_deletion) {
          // Well into the deletion: a few files are gone. Other threads delete while this
          // counts: an item that goes under the count is gone too.
          std::error_code error;
          long items = 0;
          for (fs::recursive_directory_iterator it(work_ + "/Data", error), end;
               !error && it != end; it.increment(error)) {
            ++items;
          }
          if (error || items < 36) ::raise(SIGKILL);
        } else if (++pumps == 8) {
          ::raise(SIGKILL);
        }
      };
      LockItem("Data");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(fs::exists(ArchiveOf("Data")), during_deletion);
    if (during_deletion) {
      EXPECT_NE(Snapshot(work_ + "/Data"), before);
    }

    EXPECT_EQ(LockItem("Data"), Outcome::kDone);
    EXPECT_FALSE(fs::exists(work_ + "/Data"));
    ASSERT_EQ(locker_.Unlock(ArchiveOf("Data"), work_), Outcome::kDone);
    EXPECT_EQ(Snapshot(work_ + "/Data"), before);
  }
}

TEST(ItemSizeTest, MeasuresWithoutFollowingLinks) {
  TempDir dir;
  WriteFileText(dir / "tree/a", "12345");
  WriteFileText(dir / "tree/sub/b", "123");
  WriteFileBytes(dir / "big", test::RandomBytes(100000, 1));
  ::symlink((dir / "big").c_str(), (dir / "tree/link").c_str());
  EXPECT_EQ(FolderSize(dir / "tree"), 8u);
  EXPECT_EQ(FileSize(dir / "tree/a"), 5u);
  EXPECT_EQ(FileSize(dir / "tree/link"), (dir / "big").size());
  EXPECT_FALSE(IsEmptyFolder(dir / "tree"));
  fs::create_directories(dir / "empty");
  EXPECT_TRUE(IsEmptyFolder(dir / "empty"));
  ::symlink((dir / "empty").c_str(), (dir / "link-to-empty").c_str());
  EXPECT_FALSE(IsEmptyFolder(dir / "link-to-empty"));
  EXPECT_THROW(FolderSize(dir / "missing"), selvane::Exception);
  EXPECT_THROW(FileSize(dir / "missing"), selvane::Exception);
  ::mkfifo((dir / "pipe").c_str(), 0600);
  EXPECT_THROW(FileSize(dir / "pipe"), selvane::Exception);
}

// The lock's walk on several threads lists what one thread lists, in the same order and with
// the same measure: files and links at the top and deep down, empty folders, a FIFO (left
// out), and more threads than folders.
TEST(ItemSizeTest, AWalkOnSeveralThreadsListsWhatOneThreadLists) {
  TempDir dir;
  WriteFileText(dir / "tree/top.txt", "top\n");
  for (int i = 0; i < 9; ++i) {
    const std::string folder = dir / ("tree/d" + std::to_string(i));
    for (int j = 0; j < i; ++j) {
      WriteFileText(folder + "/s" + std::to_string(j) + "/f.txt", std::string(j, 'x'));
    }
    fs::create_directories(folder + "/empty");
  }
  ::symlink("top.txt", (dir / "tree/link").c_str());
  ::symlink("../top.txt", (dir / "tree/d3/s1/link").c_str());
  ::mkfifo((dir / "tree/pipe").c_str(), 0600);
  ::mkfifo((dir / "tree/d2/pipe").c_str(), 0600);
  const auto describe = [](const TreeListing& listing) {
    std::vector<std::string> lines;
    for (const TListedItem& item : listing.items) {
      lines.push_back(item.line + " " + std::to_string(item.st.st_ino) + " " +
                      std::to_string(item.st.st_size));
    }
    const ItemMeasure& m = listing.measure;
    lines.push_back(std::to_string(m.bytes) + " " + std::to_string(m.link_bytes) + " " +
                    std::to_string(m.entries) + " " + std::to_string(m.name_bytes));
    return lines;
  };
  const std::vector<std::string> alone = describe(ListTree(dir / "tree", 1));
  ASSERT_EQ(alone.size(), 1 + 1 + 1 + 9 * 2 + 36 * 2 + 1);
  for (const int threads : {2, 4, 64}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(describe(ListTree(dir / "tree", threads)), alone);
  }
}

}  // namespace
}  // namespace selvane::locker
