/*
 * Tests the archive writer TZipper end to end. Archives of the shared sample tree are checked by
 * outside tools (unzip, 7zz and Python's zipfile) and by the project's reader, then compared with
 * snapshots of the source. Other tests read back header fields, the stored-name rules, setter
 * couplings, and how FilesList is gathered under wildcards, exclusions, FIFOs and duplicates. The
 * rest cover failure: a throwing or cancelled run, a full disk, a temporary file swapped for a
 * link, and an oversized file in a volume set must each leave no archive and no temporary file.
 * Several tests check that a run empties FilesList whether it succeeds or throws.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "test_support.h"
#include "tree_snapshot.h"
#include "zip/errors.h"
#include "zip/zip_format.h"
#include "zip/zipper.h"

namespace selvane {
namespace {

using test::ConfigureTree;
using test::ReadFileBytes;
using test::RunCommand;
using test::ShellQuote;
using test::Snapshot;
using test::TempDir;
using test::WriteFileText;

// Collects the entry names of a reader or a zipper into a set, so two archives compare equal
// regardless of entry order.
std::set<std::string> EntryNames(TUnZipper& zipper) {
  std::set<std::string> names;
  for (int i = 0; i < zipper.Count(); ++i) names.insert(zipper.FileName(i));
  return names;
}

TEST(Writer, PeersAndOurReaderExtractWhatWeWriteAtEveryLevel) {
  // Each outside tool is a separate oracle; if any of them is missing, the whole test is skipped.
  if (!test::HaveTool("unzip") || !test::HaveTool("7zz") || !test::HaveTool("python3")) {
    GTEST_SKIP() << "unzip, 7zz and python3 are the oracles";
  }
  TempDir dir;
  test::MakeSampleTree(dir.path());
  const test::TreeSnapshot original = Snapshot(dir / "tree");

  // The second password contains a non-ASCII UTF-8 character, so those bytes reach every tool and
  // the reader.
  for (const std::string password : {"", "s3cr\xC3\xA9t"}) {
    for (int level = 0; level <= 9; ++level) {
      SCOPED_TRACE("level " + std::to_string(level) + (password.empty() ? "" : ", encrypted"));
      const std::string tag = (password.empty() ? "plain" : "encrypted") + std::to_string(level);
      const std::string zip = dir / (tag + ".zip");
      TZipper zipper;
      ConfigureTree(zipper, dir, zip);
      zipper.PackLevel = level;
      zipper.Password = password;
      // Zip returns the entry count: one per snapshot item plus the tree/ folder itself.
      ASSERT_EQ(zipper.Zip(), static_cast<int>(original.size()) + 1);  // + tree/ itself
      EXPECT_TRUE(zipper.FilesList.empty());

      // unzip gets -P only for an encrypted archive, while 7zz always gets -p, with an empty
      // quoted password for a plain archive.
      const std::string p = password.empty() ? "" : " -P " + ShellQuote(password);
      const std::string p7 = " -p" + ShellQuote(password);
      auto r = RunCommand("unzip -t" + p + " " + ShellQuote(zip));
      EXPECT_EQ(r.exit_code, 0) << r.output;
      r = RunCommand("7zz t" + p7 + " " + ShellQuote(zip));
      EXPECT_EQ(r.exit_code, 0) << r.output;

      const std::string by_unzip = dir / ("unzip-" + tag);
      r = RunCommand("unzip -q" + p + " " + ShellQuote(zip) + " -d " + ShellQuote(by_unzip));
      ASSERT_EQ(r.exit_code, 0) << r.output;
      EXPECT_EQ(Snapshot(by_unzip + "/tree"), original);

      const std::string by_7zz = dir / ("7zz-" + tag);
      r = RunCommand("7zz x -y" + p7 + " -o" + ShellQuote(by_7zz) + " " + ShellQuote(zip));
      ASSERT_EQ(r.exit_code, 0) << r.output;
      // 7zz output is compared without file modes, and Python's without links or modes; unzip and
      // the project's reader must match exactly.
      EXPECT_EQ(test::WithoutModes(Snapshot(by_7zz + "/tree")), test::WithoutModes(original));

      const std::string by_python = dir / ("py-" + tag);
      // The script takes the archive, destination and password as arguments; for a plain archive
      // the password is passed as empty bytes.
      r = RunCommand("python3 -c " +
                     ShellQuote("import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "z.setpassword(sys.argv[3].encode())\n"
                                "z.extractall(sys.argv[2])\n") +
                     " " + ShellQuote(zip) + " " + ShellQuote(by_python) + " " +
                     ShellQuote(password));
      ASSERT_EQ(r.exit_code, 0) << r.output;
      EXPECT_EQ(test::WithoutLinksAndModes(Snapshot(by_python + "/tree")),
                test::WithoutLinksAndModes(original));

      const std::string by_us = dir / ("ours-" + tag);
      EXPECT_EQ(test::ExtractWithReader(zip, by_us, password), zipper.Count());
      EXPECT_EQ(Snapshot(by_us + "/tree"), original);
    }
  }
}

// The entries are stored uncompressed and encrypted, and the headers a fresh reader sees must
// agree with the files on disk.
TEST(Writer, RecordsDescribeEntriesAsWritten) {
  TempDir dir;
  test::MakeSampleTree(dir.path());
  const std::string zip = dir / "out.zip";
  TZipper zipper;
  ConfigureTree(zipper, dir, zip);
  zipper.PackLevel = 0;
  zipper.Password = "pw";
  zipper.Zip();

  // A fresh reader sees what the writer's own state says.
  TUnZipper reader;
  reader.SetZipName(zip);
  reader.OpenZip();
  ASSERT_EQ(reader.Count(), zipper.Count());
  EXPECT_EQ(EntryNames(reader), EntryNames(zipper));
  for (int i = 0; i < reader.Count(); ++i) {
    const TZipHeaderInfo& entry = reader.Entry(i);
    const std::string name = entry.Directory() + entry.FileName();
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0);
    // 0x0314 puts host 3 (Unix) in the high byte and spec version 2.0 in the low byte.
    EXPECT_EQ(entry.VersionMadeBy, 0x0314);
    // The upper 16 bits of the external attributes carry the Unix st_mode, taken with lstat so
    // that a link keeps its own mode.
    EXPECT_EQ(entry.ExternalAttributes >> 16, st.st_mode & 0xFFFF);
    EXPECT_EQ(entry.ExternalAttributes & kDosArchive, kDosArchive);
    // Only the entry named .hidden gets the DOS hidden bit.
    EXPECT_EQ((entry.ExternalAttributes & kDosHidden) != 0, entry.FileName() == ".hidden");
    // A folder entry has an empty FileName because its path is in Directory; only the UTF-8 flag
    // may be set, and it holds no data.
    if (entry.FileName().empty()) {
      EXPECT_EQ(entry.Flags & ~kFlagUtf8, 0) << "folders are never encrypted";
      EXPECT_EQ(entry.CompressedSize, 0u);
      EXPECT_EQ(entry.ExternalAttributes & kDosDirectory, kDosDirectory);
      continue;
    }
    EXPECT_EQ(entry.Flags & kFlagEncrypted, kFlagEncrypted);
    // Sizes go in the local header itself, with no data descriptor after the data.
    EXPECT_EQ(entry.Flags & kFlagDataDescriptor, 0);
    EXPECT_EQ(entry.CompressionMethod, kMethodStored);
    // The 12 extra bytes are the encryption header of traditional ZIP encryption, since stored
    // data is otherwise not resized.
    EXPECT_EQ(entry.CompressedSize, entry.UncompressedSize + 12);
    if (S_ISLNK(st.st_mode)) {
      // A link is stored as its target text, here a/b/c.txt, which is 9 bytes.
      EXPECT_EQ(entry.UncompressedSize, std::string("a/b/c.txt").size());
    }
    if (entry.FileName() == "zero") {
      // The empty file named zero has a CRC of 0.
      EXPECT_EQ(entry.CRC, 0u);
    }
  }
}

// Each case gives the root, StorePaths, RelativePaths, the line and the expected name. For
// example, root /data with relative paths turns /data/Photos/2001/a.jpg into Photos/2001/a.jpg; a
// path outside the root keeps its folders minus the leading slash; and without StorePaths only
// a.txt is left.
TEST(Writer, StoredNamesFollowThePathSettings) {
  struct Case {
    std::string root;
    bool store_paths;
    bool relative;
    std::string line;
    std::string stored;
  };
  // With no root, . components vanish and .. components are dropped rather than followed, so
  // ../../up/a.txt is stored as up/a.txt.
  const Case cases[] = {
      {"/data", true, true, "/data/Photos/2001/a.jpg", "Photos/2001/a.jpg"},
      {"/data", true, true, "/data/Photos/2001/", "Photos/2001/"},
      {"/data", true, true, "/data/a.txt", "a.txt"},
      {"/data", true, true, "/other/b.txt", "other/b.txt"},
      {"/data", true, true, "/a.txt", "a.txt"},
      {"/data", true, true, "/data/", ""},  // the root itself has no name
      {"/data", true, false, "/data/a.txt", "data/a.txt"},
      {"/data", false, false, "/data/x/a.txt", "a.txt"},
      {"", true, false, "./x/./a.txt", "x/a.txt"},
      {"", true, false, "../../up/a.txt", "up/a.txt"},
      {"", true, false, "plain.txt", "plain.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TZipper zipper;
    zipper.SetRootDir(c.root);
    zipper.SetStorePaths(c.store_paths);
    zipper.SetRelativePaths(c.relative);
    EXPECT_EQ(zipper.StoredName(c.line), c.stored);
  }
}

// SetRelativePaths(true) also turns on StorePaths and Recurse; SetStorePaths(false) turns off
// RelativePaths and StoreVolumes; and SetStoreVolumes(true) turns StorePaths back on.
TEST(Writer, SetterCouplings) {
  TZipper zipper;
  zipper.SetRelativePaths(true);
  EXPECT_TRUE(zipper.StorePaths());
  EXPECT_TRUE(zipper.Recurse);
  zipper.SetStoreVolumes(true);
  zipper.SetStorePaths(false);
  EXPECT_FALSE(zipper.RelativePaths());
  EXPECT_FALSE(zipper.StoreVolumes());
  zipper.SetStoreVolumes(true);
  EXPECT_TRUE(zipper.StorePaths());
}

// dir/in/ holds: a.txt, b.log, keep.dat, sub/c.txt, sub/d.log and a FIFO.
class WriterGathering : public ::testing::Test {
 protected:
  // Each test gets a fresh folder and zipper; the handlers record every skip with its reason, and
  // every missing name, in the order they are raised.
  void SetUp() override {
    WriteFileText(dir_ / "in/a.txt", std::string(5000, 'a'));
    WriteFileText(dir_ / "in/b.log", "b");
    WriteFileText(dir_ / "in/keep.dat", "k");
    WriteFileText(dir_ / "in/sub/c.txt", std::string(5000, 'c'));
    WriteFileText(dir_ / "in/sub/d.log", "d");
    ASSERT_EQ(::mkfifo((dir_ / "in/pipe").c_str(), 0644), 0);
    zipper_.SetZipName(dir_ / "out.zip");
    zipper_.SetRootDir(dir_ / "in");
    zipper_.SetRelativePaths(true);
    zipper_.DoProcessMessages = false;
    zipper_.OnSkippingFile = [&](TUnZipper&, TSkipReason reason, const std::string& name, int,
                                 bool&) {
      skipped_.push_back({reason, name});
    };
    zipper_.OnNoSuchFile = [&](TZipper&, const std::string& name) { missing_.push_back(name); };
  }

  // Runs the zipper, checks that FilesList was consumed and returns the names stored.
  std::set<std::string> Zipped() {
    zipper_.Zip();
    EXPECT_TRUE(zipper_.FilesList.empty());
    return EntryNames(zipper_);
  }

  TempDir dir_;
  TZipper zipper_;
  std::vector<std::pair<TSkipReason, std::string>> skipped_;
  std::vector<std::string> missing_;
};

// A leading | keeps the pattern to its own folder even with Recurse on, and > descends into
// subfolders even with Recurse off, so sub/c.txt appears only in the second run.
TEST_F(WriterGathering, WildcardPrefixesChooseRecursion) {
  zipper_.Recurse = true;
  zipper_.FilesList = {"|" + dir_ / "in/*.txt"};
  EXPECT_EQ(Zipped(), (std::set<std::string>{"a.txt"}));
  zipper_.Recurse = false;
  zipper_.FilesList = {">" + dir_ / "in/*.txt"};
  EXPECT_EQ(Zipped(), (std::set<std::string>{"a.txt", "sub/c.txt"}));
}

// Patterns match case-insensitively: *.LOG drops b.log and sub/d.log, and *.TXT keeps a.txt stored
// (method 0) despite PackLevel 9.
TEST_F(WriterGathering, ExcludeAndNoCompressLists) {
  zipper_.ExcludeList = {"*.LOG", "*/sub/c.*"};  // a '/' matches the whole path
  zipper_.NoCompressList = {"*.TXT"};
  zipper_.PackLevel = 9;
  zipper_.FilesList = {dir_ / "in/*.*"};
  EXPECT_EQ(Zipped(), (std::set<std::string>{"a.txt", "keep.dat"}));
  for (int i = 0; i < zipper_.Count(); ++i) {
    if (zipper_.FileName(i) == "a.txt") {
      EXPECT_EQ(zipper_.Entry(i).CompressionMethod, 0);
    }
  }
}

// The FIFO is skipped as srFileOpenError during gathering, before the repeated a.txt is skipped as
// srNoOverwrite. The absent nothing.txt goes to OnNoSuchFile and is not counted among the skips.
TEST_F(WriterGathering, FifosMissingFilesAndDuplicatesAreReported) {
  zipper_.FilesList = {dir_ / "in/a.txt", dir_ / "in/a.txt", dir_ / "in/pipe",
                       dir_ / "in/nothing.txt"};
  EXPECT_EQ(Zipped(), (std::set<std::string>{"a.txt"}));
  EXPECT_EQ(missing_, (std::vector<std::string>{dir_ / "in/nothing.txt"}));
  ASSERT_EQ(skipped_.size(), 2u);
  EXPECT_EQ(skipped_[0].first, srFileOpenError);  // the FIFO, while gathering
  EXPECT_EQ(skipped_[0].second, dir_ / "in/pipe");
  EXPECT_EQ(skipped_[1].first, srNoOverwrite);  // the second a.txt
}

// The first run creates in/self.zip. The second run must leave it out while still storing a.txt,
// and must leave no temporary file in in/.
TEST_F(WriterGathering, ArchiveInsideTheWalkedFolderIsNeverStored) {
  zipper_.SetZipName(dir_ / "in/self.zip");
  zipper_.Recurse = true;
  zipper_.FilesList = {dir_ / "in/*.*"};
  zipper_.Zip();
  // The second run walks a folder that now holds the archive.
  zipper_.FilesList = {dir_ / "in/*.*"};
  const std::set<std::string> names = Zipped();
  EXPECT_EQ(names.count("self.zip"), 0u);
  EXPECT_EQ(names.count("a.txt"), 1u);
  EXPECT_EQ(test::CountTempFiles(dir_ / "in"), 0);
}

// With nothing to add, Zip returns 0 and writes an archive that is only the end record.
// OnStartZipInfo is not raised, but OnZipComplete is, with a count of 0.
TEST(Writer, EmptyFilesListWritesAnEmptyArchive) {
  TempDir dir;
  TZipper zipper;
  zipper.SetZipName(dir / "empty.zip");
  bool info_raised = false;
  int completed = -1;
  zipper.OnStartZipInfo = [&](TZipper&, int, int64_t, TEndCentral&, bool&) { info_raised = true; };
  zipper.OnZipComplete = [&](TZipper&, int count) { completed = count; };
  EXPECT_EQ(zipper.Zip(), 0);
  EXPECT_EQ(ReadFileBytes(dir / "empty.zip").size(), kEndCentralSize);
  EXPECT_FALSE(info_raised);
  EXPECT_EQ(completed, 0);
}

// The archive is written under another name and appears only after the run; progress rises without
// going backwards and ends at exactly 100.
TEST(Writer, ArchiveAppearsOnlyWhenCompleteAndProgressEndsAt100) {
  TempDir dir;
  test::MakeSampleTree(dir.path());
  const std::string zip = dir / "out.zip";
  TZipper zipper;
  ConfigureTree(zipper, dir, zip);
  std::vector<int> percents;
  bool visible_during_run = false;
  zipper.OnTotalPercentDone = [&](TUnZipper&, int percent) { percents.push_back(percent); };
  zipper.OnEndZip = [&](TZipper&, const std::string&, int64_t, int64_t, int64_t) {
    visible_during_run = visible_during_run || platform::PathExists(zip);
  };
  zipper.Zip();
  EXPECT_FALSE(visible_during_run);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_LE(*std::max_element(percents.begin(), percents.end()), 100);
  EXPECT_EQ(test::CountTempFiles(dir.path()), 0);
  struct stat st {};
  ASSERT_EQ(::stat(zip.c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and restored at once. With mask 022,
  // the archive is expected at 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "not the temporary file's private mode";
}

// Three ways to fail: a handler throwing on text.txt, OnStartZipInfo setting stop, and a cancel
// past 30 percent. Each must throw, empty FilesList, and leave neither an archive nor a temporary
// file.
TEST(Writer, FailedRunLeavesNoArchiveAndEmptiesFilesList) {
  struct Case {
    const char* what;
    std::function<void(TZipper&)> arm;
  };
  const Case cases[] = {
      {"OnStartZip throws",
       [](TZipper& z) {
         z.OnStartZip = [](TZipper&, const std::string& name, TZipHeaderInfo&, bool&) {
           if (name.find("text.txt") != std::string::npos) throw Exception("handler failed");
         };
       }},
      {"OnStartZipInfo stops",
       [](TZipper& z) {
         z.OnStartZipInfo = [](TZipper&, int, int64_t, TEndCentral&, bool& stop) { stop = true; };
       }},
      {"cancelled while writing",
       [](TZipper& z) {
         z.OnTotalPercentDone = [](TUnZipper& sender, int percent) {
           if (percent > 30) static_cast<TZipper&>(sender).Cancel();
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test::MakeSampleTree(dir.path());
    TZipper zipper;
    ConfigureTree(zipper, dir, dir / "out.zip");
    c.arm(zipper);
    EXPECT_ANY_THROW(zipper.Zip());
    EXPECT_TRUE(zipper.FilesList.empty());
    EXPECT_FALSE(platform::PathExists(dir / "out.zip"));
    EXPECT_EQ(test::CountTempFiles(dir.path()), 0);
  }
}

// The names in a folder, sorted: what a failed run must leave is exactly what was there.
std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A 1 MiB tmpfs fills up while a 3 MiB random file is written. A new archive, an update of an
// existing one and a block set must all throw and leave the disk as it was.
TEST(Writer, FullDiskLeavesNoHalfWrittenFileUnderTheArchivesName) {
  TempDir dir;
  std::filesystem::create_directories(dir / "disk");
  const auto disk = test::ScopedMount::Tmpfs(dir / "disk", "1m");
  if (!disk) GTEST_SKIP() << "needs a tmpfs mount (root)";
  // Incompressible, and three times what the disk holds.
  test::WriteFileBytes(dir / "src/big.bin", test::RandomBytes(3 << 20, 5));
  WriteFileText(dir / "src/small.txt", "small");
  struct Case {
    const char* what;
    bool existing;  // an archive to update is there first
    bool split;
  };
  const Case cases[] = {
      {"a new archive", false, false},
      {"an update", true, false},
      {"a volume set", false, true},
  };
  const std::string zip = dir / "disk/arc.zip";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both runs use the same archive name; `file` chooses only what is added.
    auto configure = [&](TZipper& zipper, const std::string& file) {
      zipper.SetZipName(zip);
      zipper.SetRootDir(dir / "src");
      zipper.SetRelativePaths(true);
      zipper.DoProcessMessages = false;
      zipper.FilesList = {dir / ("src/" + file)};
    };
    std::vector<uint8_t> before;
    if (c.existing) {
      TZipper first;
      configure(first, "small.txt");
      ASSERT_EQ(first.Zip(), 1);
      before = ReadFileBytes(zip);
    }
    TZipper zipper;
    configure(zipper, "big.bin");
    if (c.split) {
      zipper.MultiZipInfo().MultiMode = mmBlocks;
      zipper.MultiZipInfo().FirstBlockSize = 512 * 1024;
      zipper.MultiZipInfo().BlockSize = 512 * 1024;
    }
    EXPECT_THROW(zipper.Zip(), Exception);
    if (c.existing) {
      // A failed update keeps the old archive byte for byte and adds no other name to the folder.
      // The archive is then deleted so the next case starts from an empty disk.
      EXPECT_EQ(ReadFileBytes(zip), before);
      EXPECT_EQ(FolderNames(dir / "disk"), std::set<std::string>{"arc.zip"});
      platform::DeleteFile(zip);
    } else {
      EXPECT_EQ(FolderNames(dir / "disk"), std::set<std::string>{}) << "no volume, no temporary";
    }
  }
}

TEST(Writer, TemporaryNameTakenOverIsNeitherWrittenNorPlaced) {
  TempDir dir;
  WriteFileText(dir / "src/a.txt", "the archived file");
  WriteFileText(dir / "victim", "the victim's file");
  TZipper zipper;
  zipper.SetZipName(dir / "arc.zip");
  zipper.SetRootDir(dir / "src");
  zipper.SetRelativePaths(true);
  zipper.DoProcessMessages = false;
  zipper.FilesList = {dir / "src/a.txt"};
  // Someone who may write to the folder swaps the temporary file for a link once the run has
  // made it: neither the data nor the rename may go through that name.
  std::string swapped;
  // The handler runs once the temporary file exists, and replaces each file carrying the
  // kTempPrefix prefix with a link to victim.
  zipper.OnStartZipInfo = [&](TZipper&, int, int64_t, TEndCentral&, bool&) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename().string().rfind(TZipper::kTempPrefix, 0) != 0) continue;
      swapped = entry.path().string();
      std::filesystem::remove(entry.path());
      std::filesystem::create_symlink(dir / "victim", entry.path());
    }
  };
  // The run still succeeds: victim keeps its text, arc.zip is a real file holding a.txt, and the
  // planted link is left in place.
  EXPECT_EQ(zipper.Zip(), 1);
  ASSERT_FALSE(swapped.empty());
  EXPECT_EQ(test::ReadFileText(dir / "victim"), "the victim's file");
  EXPECT_FALSE(platform::IsSymlink(dir / "arc.zip"));
  ASSERT_EQ(test::ExtractWithReader(dir / "arc.zip", dir / "out"), 1);
  EXPECT_EQ(test::ReadFileText(dir / "out/a.txt"), "the archived file");
  EXPECT_TRUE(platform::IsSymlink(swapped)) << "another's file is left alone";
}

// A single archive takes ZIP64 records for such a file (zip64_test.cpp); a volume set, written
// without them, refuses it before writing anything.
TEST(Writer, VolumeSetsRefuseFilesOf4GiBOrMoreWithAClearError) {
  TempDir dir;
  // A sparse file: nothing of it is ever read.
  const int fd = ::open((dir / "huge.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // 1 << 32 bytes is exactly 4 GiB, the smallest size the test name says must be refused.
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);
  ::close(fd);
  std::filesystem::create_directories(dir / "set");
  TZipper zipper;
  zipper.SetZipName(dir / "set/big.zip");
  zipper.PackLevel = 0;
  zipper.MultiZipInfo().MultiMode = mmBlocks;
  zipper.MultiZipInfo().FirstBlockSize = int64_t{1} << 30;
  zipper.MultiZipInfo().BlockSize = int64_t{1} << 30;
  zipper.FilesList.push_back(dir / "huge.bin");
  try {
    zipper.Zip();
    ADD_FAILURE() << "no exception";
  } catch (const EZipTooLarge& e) {
    // The error text must name both the 4 GiB limit and ZIP64; afterwards nothing is in set/ and
    // FilesList is still emptied.
    EXPECT_NE(std::string(e.what()).find("4 GiB"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("ZIP64"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir / "set"));
  EXPECT_TRUE(zipper.FilesList.empty());
}

// With Dispose on, each stored file is deleted unless OnDisposeFile sets skip, as it does for
// private; folders such as tree/empty remain.
TEST(Writer, DisposeDeletesStoredFilesButNotFolders) {
  TempDir dir;
  test::MakeSampleTree(dir.path());
  TZipper zipper;
  ConfigureTree(zipper, dir, dir / "out.zip");
  zipper.Dispose = true;
  std::vector<std::string> disposed;
  zipper.OnDisposeFile = [&](TZipper&, const std::string& name, bool& skip) {
    disposed.push_back(name);
    skip = name.find("private") != std::string::npos;
  };
  zipper.Zip();
  EXPECT_TRUE(platform::FileExists(dir / "tree/private"));
  EXPECT_FALSE(platform::PathExists(dir / "tree/a/b/c.txt"));
  EXPECT_FALSE(platform::PathExists(dir / "tree/link"));
  EXPECT_TRUE(platform::DirectoryExists(dir / "tree/empty"));
  // Nine calls, one per file plus one for the link; no folder is offered for deletion.
  EXPECT_EQ(disposed.size(), 9u);  // the files and the link
}

}  // namespace
}  // namespace selvane
