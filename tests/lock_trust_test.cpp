// What a lock may take and delete, tried as an attacker and as a user with ordinary names
// would: names that look like patterns, bytes changed behind unchanged timestamps, hard links,
// archives planted under the archive's name, the program's own folders and mount points.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "locker/lock_names.h"
#include "locker/locker.h"
#include "locker_fixture.h"
#include "test_support.h"
#include "tree_snapshot.h"
#include "zip/unzipper.h"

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

std::set<std::string> EntryNames(const std::string& archive) {
  TUnZipper reader;
  reader.SetZipName(archive);
  reader.OpenZip();
  std::set<std::string> names;
  for (int i = 0; i < reader.Count(); ++i) names.insert(reader.Entry(i).FullName());
  return names;
}

std::string Said(const Seen& seen) {
  std::string all;
  for (const auto& text : seen) all += text + "\n";
  return all;
}

using LockTrustTest = LockerFixture;

// The picked item is taken literally: a name that reads as a pattern archives exactly its own
// tree, and the siblings such a pattern would match are neither archived nor touched.
TEST_F(LockTrustTest, ANameThatLooksLikeAPatternLocksExactlyItsItem) {
  const struct {
    std::string item;
    std::vector<std::string> siblings;
  } cases[] = {
      {"ab?", {"abc", "ABX", "ab"}},
      {"a*", {"ab", "a", "A.b"}},
      {"notes <1>", {"notes 1", "notes <2>"}},
      {"[x]", {"x", "[y]"}},
      {"x\\y", {"x", "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    fs::remove_all(work_);
    fs::create_directories(work_);
    WriteFileText(work_ + "/" + c.item + "/diary.txt", "mine\n");
    for (const auto& sibling : c.siblings) {
      WriteFileText(work_ + "/" + sibling + "/other.txt", sibling + "\n");
    }
    const auto siblings_before = Snapshot(work_);
    ASSERT_EQ(LockItem(c.item), Outcome::kDone) << Said(ui_.seen);
    EXPECT_EQ(EntryNames(ArchiveOf(c.item)), (std::set<std::string>{c.item + "/diary.txt"}));
    for (const auto& sibling : c.siblings) {
      EXPECT_EQ(ReadFileText(work_ + "/" + sibling + "/other.txt"), sibling + "\n");
    }
    EXPECT_FALSE(fs::exists(work_ + "/" + c.item));
  }
}

// Between the read-back and the deletion a writer changes a file's bytes without its size or
// times showing it: through a shared writable mapping (its pages already dirty, so no fault
// moves the times), or by a rewrite on a file system with one-second timestamps whose
// modification time is put back. The file stays, named in the notice; its archive entry holds
// the older bytes, so deleting it would lose the new ones.
TEST_F(LockTrustTest, AFileChangedBehindItsTimestampsIsKept) {
  // The shared mapping, on this file system.
  WriteFileBytes(work_ + "/Data/mapped.bin", test::RandomBytes(1 << 16, 1));
  WriteFileText(work_ + "/Data/plain.txt", "goes\n");
  const int fd = ::open((work_ + "/Data/mapped.bin").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto* map =
      static_cast<uint8_t*>(::mmap(nullptr, 1 << 16, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(map, MAP_FAILED);
  map[0] ^= 1;  // dirty before the lock reads it
  ::msync(map, 1 << 16, MS_SYNC);
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ::futimens(fd, times);
  locker_.SetPhaseHook([&](LockerPhase phase) {
    if (phase == LockerPhase::kVerified) map[100] ^= 0xFF;
  });
  ASSERT_EQ(LockItem("Data"), Outcome::kDone);
  EXPECT_TRUE(fs::exists(work_ + "/Data/mapped.bin"));
  EXPECT_FALSE(fs::exists(work_ + "/Data/plain.txt"));
  EXPECT_NE(Said(ui_.seen).find("Data/mapped.bin: it changed while the lock ran"),
            std::string::npos)
      << Said(ui_.seen);
  ::munmap(map, 1 << 16);
  ::close(fd);

  // The coarse timestamps, on a small ext4 with 128-byte inodes when one can be made here.
  const std::string coarse = dir_ / "coarse";
  fs::create_directories(coarse);
  const std::string image = dir_ / "coarse.img";
  auto mount = test::HaveTool("mkfs.ext4")
                   ? test::ScopedMount::Command("truncate -s 16M " + ShellQuote(image) +
                                                    " && mkfs.ext4 -q -I 128 " + ShellQuote(image) +
                                                    " && mount -o loop " + ShellQuote(image) + " " +
                                                    ShellQuote(coarse),
                                                coarse)
                   : nullptr;
  if (!mount) GTEST_SKIP() << "no loop-mounted ext4 with one-second timestamps can be made here";
  const std::string file = coarse + "/Data/rewritten.txt";
  WriteFileText(file, "first bytes\n");
  WriteFileText(coarse + "/Data/other.txt", "goes\n");
  struct stat original;
  ASSERT_EQ(::stat(file.c_str(), &original), 0);
  locker_.SetPhaseHook([&](LockerPhase phase) {
    if (phase != LockerPhase::kVerified) return;
    WriteFileText(file, "other bytes\n");
    const timespec put_back[2] = {original.st_atim, original.st_mtim};
    ::utimensat(AT_FDCWD, file.c_str(), put_back, 0);
  });
  ui_.seen.clear();
  ASSERT_EQ(LockIn(coarse, "Data"), Outcome::kDone) << Said(ui_.seen);
  EXPECT_EQ(ReadFileText(file), "other bytes\n");
  EXPECT_FALSE(fs::exists(coarse + "/Data/other.txt"));
}

// The writer takes the walk's word for what each item is and does not look again; a file that
// an attacker swaps for a FIFO after the walk (one with a writer, which never ends and never
// blocks a reader that does not wait) is still refused when it is opened, and stays. The
// rest of the tree is locked.
TEST_F(LockTrustTest, AFileSwappedForAFifoAfterTheWalkIsSkippedAndStays) {
  WriteFileText(work_ + "/Data/swapped.txt", "listed as a file\n");
  WriteFileText(work_ + "/Data/plain.txt", "goes\n");
  const std::string swapped = work_ + "/Data/swapped.txt";
  int fifo_writer = -1;
  ui_.pump = [&] {
    if (fifo_writer >= 0) return;
    ASSERT_EQ(::unlink(swapped.c_str()), 0);
    ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
    fifo_writer = ::open(swapped.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_writer, 0);
  };
  ASSERT_EQ(LockItem("Data"), Outcome::kDone) << Said(ui_.seen);
  ::close(fifo_writer);
  struct stat st;
  ASSERT_EQ(::lstat(swapped.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(fs::exists(work_ + "/Data/plain.txt"));
  EXPECT_EQ(EntryNames(ArchiveOf("Data")), (std::set<std::string>{"Data/plain.txt"}));
  EXPECT_NE(Said(ui_.seen).find("Data/swapped.txt: the archive does not hold it"),
            std::string::npos)
      << Said(ui_.seen);
}

// Every name of a file inside the tree goes; a file with a name outside the tree loses its
// names inside, and the notice says that it can still be read outside.
TEST_F(LockTrustTest, HardLinksGoTogetherAndNamesOutsideAreReported) {
  WriteFileText(work_ + "/Data/one", "shared bytes\n");
  ASSERT_EQ(::link((work_ + "/Data/one").c_str(), (work_ + "/Data/two").c_str()), 0);
  ASSERT_EQ(LockItem("Data"), Outcome::kDone) << Said(ui_.seen);
  EXPECT_FALSE(fs::exists(work_ + "/Data"));
  EXPECT_EQ(Said(ui_.seen).find("stayed"), std::string::npos) << Said(ui_.seen);
  // The last name unlinked was the file's last: nothing of it is readable anywhere.
  EXPECT_EQ(Said(ui_.seen).find("outside it"), std::string::npos) << Said(ui_.seen);

  WriteFileText(work_ + "/Other/inside", "readable elsewhere\n");
  ASSERT_EQ(::link((work_ + "/Other/inside").c_str(), (work_ + "/outside").c_str()), 0);
  ui_.seen.clear();
  ASSERT_EQ(LockItem("Other"), Outcome::kDone) << Said(ui_.seen);
  EXPECT_FALSE(fs::exists(work_ + "/Other"));
  EXPECT_TRUE(fs::exists(work_ + "/outside"));
  EXPECT_NE(Said(ui_.seen).find("other names of them outside it"), std::string::npos)
      << Said(ui_.seen);
}

// Something already under the archive's name that is not this user's own archive of this item
// under Selvane's password or key: the lock refuses, names the reason, and neither the file
// there nor the item changes.
TEST_F(LockTrustTest, OnlyTheUsersOwnArchiveIsMergedInto) {
  if (!test::HaveTool("zip")) GTEST_SKIP() << "needs Info-ZIP zip to plant archives";
  const std::string source = dir_ / "source";
  WriteFileText(source + "/Data/a.txt", "planted\n");
  WriteFileText(source + "/Else/b.txt", "another item\n");
  const std::string elsewhere = dir_ / "elsewhere.zip";
  const struct {
    const char* name;
    std::string plant;  // a shell command that makes ARCHIVE
    bool strong;
    const char* reason;
  } cases[] = {
      {"a standard archive under a strong lock",
       std::string("cd SOURCE && zip -q -r -P ") + kArchivePassword + " ARCHIVE Data", true,
       "Unlock it first"},
      {"a link to another archive",
       std::string("cd SOURCE && zip -q -r -P ") + kArchivePassword + " " + elsewhere +
           " Data && ln -s " + elsewhere + " ARCHIVE",
       false, "is a link"},
      {"another user's archive",
       std::string("cd SOURCE && zip -q -r -P ") + kArchivePassword +
           " ARCHIVE Data && chown 65534 ARCHIVE",
       false, "belongs to another user"},
      {"a ZIP under another password", "cd SOURCE && zip -q -r -P other ARCHIVE Data", false,
       "does not open with Selvane's key"},
      {"a ZIP with entries of another item",
       std::string("cd SOURCE && zip -q -r -P ") + kArchivePassword + " ARCHIVE Data Else", false,
       "is not a locked copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_);
    fs::remove(elsewhere);
    fs::create_directories(work_);
    WriteFileText(work_ + "/Data/mine.txt", "the user's\n");
    const auto item = Snapshot(work_ + "/Data");
    std::string command = c.plant;
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"SOURCE", ShellQuote(source)},
          {"ARCHIVE", ShellQuote(ArchiveOf("Data"))}}) {
      for (size_t at; (at = command.find(from)) != std::string::npos;)
        command.replace(at, from.size(), to);
    }
    const auto planted = test::RunCommand(command);
    ASSERT_EQ(planted.exit_code, 0) << planted.output;
    const auto before = ReadFileBytes(ArchiveOf("Data"));
    locker_.ForceStrong(c.strong);
    ui_.seen.clear();
    EXPECT_EQ(LockItem("Data"), Outcome::kFailed);
    EXPECT_NE(Said(ui_.seen).find(c.reason), std::string::npos) << Said(ui_.seen);
    EXPECT_EQ(ReadFileBytes(ArchiveOf("Data")), before);
    EXPECT_EQ(Snapshot(work_ + "/Data"), item);
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(EntryNames(elsewhere), (std::set<std::string>{"Data/", "Data/a.txt"}));
    }
  }
}

// An archive is the user's alone: 0600 under the usual umask, and a merged archive that was
// wider becomes so too, with a word about it.
TEST_F(LockTrustTest, ArchivesAreReadableByTheirOwnerOnly) {
  const mode_t old_umask = ::umask(022);
  WriteFileText(work_ + "/Data/a.txt", "alpha\n");
  ASSERT_EQ(LockItem("Data"), Outcome::kDone);
  struct stat st;
  ASSERT_EQ(::stat(ArchiveOf("Data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  ASSERT_EQ(::chmod(ArchiveOf("Data").c_str(), 0644), 0);
  WriteFileText(work_ + "/Data/b.txt", "beta\n");
  ui_.seen.clear();
  ASSERT_EQ(LockItem("Data"), Outcome::kDone) << Said(ui_.seen);
  ASSERT_EQ(::stat(ArchiveOf("Data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(Said(ui_.seen).find("readable by you only"), std::string::npos) << Said(ui_.seen);
  ::umask(old_umask);
}

// The home folder, the configuration folder and any folder holding it are refused untouched;
// a file system mounted inside a locked tree is neither archived nor emptied, and is named.
TEST_F(LockTrustTest, TheProgramsOwnFoldersAreRefusedAndMountPointsKept) {
  const std::string home = dir_ / "home";
  WriteFileText(home + "/notes.txt", "home\n");
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  fs::create_directories(config_.folder());
  WriteFileText(config_.folder() + "/setting.ini", "[setting]\n");
  const std::string config_parent = fs::path(config_.folder()).parent_path();
  for (const std::string& refused : {home, config_.folder(), config_parent}) {
    SCOPED_TRACE(refused);
    const std::string parent = fs::path(refused).parent_path();
    const std::string name = fs::path(refused).filename();
    const auto before = Snapshot(refused);
    ui_.seen.clear();
    EXPECT_EQ(locker_.Lock(refused, parent, name), Outcome::kRefused);
    EXPECT_NE(Said(ui_.seen).find("can not be locked"), std::string::npos) << Said(ui_.seen);
    EXPECT_EQ(Snapshot(refused), before);
    EXPECT_FALSE(fs::exists(parent + "/" + name + std::string(kFolderExtension)));
  }
  ::setenv("HOME", saved_home.c_str(), 1);

  WriteFileText(work_ + "/Data/a.txt", "alpha\n");
  fs::create_directories(work_ + "/Data/mounted");
  WriteFileText(dir_ / "other-fs/b.txt", "on another file system\n");
  auto mount = test::ScopedMount::Tmpfs(work_ + "/Data/mounted", "1m");
  if (!mount) GTEST_SKIP() << "needs a mount";
  mounts_.push_back(std::move(mount));
  WriteFileText(work_ + "/Data/mounted/b.txt", "on another file system\n");
  ui_.seen.clear();
  ASSERT_EQ(LockItem("Data"), Outcome::kDone) << Said(ui_.seen);
  EXPECT_EQ(EntryNames(ArchiveOf("Data")), (std::set<std::string>{"Data/a.txt"}));
  EXPECT_EQ(ReadFileText(work_ + "/Data/mounted/b.txt"), "on another file system\n");
  EXPECT_NE(Said(ui_.seen).find("Data/mounted: it is a mount point"), std::string::npos)
      << Said(ui_.seen);
}

}  // namespace
}  // namespace selvane::locker

namespace selvane::locker {
namespace {

// An item whose archive name would pass the folder's limit fails before anything is written,
// saying why, and leaves no temporary archive behind.
TEST_F(LockTrustTest, ANameTooLongForItsArchiveFailsFirstAndSaysWhy) {
  const std::string name(240, 'n');
  WriteFileText(work_ + "/" + name + "/a.txt", "alpha\n");
  const auto before = Snapshot(work_);
  EXPECT_EQ(LockItem(name), Outcome::kFailed);
  EXPECT_NE(Said(ui_.seen).find("give \"" + name + "\" a shorter name"), std::string::npos)
      << Said(ui_.seen);
  EXPECT_EQ(ui_.seen.back(), "Fail to lock!");
  EXPECT_EQ(Snapshot(work_), before);
}

}  // namespace
}  // namespace selvane::locker
