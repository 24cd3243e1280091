// The sealed form of the strong lock: what other tools see of a sealed archive (one entry,
// NAME.zip), how it opens with the recovery key in two steps, what a damaged or forged one
// unlocks (nothing), the recovery-key unlock from the terminal, and the older per-file strong
// form, which still unlocks and keeps its form.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>

#include "crypto/aes_cipher.h"
#include "locker/key_comment.h"
#include "locker/lock_names.h"
#include "locker/locker.h"
#include "locker/sealed_archive.h"
#include "locker/sealed_writer.h"
#include "locker/strong_archive.h"
#include "password/keyring.h"
#include "password/password_store.h"
#include "quiet_locker_ui.h"
#include "scoped_config_home.h"
#include "test_support.h"
#include "tree_snapshot.h"

namespace selvane::locker {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::ReadFileText;
using test::WriteFileBytes;
using test::WriteFileText;

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The length field of the end record, found by its signature from the end.
size_t FindCommentLength(const std::vector<uint8_t>& b) {
  for (size_t at = b.size() - 22;; --at) {
    if (b[at] == 0x50 && b[at + 1] == 0x4b && b[at + 2] == 5 && b[at + 3] == 6) {
      return Le16(b, at + 20);
    }
    if (at == 0) return 0;
  }
}

class SealedLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!crypto::NewAesCipher()) GTEST_SKIP() << "needs the AES cipher";
    ::unsetenv("SELVANE_ARCHIVE_PASSWORD");
    work_ = dir_ / "work";
    fs::create_directories(work_);
    password::AddPassWord("access");
    keyring_.Open("access");
    locker_.SetKeyring(keyring_);
    locker_.ForceStrong(true);
  }
  void MakeTree() {
    WriteFileText(work_ + "/Data/a.txt", "alpha\n");
    WriteFileBytes(work_ + "/Data/sub/b.bin", test::RandomBytes(70000, 9));
    WriteFileText(work_ + "/Data/caf\xC3\xA9.txt", "non-ASCII\n");
    fs::create_directories(work_ + "/Data/empty");
    ::chmod((work_ + "/Data/a.txt").c_str(), 0640);
    ::symlink("a.txt", (work_ + "/Data/link").c_str());
  }
  Outcome LockData() { return locker_.Lock(work_ + "/Data", work_, "Data"); }
  std::string Archive() const { return work_ + "/Data" + std::string(kFolderExtension); }
  std::string Key() { return std::string(keyring_.StoredKey()->View()); }
  // The archive's bytes: where the sealed entry's ciphertext starts, and its length.
  std::pair<size_t, size_t> Ciphertext(const std::vector<uint8_t>& bytes) {
    TUnZipper reader;
    reader.SetZipName(Archive());
    reader.OpenZip();
    const size_t salt = 30 + Le16(bytes, 26) + Le16(bytes, 28);
    const size_t start = salt + 16 + 2;
    return {start, reader.Entry(0).CompressedSize - 16 - 2 - 10};
  }

  // Renames `from` inside the sealed content, in place, to the same name with its last
  // character `last`: XOR on the ciphertext is XOR on the plain text, and a name is in no CRC.
  void ForgeName(const std::string& from, char last) {
    std::vector<uint8_t> bytes = ReadFileBytes(Archive());
    const auto [start, length] = Ciphertext(bytes);
    std::vector<uint8_t> plain(bytes.begin() + static_cast<long>(start),
                               bytes.begin() + static_cast<long>(start + length));
    const std::span<const uint8_t> salt(bytes.data() + start - 18, 16);
    crypto::NewAesCipher()
        ->OpenEntry(Key(), kStrongAes256, salt)
        ->Decrypt(plain.data(), plain.size());
    const std::string suffix = from.substr(from.size() - 5);
    int renamed = 0;
    for (auto at = plain.begin();
         (at = std::search(at, plain.end(), from.begin(), from.end())) != plain.end(); ++at) {
      bytes[start + static_cast<size_t>(at - plain.begin()) + from.size() - 5] ^=
          static_cast<uint8_t>(suffix[0] ^ last);
      ++renamed;
    }
    ASSERT_EQ(renamed, 2);  // the local header and the central record
    AppendInPlace(0, bytes);
  }
  // Writes bytes[from..] over the archive's own bytes there, on the same file.
  void AppendInPlace(size_t from, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(Archive().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data() + from, bytes.size() - from, static_cast<off_t>(from)),
              static_cast<ssize_t>(bytes.size() - from));
    ::close(fd);
  }

  test::ScopedConfigHome config_;
  test::TempDir dir_;
  std::string work_;
  QuietUi ui_;
  password::Keyring keyring_;
  Locker locker_{ui_};
};

TEST_F(SealedLockTest, OtherToolsListOneEntryAndNothingOfTheTree) {
  MakeTree();
  ASSERT_EQ(LockData(), Outcome::kDone) << ui_.All();
  ASSERT_FALSE(fs::exists(work_ + "/Data"));
  EXPECT_EQ(Listing(work_), std::vector<std::string>{"Data" + std::string(kFolderExtension)});
  const std::string quoted = test::ShellQuote(Archive());
  std::vector<std::pair<std::string, std::string>> listings;
  if (test::HaveTool("unzip")) listings.push_back({"unzip", "unzip -Z1 " + quoted});
  if (test::HaveTool("7zz")) listings.push_back({"7zz", "7zz l -ba -slt " + quoted});
  if (test::HaveTool("python3")) {
    listings.push_back({"zipfile",
                        "python3 -c 'import sys,zipfile;"
                        "print(\"\\n\".join(zipfile.ZipFile(sys.argv[1]).namelist()))' " +
                            quoted});
  }
  for (const auto& [tool, command] : listings) {
    const auto run = test::RunCommand(command);
    EXPECT_EQ(run.exit_code, 0) << tool << run.output;
    EXPECT_NE(run.output.find("Data.zip"), std::string::npos) << tool << run.output;
    for (const char* hidden : {"a.txt", "sub", "b.bin", "caf", "link", "empty", "Data/"}) {
      EXPECT_EQ(run.output.find(hidden), std::string::npos) << tool << " shows " << hidden;
    }
  }
  if (test::HaveTool("unzip")) {
    const auto run = test::RunCommand("unzip -Z1 " + quoted);
    EXPECT_EQ(run.output, "Data.zip\n");
  }
}

TEST_F(SealedLockTest, TheRecoveryKeyOpensItInTwoStepsInOtherTools) {
  MakeTree();
  const auto before = test::Snapshot(work_ + "/Data");
  ASSERT_EQ(LockData(), Outcome::kDone) << ui_.All();
  const std::string key = Key();
  struct Tool {
    const char* name;
    std::string outer;  // run in the output folder
    std::string inner;
  };
  const std::string quoted = test::ShellQuote(Archive());
  const Tool tools[] = {
      {"7zz", "7zz x -y -p" + key + " " + quoted, "7zz x -y Data.zip"},
      {"bsdtar", "bsdtar -x --passphrase " + key + " -f " + quoted, "bsdtar -x -f Data.zip"},
  };
  for (const Tool& tool : tools) {
    if (!test::HaveTool(tool.name)) continue;
    const std::string out = dir_ / tool.name;
    fs::create_directories(out);
    const std::string in = "cd " + test::ShellQuote(out) + " && ";
    auto run = test::RunCommand(in + tool.outer);
    ASSERT_EQ(run.exit_code, 0) << tool.name << run.output;
    EXPECT_EQ(Listing(out), std::vector<std::string>{"Data.zip"}) << tool.name;
    run = test::RunCommand(in + tool.inner);
    ASSERT_EQ(run.exit_code, 0) << tool.name << run.output;
    EXPECT_EQ(test::Snapshot(out + "/Data"), before) << tool.name;
  }
}

TEST_F(SealedLockTest, ItUnlocksToTheSameTreeAndLeavesNothingBehind) {
  MakeTree();
  const auto before = test::Snapshot(work_ + "/Data");
  ASSERT_EQ(LockData(), Outcome::kDone) << ui_.All();
  EXPECT_TRUE(locker_.Engine().Password.empty());
  ASSERT_EQ(locker_.Unlock(Archive(), work_), Outcome::kDone) << ui_.All();
  EXPECT_EQ(test::Snapshot(work_ + "/Data"), before);
  EXPECT_EQ(Listing(work_), std::vector<std::string>{"Data"});
}

TEST_F(SealedLockTest, AFileItemIsSealedAsNameZipToo) {
  WriteFileText(work_ + "/note.txt", "a note\n");
  ASSERT_EQ(locker_.Lock(work_ + "/note.txt", work_, "note.txt"), Outcome::kDone) << ui_.All();
  const std::string archive = work_ + "/note.txt" + std::string(kFileExtension);
  TUnZipper reader;
  reader.SetZipName(archive);
  reader.OpenZip();
  ASSERT_EQ(reader.Count(), 1);
  EXPECT_EQ(reader.Entry(0).FullName(), "note.txt.zip");
  EXPECT_NE(reader.ZipComment().find("sealed"), std::string::npos);
  reader.CloseZip();
  ASSERT_EQ(locker_.Unlock(archive, work_), Outcome::kDone) << ui_.All();
  EXPECT_EQ(ReadFileText(work_ + "/note.txt"), "a note\n");
}

// Whatever is wrong with the sealed bytes, the unlock reads nothing of them: no file appears,
// the archive stays byte for byte, and the user is told it is damaged or tampered with.
TEST_F(SealedLockTest, ADamagedOrForgedArchiveUnlocksNothing) {
  // Another sealed archive, under another key wrapped with the same access password: its
  // comment opens, to the wrong key.
  std::string foreign_comment;
  {
    test::ScopedConfigHome other_config;
    password::AddPassWord("access");
    password::Keyring other;
    other.Open("access");
    QuietUi other_ui;
    Locker other_locker(other_ui);
    other_locker.SetKeyring(other);
    other_locker.ForceStrong(true);
    WriteFileText(dir_ / "other/Data/x.txt", "x\n");
    ASSERT_EQ(other_locker.Lock(dir_ / "other/Data", dir_ / "other", "Data"), Outcome::kDone);
    TUnZipper reader;
    reader.SetZipName(dir_ / ("other/Data" + std::string(kFolderExtension)));
    reader.OpenZip();
    foreign_comment = reader.ZipComment();
  }
  MakeTree();
  ASSERT_EQ(LockData(), Outcome::kDone) << ui_.All();
  const std::vector<uint8_t> good = ReadFileBytes(Archive());
  const auto [start, length] = Ciphertext(good);
  ASSERT_GT(length, 200u);
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
  } cases[] = {
      {"a byte of the first block", [&](auto& b) { b[start + 3] ^= 0x01; }},
      {"a byte in the middle", [&](auto& b) { b[start + length / 2] ^= 0x80; }},
      {"a byte of the MAC", [&](auto& b) { b[start + length + 4] ^= 0x01; }},
      {"truncated", [&](auto& b) { b.resize(start + length / 2); }},
      {"another archive's comment",
       [&](auto& b) {
         const std::string old = ParseKeyComment(std::string(b.begin(), b.end())).wrapped.value();
         // The end record's comment, replaced whole with its length.
         const size_t comment_length = old.size() + 200 > b.size() ? 0 : FindCommentLength(b);
         const size_t end_record = b.size() - comment_length - 22;
         b.resize(end_record + 20);
         b.push_back(static_cast<uint8_t>(foreign_comment.size() & 0xFF));
         b.push_back(static_cast<uint8_t>(foreign_comment.size() >> 8));
         b.insert(b.end(), foreign_comment.begin(), foreign_comment.end());
         ASSERT_EQ(std::string(b.begin(), b.end()).find(old), std::string::npos);
       }},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.change(bytes);
    WriteFileBytes(Archive(), bytes);
    ui_.seen.clear();
    EXPECT_EQ(locker_.Unlock(Archive(), work_), Outcome::kFailed) << c.what;
    EXPECT_EQ(ReadFileBytes(Archive()), bytes) << c.what;
    EXPECT_EQ(Listing(work_), std::vector<std::string>{"Data" + std::string(kFolderExtension)})
        << c.what;
    const std::string said = ui_.All();
    EXPECT_NE(said.find("damaged"), std::string::npos) << c.what << said;
    EXPECT_NE(said.find("tampered"), std::string::npos) << c.what << said;
  }
  WriteFileBytes(Archive(), good);
  EXPECT_EQ(locker_.Unlock(Archive(), work_), Outcome::kDone) << ui_.All();
}

// The inner archive is written straight into the sealed entry, encrypted: no plain copy of it
// is ever a file. The archive is made in a private folder and takes its name only whole; a lock
// that fails or is killed while writing it leaves no archive under that name, and what a
// killed one left goes with the next operation in the folder.
TEST_F(SealedLockTest, NoPlainInnerArchiveReachesTheDiskAndAKilledLockLeavesNoArchive) {
  MakeTree();
  const std::vector<uint8_t> big = test::RandomBytes(3 << 20, 11);
  WriteFileBytes(work_ + "/Data/big.bin", big);
  const auto before = test::Snapshot(work_ + "/Data");
  const std::vector<uint8_t> sample(big.begin() + 100000, big.begin() + 100064);
  const auto holds_plain = [&](const std::vector<uint8_t>& bytes) {
    return std::search(bytes.begin(), bytes.end(), sample.begin(), sample.end()) != bytes.end();
  };
  const std::string name = "Data" + std::string(kFolderExtension);

  // A failure after the archive is written: the archive goes, the item stays.
  locker_.SetPhaseHook([&](LockerPhase phase) {
    if (phase != LockerPhase::kWritten) return;
    EXPECT_FALSE(holds_plain(ReadFileBytes(Archive())));
    for (const auto& entry : fs::recursive_directory_iterator(work_)) {
      EXPECT_NE(entry.path().filename(), "Data.zip");
    }
    throw std::runtime_error("stopped here");
  });
  EXPECT_EQ(LockData(), Outcome::kFailed);
  locker_.SetPhaseHook(nullptr);
  EXPECT_EQ(test::Snapshot(work_ + "/Data"), before);
  EXPECT_EQ(Listing(work_), std::vector<std::string>{"Data"});

  // Killed while the archive is being written: what is on disk then is private and
  // encrypted, and not under the archive's name.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ui_.pump = [&] {
      for (const auto& entry : fs::recursive_directory_iterator(work_)) {
        if (entry.path().filename() != name || entry.path().parent_path() == work_) continue;
        struct stat file, folder;
        ::lstat(entry.path().c_str(), &file);
        ::lstat(entry.path().parent_path().c_str(), &folder);
        if (file.st_size < (1 << 20)) return;
        const bool private_ = (file.st_mode & 07777) == 0600 && (folder.st_mode & 07777) == 0700;
        ::_exit(private_ && !holds_plain(ReadFileBytes(entry.path())) ? 9 : 10);
      }
    };
    LockData();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
  EXPECT_EQ(test::Snapshot(work_ + "/Data"), before);
  const std::vector<std::string> left = Listing(work_);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0].starts_with(".selvane-")) << left[0];
  EXPECT_EQ(left[1], "Data");
  ASSERT_EQ(LockData(), Outcome::kDone) << ui_.All();
  EXPECT_EQ(Listing(work_), std::vector<std::string>{name});
}

// The MAC vouches for the bytes it was computed over. A file changed after that pass, before
// its content is read, may hold anything, even content that passes every later check: here
// an entry renamed in place through the counter mode's malleability (the CRCs still hold),
// or bytes appended. The unlock unlocks nothing; the lock's read-back fails the lock, which
// deletes nothing.
TEST_F(SealedLockTest, AnArchiveChangedAfterItsMacWasCheckedUnlocksNothing) {
  MakeTree();
  const struct {
    const char* what;
    bool in_lock;
    bool rename;
  } cases[] = {
      {"unlock, an entry renamed", false, true},
      {"unlock, bytes appended", false, false},
      {"lock, an entry renamed", true, true},
      {"lock, bytes appended", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Times well in the past, so that the change shows whatever the clock's granularity.
    const auto age = [&] {
      const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, Archive().c_str(), old, 0), 0);
    };
    const auto change = [&] {
      if (c.rename) {
        ForgeName("Data/a.txt", 'z');
      } else {
        std::vector<uint8_t> bytes = ReadFileBytes(Archive());
        bytes.push_back(0);
        AppendInPlace(bytes.size() - 1, bytes);
      }
    };
    ui_.seen.clear();
    const auto before = test::Snapshot(work_ + "/Data");
    if (c.in_lock) {
      locker_.SetPhaseHook([&](LockerPhase phase) {
        if (phase == LockerPhase::kWritten) age();
        if (phase == LockerPhase::kAuthenticated) change();
      });
      EXPECT_EQ(LockData(), Outcome::kFailed) << ui_.All();
      EXPECT_EQ(ui_.seen.back(), "Fail to lock!");
      locker_.SetPhaseHook(nullptr);
      EXPECT_EQ(test::Snapshot(work_ + "/Data"), before);
      EXPECT_EQ(Listing(work_), std::vector<std::string>{"Data"});
    } else {
      ASSERT_EQ(LockData(), Outcome::kDone) << ui_.All();
      age();
      locker_.SetPhaseHook([&](LockerPhase phase) {
        if (phase == LockerPhase::kAuthenticated) change();
      });
      EXPECT_EQ(locker_.Unlock(Archive(), work_), Outcome::kFailed);
      locker_.SetPhaseHook(nullptr);
      EXPECT_EQ(Listing(work_), std::vector<std::string>{"Data" + std::string(kFolderExtension)});
      EXPECT_NE(ui_.All().find("tampered"), std::string::npos) << ui_.All();
      fs::remove(Archive());
      MakeTree();
    }
  }
}

// The read-back takes the archive for the sealed one only when its directory shows exactly
// the one entry of the item's name under the strong method: the directory is outside the
// MAC, and an archive that shows anything else would not unlock as sealed.
TEST_F(SealedLockTest, TheReadBackHoldsTheDirectoryToTheOneSealedEntry) {
  const struct {
    const char* what;
    size_t offset;  // in the central record
    uint8_t value;
  } cases[] = {
      {"the entry renamed", 46 + 7, 'q'},  // "Data.zip" -> "Data.ziq"
      {"the method stored", 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeTree();
    const auto before = test::Snapshot(work_ + "/Data");
    locker_.SetPhaseHook([&](LockerPhase phase) {
      if (phase != LockerPhase::kWritten) return;
      std::vector<uint8_t> bytes = ReadFileBytes(Archive());
      const uint8_t signature[] = {0x50, 0x4b, 1, 2};
      const auto central = std::search(bytes.begin(), bytes.end(), signature, signature + 4);
      ASSERT_NE(central, bytes.end());
      *(central + static_cast<long>(c.offset)) = c.value;
      AppendInPlace(static_cast<size_t>(central - bytes.begin()), bytes);
    });
    ui_.seen.clear();
    EXPECT_EQ(LockData(), Outcome::kFailed) << ui_.All();
    locker_.SetPhaseHook(nullptr);
    EXPECT_EQ(ui_.seen.back(), "Fail to lock!");
    EXPECT_EQ(test::Snapshot(work_ + "/Data"), before);
    EXPECT_EQ(Listing(work_), std::vector<std::string>{"Data"});
  }
}

// A sealed lock writes the item once, straight into its archive, so it needs room for one
// copy; an unlock without room for the item changes nothing, and the archive stays whole.
TEST_F(SealedLockTest, ASealedLockNeedsRoomForOneCopyAndAnUnlockWithoutRoomChangesNothing) {
  const std::string small = dir_ / "small";
  fs::create_directories(small);
  const auto mount = test::ScopedMount::Tmpfs(small, "1m");
  if (!mount) GTEST_SKIP() << "needs a tmpfs mount";
  WriteFileBytes(small + "/Big/data.bin", test::RandomBytes(400000, 3));
  const auto before = test::Snapshot(small + "/Big");
  ASSERT_EQ(locker_.Lock(small + "/Big", small, "Big"), Outcome::kDone) << ui_.All();
  const std::string name = "Big" + std::string(kFolderExtension);
  EXPECT_EQ(Listing(small), std::vector<std::string>{name});

  WriteFileBytes(small + "/filler", test::RandomBytes(400000, 5));
  const auto sealed = ReadFileBytes(small + "/" + name);
  ui_.seen.clear();
  EXPECT_EQ(locker_.Unlock(small + "/" + name, small), Outcome::kRefused);
  EXPECT_NE(ui_.All().find("Not enough room"), std::string::npos) << ui_.All();
  EXPECT_EQ(ReadFileBytes(small + "/" + name), sealed);
  EXPECT_EQ(Listing(small), (std::vector<std::string>{name, "filler"}));
  fs::remove(small + "/filler");
  ASSERT_EQ(locker_.Unlock(small + "/" + name, small), Outcome::kDone) << ui_.All();
  EXPECT_EQ(test::Snapshot(small + "/Big"), before);
}

// The disk fills up while the archive is being written (another program took the room the
// lock had measured): the lock fails, the item stays whole, and neither an archive nor its
// private folder is left behind.
TEST_F(SealedLockTest, ADiskThatFillsUpDuringTheWriteLeavesTheItemAndNoArchive) {
  const std::string small = dir_ / "small";
  fs::create_directories(small);
  const auto mount = test::ScopedMount::Tmpfs(small, "4m");
  if (!mount) GTEST_SKIP() << "needs a tmpfs mount";
  WriteFileBytes(small + "/Big/data.bin", test::RandomBytes(1500000, 8));
  const auto before = test::Snapshot(small + "/Big");
  bool filled = false;
  ui_.pump = [&] {
    if (filled) return;
    for (const auto& entry : fs::directory_iterator(small)) {
      if (!entry.path().filename().string().starts_with(".selvane-")) continue;
      filled = true;
      const int fd = ::open((small + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      const std::vector<uint8_t> chunk(4096, 1);
      while (::write(fd, chunk.data(), chunk.size()) > 0) {
      }
      ::close(fd);
      return;
    }
  };
  EXPECT_EQ(locker_.Lock(small + "/Big", small, "Big"), Outcome::kFailed);
  ui_.pump = nullptr;
  ASSERT_TRUE(filled);
  EXPECT_EQ(ui_.seen.back(), "Fail to lock!");
  EXPECT_EQ(test::Snapshot(small + "/Big"), before);
  EXPECT_EQ(Listing(small), (std::vector<std::string>{"Big", "filler"}));
  fs::remove(small + "/filler");
  ASSERT_EQ(locker_.Lock(small + "/Big", small, "Big"), Outcome::kDone) << ui_.All();
  EXPECT_EQ(Listing(small), std::vector<std::string>{"Big" + std::string(kFolderExtension)});
}

// An item that may pass 4 GiB gets ZIP64 sizes in the sealed entry's local header, decided
// before the inner archive is written; written here for a small tree, such an archive opens in
// the peers and unlocks like any other.
TEST_F(SealedLockTest, ASealedArchiveWithZip64SizesOpensInThePeersAndUnlocks) {
  MakeTree();
  const auto before = test::Snapshot(work_ + "/Data");
  const std::string key(keyring_.KeyForLock().View());
  {
    const int fd = ::open(Archive().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::shared_ptr<StrongCipher> cipher = crypto::NewAesCipher();
    SealedWriter writer(fd, Archive(), "Data.zip", key, *cipher, /*zip64=*/true);
    TZipper inner;
    inner.SetZipName(Archive() + "/Data.zip");
    inner.LiteralItems.push_back(work_ + "/Data");
    inner.SetStorePaths(true);
    inner.SetRelativePaths(true);
    inner.AddDirEntriesOnRecurse = true;
    inner.SetRootDir(work_);
    inner.MakeOutput = [&writer] { return writer.InnerOutput(); };
    ASSERT_GT(inner.Zip(), 1);
    writer.Finish(SealedKeyComment(keyring_.WrappedKey()));
    ::close(fd);
  }
  const std::vector<uint8_t> bytes = ReadFileBytes(Archive());
  ASSERT_EQ(Le16(bytes, 18), 0xFFFF);  // the compressed size's mark
  const std::string quoted = test::ShellQuote(Archive());
  if (test::HaveTool("7zz")) {
    const auto run = test::RunCommand("7zz t -p" + key + " " + quoted);
    EXPECT_EQ(run.exit_code, 0) << run.output;
  }
  if (test::HaveTool("unzip")) {
    const auto run = test::RunCommand("unzip -Z1 " + quoted);
    EXPECT_EQ(run.output, "Data.zip\n");
  }
  if (test::HaveTool("bsdtar")) {
    const std::string out = dir_ / "bsdtar";
    fs::create_directories(out);
    const auto run = test::RunCommand("bsdtar -x --passphrase " + key + " -f " + quoted + " -C " +
                                      test::ShellQuote(out));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(fs::exists(out + "/Data.zip"));
  }
  fs::remove_all(work_ + "/Data");
  ASSERT_EQ(locker_.Unlock(Archive(), work_), Outcome::kDone) << ui_.All();
  EXPECT_EQ(test::Snapshot(work_ + "/Data"), before);
}

// The per-file strong form, as earlier versions wrote it.
void WritePerFileArchive(const std::string& archive, const std::string& folder,
                         const std::string& item, std::string_view key,
                         const std::string& comment) {
  TZipper writer;
  writer.SetZipName(archive);
  writer.LiteralItems.push_back(item);
  writer.Recurse = true;
  writer.SetStorePaths(true);
  writer.SetRelativePaths(true);
  writer.AddDirEntriesOnRecurse = true;
  writer.SetRootDir(folder);
  writer.PackLevel = 0;
  writer.Strong = crypto::NewAesCipher();
  writer.Password = std::string(key);
  writer.SetZipComment(comment);
  ASSERT_GT(writer.Zip(), 1);
}

TEST_F(SealedLockTest, APerFileStrongArchiveUnlocksAndAMergeKeepsItsForm) {
  MakeTree();
  const std::string key(keyring_.KeyForLock().View());
  WritePerFileArchive(Archive(), work_, work_ + "/Data", key, KeyComment(keyring_.WrappedKey()));
  fs::remove(work_ + "/Data/a.txt");
  WriteFileText(work_ + "/Data/later.txt", "later\n");
  ASSERT_EQ(LockData(), Outcome::kDone) << ui_.All();
  TUnZipper reader;
  reader.SetZipName(Archive());
  reader.OpenZip();
  EXPECT_GT(reader.Count(), 1);
  EXPECT_FALSE(IsSealedArchive(reader, "Data"));
  reader.CloseZip();
  ASSERT_EQ(locker_.Unlock(Archive(), work_), Outcome::kDone) << ui_.All();
  EXPECT_EQ(ReadFileText(work_ + "/Data/a.txt"), "alpha\n");
  EXPECT_EQ(ReadFileText(work_ + "/Data/later.txt"), "later\n");
}

// The recovery key alone, on a machine with no configuration at all, unlocks both forms.
TEST_F(SealedLockTest, TheRecoveryKeyUnlocksFromTheTerminalWithoutConfiguration) {
  MakeTree();
  const auto before = test::Snapshot(work_ + "/Data");
  ASSERT_EQ(LockData(), Outcome::kDone) << ui_.All();
  const std::string key = Key();
  const std::string empty_config = dir_ / "nothing";
  fs::create_directories(empty_config);
  const auto unlock = [&](const std::string& key_line) {
    WriteFileText(dir_ / "key", key_line + "\n");
    return test::RunCommand("XDG_CONFIG_HOME=" + test::ShellQuote(empty_config) +
                            " " SELVANE_PROGRAM " --unlock " + test::ShellQuote(Archive()) +
                            " --recovery-key --password-file " + test::ShellQuote(dir_ / "key") +
                            " </dev/null 2>&1");
  };
  auto run = unlock(std::string(key.size(), 'A'));
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_TRUE(fs::exists(Archive()));
  EXPECT_FALSE(fs::exists(work_ + "/Data"));

  run = unlock(key);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(test::Snapshot(work_ + "/Data"), before);
  EXPECT_FALSE(fs::exists(Archive()));
  for (const auto& file : fs::recursive_directory_iterator(empty_config)) {
    if (file.is_regular_file()) {
      EXPECT_EQ(ReadFileText(file.path()).find(key), std::string::npos) << file.path();
    }
  }

  WritePerFileArchive(Archive(), work_, work_ + "/Data", key, KeyComment(keyring_.WrappedKey()));
  fs::remove_all(work_ + "/Data");
  run = unlock(key);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(test::Snapshot(work_ + "/Data"), before);
}

}  // namespace
}  // namespace selvane::locker
