// An archive that is the content of another file's region, as a sealed archive's inner archive
// is: the writer writes it through a given output (TZipper::MakeOutput) and the reader reads it
// through a given stream (TUnZipper::ArchiveStream), each byte transformed on its way. What
// lies before the region stays as it was, nothing is made under the archive's name, and the
// archive reads back whole: the same tree, every CRC checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "tree_snapshot.h"
#include "zip/zipper.h"

namespace selvane {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::Snapshot;
using test::TempDir;

// A transform that depends on the position, so that a byte written or read at the wrong
// offset comes out wrong.
void Mask(uint8_t* data, size_t n, int64_t offset) {
  for (size_t i = 0; i < n; ++i) {
    data[i] ^= static_cast<uint8_t>((static_cast<uint64_t>(offset) + i) * 131 + 7);
  }
}

// The region of a file from `base` on, unmasked as it is read.
class MaskedRegion : public TStream {
 public:
  MaskedRegion(int fd, int64_t base, int64_t size) : fd_(fd), base_(base), size_(size) {}
  int64_t Read(void* buffer, int64_t count) override {
    count = std::min(count, size_ - position_);
    if (count <= 0) return 0;
    const ssize_t got = ::pread(fd_, buffer, static_cast<size_t>(count), base_ + position_);
    if (got <= 0) return 0;
    Mask(static_cast<uint8_t*>(buffer), static_cast<size_t>(got), position_);
    position_ += got;
    return got;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, int origin) override {
    position_ = origin == soFromBeginning ? offset
                : origin == soFromCurrent ? position_ + offset
                                          : size_ - (offset < 0 ? -offset : offset);
    return position_;
  }
  int64_t Size() override { return size_; }

 private:
  int fd_;
  int64_t base_;
  int64_t size_;
  int64_t position_ = 0;
};

TEST(NestedArchive, WrittenThroughAnOutputAndReadThroughAStreamItIsTheSameTree) {
  TempDir dir;
  test::WriteFileText(dir / "src/Data/a.txt", "alpha\n");
  test::WriteFileBytes(dir / "src/Data/sub/big.bin", test::RandomBytes(600000, 7));
  test::WriteFileBytes(dir / "src/Data/sub/text.txt",
                       std::vector<uint8_t>(300000, static_cast<uint8_t>('t')));
  fs::create_directories(dir / "src/Data/empty");
  const auto before = Snapshot(dir / "src/Data");

  const std::string host = dir / "host.bin";
  const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> head(1000, 0xA5);
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  constexpr int64_t kBase = 1000;

  TZipper writer;
  writer.SetZipName(dir / "nowhere/inner.zip");
  writer.LiteralItems.push_back(dir / "src/Data");
  writer.SetStorePaths(true);
  writer.SetRelativePaths(true);
  writer.AddDirEntriesOnRecurse = true;
  writer.SetRootDir(dir / "src");
  writer.MakeOutput = [&] {
    return std::make_unique<TArchiveOutput>(fd, host, 4096, kBase, Mask, Mask);
  };
  ASSERT_EQ(writer.Zip(), 5);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  const std::vector<uint8_t> bytes = ReadFileBytes(host);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  // Masked: the plain content is nowhere in the file.
  const std::string plain = "alpha\n";
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), plain.begin(), plain.end()), bytes.end());

  TUnZipper reader;
  const int64_t size = static_cast<int64_t>(bytes.size()) - kBase;
  reader.ArchiveStream = [&] { return std::make_unique<MaskedRegion>(fd, kBase, size); };
  reader.SetZipName(host + "/inner.zip");
  reader.SetDestDir(dir / "out");
  fs::create_directories(dir / "out");
  reader.RecreateDirs = true;
  reader.DoAll = true;
  reader.FilesList.push_back("*");
  int bad = 0;
  reader.OnBadCRC = [&](TUnZipper&, uint32_t, uint32_t, int) { ++bad; };
  EXPECT_EQ(reader.WorkerCount(), 1);
  EXPECT_EQ(reader.UnZip(), 5);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(Snapshot(dir / "out/Data"), before);
  ::close(fd);
}

}  // namespace
}  // namespace selvane
