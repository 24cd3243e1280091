/*
 * Unit tests for the ZIP record layer: converting names between code page 437 and UTF-8, clamping
 * DOS dates and turning them into serial values, rounding percentages, searching backwards for the
 * end record, and reading and writing local and central headers. The header tests also cover a
 * record that continues on a next volume, splitting names by host, and choosing the name encoding.
 * Records are made either with the classes under test (EndRecord, Entry) or byte by byte
 * (CentralRecord), so a test can set fields the writer would not set. TSortedZip's orderings are
 * checked on one shared set of entries, and a hand-made archive must read back in Python's
 * zipfile.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/stream.h"
#include "tests/test_support.h"
#include "zip/cipher.h"
#include "zip/crc32.h"
#include "zip/end_central.h"
#include "zip/header_info.h"
#include "zip/percent.h"
#include "zip/sorted_zip.h"
#include "zip/valid_date.h"
#include "zip/zip_format.h"

namespace selvane {
namespace {

// Packs a DOS date and time: year - 1980 from bit 25, month from bit 21, day from bit 16, hour
// from bit 11, minute from bit 5, and seconds / 2 in the low 5 bits. For example, 2010-01-01
// 12:30:00 is (30 << 25) | (1 << 21) | (1 << 16) | (12 << 11) | (30 << 5), and odd seconds lose
// one. Nothing is range-checked, which lets the ValidDate tests pack month 13, hour 25 or minute
// 63.
uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  return (uint32_t(year - 1980) << 25) | (uint32_t(month) << 21) | (uint32_t(day) << 16) |
         (uint32_t(hour) << 11) | (uint32_t(minute) << 5) | uint32_t(second / 2);
}

// An end record with the given entry count and comment, in file form.
std::vector<uint8_t> EndRecord(uint16_t entries, const std::string& comment) {
  // Write puts the 22-byte fixed record first and the comment after it.
  TEndCentral end;
  end.TotalEntries = entries;
  end.EntriesThisDisk = entries;
  end.SetZipComment(comment);
  TMemoryStream s;
  end.Write(s);
  return s.Data();
}

// A central record for name, in file form, made field by field.
std::vector<uint8_t> CentralRecord(const std::string& name, uint16_t made_by, uint16_t flags,
                                   uint32_t date_time = 0) {
  // The zero-filled record leaves CRC, sizes, extra and comment lengths, offsets and attributes at
  // 0, so it ends right after the name; version needed is 20.
  std::vector<uint8_t> r(kCentralHeaderSize + name.size(), 0);
  StoreLe32(&r[0], kCentralHeaderSignature);
  StoreLe16(&r[kCentralVersionMadeBy], made_by);
  StoreLe16(&r[kCentralVersionNeeded], 20);
  StoreLe16(&r[kCentralFlags], flags);
  StoreLe32(&r[kCentralDateTime], date_time);
  StoreLe16(&r[kCentralNameLength], static_cast<uint16_t>(name.size()));
  std::copy(name.begin(), name.end(), r.begin() + kCentralHeaderSize);
  return r;
}

// Sends all 256 byte values through Python's cp437 codec. OemToAnsi of those bytes must give
// Python's text, and AnsiToOem must give the bytes back, so the table is one to one over the whole
// range, NUL included.
TEST(CodePage, Cp437TableMatchesPython) {
  if (!test::HaveTool("python3")) GTEST_SKIP() << "python3 not installed";
  const auto result = test::RunCommand(
      "python3 -c \"import sys; sys.stdout.write(bytes(range(256)).decode('cp437'))\"");
  ASSERT_EQ(result.exit_code, 0);
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(platform::OemToAnsi(all), result.output);
  EXPECT_EQ(platform::AnsiToOem(result.output), all);
}

TEST(CodePage, UnmappableAndMalformedBecomeUnderscore) {
  const struct {
    std::string utf8;
    std::string cp437;
  } cases[] = {
      {"N\xC3\x84"
       "CHT",
       "N\x8E"
       "CHT"},                // Ä
      {"\xE2\x82\xAC", "_"},  // € is not in code page 437
      {"a\xFF"
       "b",
       "a_b"},                    // not UTF-8
      {"\xC3", "_"},              // cut short
      {"\xC0\xAF", "__"},         // overlong '/'
      {"\xF0\x9F\x98\x80", "_"},  // outside the basic plane
  };
  // A valid but unmappable character, such as € or the emoji, becomes one '_' per character. Each
  // byte of a malformed sequence becomes its own '_', hence two for the overlong C0 AF.
  for (const auto& c : cases) EXPECT_EQ(platform::AnsiToOem(c.utf8), c.cp437) << c.utf8;
  EXPECT_TRUE(platform::IsAscii("plain/name.txt"));
  EXPECT_FALSE(platform::IsAscii("sch\xC3\xB6n"));
  EXPECT_TRUE(platform::IsUtf8("sch\xC3\xB6n"));
  // IsUtf8 rejects a lone 0xF6 byte and the UTF-8 form of a surrogate, and IsAscii is false as
  // soon as any byte is above 0x7F.
  EXPECT_FALSE(platform::IsUtf8("sch\xF6n"));
  EXPECT_FALSE(platform::IsUtf8("\xED\xA0\x80"));  // a surrogate
}

// Each field is clamped into range on its own: month 13 to 12, hour 25 to 23, a month or day of 0
// to 1, year 2107 to 2099, minute 63 to 59 and seconds 62 to 58. 0 therefore becomes 1980-01-01
// 00:00:00, while 31 February passes untouched.
TEST(ValidDate, ClampsOutOfRangeFieldsAndKeepsValidOnes) {
  const struct {
    uint32_t stored;
    uint32_t expected;
  } cases[] = {
      {DosDateTime(2010, 1, 1, 12, 30, 0), DosDateTime(2010, 1, 1, 12, 30, 0)},
      {DosDateTime(2010, 13, 5, 25, 10, 4), DosDateTime(2010, 12, 5, 23, 10, 4)},
      {DosDateTime(2010, 0, 0, 0, 0, 0), DosDateTime(2010, 1, 1, 0, 0, 0)},
      {DosDateTime(2107, 6, 6, 6, 63, 62), DosDateTime(2099, 6, 6, 6, 59, 58)},
      {DosDateTime(2000, 2, 31, 1, 1, 1), DosDateTime(2000, 2, 31, 1, 1, 1)},  // day not tested
      {0, DosDateTime(1980, 1, 1, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidDosDateTime(c.stored), c.expected) << std::hex << c.stored;
  }
}

TEST(ValidDate, SerialValueOrdersTimesAndRejectsImpossibleOnes) {
  // Counts whole days from 30 December 1899 and adds the time as a fraction of a day. Two days
  // reach 1900, and 80 years with 19 leap days add 29,219, giving 29,221. Twenty years, 5 leap
  // days and the 60 days of January and February 2000 add 7,365, giving 36,586, and noon adds .5.
  EXPECT_DOUBLE_EQ(DosDateTimeSerial(DosDateTime(1980, 1, 1, 0, 0, 0)), 29221.0);
  EXPECT_DOUBLE_EQ(DosDateTimeSerial(DosDateTime(2000, 3, 1, 12, 0, 0)), 36586.5);
  // 2000 is a leap year, so its 29 February is valid, and even the two-second step of the format
  // raises the serial.
  EXPECT_GT(DosDateTimeSerial(DosDateTime(2000, 2, 29, 0, 0, 0)), 0);
  EXPECT_LT(DosDateTimeSerial(DosDateTime(2010, 5, 5, 10, 0, 0)),
            DosDateTimeSerial(DosDateTime(2010, 5, 5, 10, 0, 2)));
  // An impossible date or time yields 0: 29 February 2001, month 13, day 0, hour 24, minute 60 or
  // second 60.
  for (uint32_t bad : {DosDateTime(2001, 2, 29, 0, 0, 0), DosDateTime(2001, 13, 1, 0, 0, 0),
                       DosDateTime(2001, 1, 0, 0, 0, 0), DosDateTime(2001, 1, 1, 24, 0, 0),
                       DosDateTime(2001, 1, 1, 0, 60, 0), DosDateTime(2001, 1, 1, 0, 0, 60)}) {
    EXPECT_EQ(DosDateTimeSerial(bad), 0) << std::hex << bad;
  }
}

// value / total as a percentage, rounded half to even: 1/200 = 0.5 gives 0, 3/200 = 1.5 gives 2,
// 5/200 = 2.5 gives 2 and 7/200 = 3.5 gives 4. A total of 0 gives 0, and results stop at 100. The
// computation must not overflow at UINT64_MAX: half of it, just under 50%, still rounds to 50.
TEST(RoundPercent, RoundsHalvesToEvenAndCaps) {
  const struct {
    uint64_t value, total;
    int percent;
  } cases[] = {
      {0, 0, 0},
      {5, 0, 0},
      {1, 2, 50},
      {1, 3, 33},
      {2, 3, 67},
      {1, 200, 0},
      {3, 200, 2},
      {5, 200, 2},
      {7, 200, 4},
      {150, 100, 100},
      {UINT64_MAX, UINT64_MAX, 100},
      {UINT64_MAX / 2, UINT64_MAX, 50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundPercent(c.value, c.total), c.percent) << c.value << "/" << c.total;
  }
}

// The record is 22 bytes and its comment at most 65,535, so the search looks back at most 65,557
// bytes. An empty stream counts as found. 1 or 21 bytes, too short for a record, do not, and
// neither do 1000 'P's without the signature.
TEST(EndCentral, FindsTheRecordWithinTheSearchWindowOnly) {
  const std::string max_comment(65535, 'c');
  const std::vector<uint8_t> with_max = EndRecord(3, max_comment);
  const std::vector<uint8_t> single = EndRecord(1, "");
  std::vector<uint8_t> beyond = EndRecord(3, "");
  beyond.insert(beyond.end(), 65536, 'x');  // the record starts 65558 bytes from the end
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    bool found;
  } cases[] = {
      {"empty stream", {}, true},
      {"one byte", {0x50}, false},
      {"21 bytes", std::vector<uint8_t>(single.begin(), single.end() - 1), false},
      {"comment of 65535 bytes", with_max, true},
      {"record 65558 bytes from the end", beyond, false},
      {"no signature", std::vector<uint8_t>(1000, 'P'), false},
  };
  for (const auto& c : cases) {
    TMemoryStream s(c.file);
    TEndCentral end;
    EXPECT_EQ(end.FindEnd(s), c.found) << c.what;
  }

  // Finding the record reads only the fixed part. The comment's length and its offset of 22, right
  // after those 22 bytes, are known, but its text is not loaded.
  TMemoryStream s(with_max);
  TEndCentral end;
  ASSERT_TRUE(end.FindEnd(s));
  EXPECT_EQ(end.TotalEntries, 3);
  EXPECT_EQ(end.ZipCommentLength, 65535);
  EXPECT_EQ(end.ZipCommentOffset, 22u);
  EXPECT_FALSE(end.HasCommentText());  // comments are read on demand
  EXPECT_EQ(end.EndCentralSize(), 65557u);
}

TEST(EndCentral, EmptyEndRecordAndFixtures) {
  const struct {
    const char* fixture;
    bool found;
    uint16_t entries;
    uint32_t comment_offset;
  } cases[] = {
      {"fixtures/fx_empty_end_record_only.zip", true, 0, 22},
      {"fixtures/fx_empty_0_bytes.zip", true, 0, 0},
      {"fixtures/fx_py_comment_max.zip", true, 3, 77831 - 65535},
      {"fixtures/fx_dmg_trailing_70k.zip", false, 0, 0},
      {"fixtures/fx_notzip_tiny.zip", false, 0, 0},
  };
  // A failed search leaves TotalEntries and ZipCommentOffset at 0, and a zero-byte file is found
  // with offset 0.
  for (const auto& c : cases) {
    TMemoryStream s(test::ReadFileBytes(test::DataPath(c.fixture)));
    TEndCentral end;
    ASSERT_EQ(end.FindEnd(s), c.found) << c.fixture;
    EXPECT_EQ(end.TotalEntries, c.entries) << c.fixture;
    EXPECT_EQ(end.ZipCommentOffset, c.comment_offset) << c.fixture;
  }
}

TEST(EndCentral, LastMatchWinsEvenInsideTheComment) {
  // A comment that itself holds an end record: the scan runs backwards and takes that one.
  std::vector<uint8_t> inner = EndRecord(9, "");
  std::string comment = "lead " + std::string(inner.begin(), inner.end());
  std::vector<uint8_t> file = EndRecord(2, comment);
  TMemoryStream s(file);
  TEndCentral end;
  ASSERT_TRUE(end.FindEnd(s));
  EXPECT_EQ(end.TotalEntries, 9);
  // The inner record starts at 22 + 5 = 27 and is the last 22 bytes of the file, so its comment
  // offset is 49, which is the file size.
  EXPECT_EQ(end.ZipCommentOffset, file.size());
}

TEST(EndCentral, WriteAssignAndCommentRoundTrip) {
  TEndCentral end;
  end.ThisDisk = 2;
  end.CentralStartDisk = 1;
  end.EntriesThisDisk = 4;
  end.TotalEntries = 7;
  end.CentralDirSize = 0x1234;
  end.CentralDirOffset = 0xFEDCBA98;
  end.SetZipComment("archive comment");
  TEndCentral copy;
  copy.Assign(end);
  EXPECT_EQ(copy.ZipComment(), "archive comment");
  TMemoryStream s;
  // Four bytes ahead of the record push its comment offset to 4 + 22 = 26. 0xFEDCBA98 checks that
  // all 32 unsigned bits of the offset survive.
  s.WriteBuffer("lead", 4);
  copy.Write(s);
  TEndCentral back;
  ASSERT_TRUE(back.FindEnd(s));
  EXPECT_EQ(back.ThisDisk, 2);
  EXPECT_EQ(back.CentralStartDisk, 1);
  EXPECT_EQ(back.EntriesThisDisk, 4);
  EXPECT_EQ(back.TotalEntries, 7);
  EXPECT_EQ(back.CentralDirSize, 0x1234u);
  EXPECT_EQ(back.CentralDirOffset, 0xFEDCBA98u);
  EXPECT_EQ(back.ZipCommentLength, 15);
  EXPECT_EQ(back.ZipCommentOffset, 26u);
  // An empty comment clears both the comment and its loaded text.
  end.SetZipComment("");
  EXPECT_FALSE(end.HasComment());
  EXPECT_FALSE(end.HasCommentText());
  TZipHeaderInfo stranger;
  // Assign accepts only another TEndCentral; passing a header record throws EConvertError.
  EXPECT_THROW(end.Assign(stranger), EConvertError);
}

TEST(HeaderInfo, ClearSetsTheDefaults) {
  TZipHeaderInfo h;
  h.OEMFlag = true;
  h.CRC = 5;
  h.SetDirectory("a");
  h.SetFileComment("c");
  // The fields, directory and comment set above must all return to the defaults checked below;
  // only OEMFlag is left alone.
  h.Clear();
  EXPECT_EQ(h.VersionMadeBy, 20);
  EXPECT_EQ(h.VersionNeeded, 20);
  EXPECT_EQ(h.CompressionMethod, 8);
  EXPECT_EQ(h.CRC, 0xFFFFFFFFu);
  EXPECT_EQ(h.InternalAttributes, 1);
  EXPECT_EQ(h.ExternalAttributes, 0x20u);
  EXPECT_EQ(h.FileNameLength(), 0);
  EXPECT_EQ(h.FileComment(), nullptr);
  EXPECT_EQ(h.FileCommentLength, 0);
  EXPECT_TRUE(h.OEMFlag);  // the owner's setting survives
}

TEST(HeaderInfo, CentralAndLocalRecordsRoundTrip) {
  TZipHeaderInfo h;
  h.VersionMadeBy = kVersionMadeByUnix;
  h.VersionNeeded = 10;
  h.Flags = kFlagEncrypted;
  h.CompressionMethod = kMethodStored;
  h.DateTime = DosDateTime(2010, 1, 1, 12, 30, 0);
  h.CRC = 0x86E2B4B4;
  h.CompressedSize = 0xFFFFFFF0;  // sizes are unsigned up to 4 GiB - 1
  h.UncompressedSize = 0xFFFFFFE4;
  h.ExtraFieldLength = 4;
  h.DiskNumberStart = 3;
  h.InternalAttributes = 0;
  // 0x81A4 in the upper half is Unix mode 0100644, and 0x20 is the DOS archive bit.
  h.ExternalAttributes = 0x81A40020;
  h.SetDirectory("notes");
  h.SetFileName("apache.txt");
  h.SetFileComment("a file comment");
  EXPECT_EQ(h.Directory(), "notes/");
  // The name is 6 + 10 = 16 bytes, with the '/' added to the directory. The central record is 46
  // fixed bytes plus the name, the 4 extra bytes and the 14-byte comment. The local record is only
  // 30 + 16, since it writes no extra field here.
  EXPECT_EQ(h.FileNameLength(), 16);
  EXPECT_EQ(h.CentralSize(), 46u + 16 + 4 + 14);
  EXPECT_EQ(h.LocalSize(), 30u + 16);

  TMemoryStream s;
  s.WriteBuffer("0123456789", 10);
  // WriteLocal records where its header began, here after the 10 lead bytes.
  h.WriteLocal(s);
  EXPECT_EQ(h.RelativeOffset, 10u);
  const int64_t central_at = s.Position();
  const uint8_t extra[4] = {0xCA, 0xFE, 0, 0};
  h.WriteCentral(s, extra);
  EXPECT_EQ(s.Position() - central_at, int64_t{h.CentralSize()});

  s.SetPosition(central_at);
  TZipHeaderInfo c;
  ASSERT_TRUE(c.ReadCentral(s));
  // ReadCentral stops at the extra field and leaves the comment unloaded. The 18-byte read below
  // takes the 4 extra bytes and then the 14-byte comment.
  EXPECT_EQ(s.Position(), central_at + 46 + 16);  // at the extra field
  EXPECT_EQ(c.VersionMadeBy, kVersionMadeByUnix);
  EXPECT_EQ(c.VersionNeeded, 10);
  EXPECT_EQ(c.Flags, kFlagEncrypted);
  EXPECT_EQ(c.CompressionMethod, 0);
  EXPECT_EQ(c.DateTime, h.DateTime);
  EXPECT_EQ(c.CRC, 0x86E2B4B4u);
  EXPECT_EQ(c.CompressedSize, 0xFFFFFFF0u);
  EXPECT_EQ(c.UncompressedSize, 0xFFFFFFE4u);
  EXPECT_EQ(c.ExtraFieldLength, 4);
  EXPECT_EQ(c.FileCommentLength, 14);
  EXPECT_EQ(c.FileComment(), nullptr);
  EXPECT_EQ(c.DiskNumberStart, 3);
  EXPECT_EQ(c.ExternalAttributes, 0x81A40020u);
  EXPECT_EQ(c.RelativeOffset, 10u);
  EXPECT_EQ(c.CentralOffset, static_cast<uint32_t>(central_at));
  EXPECT_EQ(c.FullName(), "notes/apache.txt");
  std::string tail(18, '\0');
  s.ReadBuffer(tail.data(), 18);
  EXPECT_EQ(tail, std::string("\xCA\xFE\0\0a file comment", 18));

  s.SetPosition(10);
  TZipHeaderInfo l;
  l.ExtraFieldLength = 99;
  ASSERT_TRUE(l.ReadLocal(s));
  EXPECT_EQ(s.Position(), 10 + 30 + 16);
  // A local header carries no version made by and no external attributes, so both read as 0.
  EXPECT_EQ(l.VersionMadeBy, 0);
  EXPECT_EQ(l.ExternalAttributes, 0u);
  EXPECT_EQ(l.ExtraFieldLength, 99);  // a local header does not touch the central length
  EXPECT_EQ(l.RelativeOffset, 10u);
  EXPECT_EQ(l.CompressedSize, 0xFFFFFFF0u);
  EXPECT_EQ(l.FullName(), "notes/apache.txt");
}

TEST(HeaderInfo, ReadFailsAtTheWrongRecordAndRestoresThePosition) {
  TZipHeaderInfo writer;
  writer.SetFileName("file.txt");
  TMemoryStream s;
  s.WriteBuffer("xx", 2);
  writer.WriteLocal(s);
  const std::vector<uint8_t> central = CentralRecord("long-name.txt", 0, 0);

  TZipHeaderInfo h;
  // Each failed read below restores the stream position and keeps this earlier name, so a caller
  // can try another record type at the same place.
  h.SetFileName("kept");
  s.SetPosition(2);
  EXPECT_FALSE(h.ReadCentral(s));  // a local header
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(h.FileName(), "kept");
  s.SetPosition(0);
  EXPECT_FALSE(h.ReadLocal(s));
  EXPECT_EQ(s.Position(), 0);

  // Cut inside the fixed part, then inside the name.
  for (size_t cut : {size_t{10}, central.size() - 3}) {
    // A cut at 10 falls inside the 46-byte fixed part, and size - 3 falls inside the 13-byte name.
    TMemoryStream short_stream(std::vector<uint8_t>(central.begin(), central.begin() + cut));
    EXPECT_FALSE(h.ReadCentral(short_stream)) << cut;
    EXPECT_EQ(short_stream.Position(), 0) << cut;
    EXPECT_EQ(h.FileName(), "kept");
  }
}

TEST(HeaderInfo, CentralRecordContinuesOnTheNextVolume) {
  // The record's first 20 bytes are in one stream and the rest in another. The callback is asked
  // once, when the first stream runs out, and because the record ends with its name, the second
  // stream is read to its end.
  const std::vector<uint8_t> central = CentralRecord("dir/name.bin", 0, 0);
  TMemoryStream first(std::vector<uint8_t>(central.begin(), central.begin() + 20));
  TMemoryStream second(std::vector<uint8_t>(central.begin() + 20, central.end()));
  int calls = 0;
  TZipHeaderInfo h;
  ASSERT_TRUE(h.ReadCentral(first, [&]() -> TStream* {
    ++calls;
    return &second;
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(h.FullName(), "dir/name.bin");
  EXPECT_EQ(second.Position(), second.Size());

  // No next volume: false, the first stream back where it was.
  first.SetPosition(0);
  EXPECT_FALSE(h.ReadCentral(first, []() -> TStream* { return nullptr; }));
  EXPECT_EQ(first.Position(), 0);
  // Something that is not a central record does not ask for a volume.
  TMemoryStream other(std::vector<uint8_t>{'P', 'K', 3, 4, 0});
  EXPECT_FALSE(h.ReadCentral(other, [&]() -> TStream* {
    ADD_FAILURE() << "asked for a volume";
    return nullptr;
  }));
}

TEST(HeaderInfo, StoredNamesSplitIntoDirectoryAndFileName) {
  // A '\\' separates folders only for hosts whose file systems use it (MS-DOS, OS/2 HPFS, NTFS,
  // VFAT); anywhere else it is part of the name, as on this system.
  const struct {
    std::string stored;
    uint8_t host;
    std::string directory, file_name;
  } cases[] = {
      {"dir/sub/", kHostUnix, "dir/sub/", ""},
      {"dir/sub/file.txt", kHostUnix, "dir/sub/", "file.txt"},
      {"dir\\sub\\file.txt", kHostUnix, "", "dir\\sub\\file.txt"},
      {"dir/a\\b", kHostUnix, "dir/", "a\\b"},
      {"dir\\sub\\file.txt", 19, "", "dir\\sub\\file.txt"},  // OS X
      {"dir\\sub\\file.txt", kHostMsDos, "dir/sub/", "file.txt"},
      {"dir\\sub\\file.txt", kHostOs2Hpfs, "dir/sub/", "file.txt"},
      {"dir\\sub\\file.txt", kHostNtfs, "dir/sub/", "file.txt"},
      {"dir\\sub\\file.txt", kHostVfat, "dir/sub/", "file.txt"},
      {"c:file.txt", kHostUnix, "", "c:file.txt"},
      {"plain", kHostUnix, "", "plain"},
  };
  for (const auto& c : cases) {
    // The host goes in the high byte of version made by and version 2.0 in the low byte. kFlagUtf8
    // keeps code page conversion out of these cases.
    const uint16_t made_by = static_cast<uint16_t>((c.host << 8) | kVersion20);
    TMemoryStream s(CentralRecord(c.stored, made_by, kFlagUtf8));
    TZipHeaderInfo h;
    ASSERT_TRUE(h.ReadCentral(s)) << c.stored;
    EXPECT_EQ(h.Directory(), c.directory) << c.stored << " host " << int{c.host};
    EXPECT_EQ(h.FileName(), c.file_name) << c.stored << " host " << int{c.host};
  }

  // A local header names no host: its '\\' stays in the name.
  TZipHeaderInfo local;
  local.SetFileName("a\\b");
  TMemoryStream written;
  local.WriteLocal(written);
  written.SetPosition(0);
  TZipHeaderInfo read;
  ASSERT_TRUE(read.ReadLocal(written));
  EXPECT_EQ(read.Directory(), "");
  EXPECT_EQ(read.FileName(), "a\\b");

  // A directory entry is written back as it was stored.
  TMemoryStream s(CentralRecord("dir/sub/", kVersionMadeByUnix, 0));
  TZipHeaderInfo dir;
  ASSERT_TRUE(dir.ReadCentral(s));
  // Reading "dir/sub/" keeps all 8 bytes in the name length. WriteCentral writes them at offset 46
  // with nothing after, because the record has no extra field or comment.
  EXPECT_EQ(dir.FileNameLength(), 8);
  TMemoryStream out;
  dir.WriteCentral(out);
  EXPECT_EQ(LoadLe16(out.Data().data() + kCentralNameLength), 8);
  EXPECT_EQ(std::string(out.Data().begin() + 46, out.Data().end()), "dir/sub/");
}

TEST(HeaderInfo, NameEncodingFollowsHostFlagAndOemSetting) {
  const std::string cp437 =
      "N\x8E"
      "CHT/\x9A"
      "BUNG.TXT";
  const std::string converted =
      "N\xC3\x84"
      "CHT/\xC3\x9C"
      "BUNG.TXT";
  const std::string utf8 = "\xC3\xA4rger/sch\xC3\xB6n.txt";
  const struct {
    const char* what;
    std::string stored;
    uint16_t made_by, flags;
    bool oem;
    std::string expected;
  } cases[] = {
      {"MS-DOS host, OEM on", cp437, 0x0014, 0, true, converted},
      {"MS-DOS host, OEM off", cp437, 0x0014, 0, false, cp437},
      {"Unix host", cp437, 0x0314, 0, true, cp437},
      {"host 11", cp437, 0x0B14, 0, true, cp437},
      {"UTF-8 flag on an MS-DOS host", utf8, 0x0014, kFlagUtf8, true, utf8},
      {"UTF-8 flag", utf8, 0x0314, kFlagUtf8, true, utf8},
  };
  // Only the case with MS-DOS as host (0x00 in the high byte), OEMFlag on and no UTF-8 flag is
  // converted from code page 437. Unix (0x03), host 11 and flagged names are kept as stored.
  // StoredNameLength keeps the raw length even where conversion makes the name longer.
  for (const auto& c : cases) {
    TMemoryStream s(CentralRecord(c.stored, c.made_by, c.flags));
    TZipHeaderInfo h;
    h.OEMFlag = c.oem;
    ASSERT_TRUE(h.ReadCentral(s)) << c.what;
    EXPECT_EQ(h.FullName(), c.expected) << c.what;
    EXPECT_EQ(h.StoredNameLength(), c.stored.size()) << c.what;
  }

  // A local header has no host byte: the OEM setting and the flag decide.
  TZipHeaderInfo writer;
  writer.SetFileName(cp437);  // not UTF-8: written as it is, without the flag
  TMemoryStream local;
  writer.WriteLocal(local);
  EXPECT_EQ(writer.Flags & kFlagUtf8, 0);
  local.SetPosition(0);
  TZipHeaderInfo h;
  h.OEMFlag = true;
  // Without a host byte, OEMFlag on and the flag clear are enough to convert the name.
  ASSERT_TRUE(h.ReadLocal(local));
  EXPECT_EQ(h.FullName(), converted);
}

TEST(HeaderInfo, FixtureNamesFromOtherTools) {
  const struct {
    const char* fixture;
    std::vector<std::string> names;
  } cases[] = {
      {"fixtures/fx_names_cp437_dos.zip",
       {"N\xC3\x84"
        "CHT/\xC3\x9C"
        "BUNG.TXT",
        "\xC3\x89T\xC3\x89.TXT"}},
      {"fixtures/fx_names_utf8_py.zip",
       {"\xC3\xA4rger/sch\xC3\xB6n.txt", "\xE4\xB8\xAD\xE6\x96\x87.txt"}},
  };
  for (const auto& c : cases) {
    TMemoryStream s(test::ReadFileBytes(test::DataPath(c.fixture)));
    TEndCentral end;
    ASSERT_TRUE(end.FindEnd(s));
    s.SetPosition(end.CentralDirOffset);
    std::vector<std::string> names;
    for (uint64_t i = 0; i < end.TotalEntries; ++i) {
      TZipHeaderInfo h;
      h.OEMFlag = true;
      ASSERT_TRUE(h.ReadCentral(s));
      // ReadCentral stops at the extra field, so the extra and comment lengths are skipped to
      // reach the next record.
      s.Seek(h.ExtraFieldLength + h.FileCommentLength, soFromCurrent);
      names.push_back(h.FullName());
    }
    EXPECT_EQ(names, c.names) << c.fixture;
  }
}

TEST(HeaderInfo, NonAsciiNamesAreWrittenAsUtf8WithFlag11) {
  const struct {
    std::string name;
    bool flagged;
  } cases[] = {
      {"plain/name.txt", false},
      {"\xC3\xA4rger/sch\xC3\xB6n.txt", true},
      {"raw\xF6"
       "bytes",
       false},  // not UTF-8: kept, never claimed to be
  };
  for (const auto& c : cases) {
    TZipHeaderInfo h;
    h.SetFileName(c.name);
    TMemoryStream s;
    h.WriteLocal(s);
    h.WriteCentral(s);
    const uint8_t* data = s.Data().data();
    // The local header has no extra field, so the central record starts right after the fixed
    // local part and the name.
    const size_t central_at = kLocalHeaderSize + c.name.size();
    // Bit 11 is set in both headers only for valid non-ASCII UTF-8: ASCII needs no flag, and
    // invalid bytes never get one.
    EXPECT_EQ((LoadLe16(data + kLocalFlags) & kFlagUtf8) != 0, c.flagged) << c.name;
    EXPECT_EQ((LoadLe16(data + central_at + kCentralFlags) & kFlagUtf8) != 0, c.flagged);
    s.SetPosition(static_cast<int64_t>(central_at));
    TZipHeaderInfo back;
    back.OEMFlag = true;
    ASSERT_TRUE(back.ReadCentral(s));
    // With OEMFlag on, an unflagged name may be converted on reading, so only flagged names are
    // compared.
    if (c.flagged) {
      EXPECT_EQ(back.FullName(), c.name);
    }
  }
}

TEST(HeaderInfo, DatesAreClampedOnRead) {
  TMemoryStream s(CentralRecord("f", 0x0314, 0, DosDateTime(2010, 13, 2, 25, 0, 0)));
  TZipHeaderInfo h;
  ASSERT_TRUE(h.ReadCentral(s));
  // ReadCentral clamps the date like ValidDosDateTime does: month 13 becomes 12 and hour 25
  // becomes 23.
  EXPECT_EQ(h.DateTime, DosDateTime(2010, 12, 2, 23, 0, 0));
}

TEST(HeaderInfo, AssignCopiesEverythingButTheOemFlag) {
  TZipHeaderInfo a;
  a.CRC = 7;
  a.Flags = 9;
  a.RelativeOffset = 0x80000000;
  a.Selected = true;
  a.SetDirectory("d");
  a.SetFileName("f");
  a.SetFileComment("note");
  TZipHeaderInfo b;
  b.OEMFlag = true;
  b.Assign(a);
  EXPECT_EQ(b.CRC, 7u);
  EXPECT_EQ(b.Flags, 9);
  EXPECT_EQ(b.RelativeOffset, 0x80000000u);
  EXPECT_TRUE(b.Selected);
  EXPECT_EQ(b.FullName(), "d/f");
  ASSERT_NE(b.FileComment(), nullptr);
  EXPECT_STREQ(b.FileComment(), "note");
  // The comment is copied into storage of its own, so the two pointers differ, and the target
  // keeps its own OEMFlag.
  EXPECT_NE(b.FileComment(), a.FileComment());
  EXPECT_TRUE(b.OEMFlag);
  TEndCentral stranger;
  // Assign from an end record throws EConvertError.
  EXPECT_THROW(b.Assign(stranger), EConvertError);
}

// Builds a heap entry from a full name, split at the last '/' with the slash kept in the
// directory. The caller takes care of deleting it.
TZipHeaderInfo* Entry(const char* name, uint32_t date_time, uint32_t compressed,
                      uint32_t uncompressed, uint32_t offset = 0) {
  auto* h = new TZipHeaderInfo;
  std::string full(name);
  const size_t slash = full.rfind('/');
  if (slash != std::string::npos) h->SetDirectory(full.substr(0, slash + 1));
  h->SetFileName(full.substr(slash == std::string::npos ? 0 : slash + 1));
  h->DateTime = date_time;
  h->CompressedSize = compressed;
  h->UncompressedSize = uncompressed;
  h->RelativeOffset = offset;
  return h;
}

TEST(SortedZip, EachModeOrdersItsWay) {
  TObjectList owner(true);
  std::vector<TZipHeaderInfo*> entries = {
      Entry("b/Zeta.txt", DosDateTime(2001, 1, 1, 0, 0, 0), 50, 100, 300),
      Entry("a/alpha.txt", DosDateTime(2020, 1, 1, 0, 0, 0), 10, 90, 100),
      Entry("B/beta.txt", DosDateTime(2010, 1, 1, 0, 0, 0), 0xF0000000, 0xF0000000, 0x90000000),
      Entry("c/gamma.txt", 0, 30, 0, 200),  // an impossible date counts as the oldest
  };
  // Each TSortedZip below is filled with these same pointers.
  for (auto* e : entries) owner.Add(e);
  const struct {
    TZipSortMode mode;
    std::vector<std::string> order;
  } cases[] = {
      {ByName, {"a/alpha.txt", "B/beta.txt", "b/Zeta.txt", "c/gamma.txt"}},
      {ByFileName, {"a/alpha.txt", "B/beta.txt", "c/gamma.txt", "b/Zeta.txt"}},
      {ByDate, {"a/alpha.txt", "B/beta.txt", "b/Zeta.txt", "c/gamma.txt"}},
      {ByCompressedSize, {"B/beta.txt", "b/Zeta.txt", "c/gamma.txt", "a/alpha.txt"}},
      {ByUnCompressedSize, {"B/beta.txt", "b/Zeta.txt", "a/alpha.txt", "c/gamma.txt"}},
      {ByRate, {"B/beta.txt", "b/Zeta.txt", "a/alpha.txt", "c/gamma.txt"}},
      {ByNone, {"a/alpha.txt", "c/gamma.txt", "b/Zeta.txt", "B/beta.txt"}},
  };
  // ByName and ByFileName ignore case: B/beta comes before b/Zeta, and Zeta comes last by file
  // name. ByDate puts the newest first and the date 0 last. The size orders put 0xF0000000 first,
  // so sizes compare unsigned. ByNone follows RelativeOffset: 100, 200, 300, then 0x90000000.
  for (const auto& c : cases) {
    TSortedZip list(dupAccept);
    list.SortMode = c.mode;
    for (auto* e : entries) list.Add(e);
    std::vector<std::string> order;
    for (int i = 0; i < list.Count(); ++i) order.push_back(list.Entry(i)->FullName());
    EXPECT_EQ(order, c.order) << "mode " << c.mode;
  }

  // B/ and b/ are equal when case is ignored, so only the first and last places are checked.
  TSortedZip by_directory(dupAccept);
  by_directory.SortMode = ByDirectoryName;
  for (auto* e : entries) by_directory.Add(e);
  EXPECT_EQ(by_directory.Entry(0)->Directory(), "a/");
  EXPECT_EQ(by_directory.Entry(3)->Directory(), "c/");
}

TEST(SortedZip, ArchiveOrderRejectsTwoRecordsForOneLocalHeader) {
  // Built with true, the list starts in archive order (ByNone). With dupError it throws on a
  // second entry at the same offset and disk, but accepts the same offset on another disk.
  TSortedZip list(dupError, true);
  EXPECT_EQ(list.SortMode, ByNone);
  list.Add(Entry("one", 0, 1, 1, 500));
  auto* same_place = Entry("two", 0, 1, 1, 500);
  EXPECT_THROW(list.Add(same_place), EListError);
  // The rejected entry was not kept, so the test deletes it itself.
  delete same_place;
  auto* other_disk = Entry("three", 0, 1, 1, 500);
  other_disk->DiskNumberStart = 1;
  list.Add(other_disk);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Entry(1), other_disk);
}

// One stored entry, its central record and an end record with a comment, written with these
// classes alone, must read back in a peer ZIP reader.
TEST(Records, HandMadeArchiveReadsBackInAPeer) {
  if (!test::HaveTool("python3")) GTEST_SKIP() << "python3 not installed";
  test::TempDir dir;
  const std::string path = dir / "hand.zip";
  const std::string content = "Hello from a hand-made archive.\n";
  const std::string name =
      "f\xC3\xA4lder/gr\xC3\xBC\xC3\x9F"
      "e.txt";
  {
    // The braces end the stream's life before python3 opens the file.
    TFileStream s(path, FileMode::kCreate);
    TZipHeaderInfo entry;
    entry.VersionMadeBy = kVersionMadeByUnix;
    entry.VersionNeeded = 10;
    entry.CompressionMethod = kMethodStored;
    // 29 February 2024 is a real leap day and 16 seconds is even, so the two-second format stores
    // this time exactly.
    entry.DateTime = DosDateTime(2024, 2, 29, 13, 14, 16);
    entry.CRC = Crc32({reinterpret_cast<const uint8_t*>(content.data()), content.size()});
    entry.CompressedSize = entry.UncompressedSize = static_cast<uint32_t>(content.size());
    entry.ExternalAttributes = (0100644u << 16) | kDosArchive;
    const size_t slash = name.rfind('/');
    // SetDirectory gets the folder without its '/', which the class adds, as in
    // CentralAndLocalRecordsRoundTrip.
    entry.SetDirectory(name.substr(0, slash));
    entry.SetFileName(name.substr(slash + 1));
    entry.SetFileComment("entry note");
    entry.WriteLocal(s);
    s.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));

    TEndCentral end;
    end.CentralDirOffset = static_cast<uint32_t>(s.Position());
    entry.WriteCentral(s);
    end.CentralDirSize = static_cast<uint32_t>(s.Position()) - end.CentralDirOffset;
    end.EntriesThisDisk = end.TotalEntries = 1;
    end.SetZipComment("the archive comment");
    end.Write(s);
  }
  // zipfile checks every CRC with testzip, then prints the name, data, entry comment, archive
  // comment and date joined by '|'. The non-ASCII name comes back as written only if it was
  // flagged as UTF-8.
  const auto result = test::RunCommand(
      "python3 -c \"import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "i = z.infolist()[0]\n"
      "sys.stdout.buffer.write(b'|'.join([i.filename.encode(), z.read(i), i.comment, z.comment,"
      " repr(i.date_time).encode()]))\" " +
      test::ShellQuote(path));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output,
            name + "|" + content + "|entry note|the archive comment|(2024, 2, 29, 13, 14, 16)");
}

}  // namespace
}  // namespace selvane
