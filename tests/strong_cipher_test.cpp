// Strong (AES) entries: what our writer makes opens in the peers and in our reader byte for byte,
// what the peers make opens in our reader, and a damaged or wrongly opened entry leaves nothing
// behind. The peers (7-Zip and bsdtar) are the oracle for the format and the cryptography; the
// key pool is checked against plain derivation, since its threads must never hand out the keys
// of another salt or password.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "crypto/aes_cipher.h"
#include "crypto/aes_entry_cipher.h"
#include "crypto/key_derivation.h"
#include "crypto/key_pool.h"
#include "crypto/written_keys.h"
#include "platform/secret_thread.h"
#include "platform/wipe.h"
#include "test_support.h"
#include "tree_snapshot.h"
#include "zip/aes_extra_field.h"
#include "zip/errors.h"
#include "zip/zip_format.h"
#include "zip/zipper.h"

namespace selvane {
namespace {

using test::ReadFileBytes;
using test::RunCommand;
using test::ShellQuote;
using test::Snapshot;
using test::TempDir;
using test::TreeSnapshot;
using test::WriteFileBytes;
using test::WriteFileText;

// Printable ASCII, as archive keys are: 7-Zip refuses some non-ASCII passwords for AES.
const std::string kPassword = "str0ng pass phrase";

std::vector<uint8_t> Bytes(size_t size, uint32_t seed) {
  return test::RandomBytes(size, seed);
}

// An entry as its local header tells it, with where its data lies in the file.
struct RawEntry {
  std::string name;
  uint16_t version_needed, flags, method;
  uint32_t crc, compressed, uncompressed;
  std::vector<uint8_t> local_extra;
  int64_t data_offset;
  std::optional<AesExtra> aes;
};

std::vector<RawEntry> RawEntries(const std::string& zip) {
  TUnZipper reader;
  reader.SetZipName(zip);
  reader.DoProcessMessages = false;
  reader.OpenZip();
  const std::vector<uint8_t> file = ReadFileBytes(zip);
  std::vector<RawEntry> entries;
  for (int i = 0; i < reader.Count(); ++i) {
    const uint8_t* h = file.data() + reader.Entry(i).RelativeOffset;
    RawEntry e;
    const uint16_t name_length = LoadLe16(h + kLocalNameLength);
    const uint16_t extra_length = LoadLe16(h + kLocalExtraLength);
    e.name.assign(reinterpret_cast<const char*>(h + kLocalHeaderSize), name_length);
    e.version_needed = LoadLe16(h + kLocalVersionNeeded);
    e.flags = LoadLe16(h + kLocalFlags);
    e.method = LoadLe16(h + kLocalMethod);
    e.crc = LoadLe32(h + kLocalCrc);
    e.compressed = LoadLe32(h + kLocalCompressedSize);
    e.uncompressed = LoadLe32(h + kLocalUncompressedSize);
    e.local_extra.assign(h + kLocalHeaderSize + name_length,
                         h + kLocalHeaderSize + name_length + extra_length);
    e.data_offset = reader.Entry(i).RelativeOffset + kLocalHeaderSize + name_length + extra_length;
    e.aes = FindAesExtra(e.local_extra);
    entries.push_back(e);
  }
  return entries;
}

const RawEntry& Named(const std::vector<RawEntry>& entries, const std::string& name) {
  for (const auto& e : entries) {
    if (e.name == name) return e;
  }
  throw std::runtime_error("no entry " + name);
}

void WriteStrong(const TempDir& dir, const std::string& zip, int level) {
  TZipper zipper;
  test::ConfigureTree(zipper, dir, zip);
  zipper.PackLevel = level;
  zipper.Password = kPassword;
  zipper.Strong = crypto::NewAesCipher();
  zipper.Zip();
}

int ExtractStrong(const std::string& zip, const std::string& dest,
                  const std::string& password = kPassword) {
  return test::ExtractWithReader(zip, dest, password, crypto::NewAesCipher());
}

// ---- Our writer, every reader ------------------------------------------------------------

struct TreeCase {
  const char* name;
  std::function<void(const std::string& tree)> make;
};

const TreeCase kTreeCases[] = {
    {"size 0", [](const std::string& t) { WriteFileBytes(t + "/f", {}); }},
    {"size 1", [](const std::string& t) { WriteFileBytes(t + "/f", Bytes(1, 1)); }},
    {"size 15", [](const std::string& t) { WriteFileBytes(t + "/f", Bytes(15, 2)); }},
    {"size 16, one counter block",
     [](const std::string& t) { WriteFileBytes(t + "/f", Bytes(16, 3)); }},
    {"size 17", [](const std::string& t) { WriteFileBytes(t + "/f", Bytes(17, 4)); }},
    // 65536 counter blocks: the counter carries into its third byte.
    {"size 1 MiB + 3",
     [](const std::string& t) { WriteFileBytes(t + "/f", Bytes((1 << 20) + 3, 5)); }},
    {"many small files",
     [](const std::string& t) {
       for (int i = 0; i < 300; ++i) {
         WriteFileBytes(t + "/d" + std::to_string(i % 17) + "/s" + std::to_string(i),
                        Bytes(static_cast<size_t>(i % 70), 100 + i));
       }
     }},
    {"non-ASCII names",
     [](const std::string& t) {
       WriteFileText(t + "/Gr\xC3\xBC\xC3\x9F"
                         "e/\xE6\x97\xA5\xE6\x9C\xAC.txt",
                     "konnichiwa\n");
       WriteFileText(t + "/caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x94\x92", "snow\n");
     }},
    {"a link",
     [](const std::string& t) {
       WriteFileText(t + "/target.txt", "pointed at\n");
       std::filesystem::create_symlink("target.txt", t + "/link");
     }},
};

bool HasLink(const TreeSnapshot& snapshot) {
  for (const auto& [name, item] : snapshot) {
    if (item.kind == 'l') return true;
  }
  return false;
}

TEST(StrongRoundTrip, PeersAndOurReaderExtractWhatWeWriteByteForByte) {
  if (!test::HaveTool("7zz") || !test::HaveTool("bsdtar")) GTEST_SKIP() << "7zz and bsdtar";
  for (const TreeCase& c : kTreeCases) {
    for (int level : {0, 6}) {
      SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
      TempDir dir;
      c.make(dir / "tree");
      const TreeSnapshot original = Snapshot(dir / "tree");
      const std::string zip = dir / "strong.zip";
      WriteStrong(dir, zip, level);

      // The layout: every file and link entry AE-2, AES-256, CRC 0, its own salt.
      std::set<std::vector<uint8_t>> salts;
      int encrypted = 0;
      for (const RawEntry& e : RawEntries(zip)) {
        if (e.name.back() == '/') {
          EXPECT_EQ(e.method, kMethodStored) << e.name;
          continue;
        }
        ++encrypted;
        EXPECT_EQ(e.method, kMethodAes) << e.name;
        EXPECT_EQ(e.flags & kFlagEncrypted, kFlagEncrypted) << e.name;
        EXPECT_EQ(e.version_needed, kVersion51) << e.name;
        EXPECT_EQ(e.crc, 0u) << e.name;
        ASSERT_TRUE(e.aes) << e.name;
        EXPECT_EQ(e.aes->vendor_version, kAesVendorAe2);
        EXPECT_EQ(e.aes->strength, kStrongAes256);
        if (level == 0) {
          EXPECT_EQ(e.aes->method, kMethodStored);
          EXPECT_EQ(e.compressed, e.uncompressed + 16 + 2 + 10) << e.name;
        }
        const std::vector<uint8_t> file = ReadFileBytes(zip);
        salts.emplace(file.begin() + e.data_offset, file.begin() + e.data_offset + 16);
      }
      EXPECT_EQ(salts.size(), static_cast<size_t>(encrypted)) << "a salt was used twice";

      const auto r7 = RunCommand("7zz x -y -p" + ShellQuote(kPassword) + " -o" +
                                 ShellQuote(dir / "by7zz") + " " + ShellQuote(zip));
      EXPECT_EQ(r7.exit_code, 0) << r7.output;
      EXPECT_EQ(test::WithoutModes(Snapshot(dir / "by7zz/tree")), test::WithoutModes(original));

      // bsdtar decrypts no link entry, strong or traditional: it writes an empty file instead.
      if (!HasLink(original)) {
        std::filesystem::create_directories(dir / "bybsdtar");
        const auto rb = RunCommand("bsdtar -x --passphrase " + ShellQuote(kPassword) + " -C " +
                                   ShellQuote(dir / "bybsdtar") + " -f " + ShellQuote(zip));
        EXPECT_EQ(rb.exit_code, 0) << rb.output;
        EXPECT_EQ(test::WithoutModes(Snapshot(dir / "bybsdtar/tree")),
                  test::WithoutModes(original));
      }

      EXPECT_EQ(ExtractStrong(zip, dir / "byus"), static_cast<int>(original.size()) + 1);
      EXPECT_EQ(Snapshot(dir / "byus/tree"), original);
    }
  }
}

// Volumes place each entry's header, with its AES extra field, after the entry is complete.
TEST(StrongRoundTrip, AVolumeSetOfStrongEntriesOpensInOurReader) {
  TempDir dir;
  test::MakeSampleTree(dir.path());
  const TreeSnapshot original = Snapshot(dir / "tree");
  TZipper zipper;
  test::ConfigureTree(zipper, dir, dir / "set.zip");
  zipper.Password = kPassword;
  zipper.Strong = crypto::NewAesCipher();
  zipper.MultiZipInfo().MultiMode = mmBlocks;
  zipper.MultiZipInfo().FirstBlockSize = 40000;
  zipper.MultiZipInfo().BlockSize = 40000;
  zipper.Zip();
  ASSERT_GT(zipper.VolumeCount(), 1);
  EXPECT_EQ(ExtractStrong(zipper.ZipName(), dir / "out"), zipper.Count());
  EXPECT_EQ(Snapshot(dir / "out/tree"), original);
}

// ---- Peers' writers, our reader ----------------------------------------------------------

TEST(StrongRoundTrip, OurReaderExtractsWhatPeersWriteAtEveryStrengthAndVersion) {
  if (!test::HaveTool("7zz") || !test::HaveTool("bsdtar")) GTEST_SKIP() << "7zz and bsdtar";
  TempDir dir;
  const std::string tree = dir / "tree";
  for (size_t size : {0, 1, 15, 16, 17, (1 << 20) + 3}) {
    WriteFileBytes(tree + "/size" + std::to_string(size), Bytes(size, static_cast<uint32_t>(size)));
  }
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i % 97) + "\n";
  WriteFileText(tree + "/text.txt", text);
  WriteFileText(tree +
                    "/sub/Gr\xC3\xBC\xC3\x9F"
                    "e.txt",
                "hallo\n");
  const TreeSnapshot original = test::WithoutModes(Snapshot(tree));

  const std::string p = ShellQuote(kPassword);
  const struct {
    const char* name;
    std::string command;  // run in the tree, writing ../peer.zip
  } writers[] = {
      {"7zz AES-256 stored", "7zz a -tzip -mx0 -mem=AES256 -p" + p + " ../peer.zip ."},
      {"7zz AES-256 deflated", "7zz a -tzip -mx5 -mem=AES256 -p" + p + " ../peer.zip ."},
      {"7zz AES-192", "7zz a -tzip -mx5 -mem=AES192 -p" + p + " ../peer.zip ."},
      {"7zz AES-128", "7zz a -tzip -mx5 -mem=AES128 -p" + p + " ../peer.zip ."},
      {"bsdtar AES-256", "bsdtar -c --format zip --options zip:encryption=aes256 --passphrase " +
                             p + " -f ../peer.zip ."},
      {"bsdtar AES-128", "bsdtar -c --format zip --options zip:encryption=aes128 --passphrase " +
                             p + " -f ../peer.zip ."},
  };
  std::set<int> strengths, versions;
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    std::filesystem::remove(dir / "peer.zip");
    std::filesystem::remove_all(dir / "out");
    const auto made = RunCommand("cd " + ShellQuote(tree) + " && " + w.command);
    ASSERT_EQ(made.exit_code, 0) << made.output;
    for (const RawEntry& e : RawEntries(dir / "peer.zip")) {
      if (e.method != kMethodAes) continue;
      ASSERT_TRUE(e.aes) << e.name;
      strengths.insert(e.aes->strength);
      versions.insert(e.aes->vendor_version);
    }
    ExtractStrong(dir / "peer.zip", dir / "out");
    TreeSnapshot got = test::WithoutModes(Snapshot(dir / "out"));
    got.erase(".");
    EXPECT_EQ(got, original);
  }
  // The table reaches every strength and both versions (bsdtar writes AE-1 for larger files).
  EXPECT_EQ(strengths, (std::set<int>{1, 2, 3}));
  EXPECT_EQ(versions, (std::set<int>{1, 2}));
}

TEST(StrongReader, WithoutTheCipherAnAesEntryIsAnUnknownMethodAndNothingIsMade) {
  TempDir dir;
  WriteFileText(dir / "tree/a.txt", "secret\n");
  WriteStrong(dir, dir / "s.zip", 0);
  TUnZipper reader;
  reader.SetZipName(dir / "s.zip");
  reader.SetDestDir(dir / "out");
  reader.DoAll = true;
  reader.DoProcessMessages = false;
  reader.Password = kPassword;
  int bad = 0;
  reader.OnBadCRC = [&](TUnZipper&, uint32_t, uint32_t, int) { ++bad; };
  reader.OnEndUnZip = [](TUnZipper&, int, const std::string& name) { ADD_FAILURE() << name; };
  reader.UnZip();
  EXPECT_EQ(bad, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "out/a.txt"));
}

// ---- Failures ------------------------------------------------------------------------------

enum class Verdict { kBadPassword, kBadData, kRunFails };

TEST(StrongFailures, TheEntryFailsNothingOfItStaysAndTheArchiveIsKept) {
  const struct {
    const char* name;
    std::string password;
    // Changes the archive's bytes; victim is the damaged entry.
    std::function<void(std::vector<uint8_t>& zip, const RawEntry& victim)> damage;
    Verdict verdict;
    bool bystander_survives;
    int level = 0;
  } cases[] = {
      {"wrong password", "not the password", [](auto&, const auto&) {}, Verdict::kBadPassword,
       false},
      {"one flipped ciphertext byte", kPassword,
       [](auto& zip, const auto& v) { zip[v.data_offset + 16 + 2 + 5000] ^= 0x01; },
       Verdict::kBadData, true},
      {"one flipped byte of the first cipher block", kPassword,
       [](auto& zip, const auto& v) { zip[v.data_offset + 16 + 2] ^= 0x80; }, Verdict::kBadData,
       true},
      {"one flipped MAC byte", kPassword,
       [](auto& zip, const auto& v) { zip[v.data_offset + v.compressed - 3] ^= 0x10; },
       Verdict::kBadData, true},
      // The headers say the entry is 7 bytes shorter: the code is read from inside the data.
      {"a truncated entry", kPassword,
       [](auto& zip, const auto& v) {
         const uint32_t shorter = v.compressed - 7;
         StoreLe32(zip.data() + v.data_offset - v.local_extra.size() - v.name.size() -
                       kLocalHeaderSize + kLocalCompressedSize,
                   shorter);
         // The central record names the same size.
         for (size_t at = 0; at + 4 <= zip.size(); ++at) {
           if (LoadLe32(zip.data() + at) == kCentralHeaderSignature &&
               LoadLe32(zip.data() + at + kCentralCompressedSize) == v.compressed) {
             StoreLe32(zip.data() + at + kCentralCompressedSize, shorter);
           }
         }
       },
       Verdict::kBadData, true},
      // The headers claim far more data than the archive holds: a decoder that ends early must
      // not end the run while the rest is authenticated.
      {"an entry that claims to run past the archive's end", kPassword,
       [](auto& zip, const auto& v) {
         const uint32_t longer = v.compressed + 10'000'000;
         StoreLe32(zip.data() + v.data_offset - v.local_extra.size() - v.name.size() -
                       kLocalHeaderSize + kLocalCompressedSize,
                   longer);
         for (size_t at = 0; at + 4 <= zip.size(); ++at) {
           if (LoadLe32(zip.data() + at) == kCentralHeaderSignature &&
               LoadLe32(zip.data() + at + kCentralCompressedSize) == v.compressed) {
             StoreLe32(zip.data() + at + kCentralCompressedSize, longer);
           }
         }
       },
       Verdict::kBadData, true, 6},
      // The archive ends inside the entry; its directory is rebuilt from the local headers.
      {"an archive cut inside the entry", kPassword,
       [](auto& zip, const auto& v) { zip.resize(v.data_offset + 16 + 2 + 40000); },
       Verdict::kRunFails, true},
  };
  for (const auto& c : cases) {
    for (bool test_only : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (test_only ? ", test only" : ""));
      TempDir dir;
      WriteFileText(dir / "in/bystander.txt", "innocent\n");
      std::vector<uint8_t> victim;
      for (int i = 0; i < 100; ++i) {
        const auto piece = Bytes(1000, 9 + i % 7);
        victim.insert(victim.end(), piece.begin(), piece.end());
      }
      WriteFileBytes(dir / "in/victim.bin", victim);
      const std::string zip = dir / "s.zip";
      {
        TZipper zipper;
        zipper.SetZipName(zip);
        zipper.DoProcessMessages = false;
        zipper.PackLevel = c.level;
        zipper.Password = kPassword;
        zipper.Strong = crypto::NewAesCipher();
        zipper.FilesList = {dir / "in/bystander.txt", dir / "in/victim.bin"};
        // Bytes after the entries, so that a decoder's read-ahead past an entry's end succeeds
        // and what the archive lacks is met only while the rest of the entry is authenticated.
        zipper.SetZipComment(std::string(40000, 'c'));
        ASSERT_EQ(zipper.Zip(), 2);
      }
      std::vector<uint8_t> bytes = ReadFileBytes(zip);
      c.damage(bytes, Named(RawEntries(zip), "victim.bin"));
      WriteFileBytes(zip, bytes);

      TUnZipper reader;
      reader.SetZipName(zip);
      reader.SetDestDir(dir / "out");
      reader.DoAll = true;
      reader.DoProcessMessages = false;
      reader.TestOnly = test_only;
      reader.IncompleteZipMode = izAssumeBad;
      reader.Password = c.password;
      reader.Strong = crypto::NewAesCipher();
      std::set<std::string> bad_password, bad_data, extracted;
      reader.OnSkippingFile = [&](TUnZipper&, TSkipReason reason, const std::string& name, int,
                                  bool&) {
        if (reason == srBadPassword) bad_password.insert(name);
      };
      reader.OnBadCRC = [&](TUnZipper& z, uint32_t, uint32_t, int index) {
        bad_data.insert(z.FileName(index));
      };
      reader.OnEndUnZip = [&](TUnZipper& z, int index, const std::string&) {
        extracted.insert(z.FileName(index));
      };
      bool run_failed = false;
      try {
        reader.UnZip();
      } catch (const Exception&) {
        run_failed = true;
      }

      EXPECT_EQ(extracted.count("victim.bin"), 0u);
      EXPECT_FALSE(std::filesystem::exists(dir / "out/victim.bin"));
      EXPECT_EQ(extracted.count("bystander.txt"), c.bystander_survives ? 1u : 0u);
      EXPECT_EQ(std::filesystem::exists(dir / "out/bystander.txt"),
                c.bystander_survives && !test_only);
      switch (c.verdict) {
        case Verdict::kBadPassword:
          EXPECT_EQ(bad_password.count("victim.bin"), 1u);
          break;
        case Verdict::kBadData:
          EXPECT_EQ(bad_data, std::set<std::string>{"victim.bin"});
          break;
        case Verdict::kRunFails:
          EXPECT_TRUE(run_failed);
          break;
      }
      EXPECT_EQ(ReadFileBytes(zip), bytes) << "the archive was changed";
    }
  }
}

TEST(StrongFailures, AWrongPasswordIsAskedAgainAndTheRightOneOpensTheEntry) {
  TempDir dir;
  WriteFileText(dir / "tree/a.txt", "secret\n");
  WriteStrong(dir, dir / "s.zip", 6);
  TUnZipper reader;
  reader.SetZipName(dir / "s.zip");
  reader.SetDestDir(dir / "out");
  reader.DoAll = true;
  reader.RecreateDirs = true;
  reader.DoProcessMessages = false;
  reader.Password = "wrong";
  reader.Strong = crypto::NewAesCipher();
  int asked = 0;
  reader.OnBadPassword = [&](TUnZipper&, int, std::string& password) {
    ++asked;
    password = kPassword;
  };
  EXPECT_EQ(reader.UnZip(), 2);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(test::ReadFileText(dir / "out/tree/a.txt"), "secret\n");
}

TEST(StrongFailures, TheCommandLineSaysTheDataWasChanged) {
  TempDir dir;
  WriteFileBytes(dir / "tree/data.bin", Bytes(5000, 3));
  WriteFileText(dir / "pw", kPassword);
  const std::string cli = SELVANE_ZIP_CLI;
  const std::string pw = " --password-file " + ShellQuote(dir / "pw");
  auto r = RunCommand("cd " + ShellQuote(dir.path()) + " && " + cli + " create s.zip -r --aes" +
                      pw + " tree");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  r = RunCommand(cli + " test " + ShellQuote(dir / "s.zip") + pw);
  EXPECT_EQ(r.exit_code, 0) << r.output;

  std::vector<uint8_t> bytes = ReadFileBytes(dir / "s.zip");
  const RawEntry victim = Named(RawEntries(dir / "s.zip"), "tree/data.bin");
  bytes[victim.data_offset + victim.compressed - 1] ^= 0xFF;
  WriteFileBytes(dir / "s.zip", bytes);
  r = RunCommand(cli + " extract " + ShellQuote(dir / "s.zip") + " -d " + ShellQuote(dir / "out") +
                 pw);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("authentication failed"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir / "out/tree/data.bin"));
}

// An archive whose link entry points out of the destination, followed by a strong entry stored
// below the link's name: the entry must not land where the link points.
TEST(StrongFailures, AStrongEntryBelowALinkIsRefused) {
  TempDir dir;
  std::filesystem::create_directories(dir / "outside");
  std::filesystem::create_directories(dir / "one/tree");
  std::filesystem::create_symlink(dir / "outside", dir / "one/tree/ln");
  WriteFileText(dir / "two/tree/ln/x", "aimed outside\n");
  const std::string zip = dir / "s.zip";
  for (const char* part : {"one", "two"}) {
    TZipper zipper;
    zipper.SetZipName(zip);
    zipper.SetRootDir(dir / part);
    zipper.SetRelativePaths(true);
    zipper.DoProcessMessages = false;
    zipper.Password = kPassword;
    zipper.Strong = crypto::NewAesCipher();
    zipper.FilesList = {dir / (std::string(part) + "/tree/*.*")};
    zipper.Zip();
  }
  ExtractStrong(zip, dir / "out");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "out/tree/ln"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "outside"));
}

// ---- Bad days ------------------------------------------------------------------------------

TEST(StrongBadDay, ADestinationThatFillsUpKeepsNoHalfEntry) {
  TempDir dir;
  WriteFileBytes(dir / "tree/big.bin", Bytes(3 << 20, 4));
  WriteStrong(dir, dir / "s.zip", 0);
  std::filesystem::create_directories(dir / "small");
  const auto mount = test::ScopedMount::Tmpfs(dir / "small", "1m");
  if (!mount) GTEST_SKIP() << "needs a tmpfs mount";
  EXPECT_THROW(ExtractStrong(dir / "s.zip", dir / "small"), Exception);
  EXPECT_FALSE(std::filesystem::exists(dir / "small/tree/big.bin"));
}

TEST(StrongBadDay, AnArchiveFolderThatFillsUpKeepsNoHalfArchive) {
  TempDir dir;
  WriteFileBytes(dir / "tree/big.bin", Bytes(3 << 20, 4));
  std::filesystem::create_directories(dir / "small");
  const auto mount = test::ScopedMount::Tmpfs(dir / "small", "1m");
  if (!mount) GTEST_SKIP() << "needs a tmpfs mount";
  EXPECT_THROW(WriteStrong(dir, dir / "small/s.zip", 0), Exception);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "small"));
}

// ---- The key pool ----------------------------------------------------------------------------

std::vector<uint8_t> KeyBytes(const crypto::DerivedKeys& keys) {
  std::vector<uint8_t> bytes(keys.AesKey().begin(), keys.AesKey().end());
  bytes.insert(bytes.end(), keys.MacKey().begin(), keys.MacKey().end());
  bytes.insert(bytes.end(), keys.CheckValue().begin(), keys.CheckValue().end());
  return bytes;
}

// Data written out of order (CryptAt at any offset, pieces of any length, in any order) is the
// very ciphertext the running cipher makes in order, and authenticating it afterwards gives the
// MAC the running cipher gives: the two ways of writing an entry make the same bytes.
TEST(StrongOutOfOrder, CryptAtAnyOffsetMatchesTheRunningCipherAndItsMac) {
  const std::shared_ptr<StrongCipher> cipher = crypto::NewAesCipher();
  ASSERT_TRUE(cipher);
  for (const int strength : {kStrongAes128, kStrongAes256}) {
    SCOPED_TRACE(strength);
    std::vector<uint8_t> salt(StrongSaltSize(strength));
    const auto writer = cipher->NewEntry(kPassword, strength, salt);
    const std::vector<uint8_t> plain = Bytes(70001, 5);
    std::vector<uint8_t> in_order = plain;
    writer->Encrypt(in_order.data(), in_order.size());
    const auto mac = writer->Mac();

    const auto reader = cipher->OpenEntry(kPassword, strength, salt);
    std::vector<uint8_t> out_of_order = plain;
    // Pieces that straddle counter blocks and key stream batches, back to front.
    const size_t cuts[] = {0, 1, 15, 16, 17, 4095, 4097, 4111, 65536, 70000, 70001};
    for (size_t i = std::size(cuts) - 1; i > 0; --i) {
      reader->CryptAt(cuts[i - 1], out_of_order.data() + cuts[i - 1], cuts[i] - cuts[i - 1]);
    }
    EXPECT_EQ(out_of_order, in_order);
    for (size_t at = 0; at < out_of_order.size(); at += 1000) {
      reader->Authenticate(out_of_order.data() + at, std::min<size_t>(1000, plain.size() - at));
    }
    EXPECT_EQ(reader->Mac(), mac);
    // And back: CryptAt decrypts what it encrypted, from any offset.
    reader->CryptAt(12345, out_of_order.data() + 12345, 100);
    EXPECT_TRUE(
        std::equal(plain.begin() + 12345, plain.begin() + 12445, out_of_order.begin() + 12345));
  }
}

TEST(KeyPool, EveryAnswerIsTheDerivationOfItsOwnPasswordAndSalt) {
  std::vector<StrongCipher::ExpectedEntry> expected;
  for (int i = 0; i < 40; ++i) {
    const int strength = 1 + i % 3;
    expected.push_back({strength, Bytes(StrongSaltSize(strength), 1000 + i)});
  }
  const struct {
    const char* name;
    std::vector<int> order;  // indexes into expected, -1 a salt that was not announced
    std::string password;
  } cases[] = {
      {"in the announced order", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "pw"},
      {"backwards", {39, 38, 37, 20, 10, 0}, "pw"},
      {"the same salt twice", {5, 5, 6}, "pw"},
      {"a salt never announced", {-1, 0, -1}, "pw"},
      {"another password than announced", {0, 1, 2}, "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    crypto::KeyPool pool(3);
    pool.Expect("pw", expected);
    for (int index : c.order) {
      const auto& e = index >= 0 ? expected[index] : StrongCipher::ExpectedEntry{3, Bytes(16, 7)};
      EXPECT_EQ(KeyBytes(pool.Open(c.password, e.strength, e.salt)),
                KeyBytes(crypto::DeriveKeys(c.password, e.strength, e.salt)));
    }
  }

  crypto::KeyPool pool(2);
  for (const auto& [password, strength] :
       {std::pair{"pw", 3}, {"pw", 3}, {"pw", 1}, {"new", 1}, {"new", 3}, {"pw", 3}}) {
    for (int i = 0; i < 20; ++i) {
      std::vector<uint8_t> salt(StrongSaltSize(strength));
      const auto keys = pool.Fresh(password, strength, salt);
      EXPECT_EQ(KeyBytes(keys), KeyBytes(crypto::DeriveKeys(password, strength, salt)));
    }
  }
  pool.Forget();
}

// ---- What the threads leave behind ---------------------------------------------------------

// Memory the test keeps for threads' stacks, to look at once the threads have ended.
class StackArea {
 public:
  explicit StackArea(size_t size) : size_(size) {
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::byte*>(pages);
  }
  ~StackArea() { ::munmap(data_, size_); }
  std::span<std::byte> Span() { return {data_, size_}; }
  std::span<const uint8_t> Bytes() const { return {reinterpret_cast<uint8_t*>(data_), size_}; }

 private:
  std::byte* data_;
  size_t size_;
};

// Secrets as the tests keep them: every byte XOR kMask, so that the tests' own copies are
// never what they look for.
constexpr uint8_t kMask = 0xA5;

class MaskedSecrets {
 public:
  void Add(std::span<const uint8_t> secret) {
    std::vector<uint8_t>& masked = secrets_.emplace_back(secret.size());
    for (size_t i = 0; i < secret.size(); ++i) masked[i] = secret[i] ^ kMask;
  }
  void Add(std::string_view secret) {
    Add(std::span(reinterpret_cast<const uint8_t*>(secret.data()), secret.size()));
  }
  // The AES key and the MAC key.
  void Add(const crypto::DerivedKeys& keys) {
    Add(keys.AesKey());
    Add(keys.MacKey());
  }
  const std::vector<std::vector<uint8_t>>& All() const { return secrets_; }

 private:
  std::vector<std::vector<uint8_t>> secrets_;
};

// Finds any 8 bytes in a row of the secrets, as they are and as the two HMAC pads made from
// them (the secret XOR 0x36 and XOR 0x5c, a disguise anyone undoes).
class SecretTraces {
 public:
  explicit SecretTraces(const MaskedSecrets& secrets) {
    for (const std::vector<uint8_t>& masked : secrets.All()) {
      for (const uint8_t pad : {0x00, 0x36, 0x5c}) {
        for (size_t i = 0; i + kWindow <= masked.size(); ++i) {
          uint64_t window = 0;
          for (size_t j = 0; j < kWindow; ++j) {
            window |= static_cast<uint64_t>(masked[i + j] ^ pad) << (8 * j);
          }
          windows_.insert(window);
        }
      }
    }
  }
  // How many places of memory hold such 8 bytes.
  size_t CountIn(std::span<const uint8_t> memory) const {
    constexpr uint64_t kWideMask = 0x0101010101010101ull * kMask;
    size_t found = 0;
    for (size_t i = 0; i + kWindow <= memory.size(); ++i) {
      uint64_t window;
      std::memcpy(&window, memory.data() + i, kWindow);
      if (window != 0 && windows_.contains(window ^ kWideMask)) ++found;
    }
    return found;
  }

 private:
  static constexpr size_t kWindow = 8;
  std::unordered_set<uint64_t> windows_;
};

// Every path a key takes: fresh keys for a writer, announced salts for a reader, a salt never
// announced (derived by the asking thread), and the keys a writer keeps for its read-back.
// Each key is used by an entry cipher; all are added to `used`.
void UseEveryKeyPath(std::string_view password, std::span<std::byte> worker_stacks,
                     MaskedSecrets& used) {
  std::vector<uint8_t> data = Bytes(5000, 3);
  const auto use = [&](const crypto::DerivedKeys& keys) {
    used.Add(keys);
    crypto::AesEntryCipher entry(keys);
    entry.Encrypt(data.data(), data.size());
    entry.Mac();
  };
  crypto::KeyPool pool(2, worker_stacks);
  std::vector<StrongCipher::ExpectedEntry> expected;
  for (int i = 0; i < 12; ++i) {
    const int strength = 1 + i % 3;
    std::vector<uint8_t> salt(StrongSaltSize(strength));
    use(pool.Fresh(password, strength, salt));
    expected.push_back({strength, salt});
  }
  pool.Expect(password, expected);
  for (const auto& e : expected) use(pool.Open(password, e.strength, e.salt));
  use(pool.Open(password, kStrongAes256, Bytes(16, 9)));
  pool.Forget();

  const auto cipher = crypto::NewAesCipher();
  cipher->KeepWrittenKeys(true);
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> salt(StrongSaltSize(kStrongAes256));
    auto written = cipher->NewEntry(password, kStrongAes256, salt);
    written->Encrypt(data.data(), data.size());
    auto read = cipher->OpenEntry(password, kStrongAes256, salt);
    read->Decrypt(data.data(), data.size());
    EXPECT_EQ(written->Mac(), read->Mac());
    used.Add(crypto::DeriveKeys(password, kStrongAes256, salt));
  }
  cipher->KeepWrittenKeys(false);
}

// Shaped like an archive key; a literal, so that the tests hold it in no memory they search.
constexpr std::string_view kArchiveKeyLike = "q7Vd-X2mRt_9LbKw4ZpHc8NyGs3FjUe6";

// Stopped at any moment, the process must not hold the archive key or the entry keys on the
// stacks of the threads that derived or used them: the pool's workers, and the thread that
// asked for keys and made the entry ciphers.
TEST(KeyPool, NoKeyOrPasswordStaysOnTheStacksOfTheThreadsThatUsedThem) {
  constexpr size_t kStack = 256 * 1024;
  StackArea caller_stack(kStack);
  StackArea worker_stacks(2 * kStack);
  // Once before, on stacks not looked at: the dynamic linker, binding a function at its first
  // call, saves every vector register on the stack of the thread that calls it, secrets held
  // there included, and nothing of ours runs in between to wipe it.
  {
    MaskedSecrets ignored;
    platform::SecretThread warm_up([&] { UseEveryKeyPath("warm-up password", {}, ignored); });
  }
  MaskedSecrets used;
  used.Add(kArchiveKeyLike);
  {
    platform::SecretThread caller(
        [&] { UseEveryKeyPath(kArchiveKeyLike, worker_stacks.Span(), used); }, caller_stack.Span());
  }
  ASSERT_EQ(used.All().size(), 1u + 2 * (12u + 12u + 1u + 4u));
  const SecretTraces traces(used);
  EXPECT_EQ(traces.CountIn(caller_stack.Bytes()), 0u) << "the asking thread's stack";
  EXPECT_EQ(traces.CountIn(worker_stacks.Bytes()), 0u) << "the workers' stacks";
  // The search finds what is there.
  std::vector<uint8_t> planted(100, 0);
  std::memcpy(planted.data() + 40, kArchiveKeyLike.data() + 5, 8);
  EXPECT_EQ(traces.CountIn(planted), 1u);
  platform::Wipe(planted.data(), planted.size());  // the heap is searched next
}

// Nor in the heap once the pool and the cipher are gone: the passwords they held, the keys in
// stock, announced, kept for a read-back, and the entry ciphers' key schedules.
TEST(KeyPool, NoKeyOrPasswordStaysInTheHeapOnceThePoolAndCipherAreGone) {
  MaskedSecrets used;
  used.Add(kArchiveKeyLike);
  UseEveryKeyPath(kArchiveKeyLike, {}, used);
  const SecretTraces traces(used);
  // The heap and every anonymous private mapping (thread arenas), read through /proc/self/mem so
  // that freed memory is read as the kernel sees it. Huge reservations (a sanitizer's shadow)
  // are left out.
  std::istringstream maps(test::ReadFileText("/proc/self/maps"));
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(mem, 0);
  size_t scanned = 0, found = 0;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, path);
    if (perms != "rw-p" || !(path.empty() || path == "[heap]")) continue;
    const uint64_t begin = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    const uint64_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    if (end - begin > (64u << 20)) continue;
    std::vector<uint8_t> copy(end - begin);
    const ssize_t n = ::pread(mem, copy.data(), copy.size(), static_cast<off_t>(begin));
    if (n <= 0) continue;
    copy.resize(static_cast<size_t>(n));
    scanned += copy.size();
    found += traces.CountIn(copy);
  }
  ::close(mem);
  EXPECT_GT(scanned, 0u);
  EXPECT_EQ(found, 0u);
}

// A writer that checks its archive at once reads back with the cipher it wrote with: the keys
// of its own entries are handed out again, and anything else is derived as it always is. Every
// answer must still be the derivation of its own password and salt, and the authentication
// code must still be computed over the bytes read.
TEST(WrittenKeys, AReadBackReusesTheKeysWrittenAndDerivesEverythingElse) {
  const std::vector<uint8_t> plain = Bytes(100, 11);
  struct Written {
    std::vector<uint8_t> salt, data;
    std::array<uint8_t, kStrongMacSize> mac;
  };
  const auto write = [&](StrongCipher& cipher, int count) {
    std::vector<Written> written;
    for (int i = 0; i < count; ++i) {
      Written w{std::vector<uint8_t>(StrongSaltSize(kStrongAes256)), plain, {}};
      auto entry = cipher.NewEntry(kPassword, kStrongAes256, w.salt);
      entry->Encrypt(w.data.data(), w.data.size());
      w.mac = entry->Mac();
      written.push_back(std::move(w));
    }
    return written;
  };
  // Opens data under salt and tells whether this thread derived for it, checking that the
  // answer is the plain derivation's: same check value, same code over the same bytes.
  const auto open = [&](StrongCipher& cipher, const std::string& password,
                        const std::vector<uint8_t>& salt, std::vector<uint8_t> data) {
    const uint64_t before = crypto::DerivationsOnThisThread();
    auto entry = cipher.OpenEntry(password, kStrongAes256, salt);
    const bool derived = crypto::DerivationsOnThisThread() != before;
    crypto::AesEntryCipher control(crypto::DeriveKeys(password, kStrongAes256, salt));
    EXPECT_EQ(entry->CheckValue(), control.CheckValue());
    std::vector<uint8_t> control_data = data;
    entry->Decrypt(data.data(), data.size());
    control.Decrypt(control_data.data(), control_data.size());
    EXPECT_EQ(data, control_data);
    const std::array<uint8_t, kStrongMacSize> mac = entry->Mac();
    EXPECT_EQ(mac, control.Mac());
    return std::pair{derived, mac};
  };

  {
    auto cipher = crypto::NewAesCipher();
    cipher->KeepWrittenKeys(true);
    const std::vector<Written> written = write(*cipher, 4);
    cipher->Forget();  // the writer's end of run
    const struct {
      const char* name;
      std::string password;
      int entry;  // index into written, -1 a salt never written
      bool flip;  // one data byte changed on the way
      bool derived;
    } cases[] = {
        {"a written entry, same password", kPassword, 0, false, false},
        {"a written entry, another password", "not the password", 1, false, true},
        {"a salt never written", kPassword, -1, false, true},
        {"a written entry with a flipped byte", kPassword, 2, true, false},
        {"a written entry read a second time", kPassword, 0, false, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const Written& w = c.entry >= 0 ? written[c.entry] : Written{Bytes(16, 5), plain, {}};
      std::vector<uint8_t> data = w.data;
      if (c.flip) data[50] ^= 0x01;
      const auto [derived, mac] = open(*cipher, c.password, w.salt, data);
      EXPECT_EQ(derived, c.derived);
      if (c.entry >= 0 && c.password == kPassword) {
        EXPECT_EQ(mac == w.mac, !c.flip);
      }
    }
    // Turned off, the rest is dropped.
    cipher->KeepWrittenKeys(false);
    EXPECT_TRUE(open(*cipher, kPassword, written[3].salt, written[3].data).first);
  }
  // Without the opt-in nothing is kept, not even within a run.
  auto cipher = crypto::NewAesCipher();
  const std::vector<Written> written = write(*cipher, 1);
  EXPECT_TRUE(open(*cipher, kPassword, written[0].salt, written[0].data).first);
}

TEST(WrittenKeys, KeepsNoMoreThanOneArchiveCanHoldAndOnePasswordAtATime) {
  crypto::WrittenKeys kept;
  const std::vector<uint8_t> salt0 = Bytes(16, 1);
  const crypto::DerivedKeys keys = crypto::DeriveKeys("pw", kStrongAes256, salt0);
  std::vector<uint8_t> salt(16);
  for (uint32_t i = 0; i <= crypto::WrittenKeys::kMaxKept; ++i) {
    std::memcpy(salt.data(), &i, sizeof i);
    kept.Keep("pw", kStrongAes256, salt, keys);
  }
  EXPECT_EQ(kept.Size(), crypto::WrittenKeys::kMaxKept);
  kept.Keep("other", kStrongAes256, salt0, keys);
  EXPECT_EQ(kept.Size(), 1u);
  EXPECT_FALSE(kept.Take("pw", kStrongAes256, salt0));
  EXPECT_FALSE(kept.Take("other", kStrongAes128, std::span(salt0).first(8)));
  EXPECT_TRUE(kept.Take("other", kStrongAes256, salt0));
  EXPECT_EQ(kept.Size(), 0u);
}

}  // namespace
}  // namespace selvane
