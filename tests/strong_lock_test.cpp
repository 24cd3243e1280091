// The strong lock through the lock and unlock operations: the kind a new or an existing archive
// gets, and the keys that open a strong archive after the access password changed, after the
// configuration was lost, and in another ZIP tool with the recovery key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "crypto/aes_cipher.h"
#include "locker/key_comment.h"
#include "locker/lock_names.h"
#include "locker/locker.h"
#include "locker/strong_archive.h"
#include "password/archive_key.h"
#include "password/archive_key_store.h"
#include "password/key_wrap.h"
#include "password/keyring.h"
#include "password/password_store.h"
#include "password/value_store.h"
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

constexpr const char* kFixedPassword = "CwvdSooiUybktcDgfHzyvsxj";

// Probes for the AES cipher by asking the crypto layer for one. The tests that need strong
// archives skip when this returns false, and the test that expects the cipher to be missing skips
// when it returns true.
bool HaveAes() {
  return crypto::NewAesCipher() != nullptr;
}

// Each test gets a fresh configuration home and a fresh temporary folder from the members below.
// It also gets a keyring opened with the access password "access" and handed to the locker.
class StrongLockTest : public ::testing::Test {
 protected:
  // Clears the environment variable first, so each test starts without it whatever the shell
  // running the tests has set. Then it stores the access password, opens the keyring with it and
  // gives that keyring to the locker. Tests that later swap keyrings call SetKeyring again.
  void SetUp() override {
    ::unsetenv("SELVANE_ARCHIVE_PASSWORD");
    work_ = dir_ / "work";
    fs::create_directories(work_);
    password::AddPassWord("access");
    keyring_.Open("access");
    locker_.SetKeyring(keyring_);
  }
  // Rewrites the whole setting.ini with one [setting] section. A later call replaces the earlier
  // strength rather than adding a second line.
  void SetStrength(const std::string& value) {
    WriteFileText(config_.folder() + "/setting.ini", "[setting]\nstrength=" + value + "\n");
  }
  // The tree mixes a small text file, a 70000-byte random file one folder down, a file name with
  // UTF-8 bytes and a relative symlink. A round trip therefore covers nesting, larger data,
  // non-ASCII names and links. The symlink's result is not checked, so callers remove Data before
  // calling this again.
  void MakeTree() {
    WriteFileText(work_ + "/Data/a.txt", "alpha\n");
    WriteFileBytes(work_ + "/Data/sub/b.bin", test::RandomBytes(70000, 9));
    WriteFileText(work_ + "/Data/caf\xC3\xA9.txt", "non-ASCII\n");
    ::symlink("a.txt", (work_ + "/Data/link").c_str());
  }
  // Locks work_/Data into work_ under the name Data. Archive() gives the path where the result is
  // expected: Data followed by kFolderExtension.
  Outcome LockData() { return locker_.Lock(work_ + "/Data", work_, "Data"); }
  std::string Archive() const { return work_ + "/Data" + std::string(kFolderExtension); }
  // Opens the archive with a new reader each time, so the answer reflects the file as it is on
  // disk now.
  bool ArchiveIsStrong() {
    TUnZipper reader;
    reader.SetZipName(Archive());
    reader.OpenZip();
    return IsStrongArchive(reader);
  }

  test::ScopedConfigHome config_;
  test::TempDir dir_;
  std::string work_;
  QuietUi ui_;
  password::Keyring keyring_;
  // Declared after ui_ because members are built in declaration order, so ui_ already exists when
  // the locker receives it.
  Locker locker_{ui_};
};

TEST_F(StrongLockTest, TheStandardLockStaysTheDefault) {
  // The empty string comes first and leaves setting.ini unwritten. The later values "0", "7" and
  // "strong" are written in turn, and none of them may produce a strong archive.
  for (const char* strength : {"", "0", "7", "strong"}) {
    if (*strength != '\0') SetStrength(strength);
    MakeTree();
    ASSERT_EQ(LockData(), Outcome::kDone) << strength;
    EXPECT_FALSE(ArchiveIsStrong()) << strength;
    // Runs only where unzip is installed. Exit code 0 from "unzip -t" means every entry tested
    // correctly under the fixed password.
    if (test::HaveTool("unzip")) {
      const auto check = test::RunCommand("unzip -t -P " + std::string(kFixedPassword) + " " +
                                          test::ShellQuote(Archive()));
      EXPECT_EQ(check.exit_code, 0) << check.output;
    }
    ASSERT_EQ(locker_.Unlock(Archive(), work_), Outcome::kDone) << strength;
    // Removes the restored folder so the next MakeTree, and its symlink in particular, starts from
    // nothing.
    fs::remove_all(work_ + "/Data");
  }
  EXPECT_FALSE(password::HasStoredArchiveKey());
}

// Entries under two keys in one archive could never be read back together, and a strong lock
// that merged into a standard archive would leave its files under the published password: a
// lock of the other kind refuses, says to unlock first, and changes nothing.
TEST_F(StrongLockTest, ALockOfTheOtherKindNeverMergesIntoAnArchive) {
  // The first lock is standard and removes Data. Writing later.txt recreates the folder, and a
  // forced strong lock of it must then fail against the existing standard archive.
  MakeTree();
  ASSERT_EQ(LockData(), Outcome::kDone);
  const auto standard = ReadFileBytes(Archive());
  WriteFileText(work_ + "/Data/later.txt", "added later\n");
  SetStrength("1");
  locker_.ForceStrong(true);
  // Cleared so the search for "Unlock it first" sees only the messages of this lock.
  ui_.seen.clear();
  EXPECT_EQ(LockData(), Outcome::kFailed);
  EXPECT_NE(::testing::PrintToString(ui_.seen).find("Unlock it first"), std::string::npos)
      << ::testing::PrintToString(ui_.seen);
  EXPECT_EQ(ReadFileBytes(Archive()), standard);
  EXPECT_EQ(ReadFileText(work_ + "/Data/later.txt"), "added later\n");
  EXPECT_FALSE(password::HasStoredArchiveKey());
  // Leaves only the archive, so the unlock below has to restore a.txt from the untouched standard
  // archive.
  fs::remove_all(work_ + "/Data");
  ASSERT_EQ(locker_.Unlock(Archive(), work_), Outcome::kDone);
  EXPECT_EQ(ReadFileText(work_ + "/Data/a.txt"), "alpha\n");
}

// Which key a strong archive gets, by what its comment holds and what the store holds. The
// archive here is only a carrier of the comment.
TEST_F(StrongLockTest, TheArchiveKeyComesFromTheStoreOrFromTheComment) {
  // The final check of this test relies on this being the key the store keeps after the call.
  const password::SecretText stored = keyring_.KeyForLock();
  const password::SecretText other = password::NewArchiveKey();
  // Builds a fresh one-file zip for each case; removing the old path first keeps earlier comments
  // out. An empty comment writes none, and the loop expects such a zip to read as not strong.
  const auto archive_with = [&](const std::string& comment) {
    const std::string path = dir_ / "carrier.zip";
    fs::remove(path);
    WriteFileText(dir_ / "carrier.txt", "x");
    TZipper writer;
    writer.SetZipName(path);
    writer.FilesList.push_back(dir_ / "carrier.txt");
    if (!comment.empty()) writer.SetZipComment(comment);
    writer.Zip();
    return path;
  };
  // The stored key wins whenever the comment adds nothing: no comment, a comment wrapped under
  // another password, or a damaged line. Another key is taken from the comment only when "access"
  // unwraps it. The case with another key under "old" has neither route and must throw
  // EArchiveKey.
  const struct {
    const char* what;
    std::string comment;
    std::string access;                    // the keyring's password
    const password::SecretText* expected;  // nullptr: refused
  } cases[] = {
      {"the stored key, named", KeyComment(keyring_.WrappedKey()), "access", &stored},
      {"the stored key, no comment", "", "access", &stored},
      {"the stored key, comment under an old password",
       KeyComment(password::WrapSecret(stored.View(), "old")), "access", &stored},
      {"another key, under this password", KeyComment(password::WrapSecret(other.View(), "access")),
       "access", &other},
      {"another key, under another password", KeyComment(password::WrapSecret(other.View(), "old")),
       "access", nullptr},
      {"a damaged key line", KeyComment("AAAA"), "access", &stored},
  };
  for (const auto& c : cases) {
    TUnZipper reader;
    reader.SetZipName(archive_with(c.comment));
    reader.OpenZip();
    // Uses == so that strongness follows exactly whether a comment was written to the carrier.
    EXPECT_TRUE(IsStrongArchive(reader) == !c.comment.empty()) << c.what;
    if (c.expected == nullptr) {
      EXPECT_THROW(KeyForArchive(reader, keyring_), password::EArchiveKey) << c.what;
    } else {
      EXPECT_TRUE(KeyForArchive(reader, keyring_).Equals(c.expected->View())) << c.what;
    }
  }
  // A comment key that opens is kept only when the store has none: the stored key stays.
  EXPECT_TRUE(keyring_.StoredKey()->Equals(stored.View()));
}

// Runs only where no AES cipher exists. Comparing snapshots shows the folder is untouched, no
// archive appears, the last message is the failure, and the engine's Password stays empty.
TEST_F(StrongLockTest, WithoutTheCipherAStrongLockFailsAndTakesNothing) {
  if (HaveAes()) GTEST_SKIP() << "the cipher is there";
  MakeTree();
  const auto before = test::Snapshot(work_ + "/Data");
  SetStrength("1");
  EXPECT_EQ(LockData(), Outcome::kFailed);
  EXPECT_EQ(test::Snapshot(work_ + "/Data"), before);
  EXPECT_FALSE(fs::exists(Archive()));
  EXPECT_EQ(ui_.seen.back(), "Fail to lock!");
  EXPECT_TRUE(locker_.Engine().Password.empty());
}

TEST_F(StrongLockTest, AStrongArchiveRoundTripsAndOpensWithTheRecoveryKeyElsewhere) {
  if (!HaveAes()) GTEST_SKIP() << "needs the AES cipher";
  MakeTree();
  const auto before = test::Snapshot(work_ + "/Data");
  SetStrength("1");
  ASSERT_EQ(LockData(), Outcome::kDone) << ::testing::PrintToString(ui_.seen);
  // The lock made a new archive key, the store now holds it, and the engine keeps no password
  // after the lock.
  EXPECT_TRUE(locker_.MadeArchiveKey());
  EXPECT_TRUE(locker_.Engine().Password.empty());
  const password::SecretText key = *keyring_.StoredKey();

  TUnZipper reader;
  reader.SetZipName(Archive());
  reader.OpenZip();
  // Every entry with a non-empty FileName must use kStrongMethod; entries with an empty FileName
  // are not checked.
  for (int i = 0; i < reader.Count(); ++i) {
    if (!reader.Entry(i).FileName().empty()) {
      EXPECT_EQ(reader.Entry(i).CompressionMethod, kStrongMethod) << reader.Entry(i).FullName();
    }
  }
  // The archive comment must carry the wrapped key, which the recovery tests below depend on.
  EXPECT_TRUE(ParseKeyComment(reader.ZipComment()).wrapped.has_value());
  reader.CloseZip();

  for (const std::string& file : {password::ValueStorePath(), password::ArchiveKeyBackupPath(),
                                  config_.folder() + "/setting.ini", Archive()}) {
    // The raw key must not appear as plain text in the value store, the key backup, the settings
    // or the archive itself.
    EXPECT_EQ(ReadFileText(file).find(key.View()), std::string::npos) << file;
  }
  if (test::HaveTool("7zz")) {
    // A new strong archive is sealed: the key opens the one entry, Data.zip, which holds the
    // item.
    const std::string out = dir_ / "7zz";
    auto run = test::RunCommand("7zz x -y -p" + std::string(key.View()) + " -o" +
                                test::ShellQuote(out) + " " + test::ShellQuote(Archive()));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    run = test::RunCommand("cd " + test::ShellQuote(out) + " && 7zz x -y Data.zip");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(test::Snapshot(out + "/Data"), before);
  }
  ASSERT_EQ(locker_.Unlock(Archive(), work_), Outcome::kDone);
  EXPECT_EQ(test::Snapshot(work_ + "/Data"), before);
  EXPECT_FALSE(fs::exists(Archive()));
}

// Changes the password, then opens a new keyring with "changed" to act as a later run. The unlock
// succeeds only if the key survived the re-wrap under the new password.
TEST_F(StrongLockTest, AfterThePasswordChangesAnOldStrongArchiveUnlocks) {
  if (!HaveAes()) GTEST_SKIP() << "needs the AES cipher";
  MakeTree();
  SetStrength("1");
  ASSERT_EQ(LockData(), Outcome::kDone);
  keyring_.ChangeAccessPassword("changed");

  password::Keyring next_run;
  next_run.Open("changed");
  locker_.SetKeyring(next_run);
  EXPECT_EQ(locker_.Unlock(Archive(), work_), Outcome::kDone) << ::testing::PrintToString(ui_.seen);
  EXPECT_EQ(ReadFileText(work_ + "/Data/a.txt"), "alpha\n");
}

TEST_F(StrongLockTest, WithTheConfigurationGoneTheAccessPasswordAloneUnlocks) {
  if (!HaveAes()) GTEST_SKIP() << "needs the AES cipher";
  MakeTree();
  SetStrength("1");
  ASSERT_EQ(LockData(), Outcome::kDone);
  const password::SecretText key = *keyring_.StoredKey();
  // Deletes the store and the backup with the rest of the configuration, so the only copy of the
  // key left is the one wrapped in the archive comment.
  fs::remove_all(config_.folder());

  // Re-creates the same access password, which is what the comment key was wrapped under.
  password::AddPassWord("access");
  password::Keyring next_run;
  next_run.Open("access");
  locker_.SetKeyring(next_run);
  ASSERT_EQ(locker_.Unlock(Archive(), work_), Outcome::kDone) << ::testing::PrintToString(ui_.seen);
  EXPECT_EQ(ReadFileText(work_ + "/Data/a.txt"), "alpha\n");
  // The key came back with the archive: the recovery key the user wrote down still holds.
  ASSERT_TRUE(next_run.StoredKey().has_value());
  EXPECT_TRUE(next_run.StoredKey()->Equals(key.View()));
}

TEST_F(StrongLockTest, NoKeyAtHandRefusesAndKeepsTheArchive) {
  if (!HaveAes()) GTEST_SKIP() << "needs the AES cipher";
  MakeTree();
  SetStrength("1");
  ASSERT_EQ(LockData(), Outcome::kDone);
  // With the configuration gone and "another" as the password, neither the store nor the comment
  // can yield the key.
  fs::remove_all(config_.folder());
  password::AddPassWord("another");
  password::Keyring next_run;
  next_run.Open("another");
  locker_.SetKeyring(next_run);
  ui_.seen.clear();
  EXPECT_EQ(locker_.Unlock(Archive(), work_), Outcome::kFailed);
  EXPECT_TRUE(fs::exists(Archive()));
  EXPECT_FALSE(fs::exists(work_ + "/Data/a.txt"));
  // Exactly two messages: the first points to the recovery key and the second reports the failure.
  // The archive stays and nothing is extracted.
  ASSERT_EQ(ui_.seen.size(), 2u);
  EXPECT_NE(ui_.seen[0].find("recovery key"), std::string::npos);
  EXPECT_EQ(ui_.seen[1], "Fail to unlock!");
}

}  // namespace
}  // namespace selvane::locker
