// The access password store: the legacy scrambling, hashing and checking, the value store's
// types and file, and the archive password's sources.
#include "password/password_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "password/archive_password.h"
#include "password/sodium_init.h"
#include "password/value_store.h"
#include "platform/exception.h"
#include "tests/scoped_config_home.h"
#include "tests/test_support.h"

namespace selvane::password {
namespace {

using test::ReadFileText;
using test::WriteFileText;

// The 256 byte values from 0 to 255, in order.
std::string AllBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

// Uses lstat, so a symbolic link's own mode is read and not its target's. The result is masked to
// the permission, setuid, setgid and sticky bits, and is 0 when the path cannot be stat'ed.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The message of the Exception that `action` throws, or "<no error>".
template <typename Action>
std::string ErrorOf(Action action) {
  // Only Exception is caught; any other exception leaves the helper and fails the test.
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no error>";
}

// The cases fix the scrambling: a zero byte at 1-based position n becomes factor × n cut to a
// byte, and 'A' at position 1 becomes 'A' XOR factor. Each byte is therefore combined by XOR with
// its position's key byte, and an empty input gives an empty output.
TEST(Jiami, KnownAnswers) {
  const uint8_t f = kScrambleFactor;
  struct Case {
    std::string plain, scrambled;
  };
  const Case cases[] = {
      {"", ""},
      // Position 1 is combined with the factor itself, not with zero.
      {std::string(1, '\0'), std::string(1, static_cast<char>(f))},
      {std::string(3, '\0'),
       {static_cast<char>(f), static_cast<char>(f * 2), static_cast<char>(f * 3)}},
      {"A", std::string(1, static_cast<char>('A' ^ f))},
  };
  for (const Case& c : cases) EXPECT_EQ(jiami(c.plain), c.scrambled);
}

// Lengths of 255, 256 and 257 reach and cross the point where the position times the factor wraps
// past a byte, and 1000 runs through several such wraps; both the round trip and the length must
// hold.
TEST(Jiami, IsItsOwnInverseForEveryByteAndLength) {
  const std::string every = AllBytes();
  for (const size_t length : {1u, 2u, 255u, 256u, 257u, 1000u}) {
    std::string text;
    while (text.size() < length) text += every;
    text.resize(length);
    EXPECT_EQ(jiami(jiami(text)), text) << length;
    EXPECT_EQ(jiami(text).size(), length);
  }
}

// Each test gets its own config home through config_. The archive-password variable is saved and
// cleared here so that ArchivePassword sees only what a test sets, and the destructor puts back
// the earlier value, or unsets it if there was none.
class PasswordStoreTest : public ::testing::Test {
 protected:
  PasswordStoreTest() {
    // The value is copied before unsetenv, because the pointer from getenv may not stay valid
    // after the environment changes.
    if (const char* old = std::getenv(kArchivePasswordVariable)) saved_archive_password_ = old;
    ::unsetenv(kArchivePasswordVariable);
  }
  ~PasswordStoreTest() override {
    if (saved_archive_password_) {
      ::setenv(kArchivePasswordVariable, saved_archive_password_->c_str(), 1);
    } else {
      ::unsetenv(kArchivePasswordVariable);
    }
  }
  std::string StorePath() const { return config_.folder() + "/store"; }
  std::string RawMima() { return ReadStringValue(kInfoKey, kPasswordValue).value_or("<none>"); }
  // Writes the file directly, bypassing the store's own writer, and sets 0600 so that the privacy
  // check does not come before the damage checks.
  void WriteStore(const std::string& text) {
    std::filesystem::create_directories(config_.folder());
    WriteFileText(StorePath(), text);
    ::chmod(StorePath().c_str(), 0600);
  }
  // A legacy scrambled password, as older versions stored it.
  void StoreLegacy(const std::string& password) {
    WriteStringValue(kInfoKey, kPasswordValue, jiami(password));
  }

  test::ScopedConfigHome config_;
  std::optional<std::string> saved_archive_password_;
};

TEST_F(PasswordStoreTest, StoreLivesInTheConfigFolder) {
  EXPECT_EQ(ValueStorePath(), StorePath());
}

// Reading a fresh store creates the key and leaves the file at 0600 and the folder at 0700; with
// no password stored, even an empty entry fails the check.
TEST_F(PasswordStoreTest, FreshStoreHasNoPasswordAndReadingCreatesTheKey) {
  EXPECT_EQ(ReadPassWord(), "");
  EXPECT_TRUE(KeyExists(kInfoKey));
  EXPECT_FALSE(HasPassWord());
  EXPECT_FALSE(CheckPassWord(""));
  EXPECT_FALSE(CheckPassWord("anything"));
  EXPECT_EQ(ModeOf(StorePath()), 0600u);
  EXPECT_EQ(ModeOf(config_.folder()), 0700u);
}

// With the folder mounted read-only, nothing can be created, yet a read still reports no password
// instead of failing; the test is skipped where mounting is not allowed.
TEST_F(PasswordStoreTest, ReadingWorksWhereTheKeyCannotBeCreated) {
  std::filesystem::create_directories(config_.folder());
  const auto mount = test::ScopedMount::ReadOnlyView(config_.folder(), config_.folder());
  if (!mount) GTEST_SKIP() << "cannot bind-mount read-only here";
  EXPECT_EQ(ReadPassWord(), "");
  EXPECT_FALSE(HasPassWord());
}

TEST_F(PasswordStoreTest, StoresAHashThatChecksOnlyTheExactPassword) {
  AddPassWord("correct horse");
  const std::string stored = RawMima();
  // "$argon2id$" is the prefix of libsodium's Argon2id password-hash strings.
  EXPECT_TRUE(stored.starts_with("$argon2id$")) << "not a hash";
  EXPECT_EQ(stored.find("correct horse"), std::string::npos);
  EXPECT_EQ(ReadPassWord(), stored);
  EXPECT_TRUE(HasPassWord());
  EXPECT_EQ(ModeOf(StorePath()), 0600u);
  // Near misses of the right password: empty, a changed case, an added trailing space, and a
  // missing last letter.
  for (const char* wrong : {"", "Correct horse", "correct horse ", "correct hors"}) {
    EXPECT_FALSE(CheckPassWord(wrong)) << '"' << wrong << '"';
  }
  EXPECT_TRUE(CheckPassWord("correct horse"));
  EXPECT_EQ(RawMima(), stored) << "a current hash is kept as it is";

  AddPassWord("second");  // replaces, salted afresh
  EXPECT_FALSE(CheckPassWord("correct horse"));
  EXPECT_TRUE(CheckPassWord("second"));
}

// Storing an empty password removes it, and afterwards an empty entry does not check.
TEST_F(PasswordStoreTest, EmptyPasswordMeansNone) {
  AddPassWord("x");
  AddPassWord("");
  EXPECT_FALSE(HasPassWord());
  EXPECT_EQ(ReadPassWord(), "");
  EXPECT_FALSE(CheckPassWord(""));
}

// A legacy value reads back unscrambled. Wrong entries leave it untouched, and the first right
// entry rewrites it as a hash, which then checks the same password.
TEST_F(PasswordStoreTest, LegacyValueIsAcceptedOnceThenStoredHashed) {
  StoreLegacy("old secret");
  EXPECT_EQ(ReadPassWord(), "old secret");
  EXPECT_TRUE(HasPassWord());
  EXPECT_FALSE(CheckPassWord("old secreT"));
  EXPECT_FALSE(CheckPassWord("old secre"));
  EXPECT_EQ(RawMima(), jiami("old secret")) << "a wrong entry changes nothing";

  EXPECT_TRUE(CheckPassWord("old secret"));
  EXPECT_TRUE(IsPasswordHash(RawMima()));
  EXPECT_TRUE(CheckPassWord("old secret"));
  EXPECT_FALSE(CheckPassWord("wrong"));
}

// A password character equal to its position's key byte scrambles to zero; the value is kept
// whole, so the password is neither cut there nor matched by its first part.
TEST_F(PasswordStoreTest, LegacyValueWithAZeroByteIsReadWhole) {
  std::string password = "ab";
  // kScrambleFactor × 3 is the key byte of position 3 (index 2), so that character scrambles to
  // zero; the assertion makes sure the constructed password really produces the zero.
  password += static_cast<char>(static_cast<uint8_t>(kScrambleFactor * 3));
  password += "cd";
  ASSERT_EQ(jiami(password)[2], '\0');
  StoreLegacy(password);
  EXPECT_EQ(ReadPassWord(), password);
  // The part before the zero, "ab", must not be accepted.
  EXPECT_FALSE(CheckPassWord("ab"));
  EXPECT_TRUE(CheckPassWord(password));
}

TEST_F(PasswordStoreTest, HashWithWeakerSettingsIsRenewedOnARightEntry) {
  // libsodium must be initialised before crypto_pwhash_str is called directly here.
  ASSERT_NO_THROW(EnsureSodium());
  // crypto_pwhash_STRBYTES is the size libsodium requires for a hash string, including its
  // terminator.
  char weak[crypto_pwhash_STRBYTES];
  // A hash made with libsodium's minimum limits. A wrong entry leaves it as it is, while a right
  // entry replaces it with a new hash that still checks.
  ASSERT_EQ(
      crypto_pwhash_str(weak, "pw", 2, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN), 0);
  WriteStringValue(kInfoKey, kPasswordValue, weak);
  EXPECT_FALSE(CheckPassWord("pW"));
  EXPECT_EQ(RawMima(), weak);
  EXPECT_TRUE(CheckPassWord("pw"));
  EXPECT_NE(RawMima(), weak);
  EXPECT_TRUE(CheckPassWord("pw"));
}

// A non-string value under the password name makes reading, testing and checking all throw the
// same message, while AddPassWord overwrites a value of any type.
TEST_F(PasswordStoreTest, MimaOfAnotherTypeIsAnError) {
  const std::string expected = "Invalid data type for 'mima'";
  WriteIntegerValue(kInfoKey, kPasswordValue, 12345);
  EXPECT_EQ(ErrorOf([] { ReadPassWord(); }), expected);
  EXPECT_EQ(ErrorOf([] { HasPassWord(); }), expected);
  EXPECT_EQ(ErrorOf([] { CheckPassWord("12345"); }), expected);
  WriteBinaryValue(kInfoKey, kPasswordValue, "abc");
  EXPECT_EQ(ErrorOf([] { ReadPassWord(); }), expected);
  // A new password replaces a value of any type.
  AddPassWord("fresh");
  EXPECT_TRUE(CheckPassWord("fresh"));
}

// String and binary values keep all 256 byte values and the integer keeps INT64_MIN, each with its
// type. Key and value names may hold '\\', '=', '[', ']' and '%' and are matched without regard to
// case. Reading a missing name gives nullopt, and reading with the wrong type throws.
TEST_F(PasswordStoreTest, ValuesKeepEveryByteTheirTypeAndTheirNeighbours) {
  const std::string every = AllBytes();
  WriteStringValue(kInfoKey, "text", every);
  WriteBinaryValue(kInfoKey, "bytes", every);
  WriteIntegerValue(kInfoKey, "number", INT64_MIN);
  WriteStringValue("Other\\key", "te=x[t]%", "=[]%: \n");
  EXPECT_EQ(ReadStringValue(kInfoKey, "text"), every);
  EXPECT_EQ(ReadBinaryValue(kInfoKey, "bytes"), every);
  EXPECT_EQ(ReadIntegerValue(kInfoKey, "number"), INT64_MIN);
  EXPECT_EQ(ReadValueType(kInfoKey, "number"), ValueType::kInteger);
  EXPECT_EQ(ReadStringValue("other\\KEY", "TE=X[T]%"), "=[]%: \n") << "names ignore case";
  EXPECT_EQ(ReadStringValue(kInfoKey, "missing"), std::nullopt);
  EXPECT_EQ(ErrorOf([] { ReadIntegerValue(kInfoKey, "text"); }), "Invalid data type for 'text'");
  // The file stays printable text, one item per line, whatever the values hold.
  for (const char c : ReadFileText(StorePath())) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
  }
}

TEST_F(PasswordStoreTest, DamagedOrUnreadableStoreIsReportedAndLeftAlone) {
  struct Case {
    const char* text;
    const char* error;  // the start of the message
  };
  const std::string damaged = "The password store " + StorePath() + " is damaged at line ";
  const Case cases[] = {
      {"junk\n", "1"},
      {"mima=string:1:a\n", "1"},                           // a value outside any key
      {"[EncryptedFile\\info]\nmima=string:5:abc\n", "2"},  // length disagrees
      {"[EncryptedFile\\info]\nmima=string:3:ab\n", "2"},
      {"[EncryptedFile\\info]\nmima=text:1:a\n", "2"},  // no such type
      {"[EncryptedFile\\info]\nmima=string:x:a\n", "2"},
      {"[EncryptedFile\\info]\nmima=string:1\n", "2"},
      {"[EncryptedFile\\info]\nmima=string:1:%4\n", "2"},  // a cut escape
      {"[EncryptedFile\\info]\nmima=string:1:%zz\n", "2"},
      {"[EncryptedFile\\info]\nn=integer:3:1x2\n", "2"},
      {"[EncryptedFile\\info\nmima=string:1:a\n", "1"},
      {"[]\n", "1"},
      {"# fine\n\n[EncryptedFile\\info]\n=string:1:a\n", "4"},
  };
  for (const Case& c : cases) {
    WriteStore(c.text);
    EXPECT_EQ(ErrorOf([] { ReadPassWord(); }), damaged + c.error) << c.text;
    EXPECT_EQ(ErrorOf([] { AddPassWord("x"); }), damaged + c.error) << c.text;
    // Neither a read nor a failed write may replace the damaged file with a fresh one.
    EXPECT_EQ(ReadFileText(StorePath()), c.text) << "a damaged store is never overwritten";
  }

  std::filesystem::remove(StorePath());
  // A directory at the store's path is refused as not a regular file, for reads and writes alike.
  std::filesystem::create_directories(StorePath());
  const std::string unreadable =
      "Unable to read the password store " + StorePath() + " (not a regular file)";
  EXPECT_EQ(ErrorOf([] { ReadPassWord(); }), unreadable);
  EXPECT_EQ(ErrorOf([] { AddPassWord("x"); }), unreadable);

  std::filesystem::remove(StorePath());
  // A FIFO with no writer would block a plain read-only open; instead the same refusal as for a
  // directory is expected.
  ASSERT_EQ(::mkfifo(StorePath().c_str(), 0600), 0);  // opening it must not hang
  EXPECT_EQ(ErrorOf([] { ReadPassWord(); }), unreadable);
}

// FixStorePrivacy resets a 0644 store to 0600 and returns a notice naming the file, then nullopt
// until the file is opened up again.
TEST_F(PasswordStoreTest, StoreOpenToOthersIsMadePrivateAndSaid) {
  AddPassWord("pw");
  ::chmod(StorePath().c_str(), 0644);
  const auto notice = FixStorePrivacy();
  ASSERT_TRUE(notice.has_value());
  EXPECT_NE(notice->find(StorePath()), std::string::npos) << *notice;
  EXPECT_NE(notice->find("could be read by other users"), std::string::npos) << *notice;
  EXPECT_EQ(ModeOf(StorePath()), 0600u);
  EXPECT_EQ(FixStorePrivacy(), std::nullopt) << "said once";

  // A read that finds it open makes it private too, and the front end still hears of it.
  ::chmod(StorePath().c_str(), 0604);
  EXPECT_TRUE(CheckPassWord("pw"));
  EXPECT_EQ(ModeOf(StorePath()), 0600u);
  EXPECT_EQ(FixStorePrivacy(), notice);
  EXPECT_EQ(FixStorePrivacy(), std::nullopt);
}

TEST_F(PasswordStoreTest, StoreOpenToOthersThatCannotBeFixedIsRefusedAndSaid) {
  AddPassWord("pw");
  ::chmod(StorePath().c_str(), 0644);
  // The folder is made read-only after the chmod, so the mode cannot be fixed. Checking throws the
  // notice's own text, reading throws EStorePrivacy, and the file keeps 0644.
  const auto mount = test::ScopedMount::ReadOnlyView(config_.folder(), config_.folder());
  if (!mount) GTEST_SKIP() << "cannot bind-mount read-only here";
  const auto notice = FixStorePrivacy();
  ASSERT_TRUE(notice.has_value());
  EXPECT_NE(notice->find("cannot be changed"), std::string::npos) << *notice;
  EXPECT_EQ(ErrorOf([] { CheckPassWord("pw"); }), *notice);
  EXPECT_THROW(ReadPassWord(), EStorePrivacy);
  EXPECT_EQ(ModeOf(StorePath()), 0644u);
}

TEST_F(PasswordStoreTest, FailedWriteOnAFullDiskKeepsTheOldPassword) {
  std::filesystem::create_directories(config_.folder());
  // A 64 KiB tmpfs is filled so that the store's next write fails.
  const auto mount = test::ScopedMount::Tmpfs(config_.folder(), "64k");
  if (!mount) GTEST_SKIP() << "cannot mount a tmpfs here";
  AddPassWord("old");
  test::FillFileSystem(config_.folder());
  // Both writes fail with the name of the value they tried to set, the old password still checks,
  // and no temporary file is left beside the store and the filler.
  EXPECT_EQ(ErrorOf([] { AddPassWord("new"); }), "Failed to set data for 'mima'");
  EXPECT_EQ(ErrorOf([] { SetArchivePassword("new"); }), "Failed to set data for 'archivepassword'");
  EXPECT_TRUE(CheckPassWord("old"));
  EXPECT_FALSE(CheckPassWord("new"));
  for (const auto& entry : std::filesystem::directory_iterator(config_.folder())) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name == "store" || name == "filler") << "left behind: " << name;
  }
}

// A process killed between writing its temporary file and renaming it leaves that file; it
// neither changes what is read nor stops the next write.
TEST_F(PasswordStoreTest, TemporaryFileOfAKilledWriteIsIgnored) {
  AddPassWord("old");
  // A leftover temporary file with a cut-off line is neither read nor in the way of the next
  // write.
  WriteFileText(config_.folder() + "/.store.Ab12Cd", "[EncryptedFile\\info]\nmima=str");
  EXPECT_TRUE(CheckPassWord("old"));
  AddPassWord("new");
  EXPECT_TRUE(CheckPassWord("new"));
}

TEST_F(PasswordStoreTest, LinkPlantedAtTheStoreIsRefusedAndItsTargetUntouched) {
  // A store whose password the planter knows, linked in where ours belongs.
  AddPassWord("planted");
  test::TempDir elsewhere;
  const std::string target = elsewhere / "chosen";
  std::filesystem::rename(StorePath(), target);
  const std::string before = ReadFileText(target);
  std::filesystem::create_symlink(target, StorePath());
  const std::string refused =
      "Unable to read the password store " + StorePath() + " (a symbolic link)";
  EXPECT_EQ(ErrorOf([] { CheckPassWord("planted"); }), refused);
  EXPECT_EQ(ErrorOf([] { AddPassWord("mine"); }), refused);
  EXPECT_EQ(ReadFileText(target), before);
  EXPECT_TRUE(std::filesystem::is_symlink(StorePath()));
}

TEST_F(PasswordStoreTest, StoreOfAnotherUserIsRefused) {
  AddPassWord("pw");
  // Gives the file to user 4242, which needs privilege to do. The test is skipped if the test runs
  // as that user, since the file would then not belong to another user.
  ASSERT_EQ(::chown(StorePath().c_str(), 4242, 4242), 0);
  if (::geteuid() == 4242) GTEST_SKIP();
  const std::string before = ReadFileText(StorePath());
  const std::string refused =
      "Unable to read the password store " + StorePath() + " (it belongs to another user)";
  // Both checking and writing are refused, and the file's bytes stay the same.
  EXPECT_EQ(ErrorOf([] { CheckPassWord("pw"); }), refused);
  EXPECT_EQ(ErrorOf([] { AddPassWord("mine"); }), refused);
  EXPECT_EQ(ReadFileText(StorePath()), before);
}

// A non-empty environment variable wins, then a non-empty stored value, then the built-in
// password. An empty string in either source counts as absent: with "" in the environment and
// "stored one" in the store, "stored one" is returned.
TEST_F(PasswordStoreTest, ArchivePasswordComesFromEnvironmentThenStoreThenBuiltIn) {
  struct Case {
    const char* environment;  // nullptr: unset
    const char* stored;       // nullptr: no value
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, "CwvdSooiUybktcDgfHzyvsxj"},
      {nullptr, "", "CwvdSooiUybktcDgfHzyvsxj"},
      {"", nullptr, "CwvdSooiUybktcDgfHzyvsxj"},
      {nullptr, "stored one", "stored one"},
      {"", "stored one", "stored one"},
      {"from env", "stored one", "from env"},
      {"from env", nullptr, "from env"},
  };
  for (const Case& c : cases) {
    // The store is removed for every case, so a value stored in one case cannot reach the next.
    std::filesystem::remove(StorePath());
    if (c.stored) SetArchivePassword(c.stored);
    if (c.environment) {
      ::setenv(kArchivePasswordVariable, c.environment, 1);
    } else {
      ::unsetenv(kArchivePasswordVariable);
    }
    EXPECT_EQ(ArchivePassword(), c.expected)
        << (c.environment ? c.environment : "<unset>") << " / " << (c.stored ? c.stored : "<none>");
  }
  // The built-in password is 24 characters long.
  EXPECT_EQ(std::string(kFixedArchivePassword).size(), 24u);
}

// A stored value of the wrong type, or a damaged file, makes ArchivePassword throw instead of
// falling back to the built-in password. A set environment variable is used without reading the
// store, even while the damaged file is still there.
TEST_F(PasswordStoreTest, ArchivePasswordNeverFallsBackPastAStoreItCannotRead) {
  WriteIntegerValue(kInfoKey, kArchivePasswordValue, 1);
  EXPECT_EQ(ErrorOf([] { ArchivePassword(); }), "Invalid data type for 'archivepassword'");
  WriteStore("garbage\n");
  EXPECT_THROW(ArchivePassword(), Exception);
  ::setenv(kArchivePasswordVariable, "env", 1);
  EXPECT_EQ(ArchivePassword(), "env") << "the environment needs no store";
}

}  // namespace
}  // namespace selvane::password
