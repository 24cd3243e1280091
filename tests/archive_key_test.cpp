// The archive key and its keeping: the wrapped form against wrong passwords and tampering,
// the store and its backup, the re-wrap on a password change, the session keyring, and the key
// line of a strong archive's comment.
#include "password/archive_key.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "locker/key_comment.h"
#include "password/archive_key_store.h"
#include "password/key_wrap.h"
#include "password/keyring.h"
#include "password/password_store.h"
#include "password/recovery_key.h"
#include "password/value_store.h"
#include "scoped_config_home.h"
#include "test_support.h"

namespace selvane::password {
namespace {

namespace fs = std::filesystem;
using test::ReadFileText;
using test::WriteFileText;

// The least cost the library allows, so that the tables run quickly; the cost travels with
// the text, so opening needs nothing else.
constexpr WrapCost kCheap{1, 8};

// The wrapped text with one bit of its byte `byte` changed.
std::string FlipBase64(std::string text, size_t byte, uint8_t mask = 0x01) {
  std::vector<uint8_t> raw(text.size());
  size_t length = 0;
  EXPECT_EQ(sodium_base642bin(raw.data(), raw.size(), text.data(), text.size(), nullptr, &length,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  raw.resize(length);
  raw.at(byte) ^= mask;
  std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), raw.data(), raw.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

TEST(KeyWrap, OpensOnlyWithItsPasswordAndOnlyUntouched) {
  const std::string secret = "Ab3-_xYz0123456789abcdefghijKLMN";
  const std::string wrapped = WrapSecret(secret, "right horse", kCheap);
  // Layout offsets from key_wrap.h.
  const struct {
    const char* what;
    std::string text;
    std::string password;
    UnwrapStatus status;
  } cases[] = {
      {"round trip", wrapped, "right horse", UnwrapStatus::kOpened},
      {"wrong password", wrapped, "right horsf", UnwrapStatus::kRefused},
      {"empty password", wrapped, "", UnwrapStatus::kRefused},
      {"version", FlipBase64(wrapped, 0), "right horse", UnwrapStatus::kUnsupported},
      {"algorithm", FlipBase64(wrapped, 1), "right horse", UnwrapStatus::kUnsupported},
      {"passes", FlipBase64(wrapped, 2, 0x02), "right horse", UnwrapStatus::kRefused},
      {"memory", FlipBase64(wrapped, 7), "right horse", UnwrapStatus::kRefused},
      {"salt", FlipBase64(wrapped, 10), "right horse", UnwrapStatus::kRefused},
      {"nonce", FlipBase64(wrapped, 26), "right horse", UnwrapStatus::kRefused},
      {"identifier", FlipBase64(wrapped, 50), "right horse", UnwrapStatus::kRefused},
      {"authenticator", FlipBase64(wrapped, 58), "right horse", UnwrapStatus::kRefused},
      {"sealed key", FlipBase64(wrapped, 80), "right horse", UnwrapStatus::kRefused},
      {"no passes", FlipBase64(wrapped, 2), "right horse", UnwrapStatus::kTooCostly},
      {"16 GiB of memory", FlipBase64(wrapped, 9), "right horse", UnwrapStatus::kTooCostly},
      {"cut short", wrapped.substr(0, 60), "right horse", UnwrapStatus::kMalformed},
      {"not Base64", "####", "right horse", UnwrapStatus::kMalformed},
      {"empty", "", "right horse", UnwrapStatus::kMalformed},
  };
  for (const auto& c : cases) {
    const Unwrapped opened = UnwrapSecret(c.text, c.password);
    EXPECT_EQ(opened.status, c.status) << c.what;
    if (c.status == UnwrapStatus::kOpened) {
      EXPECT_EQ(opened.secret.View(), secret) << c.what;
    }
  }
}

// The wrapped text with its cost fields (layout in key_wrap.h) set to `cost`.
std::string WithCost(const std::string& wrapped, WrapCost cost) {
  std::string text = wrapped;
  for (int i = 0; i < 4; ++i) {
    const uint8_t passes = static_cast<uint8_t>(cost.passes >> (8 * i));
    const uint8_t memory = static_cast<uint8_t>(cost.memory_kib >> (8 * i));
    const uint8_t old_passes = static_cast<uint8_t>(kCheap.passes >> (8 * i));
    const uint8_t old_memory = static_cast<uint8_t>(kCheap.memory_kib >> (8 * i));
    if (passes != old_passes) text = FlipBase64(text, 2 + i, passes ^ old_passes);
    if (memory != old_memory) text = FlipBase64(text, 6 + i, memory ^ old_memory);
  }
  return text;
}

// A wrapped text names the cost of opening it, and anyone can write one into an archive's
// comment: only what this program writes, and up to twice that, is paid.
TEST(KeyWrap, OnlyTheCostsThisProgramWritesArePaid) {
  const std::string cheap = WrapSecret("key", "pw", kCheap);
  const WrapCost ours = kKeyWrapCost;
  const struct {
    const char* what;
    WrapCost cost;
    bool accepted;
  } cases[] = {
      {"ours", ours, true},
      {"twice ours, the margin", {2 * ours.passes, 2 * ours.memory_kib}, true},
      {"one pass above the margin", {2 * ours.passes + 1, ours.memory_kib}, false},
      {"1 KiB above the margin", {ours.passes, 2 * ours.memory_kib + 1}, false},
      {"16 passes, 1 GiB", {16, 1024 * 1024}, false},
      {"absurd", {0xFFFFFFFF, 0xFFFFFFFF}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.accepted) {
      // Written at that cost, it opens.
      const Unwrapped opened = UnwrapSecret(WrapSecret("key", "pw", c.cost), "pw");
      EXPECT_EQ(opened.status, UnwrapStatus::kOpened);
      EXPECT_EQ(opened.secret.View(), "key");
    } else {
      const UnwrapStatus status = UnwrapSecret(WithCost(cheap, c.cost), "pw").status;
      EXPECT_EQ(status, UnwrapStatus::kTooCostly);
      EXPECT_TRUE(WrappedTextDamaged(status));
    }
  }
  EXPECT_FALSE(WrappedTextDamaged(UnwrapStatus::kRefused));
}

TEST(KeyWrap, EachWrapIsFreshAndNamesItsSecret) {
  const std::string a = WrapSecret("key one", "pw", kCheap);
  const std::string b = WrapSecret("key one", "pw", kCheap);
  EXPECT_NE(a, b);  // fresh salt and nonce
  SecretId id_a{}, id_b{};
  ASSERT_TRUE(WrappedId(a, id_a));
  ASSERT_TRUE(WrappedId(b, id_b));
  EXPECT_EQ(id_a, id_b);
  EXPECT_EQ(id_a, IdOf("key one"));
  EXPECT_NE(IdOf("key one"), IdOf("key two"));
  EXPECT_EQ(a.find("key one"), std::string::npos);
  // The default cost is what the format stores.
  EXPECT_EQ(UnwrapSecret(WrapSecret("k", "pw"), "pw").status, UnwrapStatus::kOpened);
}

TEST(ArchiveKey, IsPrintableRandomAndLongEnough) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const SecretText key = NewArchiveKey();
    EXPECT_TRUE(LooksLikeArchiveKey(key.View())) << key.View();
    seen.emplace(key.View());
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_FALSE(LooksLikeArchiveKey("short"));
  EXPECT_FALSE(LooksLikeArchiveKey(std::string(32, '!')));
}

class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { AddPassWord("first"); }
  std::string StoreText() { return ReadFileText(ValueStorePath()); }

  test::ScopedConfigHome config_;
};

TEST_F(KeyStoreTest, TheKeyIsMadeOnceAndNeverStoredInTheClear) {
  Keyring keyring;
  keyring.Open("first");
  EXPECT_FALSE(keyring.StoredKey().has_value());
  bool created = false;
  const SecretText key = keyring.KeyForLock(&created);
  EXPECT_TRUE(created);
  EXPECT_TRUE(keyring.KeyForLock(&created).Equals(key.View()));
  EXPECT_FALSE(created);

  // Another keyring, as another run of the program, opens the same key.
  Keyring later;
  later.Open("first");
  ASSERT_TRUE(later.StoredKey().has_value());
  EXPECT_TRUE(later.StoredKey()->Equals(key.View()));

  WriteFileText(config_.folder() + "/setting.ini", "[setting]\nstrength=1\n");
  for (const std::string& file :
       {ValueStorePath(), ArchiveKeyBackupPath(), config_.folder() + "/setting.ini"}) {
    const std::string text = ReadFileText(file);
    EXPECT_EQ(text.find(key.View()), std::string::npos) << file;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    if (file != config_.folder() + "/setting.ini") {
      EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
  }
  EXPECT_NE(StoreText().find("strongkey="), std::string::npos);
}

TEST_F(KeyStoreTest, EitherCopyAloneKeepsTheKeyAndMendsTheOther) {
  Keyring keyring;
  keyring.Open("first");
  const SecretText key = keyring.KeyForLock();
  const std::string wrapped = keyring.WrappedKey();

  const struct {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"store value gone", [] { WriteStringValue(kInfoKey, kArchiveKeyValue, ""); }},
      {"store value damaged",
       [&] { WriteStringValue(kInfoKey, kArchiveKeyValue, FlipBase64(wrapped, 70)); }},
      {"backup gone", [] { fs::remove(ArchiveKeyBackupPath()); }},
      {"backup damaged", [&] { WriteFileText(ArchiveKeyBackupPath(), "garbage\n"); }},
  };
  for (const auto& c : cases) {
    c.damage();
    Keyring reader;
    reader.Open("first");
    ASSERT_TRUE(reader.StoredKey().has_value()) << c.what;
    EXPECT_TRUE(reader.StoredKey()->Equals(key.View())) << c.what;
    // Both copies hold it again.
    EXPECT_EQ(ReadStringValue(kInfoKey, kArchiveKeyValue), wrapped) << c.what;
    EXPECT_EQ(ReadFileText(ArchiveKeyBackupPath()), wrapped + "\n") << c.what;
  }
}

// A wrapped key that asks for more than this program pays is damaged or not ours: the message
// says so of the wrapped key, and does not send the user to retype a right password.
TEST_F(KeyStoreTest, ACostlyWrappedKeyIsCalledDamagedNotThePasswordWrong) {
  const std::string costly = WithCost(WrapSecret("a key", "first", kCheap), {16, 1024 * 1024});
  const std::string wrong = WrapSecret("a key", "other", kCheap);
  const auto message = [](const std::function<void()>& action) {
    try {
      action();
    } catch (const EArchiveKey& error) {
      return std::string(error.what());
    }
    return std::string("no refusal");
  };
  Keyring keyring;
  keyring.Open("first");
  const std::string from_archive = message([&] { keyring.OpenWrapped(costly); });
  StoreWrappedArchiveKey(costly);
  const std::string from_store = message([] {
    Keyring stored;
    stored.Open("first");
    stored.StoredKey();
  });
  for (const std::string& text : {from_archive, from_store}) {
    EXPECT_NE(text.find("wrapped archive key"), std::string::npos) << text;
    EXPECT_NE(text.find("damaged"), std::string::npos) << text;
    EXPECT_EQ(text.find("password"), std::string::npos) << text;
  }
  // A text of ours under another password is still a password that does not open it.
  EXPECT_FALSE(keyring.OpenWrapped(wrong).has_value());
  StoreWrappedArchiveKey(wrong);
  const std::string locked = message([] {
    Keyring stored;
    stored.Open("first");
    stored.StoredKey();
  });
  EXPECT_NE(locked.find("does not open with the access password"), std::string::npos) << locked;
}

TEST_F(KeyStoreTest, AKeyThatDoesNotOpenIsNeverReplaced) {
  StoreWrappedArchiveKey(WrapSecret("someone else's key", "other", kCheap));
  const std::string before = StoreText();
  Keyring keyring;
  keyring.Open("first");
  EXPECT_THROW(keyring.StoredKey(), EArchiveKey);
  EXPECT_THROW(keyring.KeyForLock(), EArchiveKey);
  EXPECT_EQ(StoreText(), before);

  Keyring closed;
  EXPECT_THROW(closed.StoredKey(), EArchiveKey);
}

TEST_F(KeyStoreTest, ChangingThePasswordRewrapsTheKeyInTheSameWrite) {
  Keyring keyring;
  keyring.Open("first");
  const SecretText key = keyring.KeyForLock();
  const std::string old_wrapped = keyring.WrappedKey();

  keyring.ChangeAccessPassword("second");
  EXPECT_TRUE(CheckPassWord("second"));
  EXPECT_FALSE(CheckPassWord("first"));
  const std::string new_wrapped = *ReadStringValue(kInfoKey, kArchiveKeyValue);
  EXPECT_NE(new_wrapped, old_wrapped);
  EXPECT_EQ(UnwrapSecret(new_wrapped, "first").status, UnwrapStatus::kRefused);
  Keyring later;
  later.Open("second");
  EXPECT_TRUE(later.StoredKey()->Equals(key.View()));
  EXPECT_EQ(ReadFileText(ArchiveKeyBackupPath()), new_wrapped + "\n");

  // With no key stored, a change is the plain password change.
  test::ScopedConfigHome fresh;
  AddPassWord("a");
  ChangeAccessPassword("a", "b");
  EXPECT_TRUE(CheckPassWord("b"));
  EXPECT_FALSE(HasStoredArchiveKey());
}

// The bad day: the store cannot be replaced when the password changes. Neither the hash nor the
// key may move alone.
TEST_F(KeyStoreTest, AFailedChangeLeavesPasswordAndKeyTogether) {
  Keyring keyring;
  keyring.Open("first");
  const SecretText key = keyring.KeyForLock();
  const std::string folder = config_.folder();
  // The same folder, seen read-only: every replacement of the store fails.
  const std::string saved = std::getenv("XDG_CONFIG_HOME");
  const std::string ro_home = config_.home() + "/ro-home";
  fs::create_directories(ro_home + "/selvane");
  auto ro_mount = test::ScopedMount::ReadOnlyView(folder, ro_home + "/selvane");
  if (!ro_mount) GTEST_SKIP() << "needs a bind mount";
  ::setenv("XDG_CONFIG_HOME", ro_home.c_str(), 1);
  EXPECT_THROW(ChangeAccessPassword("first", "second"), Exception);
  ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  EXPECT_TRUE(CheckPassWord("first"));
  Keyring later;
  later.Open("first");
  EXPECT_TRUE(later.StoredKey()->Equals(key.View()));
}

// The attacker: a link put where the backup goes must be replaced, never written through.
TEST_F(KeyStoreTest, TheBackupReplacesALinkInsteadOfFollowingIt) {
  const std::string victim = config_.home() + "/victim";
  WriteFileText(victim, "precious\n");
  fs::create_directories(config_.folder());
  ASSERT_EQ(::symlink(victim.c_str(), ArchiveKeyBackupPath().c_str()), 0);
  Keyring keyring;
  keyring.Open("first");
  EXPECT_FALSE(keyring.StoredKey().has_value());  // a link is no backup
  keyring.KeyForLock();
  EXPECT_EQ(ReadFileText(victim), "precious\n");
  EXPECT_FALSE(fs::is_symlink(ArchiveKeyBackupPath()));
}

TEST_F(KeyStoreTest, TheRecoveryKeyIsOfferedOnceUntilAKeyIsMadeAgain) {
  Keyring keyring;
  keyring.Open("first");
  const std::optional<SecretText> first = RecoveryKeyToShow(keyring);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->Equals(keyring.StoredKey()->View()));
  EXPECT_TRUE(RecoveryKeyToShow(keyring).has_value());  // not marked yet
  MarkRecoveryKeyShown();
  EXPECT_FALSE(RecoveryKeyToShow(keyring).has_value());
}

TEST(KeyComment, CarriesTheWrappedKeyBehindAVersionedMarker) {
  const std::string comment = locker::KeyComment("QUJD");
  EXPECT_EQ(locker::ParseKeyComment(comment).wrapped, "QUJD");
  const struct {
    std::string comment;
    bool marked;
    std::optional<std::string> wrapped;
  } cases[] = {
      {"", false, std::nullopt},
      {"an ordinary comment", false, std::nullopt},
      {"selvane-key:1:QUJD", true, "QUJD"},
      {"first line\r\nselvane-key:1:QUJD\r\n", true, "QUJD"},
      {"selvane-key:2:QUJD", true, std::nullopt},
      {"selvane-key:1:", true, std::nullopt},
      {"selvane-key:", true, std::nullopt},
      {"  selvane-key:1:QUJD", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const locker::CommentKey parsed = locker::ParseKeyComment(c.comment);
    EXPECT_EQ(parsed.marked, c.marked) << c.comment;
    EXPECT_EQ(parsed.wrapped, c.wrapped) << c.comment;
  }
}

}  // namespace
}  // namespace selvane::password
