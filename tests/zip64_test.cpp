// ZIP64: archives past 65,535 entries or 4 GiB, read from every peer on the machine and written
// so that every peer reads them, and the records that carry the wide values.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "locker/lock_names.h"
#include "locker/locker.h"
#include "platform/stream.h"
#include "scoped_config_home.h"
#include "scripted_locker_ui.h"
#include "test_support.h"
#include "tree_snapshot.h"
#include "zip/end_central.h"
#include "zip/errors.h"
#include "zip/header_info.h"
#include "zip/unzipper.h"
#include "zip/zip_format.h"
#include "zip/zipper.h"

namespace selvane::test {
namespace {

namespace fs = std::filesystem;

// Above 65,535, the entry count at which the end record goes wide, so every archive of this tree
// needs the ZIP64 end record.
constexpr int kManyEntries = 70000;

// Regular files below `folder` by relative path, with their bytes.
std::map<std::string, std::vector<uint8_t>> Contents(const std::string& folder) {
  // Keys are paths relative to `folder`, so two trees compare equal with operator== when they hold
  // the same names with the same bytes, wherever each tree sits; folders themselves play no part.
  std::map<std::string, std::vector<uint8_t>> contents;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    contents[fs::relative(item.path(), folder).string()] = ReadFileBytes(item.path().string());
  }
  return contents;
}

// Runs selvane-zip with SELVANE_ZIP_PASSWORD removed from its environment and stdin on /dev/null,
// so no password comes from the caller and any prompt reads end of input instead of waiting.
CommandResult Cli(const std::string& arguments) {
  return RunCommand("env -u SELVANE_ZIP_PASSWORD " + ShellQuote(SELVANE_ZIP_CLI) + " " + arguments +
                    " </dev/null");
}

bool Contains(const std::vector<uint8_t>& data, const std::string& part) {
  // Used to look for record signatures anywhere in a written archive's bytes.
  return std::search(data.begin(), data.end(), part.begin(), part.end()) != data.end();
}

// One tree of 70,000 tiny files in 40 folders, made once for the suite.
// Tens of thousands of entries through the whole engine take minutes under the sanitizers; the
// normal build runs them, and the record tables below run in both.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

// Tests share one tree through the static dir_: SetUpTestSuite builds it once, each test reads it,
// and TearDownTestSuite deletes it. Under the sanitizers SetUpTestSuite leaves dir_ null and SetUp
// skips every test, so no test reaches the null pointer.
class Zip64Many : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "runs in the normal build: too slow under the sanitizers";
  }
  static void SetUpTestSuite() {
    if (kSanitized) return;
    dir_ = new TempDir;
    // The script spreads the files round-robin: entry i goes to many/d(i mod 40)/f(i) holding the
    // text "entry i", so entry 12345 lands in many/d25/f12345 with "entry 12345".
    const auto made = RunCommand("cd " + ShellQuote(dir_->path()) +
                                 " && python3 -c \"import os\n"
                                 "for i in range(" +
                                 std::to_string(kManyEntries) +
                                 "):\n"
                                 "  d='many/d%02d' % (i % 40); os.makedirs(d, exist_ok=True)\n"
                                 "  open('%s/f%05d' % (d, i), 'w').write('entry %d' % i)\"");
    ASSERT_EQ(made.exit_code, 0) << made.output;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Archives and outputs are written beside "many" in dir_, so the tree itself stays as built for
  // every test.
  static std::string Tree() { return *dir_ / "many"; }

  static TempDir* dir_;
};
TempDir* Zip64Many::dir_ = nullptr;

// Our reader must take every entry of the archive, in the engine and in selvane-zip; the
// archive stores `source` under its own name.
void ExpectReadWhole(const std::string& zip, const std::string& source, int entries,
                     const TempDir& dir) {
  // The engine comes first: the count read from the central directory must equal `entries` before
  // any data is extracted.
  TUnZipper reader;
  reader.SetZipName(zip);
  reader.OpenZip();
  EXPECT_EQ(reader.Count(), entries);
  reader.CloseZip();

  // Earlier output is removed because the fixture's folder is shared and every call extracts into
  // the same place.
  const std::string out = dir / "out";
  fs::remove_all(out);
  // The archive's top folder is the source's own name, so for a source ending in many the
  // extracted tree is compared under out/many.
  const std::string top = "/" + fs::path(source).filename().string();
  ExtractWithReader(zip, out);
  EXPECT_TRUE(Contents(out + top) == Contents(source)) << "the extraction differs from the source";

  // selvane-zip is checked three ways: list must report the count in its " N entries" text, test
  // must report every entry tested with no errors, and extract must rebuild the same tree under
  // cli_out.
  const auto listed = Cli("list " + ShellQuote(zip));
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_NE(listed.output.find(" " + std::to_string(entries) + " entries"), std::string::npos);
  const auto tested = Cli("test " + ShellQuote(zip));
  // Output is cut to 2,000 characters since tens of thousands of entries could each print a line.
  EXPECT_EQ(tested.exit_code, 0) << tested.output.substr(0, 2000);
  EXPECT_NE(tested.output.find(std::to_string(entries) + " entries tested, no errors"),
            std::string::npos)
      << tested.output.substr(0, 2000);
  const std::string cli_out = dir / "cli_out";
  fs::remove_all(cli_out);
  const auto extracted = Cli("extract " + ShellQuote(zip) + " -d " + ShellQuote(cli_out));
  EXPECT_EQ(extracted.exit_code, 0) << extracted.output.substr(0, 2000);
  EXPECT_TRUE(Contents(cli_out + top) == Contents(source)) << "selvane-zip's extraction differs";
}

TEST_F(Zip64Many, PeerArchivesWithMoreThan65535EntriesReadWhole) {
  struct Case {
    const char* tool;
    const char* command;  // run in the suite's folder, makes peer.zip from "many"
  };
  const Case cases[] = {
      {"python3",
       "python3 -c \"import zipfile, os\n"
       "with zipfile.ZipFile('peer.zip', 'w') as z:\n"
       "  for root, _, files in os.walk('many'):\n"
       "    for f in files: z.write(os.path.join(root, f))\""},
      {"7zz", "7zz a -tzip -mx=1 peer.zip many >/dev/null"},
  };
  // A tool that is not installed is reported and passed over, so the other one is still checked;
  // with neither present the test checks nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    if (!HaveTool(c.tool)) {
      std::printf("skipped %s: not installed\n", c.tool);
      continue;
    }
    // Removed first because both cases write the same name, and 7zz a would add to an archive left
    // by the previous case rather than start a new one.
    fs::remove(*dir_ / "peer.zip");
    const auto made = RunCommand("cd " + ShellQuote(dir_->path()) + " && " + c.command);
    ASSERT_EQ(made.exit_code, 0) << made.output;
    // 7zz stores the folders too.
    TUnZipper reader;
    reader.SetZipName(*dir_ / "peer.zip");
    reader.OpenZip();
    int files = 0;
    // Counts only entries with a non-empty FileName, so the python archive of files alone and the
    // 7zz archive with folder entries must both show the 70,000 files.
    for (int i = 0; i < reader.Count(); ++i) files += reader.Entry(i).FileName().empty() ? 0 : 1;
    reader.CloseZip();
    EXPECT_EQ(files, kManyEntries);
    // The full count, folder entries included, is what ExpectReadWhole then expects from the
    // engine and from selvane-zip.
    ExpectReadWhole(*dir_ / "peer.zip", Tree(), reader.Count(), *dir_);
  }
}

TEST_F(Zip64Many, OurArchiveWithMoreThan65535EntriesPassesEveryPeer) {
  const std::string zip = *dir_ / "ours.zip";
  // Removed first so Zip makes a new archive instead of updating one from an earlier run.
  fs::remove(zip);
  TZipper zipper;
  zipper.SetZipName(zip);
  zipper.SetRootDir(dir_->path());
  zipper.SetRelativePaths(true);
  zipper.DoProcessMessages = false;
  zipper.LiteralItems = {Tree()};
  // Relative paths from the suite's folder store the entries as many/..., which ExpectReadWhole
  // relies on; Zip must report exactly the 70,000 files added.
  ASSERT_EQ(zipper.Zip(), kManyEntries);

  if (HaveTool("unzip")) {
    const auto check = RunCommand("unzip -tq " + ShellQuote(zip));
    EXPECT_EQ(check.exit_code, 0) << check.output.substr(0, 2000);
  }
  if (HaveTool("7zz")) {
    // 7zz's summary line "Files: N" must carry the full count as well as a zero exit code.
    const auto check = RunCommand("7zz t " + ShellQuote(zip));
    EXPECT_EQ(check.exit_code, 0) << check.output.substr(0, 2000);
    EXPECT_NE(check.output.find("Files: " + std::to_string(kManyEntries)), std::string::npos);
  }
  const auto python = RunCommand(
      "python3 -c \"import zipfile, sys\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(len(z.infolist()), z.testzip())\" " +
      ShellQuote(zip));
  // python3 runs without a check, so it is assumed present; its one line must be the count and
  // None, testzip's answer when every entry's CRC matches.
  EXPECT_EQ(python.output, std::to_string(kManyEntries) + " None\n");
  ExpectReadWhole(zip, Tree(), kManyEntries, *dir_);

  // An update copies the 70,000 entries over and keeps the ZIP64 end record.
  WriteFileText(*dir_ / "late.txt", "added later");
  // A second TZipper on the existing archive adds late.txt: Zip returns 1 for the one entry added,
  // and the reread count must be 70,001, so the copied entries and the rewritten end records
  // agree.
  TZipper updater;
  updater.SetZipName(zip);
  updater.SetRootDir(dir_->path());
  updater.SetRelativePaths(true);
  updater.DoProcessMessages = false;
  updater.FilesList = {*dir_ / "late.txt"};
  ASSERT_EQ(updater.Zip(), 1);
  TUnZipper reader;
  reader.SetZipName(zip);
  reader.OpenZip();
  EXPECT_EQ(reader.Count(), kManyEntries + 1);
  reader.CloseZip();
  if (HaveTool("unzip")) {
    const auto check = RunCommand("unzip -tq " + ShellQuote(zip));
    EXPECT_EQ(check.exit_code, 0) << check.output.substr(0, 2000);
  }
}

TEST_F(Zip64Many, AVolumeSetThatWouldNeedZip64FailsClearly) {
  const std::string folder = *dir_ / "set";
  fs::create_directories(folder);
  TZipper zipper;
  zipper.SetZipName(folder + "/set.zip");
  zipper.SetRootDir(dir_->path());
  zipper.DoProcessMessages = false;
  zipper.LiteralItems = {Tree()};
  // Blocks of 1 GiB leave room for the tree's bytes, but its 70,000 entries would need the ZIP64
  // end record inside a volume set.
  zipper.MultiZipInfo().MultiMode = mmBlocks;
  zipper.MultiZipInfo().FirstBlockSize = int64_t{1} << 30;
  zipper.MultiZipInfo().BlockSize = int64_t{1} << 30;
  // Zip must throw EZipTooLarge with a message naming ZIP64; a normal return is reported as a
  // failure, and any other exception fails the test.
  try {
    zipper.Zip();
    ADD_FAILURE() << "no exception";
  } catch (const EZipTooLarge& e) {
    EXPECT_NE(std::string(e.what()).find("ZIP64"), std::string::npos) << e.what();
  }
  // The folder must still be empty after the refusal: nothing written for the set is left behind.
  EXPECT_TRUE(fs::is_empty(folder)) << "no volume and no temporary file";
}

// Locks a folder of 70,000 files and unlocks it whole.
TEST_F(Zip64Many, TheLockerLocksAndUnlocksAFolderOfMoreThan65535Files) {
  ::unsetenv("SELVANE_ARCHIVE_PASSWORD");
  // With the archive password variable removed, the locker cannot take a password from the
  // environment, and ScopedConfigHome keeps its settings inside the test.
  ScopedConfigHome config;
  TempDir work;
  // Lock removes its source, so it works on a cp -a copy and the shared suite tree stays whole for
  // the other tests.
  ASSERT_EQ(RunCommand("cp -a " + ShellQuote(Tree()) + " " + ShellQuote(work / "Data")).exit_code,
            0);
  const auto before = Contents(work / "Data");
  locker::ScriptedUi ui;
  locker::Locker locker{ui};
  // Lock must report kDone, remove the folder and leave Data plus kFolderExtension beside it;
  // Unlock must then remove that archive and restore a tree equal to the copy read before locking.
  ASSERT_EQ(locker.Lock(work / "Data", work.path(), "Data"), locker::Outcome::kDone);
  EXPECT_FALSE(fs::exists(work / "Data"));
  const std::string archive = work / ("Data" + std::string(locker::kFolderExtension));
  ASSERT_TRUE(fs::exists(archive));
  ASSERT_EQ(locker.Unlock(archive, work.path()), locker::Outcome::kDone);
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_TRUE(Contents(work / "Data") == before) << "the unlocked tree differs";
}

TEST(Zip64, ArchivesForcedToZip64ReadWhole) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  TempDir dir;
  WriteFileText(dir / "src/a.txt", "alpha\n");
  WriteFileBytes(dir / "src/sub/b.bin", RandomBytes(200000, 5));
  WriteFileText(dir / "src/sub/empty", "");
  // -fz writes ZIP64 fields and end records though nothing needs them; from a pipe the sizes
  // go into data descriptors with 8-byte sizes. bsdtar's zip64 option streams every entry with
  // such descriptors.
  const auto made = RunCommand("cd " + ShellQuote(dir.path()) +
                               " && zip -q -fz -r forced.zip src"
                               " && cat src/a.txt | zip -q -fz streamed.zip -");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  // The archives the update loop below reworks: forced.zip and streamed.zip always, bsdtar.zip
  // only when bsdtar made one.
  std::vector<std::string> archives = {"forced.zip", "streamed.zip"};
  // zip -r stores src/, src/a.txt, src/sub/, src/sub/b.bin and src/sub/empty, so five entries with
  // the folders counted; bsdtar's archive of the same tree gives the same five.
  ExpectReadWhole(dir / "forced.zip", dir / "src", 5, dir);
  if (HaveTool("bsdtar")) {
    const auto bsdtar =
        RunCommand("cd " + ShellQuote(dir.path()) +
                   " && bsdtar --format zip --options zip:zip64 -cf bsdtar.zip src");
    ASSERT_EQ(bsdtar.exit_code, 0) << bsdtar.output;
    ExpectReadWhole(dir / "bsdtar.zip", dir / "src", 5, dir);
    archives.push_back("bsdtar.zip");
  }

  TUnZipper reader;
  // The piped archive holds one entry named "-", zip's name for standard input; it must report 6
  // bytes, "alpha" plus a newline, and extract to that name.
  reader.SetZipName(dir / "streamed.zip");
  reader.OpenZip();
  ASSERT_EQ(reader.Count(), 1);
  EXPECT_EQ(reader.Entry(0).UncompressedSize, 6u);
  reader.CloseZip();
  ASSERT_EQ(ExtractWithReader(dir / "streamed.zip", dir / "streamed"), 1);
  EXPECT_EQ(ReadFileText(dir / "streamed/-"), "alpha\n");

  // Updating copies the entries, descriptors with wide sizes included, and peers still agree.
  WriteFileText(dir / "late.txt", "late\n");
  // Each archive is updated in place with late.txt; then unzip when installed, python's testzip,
  // the descriptor script and selvane-zip's test must all accept the result.
  for (const std::string& name : archives) {
    SCOPED_TRACE(name);
    TZipper updater;
    updater.SetZipName(dir / name);
    updater.SetRootDir(dir.path());
    updater.DoProcessMessages = false;
    updater.FilesList = {dir / "late.txt"};
    ASSERT_EQ(updater.Zip(), 1);
    if (HaveTool("unzip")) {
      const auto check = RunCommand("unzip -tq " + ShellQuote(dir / name));
      EXPECT_EQ(check.exit_code, 0) << check.output;
    }
    const auto python = RunCommand(
        "python3 -c \"import zipfile, sys; print(zipfile.ZipFile(sys.argv[1]).testzip())\" " +
        ShellQuote(dir / name));
    EXPECT_EQ(python.output, "None\n");
    // Peers read sizes from the directory, so a cut descriptor would pass them: check each one
    // after its data, 8-byte sizes behind a ZIP64 local header.
    const auto descriptors = RunCommand(
        "python3 -c \"import zipfile, struct, sys\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "  if not i.flag_bits & 8: continue\n"
        "  o = i.header_offset\n"
        "  n, e = struct.unpack('<HH', d[o + 26:o + 30])\n"
        "  wide = b'\\x01\\x00' in d[o + 30 + n:o + 30 + n + e]\n"
        "  end = o + 30 + n + e + i.compress_size\n"
        "  f = '<IIQQ' if wide else '<IIII'\n"
        "  got = struct.unpack(f, d[end:end + struct.calcsize(f)])\n"
        "  if got != (0x08074b50, i.CRC, i.compress_size, i.file_size): print(i.filename, got)\n"
        "  if d[end + struct.calcsize(f):][:2] != b'PK': print(i.filename, 'cut')\n"
        "print('checked')\" " +
        ShellQuote(dir / name));
    // For every entry with flag bit 3 set, the script finds the local header at offset o, takes
    // name length n and extra length e, and reads the descriptor at o + 30 + n + e plus the
    // compressed size, as 8-byte sizes when the local extra holds the ZIP64 field. It must equal
    // the signature, CRC and both sizes, with the next record starting right behind it; any
    // mismatch prints a line, so the output must be "checked" alone.
    EXPECT_EQ(descriptors.output, "checked\n");
    const auto tested = Cli("test " + ShellQuote(dir / name));
    EXPECT_EQ(tested.exit_code, 0) << tested.output;
  }
}

TEST(Zip64, SmallArchivesCarryNoZip64Records) {
  TempDir dir;
  WriteFileText(dir / "src/a.txt", "alpha\n");
  TZipper zipper;
  zipper.SetZipName(dir / "small.zip");
  // The root is src itself, so the entry's stored name is a.txt, 5 bytes.
  zipper.SetRootDir(dir / "src");
  zipper.DoProcessMessages = false;
  zipper.FilesList = {dir / "src/a.txt"};
  ASSERT_EQ(zipper.Zip(), 1);
  const auto bytes = ReadFileBytes(dir / "small.zip");
  // Neither ZIP64 end-record signature may occur anywhere in a one-entry archive.
  EXPECT_FALSE(Contains(bytes, std::string("PK\x06\x06", 4)));
  EXPECT_FALSE(Contains(bytes, std::string("PK\x06\x07", 4)));
  // The sizes add up with no extra field: a 30-byte local header, the 5-byte name, 6 bytes of
  // data, a 46-byte central record with the name again, and a 22-byte end record with no comment.
  EXPECT_EQ(bytes.size(), 30u + 5 + 6 + 46 + 5 + 22) << "no extra field anywhere";
}

// The records alone, with values past their classic fields, in memory.
TEST(Zip64, RecordsCarryWideValuesOnlyWhereNeeded) {
  struct Case {
    const char* what;
    uint64_t uncompressed, compressed, offset;
    size_t central_extra;  // bytes of the ZIP64 field in the central record
  };
  // The central ZIP64 field is a 4-byte header plus 8 bytes per value that does not fit: one value
  // gives 12, all three give 28. 0xFFFFFFFF itself counts as not fitting, because the classic
  // field would read as the mark.
  const Case cases[] = {
      {"all fit", 100, 90, 4096, 0},
      {"uncompressed size is the mark itself", 0xFFFFFFFF, 90, 4096, 12},
      {"compressed size only", 100, uint64_t{5} << 30, 4096, 12},
      {"offset only", 100, 90, uint64_t{6} << 30, 12},
      {"everything", uint64_t{7} << 30, uint64_t{5} << 30, uint64_t{9} << 30, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TZipHeaderInfo h;
    h.VersionMadeBy = kVersionMadeByUnix;
    h.CompressionMethod = kMethodStored;
    h.UncompressedSize = c.uncompressed;
    h.CompressedSize = c.compressed;
    h.SetFileName("big.bin");
    h.SetFileComment("note");
    TMemoryStream central;
    h.RelativeOffset = c.offset;
    h.WriteCentral(central);
    EXPECT_EQ(central.Size(), static_cast<int64_t>(h.CentralSize()));
    // The name big.bin is 7 bytes and the comment note 4, so for "everything" the record is 46 + 7
    // + 28 + 4 = 85 bytes.
    EXPECT_EQ(h.CentralSize(), 46u + 7 + c.central_extra + 4);
    central.SetPosition(0);
    TZipHeaderInfo back;
    // Reading back from the start must restore each value from the wide field wherever the classic
    // field holds the mark.
    ASSERT_TRUE(back.ReadCentral(central));
    EXPECT_EQ(back.UncompressedSize, c.uncompressed);
    EXPECT_EQ(back.CompressedSize, c.compressed);
    EXPECT_EQ(back.RelativeOffset, c.offset);
    EXPECT_EQ(back.ExtraFieldLength, c.central_extra);
    // Version 4.5 is needed exactly when the ZIP64 field is present, 2.0 otherwise.
    EXPECT_EQ(back.VersionNeeded, c.central_extra != 0 ? kVersion45 : kVersion20);

    // A local header without room for wide sizes is refused rather than cut.
    const bool wide = c.uncompressed >= 0xFFFFFFFF || c.compressed >= 0xFFFFFFFF;
    TMemoryStream local;
    // Without LocalZip64 a size of 0xFFFFFFFF or more has no room in the local header, so
    // WriteLocal must throw EZipTooLarge; narrow cases leave `local` unused.
    if (wide) {
      EXPECT_THROW(h.WriteLocal(local), EZipTooLarge);
    }
    // With LocalZip64 set, even the narrow cases are written with the field, so ReadLocal must
    // report LocalHadZip64 and give back both sizes.
    h.LocalZip64 = true;
    TMemoryStream local64;
    h.WriteLocal(local64);
    EXPECT_EQ(local64.Size(), static_cast<int64_t>(h.LocalSize()));
    local64.SetPosition(0);
    TZipHeaderInfo local_back;
    ASSERT_TRUE(local_back.ReadLocal(local64));
    EXPECT_TRUE(local_back.LocalHadZip64);
    EXPECT_EQ(local_back.UncompressedSize, c.uncompressed);
    EXPECT_EQ(local_back.CompressedSize, c.compressed);
  }
}

TEST(Zip64, TheEndRecordGoesWideOnlyWhereNeeded) {
  struct Case {
    const char* what;
    uint64_t entries, size, offset;
    bool zip64;
  };
  // A count of 65,535 or more, or a directory offset past 4 GiB, must make Write add the ZIP64
  // records; 65,534 is the largest count that stays classic.
  const Case cases[] = {
      {"65534 entries fit", 65534, 1000, 5000, false},
      {"65535 entries is the mark", 65535, 1000, 5000, true},
      {"70,000 entries", 70000, 1000, 5000, true},
      {"directory past 4 GiB", 3, 1000, uint64_t{5} << 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TEndCentral end;
    end.EntriesThisDisk = c.entries;
    end.TotalEntries = c.entries;
    end.CentralDirSize = c.size;
    end.CentralDirOffset = c.offset;
    end.SetZipComment("comment");
    TMemoryStream s;
    // Thirteen bytes come first so FindEnd has to search for the records rather than find them at
    // offset 0.
    s.WriteBuffer("leading bytes", 13);
    end.Write(s);
    EXPECT_EQ(s.Size(), static_cast<int64_t>(13 + end.EndCentralSize()));
    TEndCentral back;
    ASSERT_TRUE(back.FindEnd(s));
    EXPECT_EQ(back.Zip64, c.zip64);
    EXPECT_EQ(back.TotalEntries, c.entries);
    EXPECT_EQ(back.EntriesThisDisk, c.entries);
    EXPECT_EQ(back.CentralDirSize, c.size);
    EXPECT_EQ(back.CentralDirOffset, c.offset);
    // The comment "comment" is 7 bytes and ends the stream, so it must start 7 bytes before the
    // end.
    EXPECT_EQ(back.ZipCommentOffset, static_cast<uint64_t>(s.Size()) - 7);
  }
}

// True when `folder` is on a real disk with `bytes` free.
bool RoomOnRealDisk(const std::string& folder, uint64_t bytes, std::string& why) {
  struct statfs fs_info {};
  // A failing statfs counts as no room, with the reason left in `why`.
  if (::statfs(folder.c_str(), &fs_info) != 0) {
    why = "cannot inspect the file system";
    return false;
  }
  constexpr long kTmpfsMagic = 0x01021994;
  // tmpfs is refused even with space free, since its files live in memory and a 4.5 GiB archive
  // there would fill RAM.
  if (fs_info.f_type == kTmpfsMagic) {
    why = folder + " is on tmpfs";
    return false;
  }
  // Free space open to unprivileged users is f_bavail blocks of f_bsize bytes; `why` shows it in
  // MiB, so 2,147,483,648 bytes reads as 2048 MiB.
  const uint64_t free_bytes = static_cast<uint64_t>(fs_info.f_bavail) * fs_info.f_bsize;
  if (free_bytes < bytes) {
    why = "not enough free disk space (" + std::to_string(free_bytes >> 20) + " MiB)";
    return false;
  }
  return true;
}

// One run past 4 GiB: a sparse 4.5 GiB file stored, then a small file whose local header lies
// beyond 4 GiB.
TEST(Zip64, AnArchiveLargerThan4GiBPassesPeers) {
  if (kSanitized) GTEST_SKIP() << "runs in the normal build: too slow under the sanitizers";
  TempDir dir;
  std::string why;
  if (!RoomOnRealDisk(dir.path(), uint64_t{10} << 30, why)) {
    GTEST_SKIP() << "skipped the 4.5 GiB archive: " << why;
  }
  // (9 << 30) / 2 = 4,831,838,208 bytes, past the 4,294,967,296 bytes of 4 GiB, so neither size
  // fits a classic field.
  constexpr off_t kBig = (off_t{9} << 30) / 2;
  fs::create_directories(dir / "src");
  const int fd = ::open((dir / "src/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Writing 3 bytes just before kBig makes the file exactly kBig bytes long; the rest is a hole
  // that reads as zeros and takes little disk.
  ASSERT_EQ(::pwrite(fd, "end", 3, kBig - 3), 3);
  ::close(fd);
  WriteFileText(dir / "src/small.txt", "after the big one\n");

  TZipper zipper;
  zipper.SetZipName(dir / "big.zip");
  zipper.SetRootDir(dir / "src");
  zipper.SetRelativePaths(true);
  zipper.DoProcessMessages = false;
  // Level 0 stores the data, so the compressed size must equal kBig and small.txt's local header
  // starts past 4 GiB.
  zipper.PackLevel = 0;
  zipper.FilesList = {dir / "src/big.bin", dir / "src/small.txt"};
  ASSERT_EQ(zipper.Zip(), 2);
  fs::remove(dir / "src/big.bin");  // room for what the peers need

  TUnZipper reader;
  reader.SetZipName(dir / "big.zip");
  // ByNone keeps archive order, so Entry(0) is big.bin and Entry(1) is small.txt.
  reader.SortMode = ByNone;
  reader.OpenZip();
  ASSERT_EQ(reader.Count(), 2);
  EXPECT_EQ(reader.Entry(0).UncompressedSize, static_cast<uint64_t>(kBig));
  EXPECT_EQ(reader.Entry(0).CompressedSize, static_cast<uint64_t>(kBig));
  // small.txt's offset exceeds the classic field, so it can only come from the central ZIP64
  // field.
  EXPECT_GT(reader.Entry(1).RelativeOffset, uint64_t{0xFFFFFFFF});
  reader.CloseZip();
  reader.SetDestDir(dir / "out");
  // Only small.txt is extracted, which needs the reader to reach its local header past 4 GiB
  // without writing out big.bin.
  reader.FilesList = {"small.txt"};
  reader.RecreateDirs = true;
  reader.DoProcessMessages = false;
  ASSERT_EQ(reader.UnZip(), 1);
  EXPECT_EQ(ReadFileText(dir / "out/small.txt"), "after the big one\n");

  if (HaveTool("unzip")) {
    const auto check = RunCommand("unzip -tq " + ShellQuote(dir / "big.zip"));
    EXPECT_EQ(check.exit_code, 0) << check.output;
  }
  const auto python = RunCommand(
      "python3 -c \"import zipfile, sys\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print([(i.filename, i.file_size) for i in z.infolist()], z.testzip())\" " +
      ShellQuote(dir / "big.zip"));
  // Python must list both names with their sizes, 18 being "after the big one" plus a newline,
  // then None from testzip.
  EXPECT_EQ(python.output, "[('big.bin', " + std::to_string(kBig) + "), ('small.txt', 18)] None\n");
}

}  // namespace
}  // namespace selvane::test
