/*
 * Tests the CRC-32 routines, the ZIP traditional cipher and its 12-byte encryption header. They
 * are checked against fixed answers, a bitwise CRC, zlib's crc32, each other, and archives written
 * by another zip tool. The CRC tests pin the convention that running values start at 0xFFFFFFFF
 * and are inverted only once at the end, so buffer and byte forms can be chained. The cipher tests
 * show that encryption and decryption both update the three keys with the plain bytes, so keys
 * carry over between calls and from the header into the data. The fixture helpers walk the central
 * directory first, then each local header, to reach entry data.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "tests/test_support.h"
#include "zip/cipher.h"
#include "zip/crc32.h"
#include "zip/end_central.h"
#include "zip/header_info.h"

namespace selvane {
namespace {

// Views the characters of text as bytes without copying; the span stays valid only while text's
// storage lives, which here is string literals.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The slow, obviously right form: one bit at a time.
uint32_t BitwiseCrc(std::span<const uint8_t> data) {
  // Reflected form with the polynomial 0xEDB88320: each byte is XORed into the low bits and
  // shifted out one bit at a time, and the polynomial is folded in whenever the dropped bit is 1.
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  // The final inversion pairs with the all-ones start, so for empty input the two cancel and the
  // result is 0, the first known answer.
  return ~crc;
}

TEST(Crc32, KnownAnswers) {
  // Check values of the CRC-32 catalogue and the ZIP application note's convention.
  const struct {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000},
      {"a", 0xE8B7BE43},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Crc32(Bytes(c.text)), c.crc) << c.text;
    // Crc32Update takes and returns the un-inverted running value, so the caller starts at all
    // ones and inverts once after the last byte.
    uint32_t running = 0xFFFFFFFF;
    for (uint8_t b : Bytes(c.text)) running = Crc32Update(running, b);
    EXPECT_EQ(~running, c.crc) << c.text;
  }
}

TEST(Crc32, FastPathsAgreeWithBitwiseAndZlibAtEveryLengthAndAlignment) {
  // 70000 bytes leave room for the longest length, 65541, at the largest offset, 7.
  const std::vector<uint8_t> data = test::RandomBytes(70000, 11);
  const size_t lengths[] = {0,   1,   7,   8,   15,   16,   63,         64,       65,
                            127, 128, 129, 255, 1000, 4097, 32768 + 13, 65536 + 5};
  // Offsets 0 to 7 start the piece at every position relative to an 8-byte word, and the lengths
  // sit on both sides of powers of two, so any word-at-a-time loop is tried with every head and
  // tail split.
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t n : lengths) {
      const std::span<const uint8_t> piece(data.data() + offset, n);
      const uint32_t expected =
          static_cast<uint32_t>(crc32(0, piece.data(), static_cast<uInt>(piece.size())));
      EXPECT_EQ(Crc32(piece), expected) << "offset " << offset << " length " << n;
      // The table form takes and returns the running value like Crc32Update, hence the all-ones
      // start and the inversion.
      EXPECT_EQ(~Crc32BufferTables(0xFFFFFFFF, piece.data(), n), expected);
      // The bitwise reference runs only on the shorter lengths, since it costs eight steps per
      // byte.
      if (n <= 4097) {
        EXPECT_EQ(BitwiseCrc(piece), expected);
      }
    }
  }
}

TEST(Crc32, RunningValueCarriesAcrossPieces) {
  const std::vector<uint8_t> data = test::RandomBytes(50000, 12);
  const uint32_t whole = Crc32(data);
  for (size_t step : {1u, 3u, 17u, 100u, 4096u, 32768u}) {
    uint32_t running = 0xFFFFFFFF;
    // The min cuts the last piece short, e.g. step 4096 over 50000 bytes gives 12 full pieces
    // (49152 bytes) and a final piece of 848.
    for (size_t at = 0; at < data.size(); at += step) {
      running = Crc32Buffer(running, data.data() + at, std::min(step, data.size() - at));
    }
    EXPECT_EQ(~running, whole) << "step " << step;
  }
}

TEST(ZipCipher, InitialKeysAndEmptyPassword) {
  ZipCipher cipher;
  // Zeroing the keys first shows that InitKeys sets them outright rather than mixing the password
  // into whatever they held.
  cipher.key0 = cipher.key1 = cipher.key2 = 0;
  cipher.InitKeys("");
  EXPECT_EQ(cipher.key0, 0x12345678u);
  EXPECT_EQ(cipher.key1, 0x23456789u);
  EXPECT_EQ(cipher.key2, 0x34567890u);
}

TEST(ZipCipher, RoundTripsAcrossPiecesOfAnySize) {
  const std::vector<uint8_t> plain = test::RandomBytes(10000, 5);
  ZipCipher writer;
  writer.InitKeys("pass word");
  std::vector<uint8_t> data = plain;
  // Encrypt in uneven pieces, decrypt in other uneven pieces: the keys must run on.
  const size_t encrypt_steps[] = {1, 2, 13, 1000, 4096};
  size_t at = 0;
  // i cycles through the five step sizes, so piece boundaries fall at many different places before
  // the data runs out.
  for (size_t i = 0; at < data.size(); ++i) {
    const size_t n = std::min(encrypt_steps[i % 5], data.size() - at);
    writer.Encrypt(data.data() + at, n);
    at += n;
  }
  EXPECT_NE(data, plain);

  ZipCipher reader;
  reader.InitKeys("pass word");
  const size_t decrypt_steps[] = {7, 4096, 1, 333};
  at = 0;
  for (size_t i = 0; at < data.size(); ++i) {
    const size_t n = std::min(decrypt_steps[i % 4], data.size() - at);
    reader.Decrypt(data.data() + at, n);
    at += n;
  }
  EXPECT_EQ(data, plain);
  // Equal keys at the end show that decryption updates the keys with the same plain bytes
  // encryption did, so either side can go on to further data.
  EXPECT_EQ(reader.key0, writer.key0);
  EXPECT_EQ(reader.key1, writer.key1);
  EXPECT_EQ(reader.key2, writer.key2);
}

TEST(ZipCipher, BufferFormsMatchTheByteSteps) {
  std::vector<uint8_t> data = test::RandomBytes(300, 6);
  ZipCipher slow;
  slow.InitKeys("k");
  std::vector<uint8_t> expected = data;
  // The reference order for each byte: take the stream byte from the current keys, update the keys
  // with the plain byte, then XOR; Encrypt must match this byte for byte.
  for (uint8_t& b : expected) {
    const uint8_t t = slow.StreamByte();
    slow.UpdateKeys(b);
    b ^= t;
  }
  ZipCipher fast;
  fast.InitKeys("k");
  fast.Encrypt(data.data(), data.size());
  EXPECT_EQ(data, expected);
}

// Stream counts below, at and above the four lanes, with empty streams and lengths that make
// lanes end at different times, so that lanes are refilled mid-way and the tail ends alone.
TEST(ZipCipher, DecryptTogetherMatchesOneStreamAtATime) {
  const std::vector<std::vector<size_t>> cases = {
      {},
      {0},
      {17},
      {5, 0, 300},
      {1, 2, 3, 4},
      {500, 0, 499, 1, 250, 250, 0, 77, 3, 1000, 12},
      {64, 64, 64, 64, 64, 64, 64, 64, 64},
  };
  for (const std::vector<size_t>& lengths : cases) {
    std::vector<std::vector<uint8_t>> plain;
    std::vector<std::vector<uint8_t>> data;
    // together decrypts jointly, in place in data; alone decrypts a copy one stream at a time and
    // only supplies the keys to compare against.
    std::vector<ZipCipher> together(lengths.size());
    std::vector<ZipCipher> alone(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i) {
      plain.push_back(test::RandomBytes(lengths[i], static_cast<uint32_t>(40 + i)));
      data.push_back(plain.back());
      const std::string password = "p" + std::to_string(i);
      ZipCipher writer;
      writer.InitKeys(password);
      writer.Encrypt(data.back().data(), data.back().size());
      together[i].InitKeys(password);
      alone[i].InitKeys(password);
      // One stream at a time, for the keys each must end with.
      std::vector<uint8_t> copy = data.back();
      alone[i].Decrypt(copy.data(), copy.size());
    }
    std::vector<CipherStream> streams;
    // Each stream pairs a cipher, already keyed with its own password, with the ciphertext it
    // decrypts in place.
    for (size_t i = 0; i < lengths.size(); ++i) streams.push_back({&together[i], data[i]});
    DecryptTogether(streams);
    for (size_t i = 0; i < lengths.size(); ++i) {
      SCOPED_TRACE("stream " + std::to_string(i) + " of " + std::to_string(lengths.size()));
      EXPECT_EQ(data[i], plain[i]);
      // The keys run on as one stream's would, for whatever follows.
      EXPECT_EQ(together[i].key0, alone[i].key0);
      EXPECT_EQ(together[i].key1, alone[i].key1);
      EXPECT_EQ(together[i].key2, alone[i].key2);
    }
  }
}

TEST(EncryptionHeader, PassesTheCheckAndDiffersEachTime) {
  const uint32_t crc = 0xA1B2C3D4;
  ZipCipher cipher;
  // Both headers come from the same cipher, so MakeEncryptionHeader must reset the keys from the
  // password on each call; their first ten bytes still come out different.
  std::array<uint8_t, 12> first = MakeEncryptionHeader(cipher, "secret", crc);
  std::array<uint8_t, 12> second = MakeEncryptionHeader(cipher, "secret", crc);

  ZipCipher reader;
  // ReadEncryptionHeader decrypts the header in place and returns its last byte, which with flags
  // 0 is the CRC's top byte, 0xA1; reusing reader shows it rekeys from the password on each call.
  EXPECT_EQ(ReadEncryptionHeader(reader, "secret", first), PasswordCheckByte(0, 0, crc));
  EXPECT_EQ(ReadEncryptionHeader(reader, "secret", second), 0xA1);
  // After in-place decryption, byte 10 holds the next CRC byte, 0xB2 from 0xA1B2C3D4.
  EXPECT_EQ(first[10], 0xB2);
  EXPECT_NE(std::memcmp(first.data(), second.data(), 10), 0);
}

TEST(EncryptionHeader, KeysRunOnIntoTheData) {
  const std::string text = "stored entry data";
  std::vector<uint8_t> entry(text.begin(), text.end());
  const uint32_t crc = Crc32(entry);
  ZipCipher writer;
  // The writer's keys run on from the header into the entry data, so the data must be encrypted
  // right after the header with the same cipher; the reader likewise decrypts with the keys
  // ReadEncryptionHeader left.
  std::array<uint8_t, 12> header = MakeEncryptionHeader(writer, "pw", crc);
  writer.Encrypt(entry.data(), entry.size());

  ZipCipher reader;
  EXPECT_EQ(ReadEncryptionHeader(reader, "pw", header), crc >> 24);
  reader.Decrypt(entry.data(), entry.size());
  EXPECT_EQ(std::string(entry.begin(), entry.end()), text);
}

TEST(EncryptionHeader, EmptyEntryCarriesZeroCrcBytes) {
  ZipCipher cipher;
  // The CRC of no bytes is 0, so both trailing header bytes are 0.
  std::array<uint8_t, 12> header = MakeEncryptionHeader(cipher, "pw", Crc32({}));
  ZipCipher reader;
  EXPECT_EQ(ReadEncryptionHeader(reader, "pw", header), 0);
  EXPECT_EQ(header[10], 0);
}

TEST(PasswordCheckByte, DataDescriptorEntriesCheckTheTime) {
  const uint32_t date_time = 0x3C216A5B;  // time 0x6A5B: high byte 0x6A
  const uint32_t crc = 0x87654321;
  // Without flag bit 3 (0x0008) the check byte is the CRC's top byte, 0x87. With bit 3, whether or
  // not bit 0 is set, it is the high byte of the time held in the low 16 bits of date_time.
  EXPECT_EQ(PasswordCheckByte(0x0001, date_time, crc), 0x87);
  EXPECT_EQ(PasswordCheckByte(0x0009, date_time, crc), 0x6A);
  EXPECT_EQ(PasswordCheckByte(0x0008, date_time, crc), 0x6A);
}

// One result row of DecryptStoredEntries: the entry's name, whether the decrypted header's last
// byte matched the expected check byte, and whether the CRC of the decrypted data matched the
// directory's.
struct FixtureEntry {
  std::string name;
  bool check_passed;
  bool crc_matched;
};

// Walks the archive's directory, and for every encrypted stored entry decrypts its data with
// the given password, testing the check byte and the CRC of the plain bytes.
std::vector<FixtureEntry> DecryptStoredEntries(const std::string& path,
                                               const std::string& password) {
  TMemoryStream archive(test::ReadFileBytes(path));
  TEndCentral end;
  EXPECT_TRUE(end.FindEnd(archive));
  archive.SetPosition(end.CentralDirOffset);
  // ReadCentral leaves the position past the name only, so the loop skips the extra field and the
  // comment to reach the next central header.
  std::vector<TZipHeaderInfo> entries(end.TotalEntries);
  for (auto& entry : entries) {
    EXPECT_TRUE(entry.ReadCentral(archive));
    archive.Seek(entry.ExtraFieldLength + entry.FileCommentLength, soFromCurrent);
  }
  std::vector<FixtureEntry> results;
  for (const auto& central : entries) {
    // Only encrypted entries with method 0 hold their bytes as-is, so their CRC can be checked
    // without inflating.
    if (!central.Encrypted() || central.CompressionMethod != 0) continue;
    archive.SetPosition(central.RelativeOffset);
    TZipHeaderInfo local;
    EXPECT_TRUE(local.ReadLocal(archive));
    archive.Seek(local.LocalExtraFieldLength, soFromCurrent);
    // For an encrypted entry the compressed size counts the 12 header bytes before the data, which
    // is why 12 is taken off for the size check and the CRC.
    std::vector<uint8_t> data(central.CompressedSize);
    archive.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    ZipCipher cipher;
    const uint8_t check =
        ReadEncryptionHeader(cipher, password, std::span<uint8_t, 12>(data.data(), 12));
    cipher.Decrypt(data.data() + 12, data.size() - 12);
    EXPECT_EQ(data.size() - 12, central.UncompressedSize);
    results.push_back({central.FullName(),
                       check == PasswordCheckByte(central.Flags, central.DateTime, central.CRC),
                       Crc32(std::span<const uint8_t>(data).subspan(12)) == central.CRC});
  }
  return results;
}

TEST(EncryptionHeader, DecryptsStoredEntriesMadeByAnotherTool) {
  // Info-ZIP zip -0 -P; password from the fixture manifest.
  const auto entries =
      DecryptStoredEntries(test::DataPath("fixtures/fx_zc_iz_stored.zip"), "s3cr3t fixture words");
  ASSERT_EQ(entries.size(), 4u);
  for (const auto& e : entries) {
    EXPECT_TRUE(e.check_passed) << e.name;
    EXPECT_TRUE(e.crc_matched) << e.name;
  }
  const auto wrong =
      DecryptStoredEntries(test::DataPath("fixtures/fx_zc_iz_stored.zip"), "s3cr3t fixture Words");
  // A wrong password can still hit the check byte by chance, one time in 256, so the test only
  // requires that the check and the CRC do not both pass.
  for (const auto& e : wrong) EXPECT_FALSE(e.check_passed && e.crc_matched) << e.name;
}

TEST(EncryptionHeader, DataDescriptorEntriesOfAnotherToolPassTheTimeCheck) {
  // Info-ZIP zip -P writing to a pipe: flag bit 3 on every entry, check byte from the time.
  TMemoryStream archive(test::ReadFileBytes(test::DataPath("fixtures/fx_zc_iz_pipe_dd.zip")));
  TEndCentral end;
  ASSERT_TRUE(end.FindEnd(archive));
  archive.SetPosition(end.CentralDirOffset);
  int checked = 0;
  for (uint64_t i = 0; i < end.TotalEntries; ++i) {
    TZipHeaderInfo entry;
    ASSERT_TRUE(entry.ReadCentral(archive));
    // The next central header's position is taken before jumping to the local header, because
    // reading that header moves the stream.
    const int64_t next = archive.Position() + entry.ExtraFieldLength + entry.FileCommentLength;
    if (entry.Encrypted()) {
      // Every encrypted entry here has a data descriptor, so PasswordCheckByte takes the time
      // byte, not the CRC byte, for each one.
      ASSERT_TRUE(entry.HasDataDescriptor());
      archive.SetPosition(entry.RelativeOffset);
      TZipHeaderInfo local;
      ASSERT_TRUE(local.ReadLocal(archive));
      archive.Seek(local.LocalExtraFieldLength, soFromCurrent);
      std::array<uint8_t, 12> header;
      archive.ReadBuffer(header.data(), 12);
      ZipCipher cipher;
      EXPECT_EQ(ReadEncryptionHeader(cipher, "fixture-pass", header),
                PasswordCheckByte(entry.Flags, entry.DateTime, entry.CRC))
          << entry.FullName();
      ++checked;
    }
    archive.SetPosition(next);
  }
  // Five encrypted entries are expected; the count catches a walk that silently skipped some.
  EXPECT_EQ(checked, 5);
}

}  // namespace
}  // namespace selvane
