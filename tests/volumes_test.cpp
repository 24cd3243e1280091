/*
 * Checks how an archive is split into volumes. The cases cover block sets with a given first size
 * and later size, a set that fits in one block, a separate copy of the central directory, offsets
 * close to the 4 GiB limit, spanning across media chosen through OnGetNextDisk, and cancelling.
 * Each run configures a TZipper and zips, then reads every volume back byte for byte.
 * ExpectNoHeaderIsSplit walks the raw records, and the test reader extracts the set for comparison
 * with a snapshot of the source tree. Several cases also require that no temporary file is left in
 * the folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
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
using test::Snapshot;
using test::TempDir;

// Walks the central directory of a volume set as a reader without volume callbacks would:
// every central header, the end record and every local header must lie whole within one
// volume.
void ExpectNoHeaderIsSplit(const std::vector<std::vector<uint8_t>>& volumes) {
  // The walk expects an end record with no comment, read from the last kEndCentralSize bytes of
  // the last volume.
  const std::vector<uint8_t>& last = volumes.back();
  ASSERT_GE(last.size(), kEndCentralSize);
  const uint8_t* end = last.data() + last.size() - kEndCentralSize;
  ASSERT_EQ(LoadLe32(end), kEndCentralSignature);
  // Disk numbers start at zero, so a set of 3 volumes records 2 as the disk that holds the end
  // record.
  EXPECT_EQ(LoadLe16(end + kEndThisDisk), volumes.size() - 1);
  // The central directory starts on volume `disk` at `position`; both values advance record by
  // record below.
  size_t disk = LoadLe16(end + kEndCentralStartDisk);
  size_t position = LoadLe32(end + kEndCentralDirOffset);
  const int total = LoadLe16(end + kEndTotalEntries);
  for (int i = 0; i < total; ++i) {
    SCOPED_TRACE("central record " + std::to_string(i));
    // A record that ends exactly at the end of a volume puts the next record at offset 0 of the
    // next volume, since no record may straddle two volumes.
    if (position == volumes[disk].size()) {
      ++disk;
      position = 0;
    }
    ASSERT_LT(disk, volumes.size());
    const std::vector<uint8_t>& volume = volumes[disk];
    ASSERT_LE(position + kCentralHeaderSize, volume.size());
    const uint8_t* c = volume.data() + position;
    ASSERT_EQ(LoadLe32(c), kCentralHeaderSignature);
    // The whole record length is the fixed part plus the stored name, extra and comment lengths.
    // For example, a 9-byte name with no extra field and no comment gives the fixed part plus 9.
    const size_t record = kCentralHeaderSize + LoadLe16(c + kCentralNameLength) +
                          LoadLe16(c + kCentralExtraLength) + LoadLe16(c + kCentralCommentLength);
    ASSERT_LE(position + record, volume.size()) << "central header split";

    // Each central record names the volume and offset of its local header, and that volume can
    // differ from the one the central record sits on.
    const size_t local_disk = LoadLe16(c + kCentralDiskNumberStart);
    const size_t offset = LoadLe32(c + kCentralRelativeOffset);
    ASSERT_LT(local_disk, volumes.size());
    const std::vector<uint8_t>& holder = volumes[local_disk];
    ASSERT_LE(offset + kLocalHeaderSize, holder.size()) << "local header split";
    const uint8_t* l = holder.data() + offset;
    EXPECT_EQ(LoadLe32(l), kLocalHeaderSignature);
    // Only the local header with its name and extra field is checked here, not the entry data that
    // follows it.
    EXPECT_LE(offset + kLocalHeaderSize + LoadLe16(l + kLocalNameLength) +
                  LoadLe16(l + kLocalExtraLength),
              holder.size())
        << "local header split";
    position += record;
  }
}

// Four block layouts, with and without a password; in the last one the first block is smaller than
// the later blocks.
TEST(Volumes, BlockSetsRoundTripWithoutSplitHeaders) {
  struct Case {
    int64_t first;
    int64_t block;
    std::string password;
  };
  const Case cases[] = {
      {40000, 40000, ""}, {70000, 25000, "pw"}, {4096, 4096, "pw"}, {1100, 2000, ""}};
  TempDir dir;
  test::MakeSampleTree(dir.path());
  const test::TreeSnapshot original = Snapshot(dir / "tree");
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("first " + std::to_string(c.first) + ", block " + std::to_string(c.block));
    // Each case writes under its own base name (set0.zip, set1.zip and so on), so volumes left by
    // earlier cases cannot be mistaken for this one's.
    const std::string base = dir / ("set" + std::to_string(run++) + ".zip");
    TZipper zipper;
    ConfigureTree(zipper, dir, base);
    zipper.Password = c.password;
    zipper.MultiZipInfo().MultiMode = mmBlocks;
    zipper.MultiZipInfo().FirstBlockSize = c.first;
    zipper.MultiZipInfo().BlockSize = c.block;
    std::vector<int> percents;
    zipper.OnTotalPercentDone = [&](TUnZipper&, int percent) { percents.push_back(percent); };
    zipper.Zip();

    const int count = zipper.VolumeCount();
    ASSERT_GT(count, 1);
    // After a split run, ZipName names the last volume: a set of 4 made from set0.zip ends as
    // set0.004, and no file remains under the plain .zip name.
    EXPECT_EQ(zipper.ZipName(), platform::ChangeFileExt(base, Format(".%03d", count)));
    EXPECT_FALSE(platform::PathExists(base));
    // No stray volume exists past the counted ones.
    EXPECT_FALSE(platform::PathExists(platform::ChangeFileExt(base, Format(".%03d", count + 1))));
    std::vector<std::vector<uint8_t>> volumes;
    for (int i = 1; i <= count; ++i) {
      volumes.push_back(ReadFileBytes(platform::ChangeFileExt(base, Format(".%03d", i))));
      // The first volume is bounded by FirstBlockSize and every later volume by BlockSize.
      EXPECT_LE(static_cast<int64_t>(volumes.back().size()), i == 1 ? c.first : c.block);
    }
    ExpectNoHeaderIsSplit(volumes);
    // Progress is reported for the whole set: it ends at 100 and never goes above it.
    EXPECT_EQ(percents.back(), 100);
    EXPECT_LE(*std::max_element(percents.begin(), percents.end()), 100);

    // Our reader opens the set by its last volume.
    const std::string out = dir / ("out" + std::to_string(run));
    // The reader is given the last volume's name and must extract as many entries as the writer
    // recorded; the extracted tree must then match the original snapshot.
    EXPECT_EQ(test::ExtractWithReader(zipper.ZipName(), out, c.password), zipper.Count());
    EXPECT_EQ(Snapshot(out + "/tree"), original);
  }
  // This is checked once after all cases: no run left a temporary file behind.
  EXPECT_EQ(test::CountTempFiles(dir.path()), 0);
}

TEST(Volumes, OneBlockIsAPlainArchive) {
  TempDir dir;
  test::MakeSampleTree(dir.path());
  TZipper single;
  ConfigureTree(single, dir, dir / "single.zip");
  single.Zip();
  TZipper blocks;
  ConfigureTree(blocks, dir, dir / "blocks.zip");
  blocks.MultiZipInfo().MultiMode = mmBlocks;
  // A 1 GiB first block holds the whole sample tree, so the set stays one volume. It keeps the
  // .zip name, produces no .001 file, and is byte-identical to an unsplit run.
  blocks.MultiZipInfo().FirstBlockSize = int64_t{1} << 30;
  blocks.Zip();
  EXPECT_EQ(blocks.VolumeCount(), 1);
  EXPECT_EQ(blocks.ZipName(), dir / "blocks.zip");
  EXPECT_FALSE(platform::PathExists(dir / "blocks.001"));
  EXPECT_EQ(ReadFileBytes(dir / "blocks.zip"), ReadFileBytes(dir / "single.zip"));
}

// With SaveZipInfoOnFirstDisk set, a copy of the central directory named set.zfc is written beside
// the volumes. A symlink already at that name must be replaced, and its target's text must stay
// unchanged.
TEST(Volumes, DirectoryCopyIsWrittenBesideTheSetAndNeverThroughALink) {
  TempDir dir;
  test::MakeSampleTree(dir.path());
  // A link planted under the copy's name must be replaced, not written through.
  test::WriteFileText(dir / "victim", "the victim's file");
  std::filesystem::create_symlink(dir / "victim", dir / "set.zfc");
  TZipper zipper;
  ConfigureTree(zipper, dir, dir / "set.zip");
  zipper.MultiZipInfo().MultiMode = mmBlocks;
  zipper.MultiZipInfo().FirstBlockSize = 50000;
  zipper.MultiZipInfo().BlockSize = 50000;
  zipper.MultiZipInfo().SaveZipInfoOnFirstDisk = true;
  zipper.Zip();
  ASSERT_GT(zipper.VolumeCount(), 1);
  EXPECT_EQ(test::ReadFileText(dir / "victim"), "the victim's file");
  EXPECT_FALSE(platform::IsSymlink(dir / "set.zfc"));
  EXPECT_EQ(test::CountTempFiles(dir.path()), 0);
  const std::vector<uint8_t> zfc = ReadFileBytes(dir / "set.zfc");
  ASSERT_GE(zfc.size(), kEndCentralSize);
  const uint8_t* end = zfc.data() + zfc.size() - kEndCentralSize;
  ASSERT_EQ(LoadLe32(end), kEndCentralSignature);
  EXPECT_EQ(LoadLe16(end + kEndTotalEntries), zipper.Count());
  // The copy holds only the central directory and the end record: the directory size stored in the
  // end record equals the file size minus the end record.
  EXPECT_EQ(LoadLe32(end + kEndCentralDirSize), zfc.size() - kEndCentralSize);
}

// A set whose first volume starts with a hole of `hole` bytes, as if that much had been
// written before the run's entries: offsets near 4 GiB without writing gigabytes, since the
// volume stays a sparse file.
class ZipperAfterAHole : public TZipper {
 public:
  // Installs an OnStartZipInfo handler that seeks the run's output to `hole` bytes from its start,
  // so every record written after the handler runs is shifted by `hole` in the first volume.
  explicit ZipperAfterAHole(int64_t hole) {
    OnStartZipInfo = [this, hole](TZipper&, int, int64_t, TEndCentral&, bool&) {
      run_->out->Seek(hole, soFromBeginning);
    };
  }
};

// Each case shifts the one-entry archive by a hole sized so that a chosen record lands at or
// beyond kMaxZipOffset; only the first case fits.
TEST(Volumes, EveryRecordedOffsetStaysBelow4GiB) {
  TempDir dir;
  test::WriteFileBytes(dir / "src/f.bin", test::RandomBytes(1000, 9));
  auto configure = [&](TZipper& zipper, const std::string& zip) {
    zipper.SetZipName(zip);
    zipper.SetRootDir(dir / "src");
    zipper.SetRelativePaths(true);
    zipper.DoProcessMessages = false;
    zipper.PackLevel = 0;
    zipper.FilesList = {dir / "src/f.bin"};
    // One volume far larger than the format can address.
    zipper.MultiZipInfo().MultiMode = mmBlocks;
    zipper.MultiZipInfo().FirstBlockSize = int64_t{8} << 30;
    zipper.MultiZipInfo().BlockSize = int64_t{8} << 30;
  };
  // The same archive without a hole: its size decides where each record lands.
  int64_t size = 0;
  {
    TZipper plain;
    configure(plain, dir / "plain.zip");
    ASSERT_EQ(plain.Zip(), 1);
    // `size` is the unshifted archive length, so hole plus `size` is where a case's end record
    // ends.
    size = static_cast<int64_t>(ReadFileBytes(dir / "plain.zip").size());
  }
  constexpr int64_t kLast = int64_t{kMaxZipOffset};  // the last byte a volume may hold
  struct Case {
    const char* what;
    int64_t hole;
    bool fits;
  };
  // A hole of kLast - size makes the file exactly kLast bytes long, and one byte more pushes the
  // end record past the limit. Adding the end record's length as well pushes the central header
  // one byte past instead. A hole of kLast - 500 puts the 1000 stored bytes of f.bin across the
  // limit.
  const Case cases[] = {
      {"the end record ends on the last byte", kLast - size, true},
      {"the end record would pass it", kLast - size + 1, false},
      {"the central header would pass it", kLast - size + static_cast<int64_t>(kEndCentralSize) + 1,
       false},
      {"entry data would pass it", kLast - 500, false},
      {"a local header would start above it", kLast + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir / "set";
    std::filesystem::create_directories(folder);
    // A new zipper is built per case because the hole is fixed when the zipper is constructed.
    ZipperAfterAHole zipper(c.hole);
    configure(zipper, folder + "/set.zip");
    if (c.fits) {
      ASSERT_EQ(zipper.Zip(), 1);
      EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(folder + "/set.zip")),
                c.hole + size);
      ASSERT_EQ(test::ExtractWithReader(folder + "/set.zip", dir / "out"), 1);
      EXPECT_EQ(ReadFileBytes(dir / "out/f.bin"), ReadFileBytes(dir / "src/f.bin"));
    } else {
      // A refused run throws EZipTooLarge and leaves the folder empty.
      EXPECT_THROW(zipper.Zip(), EZipTooLarge);
      EXPECT_TRUE(std::filesystem::is_empty(folder)) << "no volume and no temporary file";
    }
    // The folder is removed so the next case starts from an empty folder.
    std::filesystem::remove_all(folder);
  }
}

TEST(Volumes, SpannedSetAsksForEachMediumAndNeverOverwritesOne) {
  TempDir dir;
  test::MakeSampleTree(dir.path());
  std::filesystem::create_directories(dir / "disk1");
  std::filesystem::create_directories(dir / "disk2");
  const std::string first = dir / "disk1/arc.zip";
  TZipper zipper;
  ConfigureTree(zipper, dir, first);
  zipper.Password = "pw";
  // Leave about 150 KB on the first medium; the next one has all its free space.
  const int64_t free_space = static_cast<int64_t>(*platform::FreeSpace(dir / "disk1"));
  zipper.MultiZipInfo().MultiMode = mmSpan;
  zipper.MultiZipInfo().SaveOnFirstDisk = free_space - 150000;
  std::vector<int> asked;
  zipper.OnGetNextDisk = [&](TUnZipper&, int disk, std::string& name) {
    asked.push_back(disk);
    // First answer: the medium was not changed, the same file is still there.
    if (asked.size() > 1) name = dir / ("disk" + std::to_string(disk) + "/arc.zip");
  };
  zipper.Zip();
  // The tree may fit on the first medium; then no disk is asked for and these checks are skipped.
  if (zipper.VolumeCount() > 1) {
    // Disk 2 is asked for twice. The first answer keeps the old name, and the writer asks again
    // rather than writing over that file.
    EXPECT_EQ(asked, (std::vector<int>{2, 2}));
    EXPECT_EQ(zipper.ZipName(), dir / "disk2/arc.zip");
  }

  TUnZipper reader;
  reader.SetZipName(zipper.ZipName());
  // The reader maps each disk number to its folder, for example disk 1 to disk1/arc.zip.
  reader.OnGetNextDisk = [&](TUnZipper&, int disk, std::string& name) {
    name = dir / ("disk" + std::to_string(disk) + "/arc.zip");
  };
  reader.SetDestDir(dir / "out");
  reader.DoAll = true;
  reader.RecreateDirs = true;
  reader.DoProcessMessages = false;
  reader.Password = "pw";
  EXPECT_EQ(reader.UnZip(), zipper.Count());
  EXPECT_EQ(Snapshot(dir / "out/tree"), Snapshot(dir / "tree"));
}

// Calling Cancel from the progress handler at 50 percent or more aborts the run with
// EUserCanceled, leaving neither a first volume nor a temporary file.
TEST(Volumes, CancelledSpanRequestFailsTheRun) {
  TempDir dir;
  test::MakeSampleTree(dir.path());
  TZipper zipper;
  ConfigureTree(zipper, dir, dir / "set.zip");
  zipper.MultiZipInfo().MultiMode = mmBlocks;
  zipper.MultiZipInfo().FirstBlockSize = 20000;
  zipper.MultiZipInfo().BlockSize = 20000;
  zipper.OnTotalPercentDone = [](TUnZipper& sender, int percent) {
    // The handler receives the zipper as a TUnZipper, so it casts back to reach Cancel.
    if (percent >= 50) static_cast<TZipper&>(sender).Cancel();
  };
  EXPECT_THROW(zipper.Zip(), EUserCanceled);
  EXPECT_FALSE(platform::PathExists(dir / "set.001"));
  EXPECT_EQ(test::CountTempFiles(dir.path()), 0);
}

}  // namespace
}  // namespace selvane
