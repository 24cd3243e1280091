// The archive reader as a component: selection, events, overwrite modes, passwords, damaged
// archives, and extraction that never leaves its destination. Archives are made at run time
// by peers (Info-ZIP zip, 7-Zip, Python's zipfile) and must come out byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <map>

#include "tests/test_support.h"
#include "zip/crc32.h"
#include "zip/end_central.h"
#include "zip/errors.h"
#include "zip/header_info.h"
#include "zip/unzipper.h"
#include "zip/zip_format.h"

namespace selvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A small tree with text, binary, empty and nested files.
std::map<std::string, std::vector<uint8_t>> SampleTree() {
  // The number in each line repeats every 37 lines, so 2000 lines give the deflating peers plenty
  // of matches. Together with 70,000 random bytes, 100,000 identical bytes and an empty file, one
  // archive holds compressible text, long runs and a zero-length entry.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 37) + " of the sample\n";
  return {
      {"a.txt", std::vector<uint8_t>(text.begin(), text.end())},
      {"sub/b.bin", test::RandomBytes(70000, 7)},
      {"sub/deeper/c.txt", std::vector<uint8_t>(100000, 'c')},
      {"empty.dat", {}},
  };
}

// Keys are relative paths using '/', so sub/deeper/c.txt ends up two folders below root.
void WriteTree(const std::string& root, const std::map<std::string, std::vector<uint8_t>>& tree) {
  for (const auto& [path, data] : tree) test::WriteFileBytes(root + "/" + path, data);
}

// Keyed like SampleTree, by the path relative to root, so the two maps compare directly. Only
// regular files count, so recreated folders and symlinks never show up.
std::map<std::string, std::vector<uint8_t>> ReadFiles(const std::string& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) {
      files[fs::relative(item.path(), root).string()] = test::ReadFileBytes(item.path().string());
    }
  }
  return files;
}

// Runs a peer in `folder`; the test is skipped when the peer is not installed.
void Peer(const std::string& folder, const std::string& command) {
  // The cd makes the peer's '.' and '../out.zip' resolve against folder. A non-zero exit fails the
  // test and prints the command together with everything it wrote.
  const auto result = test::RunCommand("cd " + test::ShellQuote(folder) + " && " + command);
  ASSERT_EQ(result.exit_code, 0) << command << "\n" << result.output;
}

// Every entry of archive into dest, along the stored paths.
void Configure(TUnZipper& zipper, const std::string& archive, const std::string& dest) {
  zipper.DoProcessMessages = false;
  zipper.SetZipName(archive);
  zipper.SetDestDir(dest);
  // The peer archives hold sub/ and sub/deeper/, and ReadFiles compares nested keys, so the stored
  // folders must be recreated under dest.
  zipper.RecreateDirs = true;
  zipper.DoAll = true;
}

// Returns what UnZip returns, the number of entries extracted. The default mode Always replaces
// whatever an earlier run left in dest, and the empty default password suits the unencrypted
// cases.
int Extract(const std::string& archive, const std::string& dest, const std::string& password = "",
            TUZOverwriteMode mode = Always) {
  TUnZipper zipper;
  zipper.Threads = test::ReaderThreads();
  Configure(zipper, archive, dest);
  zipper.OverwriteMode = mode;
  zipper.Password = password;
  return zipper.UnZip();
}

struct PeerCase {
  // Through the lambda at the end of INSTANTIATE_TEST_SUITE_P, name becomes the suffix of each
  // generated test's name.
  const char* name;
  const char* command;  // run in the source folder; writes ../out.zip
  // Empty for unencrypted cases; otherwise it must be the password given in command.
  const char* password;
};

class PeerArchives : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerArchives, ExtractByteForByte) {
  const PeerCase& c = GetParam();
  // The tool is the command's first word: 'zip' for every zip case and '7zz' for the 7-Zip ones.
  const std::string tool = std::string(c.command).substr(0, std::string(c.command).find(' '));
  if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  const auto tree = SampleTree();
  WriteTree(dir / "src", tree);
  Peer(dir / "src", c.command);
  // At least one per file. Recursive peers also store sub/ and sub/deeper/, and directory entries
  // count as extracted, as the 4 in RootDirIsCutFromStoredPathsIgnoringCase shows.
  const int done = Extract(dir / "out.zip", dir / "out", c.password);
  EXPECT_GE(done, static_cast<int>(tree.size()));
  // Map equality checks every name and every content, and also that no extra file appeared.
  EXPECT_EQ(ReadFiles(dir / "out"), tree);
}

// Levels 0 to 9 cover stored entries and every deflate level. In the streamed cases zip reads
// sub/b.bin from standard input into an entry named '-', with -fz- keeping it out of Zip64.
// zipnote -w then renames '-' to sub/b.bin before the remaining files are added normally.
INSTANTIATE_TEST_SUITE_P(
    Peers, PeerArchives,
    ::testing::Values(
        PeerCase{"zip0", "zip -q -r -0 ../out.zip .", ""},
        PeerCase{"zip1", "zip -q -r -1 ../out.zip .", ""},
        PeerCase{"zip2", "zip -q -r -2 ../out.zip .", ""},
        PeerCase{"zip3", "zip -q -r -3 ../out.zip .", ""},
        PeerCase{"zip4", "zip -q -r -4 ../out.zip .", ""},
        PeerCase{"zip5", "zip -q -r -5 ../out.zip .", ""},
        PeerCase{"zip6", "zip -q -r -6 ../out.zip .", ""},
        PeerCase{"zip7", "zip -q -r -7 ../out.zip .", ""},
        PeerCase{"zip8", "zip -q -r -8 ../out.zip .", ""},
        PeerCase{"zip9", "zip -q -r -9 ../out.zip .", ""},
        PeerCase{"zip_encrypted", "zip -q -r -6 -P 'pass word' ../out.zip .", "pass word"},
        PeerCase{"zip_stored_encrypted", "zip -q -r -0 -P secret ../out.zip .", "secret"},
        // Streamed entries carry data descriptors; encrypted ones check the time byte.
        PeerCase{"zip_streamed",
                 "cat sub/b.bin | zip -q -fz- ../out.zip - && "
                 "printf '@ -\\n@=sub/b.bin\\n' | zipnote -w ../out.zip && "
                 "zip -q -r ../out.zip a.txt empty.dat sub/deeper",
                 ""},
        PeerCase{"zip_streamed_encrypted",
                 "cat sub/b.bin | zip -q -fz- -P pw ../out.zip - && "
                 "printf '@ -\\n@=sub/b.bin\\n' | zipnote -w ../out.zip && "
                 "zip -q -r -P pw ../out.zip a.txt empty.dat sub/deeper",
                 "pw"},
        PeerCase{"sevenzip_deflate", "7zz a -tzip -mx=5 -bd ../out.zip . >/dev/null", ""},
        PeerCase{"sevenzip_zipcrypto",
                 "7zz a -tzip -mx=7 -mem=ZipCrypto -pS3cret -bd ../out.zip . >/dev/null", "S3cret"},
        PeerCase{"sevenzip_store_zipcrypto",
                 "7zz a -tzip -mx=0 -mem=ZipCrypto -pS3cret -bd ../out.zip . >/dev/null",
                 "S3cret"}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds an archive with Python's zipfile from (name, data, unix mode) triples.
void PythonZip(const std::string& archive,
               const std::vector<std::tuple<std::string, std::string, int>>& entries) {
  // The archive path is spliced in between single quotes. Each entry gets create_system 3, which
  // marks a Unix host, and its mode in the upper 16 bits of external_attr, so 0120777 makes a
  // symlink whose stored data is the link target.
  std::string script = "import zipfile\nz = zipfile.ZipFile('" + archive + "', 'w')\n";
  for (const auto& [name, data, mode] : entries) {
    script += "i = zipfile.ZipInfo(" + test::ShellQuote(name) + ")\n";
    script += "i.create_system = 3\ni.external_attr = " + std::to_string(mode) + " << 16\n";
    // ShellQuote's single-quoted strings also serve as Python string literals for the plain names
    // and data used here.
    script += "z.writestr(i, " + test::ShellQuote(data) + ")\n";
  }
  script += "z.close()\n";
  TempDir scratch;
  test::WriteFileText(scratch / "make.py", script);
  const auto result = test::RunCommand("python3 " + test::ShellQuote(scratch / "make.py"));
  ASSERT_EQ(result.exit_code, 0) << result.output;
}

// Of the six entries, ../escaped.txt and a/../../escaped2.txt climb above dest, link is a symlink
// to outside, and link/through.txt would be written through that link. /absolute.txt is kept but
// made relative, and good.txt is ordinary.
TEST(Reader, NeverWritesOutsideTheDestination) {
  TempDir dir;
  const std::string outside = dir / "outside";
  fs::create_directories(outside);
  PythonZip(dir / "evil.zip", {
                                  {"../escaped.txt", "up", 0100644},
                                  {"a/../../escaped2.txt", "up", 0100644},
                                  {"/absolute.txt", "abs", 0100644},
                                  {"link", outside, 0120777},
                                  {"link/through.txt", "via link", 0100644},
                                  {"good.txt", "fine", 0100644},
                              });
  std::vector<std::pair<TSkipReason, std::string>> skipped;
  TUnZipper zipper;
  zipper.Threads = test::ReaderThreads();
  Configure(zipper, dir / "evil.zip", dir / "dest");
  zipper.OnSkippingFile = [&](TUnZipper&, TSkipReason reason, const std::string& name, int, bool&) {
    skipped.emplace_back(reason, name);
  };
  const int done = zipper.UnZip();

  EXPECT_EQ(done, 3);  // absolute.txt (made relative), the link, good.txt
  // The link points at outside, so an empty outside shows that link/through.txt was not written
  // through it.
  EXPECT_TRUE(fs::is_empty(outside));
  // dir is the parent of dest, which is where both climbing names would land.
  EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
  EXPECT_FALSE(fs::exists(dir / "escaped2.txt"));
  EXPECT_EQ(test::ReadFileText(dir / "dest/absolute.txt"), "abs");
  EXPECT_EQ(test::ReadFileText(dir / "dest/good.txt"), "fine");
  EXPECT_TRUE(fs::is_symlink(dir / "dest/link"));
  // Creating the link itself is allowed, with its target unchanged; only writing below it is
  // refused.
  EXPECT_EQ(fs::read_symlink(dir / "dest/link").string(), outside);
  ASSERT_EQ(skipped.size(), 3u);
  // The three refused entries, both climbing names and link/through.txt, all report srCreateError
  // and no other reason.
  for (const auto& [reason, name] : skipped) EXPECT_EQ(reason, srCreateError) << name;
}

TEST(Reader, UnknownMethodMakesNothingUnlessTheEntryIsEmpty) {
  TempDir dir;
  // Two stored entries whose method is then rewritten to 9 in both headers.
  const std::string script =
      "import zipfile, struct\n"
      "z = zipfile.ZipFile('" +
      dir / "m9.zip" +
      "', 'w')\n"
      "z.writestr('empty.txt', '')\n"
      "z.writestr('data.txt', 'some data')\n"
      "z.close()\n"
      "b = bytearray(open('" +
      dir / "m9.zip" +
      "', 'rb').read())\n"
      "i = 0\n"
      "while True:\n"
      "  i = b.find(b'PK', i)\n"
      "  if i < 0: break\n"
      "  if b[i+2:i+4] == b'\\x03\\x04': b[i+8:i+10] = struct.pack('<H', 9)\n"
      "  if b[i+2:i+4] == b'\\x01\\x02': b[i+10:i+12] = struct.pack('<H', 9)\n"
      "  i += 2\n"
      "open('" +
      dir / "m9.zip" + "', 'wb').write(b)\n";
  // The script finds every 'PK' and patches the method at offset 8 of each local header and offset
  // 10 of each central header. Neither stored content contains 'PK', so only headers are touched.
  test::WriteFileText(dir / "make.py", script);
  const auto made = test::RunCommand("python3 " + test::ShellQuote(dir / "make.py"));
  ASSERT_EQ(made.exit_code, 0) << made.output;

  TUnZipper zipper;

  zipper.Threads = test::ReaderThreads();
  Configure(zipper, dir / "m9.zip", dir / "out");
  std::vector<uint32_t> bad_crcs;
  zipper.OnBadCRC = [&](TUnZipper&, uint32_t calculated, uint32_t, int) {
    bad_crcs.push_back(calculated);
  };
  // Only empty.txt comes out, because it has no data to decode. data.txt fails, and OnBadCRC
  // reports a calculated CRC of 0, the CRC-32 of no bytes, since nothing was decoded. empty.txt's
  // stored CRC is also 0, so it raises no call.
  EXPECT_EQ(zipper.UnZip(), 1);
  EXPECT_EQ(zipper.ScratchMessage(), "Unknown Compression Method");
  EXPECT_EQ(bad_crcs, std::vector<uint32_t>{0});
  EXPECT_TRUE(fs::exists(dir / "out/empty.txt"));
  EXPECT_FALSE(fs::exists(dir / "out/data.txt"));
}

// One entry whose stored bytes, CRC and declared size are given separately, so that they can
// disagree.
struct VerdictCase {
  const char* name;
  uint16_t method;
  std::vector<uint8_t> stored;  // the entry's data as stored
  std::vector<uint8_t> crc_of;  // the bytes the stored CRC is computed from
  // Written as the headers' uncompressed size. extracted is the expected verdict: either one entry
  // counted, no OnBadCRC and the file present, or none of these.
  uint32_t declared_size;
  bool extracted;
};

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A raw deflate stored block: final flag, then LEN, NLEN and the bytes.
std::vector<uint8_t> StoredBlock(const std::vector<uint8_t>& data, bool final) {
  // Bit 0 of the first byte is BFINAL and bits 1-2 hold type 00, stored, whose data starts at the
  // next byte boundary, so the header takes one byte. LEN and NLEN are little-endian, and data
  // must fit in 16 bits. For "hello" this gives 01 05 00 FA FF followed by the five bytes.
  const auto n = static_cast<uint16_t>(data.size());
  std::vector<uint8_t> block = {static_cast<uint8_t>(final ? 1 : 0), static_cast<uint8_t>(n),
                                static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                                static_cast<uint8_t>(~n >> 8)};
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

// a is taken by value, so the caller's vector stays untouched and the joined copy is returned.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Reader, VerdictCountsDecoderStatusAndSizeBesidesTheCrc) {
  // The decoder hands its output over in large pieces; past the first one (160 KiB with its
  // window) a block of type 3 fails it, while the CRC and size of what it handed over match.
  std::vector<uint8_t> handed_over;
  std::vector<uint8_t> failing;
  // Five full blocks give 5 × 32,768 = 163,840 bytes, the 160 KiB of the decoder's first piece.
  for (int i = 0; i < 5; ++i) {
    failing = Concat(failing, StoredBlock(std::vector<uint8_t>(32768, 'w'), false));
  }
  // One more byte beyond that first piece. handed_over leaves it out, so the CRC and declared size
  // describe only the 163,840 bytes handed over.
  failing = Concat(failing, StoredBlock(Bytes("w"), false));
  // 0x07 sets BFINAL in bit 0 and type 3 in bits 1-2, a reserved block type that the decoder must
  // reject.
  failing.push_back(0x07);  // final, type 3
  handed_over.assign(5 * 32768, 'w');
  // sound matches on every count. empty_claims_ten and short_of_declared carry correct CRCs but
  // produce 0 or 5 bytes against a declared 10. decoder_failed differs from a good entry only in
  // the decoder's status.
  const VerdictCase cases[] = {
      {"sound", kMethodDeflated, StoredBlock(Bytes("hello"), true), Bytes("hello"), 5, true},
      {"empty_claims_ten", kMethodStored, {}, {}, 10, false},
      {"short_of_declared", kMethodDeflated, StoredBlock(Bytes("hello"), true), Bytes("hello"), 10,
       false},
      {"decoder_failed", kMethodDeflated, failing, handed_over, 5 * 32768, false},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TZipHeaderInfo h;
    h.VersionMadeBy = kVersionMadeByUnix;
    h.CompressionMethod = c.method;
    // The year 1980 + 44 = 2024 goes from bit 25 up, month 1 at bit 21 and day 1 at bit 16: 1
    // January 2024 at midnight.
    h.DateTime = (44u << 25) | (1u << 21) | (1u << 16);
    h.CRC = Crc32(c.crc_of);
    h.CompressedSize = static_cast<uint32_t>(c.stored.size());
    h.UncompressedSize = c.declared_size;
    // Unix mode 0100644, a regular file, sits in the upper 16 bits, with the DOS archive bit below
    // it.
    h.ExternalAttributes = (0100644u << 16) | kDosArchive;
    h.SetFileName("entry");
    TMemoryStream out;
    h.WriteLocal(out);
    out.WriteBuffer(c.stored.data(), static_cast<int64_t>(c.stored.size()));
    TEndCentral end;
    // The central record starts right after the stored data, and its size is whatever WriteCentral
    // wrote.
    end.CentralDirOffset = static_cast<uint32_t>(out.Position());
    h.WriteCentral(out);
    end.CentralDirSize = static_cast<uint32_t>(out.Position()) - end.CentralDirOffset;
    end.TotalEntries = end.EntriesThisDisk = 1;
    end.Write(out);
    test::WriteFileBytes(dir / "v.zip", out.Data());

    TUnZipper zipper;

    zipper.Threads = test::ReaderThreads();
    Configure(zipper, dir / "v.zip", dir / "out");
    int bad = 0;
    zipper.OnBadCRC = [&](TUnZipper&, uint32_t, uint32_t, int) { ++bad; };
    // A rejected entry counts 0, raises exactly one OnBadCRC and leaves no file at out/entry. This
    // holds even for decoder_failed, where 163,840 bytes had been handed over.
    EXPECT_EQ(zipper.UnZip(), c.extracted ? 1 : 0);
    EXPECT_EQ(bad, c.extracted ? 0 : 1);
    EXPECT_EQ(fs::exists(dir / "out/entry"), c.extracted);
  }
}

// A zero-byte file is taken as an archive with no entries, since TEndCentral::FindEnd accepts an
// empty stream. UnZip therefore returns 0 without throwing, and both events still fire with 0.
TEST(Reader, EmptyArchiveExtractsNothingAndSaysSo) {
  TempDir dir;
  test::WriteFileBytes(dir / "empty.zip", {});
  TUnZipper zipper;
  zipper.Threads = test::ReaderThreads();
  zipper.DoProcessMessages = false;
  zipper.SetZipName(dir / "empty.zip");
  zipper.SetDestDir(dir / "out");
  zipper.DoAll = true;
  // -1 shows whether an event fired at all.
  int info_files = -1, complete = -1;
  zipper.OnStartUnZipInfo = [&](TUnZipper&, int n, int64_t, bool&) { info_files = n; };
  zipper.OnUnZipComplete = [&](TUnZipper&, int n) { complete = n; };
  EXPECT_EQ(zipper.UnZip(), 0);
  EXPECT_EQ(info_files, 0);
  EXPECT_EQ(complete, 0);
}

// 5,000 'x' bytes hold no end record, so IncompleteZipMode alone picks the exception.
// izAssumeNotAZip and izAssumeBad share a message, so only the caught type tells them apart, and a
// run that throws nothing counts as a failure.
TEST(Reader, NotAZipFailsAsTheIncompleteModeSays) {
  TempDir dir;
  test::WriteFileText(dir / "text.zip", std::string(5000, 'x'));
  struct Row {
    TIncompleteZipMode mode;
    std::string message;
  };
  for (const Row& row :
       {Row{izAssumeMulti, "Incomplete Zip File"}, Row{izAssumeNotAZip, "Not a valid zip file!"},
        Row{izAssumeBad, "Not a valid zip file!"}}) {
    TUnZipper zipper;
    zipper.Threads = test::ReaderThreads();
    zipper.DoProcessMessages = false;
    zipper.SetZipName(dir / "text.zip");
    zipper.SetDestDir(dir / "out");
    zipper.IncompleteZipMode = row.mode;
    zipper.DoAll = true;
    try {
      zipper.UnZip();
      ADD_FAILURE() << "no exception for mode " << row.mode;
    } catch (const EIncompleteZip& e) {
      EXPECT_EQ(row.mode, izAssumeMulti);
      EXPECT_EQ(e.Message(), row.message);
    } catch (const ENotAZipFile& e) {
      EXPECT_EQ(row.mode, izAssumeNotAZip);
      EXPECT_EQ(e.Message(), row.message);
    } catch (const EBadZipFile& e) {
      EXPECT_EQ(row.mode, izAssumeBad);
      EXPECT_EQ(e.Message(), row.message);
    }
  }
}

// SetUp makes sample.zip from SampleTree with zip -6 and points the reader at it. Each test
// chooses its own selection, DoAll or FilesList, and may run zipper_ several times.
class ReaderOnSample : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTree(dir_ / "src", SampleTree());
    Peer(dir_ / "src", "zip -q -r -6 ../sample.zip .");
    zipper_.DoProcessMessages = false;
    zipper_.Threads = test::ReaderThreads();
    zipper_.SetZipName(dir_ / "sample.zip");
    zipper_.SetDestDir(dir_ / "out");
    zipper_.RecreateDirs = true;
  }
  TempDir dir_;
  TUnZipper zipper_;
};

TEST_F(ReaderOnSample, PatternsSelectByStoredPathAndTheListEmptiesAfterEachRun) {
  int64_t total = -1;
  zipper_.OnStartUnZipInfo = [&](TUnZipper&, int, int64_t bytes, bool&) { total = bytes; };
  // *.TXT matches both a.txt and sub/deeper/c.txt: the pattern ignores case, is matched against
  // the stored path, and its * runs across '/'.
  zipper_.FilesList = {"*.TXT"};
  EXPECT_EQ(zipper_.UnZip(), 2);
  // The reported total is the uncompressed size of the two selected files only, not of the whole
  // archive.
  EXPECT_EQ(total, SampleTree()["a.txt"].size() + SampleTree()["sub/deeper/c.txt"].size());
  EXPECT_TRUE(zipper_.FilesList.empty());
  EXPECT_FALSE(fs::exists(dir_ / "out/sub/b.bin"));
  // The list was emptied: a second run selects nothing.
  EXPECT_EQ(zipper_.UnZip(), 0);
}

// After a first full run, each row writes "local" into out/a.txt and moves its time a day before,
// to, or a day after the time that run gave it. It then extracts a.txt alone.
TEST_F(ReaderOnSample, OverwriteModesDecideAboutExistingFiles) {
  zipper_.DoAll = true;
  ASSERT_GT(zipper_.UnZip(), 0);
  const std::string target = dir_ / "out/a.txt";
  struct Row {
    TUZOverwriteMode mode;
    int age;  // existing file's age relative to the entry: -1 older, 0 same, 1 newer
    bool replaced;
  };
  // ifNewer replaces only a file older than the entry, and ifOlder only a newer one. Equal times
  // replace nothing, and Prompt, with nothing set here to answer it, keeps the file.
  const Row rows[] = {{Never, -1, false},  {Always, 1, true},   {ifNewer, 0, false},
                      {ifNewer, -1, true}, {ifNewer, 1, false}, {ifOlder, 1, true},
                      {ifOlder, 0, false}, {Prompt, 0, false}};
  const auto stored_time = fs::last_write_time(target);
  for (const Row& row : rows) {
    test::WriteFileText(target, "local");
    fs::last_write_time(target, stored_time + std::chrono::hours(24 * row.age));
    std::vector<TSkipReason> reasons;
    zipper_.OnSkippingFile = [&](TUnZipper&, TSkipReason reason, const std::string&, int, bool&) {
      reasons.push_back(reason);
    };
    zipper_.OverwriteMode = row.mode;
    // Every run empties FilesList, so it is set again each round.
    zipper_.FilesList = {"a.txt"};
    zipper_.DoAll = false;
    zipper_.UnZip();
    EXPECT_EQ(test::ReadFileText(target) != "local", row.replaced) << row.mode << " " << row.age;
    if (!row.replaced) {
      // A kept file is reported exactly once, with srNoOverwrite.
      EXPECT_EQ(reasons, std::vector<TSkipReason>{srNoOverwrite});
    }
  }
}

TEST_F(ReaderOnSample, RootDirIsCutFromStoredPathsIgnoringCase) {
  zipper_.SetRootDir("SUB");
  zipper_.FilesList = {"sub/*"};
  EXPECT_EQ(zipper_.UnZip(), 4);  // sub/, sub/b.bin, sub/deeper/, sub/deeper/c.txt
  EXPECT_TRUE(fs::exists(dir_ / "out/b.bin"));
  EXPECT_TRUE(fs::exists(dir_ / "out/deeper/c.txt"));
}

TEST_F(ReaderOnSample, CountStaysZeroUntilANewArchiveIsLoaded) {
  // OpenZip reads the directory without extracting anything. other.zip does not exist; naming it
  // drops the loaded entries, so FileName(0) throws EListError rather than return a stale name.
  zipper_.OpenZip();
  EXPECT_GT(zipper_.Count(), 0);
  zipper_.SetZipName(dir_ / "other.zip");
  EXPECT_EQ(zipper_.Count(), 0);
  EXPECT_THROW(zipper_.FileName(0), EListError);
}

TEST(Reader, BadPasswordHandlerMayOfferAnother) {
  if (!test::HaveTool("zip")) GTEST_SKIP();
  TempDir dir;
  WriteTree(dir / "src", SampleTree());
  Peer(dir / "src", "zip -q -r -P right ../locked.zip .");
  TUnZipper zipper;
  zipper.Threads = test::ReaderThreads();
  Configure(zipper, dir / "locked.zip", dir / "out");
  // Every file in locked.zip is encrypted with "right". The handler receives the password by
  // reference, and the value it sets is used for the retry.
  zipper.Password = "wrong";
  int asked = 0;
  zipper.OnBadPassword = [&](TUnZipper&, int, std::string& password) {
    ++asked;
    password = "right";
  };
  // At least the four files; directory entries may add to the count.
  EXPECT_GE(zipper.UnZip(), 4);
  EXPECT_GE(asked, 1);
  EXPECT_EQ(ReadFiles(dir / "out"), SampleTree());

  // Without a handler a wrong password skips every encrypted entry and leaves no file.
  std::vector<TSkipReason> reasons;
  TUnZipper strict;
  strict.Threads = test::ReaderThreads();
  Configure(strict, dir / "locked.zip", dir / "strict");
  strict.Password = "wrong";
  strict.OnSkippingFile = [&](TUnZipper&, TSkipReason reason, const std::string&, int, bool&) {
    reasons.push_back(reason);
  };
  strict.UnZip();
  // ReadFiles looks only at regular files, so any folders that were made do not matter.
  EXPECT_TRUE(ReadFiles(dir / "strict").empty());
  // There is one srBadPassword skip for each of SampleTree's four files, and no other entry is
  // reported.
  EXPECT_EQ(reasons.size(), 4u);
  for (auto reason : reasons) EXPECT_EQ(reason, srBadPassword);
}

TEST(Reader, ProgressEndsAtOneHundredAndNeverPassesIt) {
  if (!test::HaveTool("zip")) GTEST_SKIP();
  TempDir dir;
  WriteTree(dir / "src", SampleTree());
  // -0 stores every entry, so the bytes read equal the bytes written. The percentages must never
  // go down, and the last one must be exactly 100.
  Peer(dir / "src", "zip -q -r -0 ../sample.zip .");
  TUnZipper zipper;
  zipper.Threads = test::ReaderThreads();
  zipper.DoProcessMessages = false;
  zipper.SetZipName(dir / "sample.zip");
  zipper.SetDestDir(dir / "out");
  zipper.DoAll = true;
  std::vector<int> percents;
  zipper.OnTotalPercentDone = [&](TUnZipper&, int percent) { percents.push_back(percent); };
  zipper.UnZip();
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

}  // namespace
}  // namespace selvane
