// ListedItems: a host that has walked a tree hands the walk to the writer, which takes each
// item as the record says and does not look at it again; only a file's bytes, and the size it
// has when it is opened, come from the file itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/dos_time.h"
#include "test_support.h"
#include "zip/unzipper.h"
#include "zip/zipper.h"

namespace selvane {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;
namespace fs = std::filesystem;

TListedItem Listed(const std::string& line) {
  TListedItem item{line, {}};
  std::string path = line;
  if (path.back() == '/') path.pop_back();
  EXPECT_EQ(::lstat(path.c_str(), &item.st), 0) << path;
  return item;
}

class ListedItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() + "/";
    zip_ = dir_ / "out.zip";
    WriteFileText(root_ + "Data/a.txt", "the bytes on disk\n");
    WriteFileText(root_ + "Data/sub/b.txt", "beta\n");
    fs::create_symlink("a.txt", root_ + "Data/link");
    zipper_.SetZipName(zip_);
    zipper_.DoProcessMessages = false;
    zipper_.PackLevel = 0;
    zipper_.SetStorePaths(true);
    zipper_.SetRelativePaths(true);
    zipper_.AddDirEntriesOnRecurse = true;
    zipper_.SetRootDir(root_);
  }

  // The entries of the archive by name.
  std::map<std::string, TZipHeaderInfo> Entries() {
    TUnZipper reader;
    reader.SetZipName(zip_);
    reader.OpenZip();
    std::map<std::string, TZipHeaderInfo> entries;
    for (int i = 0; i < reader.Count(); ++i) entries.emplace(reader.FileName(i), reader.Entry(i));
    return entries;
  }

  TempDir dir_;
  std::string root_;
  std::string zip_;
  TZipper zipper_;
};

// The entry's time and mode are the record's, even where the file now says otherwise; its
// bytes are all the file holds, whatever size the record gave.
TEST_F(ListedItemsTest, EntriesTakeTimeAndModeFromTheRecordAndBytesFromTheFile) {
  TListedItem file = Listed(root_ + "Data/a.txt");
  file.st.st_mtim = {1000000000, 0};  // 2001
  file.st.st_mode = S_IFREG | 0640;
  file.st.st_size = 3;
  zipper_.ListedItems = {Listed(root_ + "Data/sub/"), file, Listed(root_ + "Data/sub/b.txt"),
                         Listed(root_ + "Data/link")};
  EXPECT_EQ(zipper_.Zip(), 4);
  EXPECT_TRUE(zipper_.ListedItems.empty());
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 4u);
  const TZipHeaderInfo& a = entries.at("Data/a.txt");
  EXPECT_EQ(a.DateTime, platform::UnixToDosDateTime(1000000000));
  EXPECT_EQ(a.ExternalAttributes >> 16, S_IFREG | 0640u);
  EXPECT_EQ(a.UncompressedSize, ReadFileText(root_ + "Data/a.txt").size());
  EXPECT_TRUE(entries.count("Data/sub/"));
  EXPECT_EQ(entries.at("Data/link").UncompressedSize, 5u);  // the link's text, "a.txt"
  EXPECT_EQ(entries.at("Data/link").ExternalAttributes >> 16 & S_IFMT, unsigned{S_IFLNK});

  const std::string out = dir_ / "out";
  fs::create_directories(out);
  TUnZipper reader;
  reader.SetZipName(zip_);
  reader.FilesList.push_back("Data/a.txt");
  reader.SetDestDir(out);
  reader.RecreateDirs = true;
  EXPECT_EQ(reader.UnZip(), 1);
  EXPECT_EQ(ReadFileText(out + "/Data/a.txt"), "the bytes on disk\n");
}

// A listed file is opened at its end, where the seek that measures it leaves it: whichever way
// its entry is made (whole in memory or streamed, by the writer or a worker, stored, deflated or
// encrypted), every byte of it is read from its start.
TEST_F(ListedItemsTest, ListedFilesOfEverySizeKeepAllTheirBytes) {
  const std::vector<size_t> sizes = {
      0, 1, 500, TZipper::kInMemoryEntryLimit, TZipper::kInMemoryEntryLimit + 1, 300000};
  std::vector<std::string> contents;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::vector<uint8_t> bytes = test::RandomBytes(sizes[i], static_cast<uint32_t>(i + 1));
    std::fill(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2), uint8_t{'x'});
    contents.emplace_back(bytes.begin(), bytes.end());
    test::WriteFileBytes(root_ + "Sizes/f" + std::to_string(i), bytes);
  }
  struct Case {
    int threads;
    int level;
    const char* password;
  };
  for (const Case& c : {Case{1, 0, ""}, Case{1, 6, ""}, Case{1, 0, "secret"}, Case{2, 0, ""},
                        Case{2, 6, "secret"}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, level " + std::to_string(c.level) +
                 ", password \"" + c.password + "\"");
    fs::remove(zip_);
    zipper_.Threads = c.threads;
    zipper_.PackLevel = c.level;
    zipper_.Password = c.password;
    for (size_t i = 0; i < sizes.size(); ++i) {
      zipper_.ListedItems.push_back(Listed(root_ + "Sizes/f" + std::to_string(i)));
    }
    ASSERT_EQ(zipper_.Zip(), static_cast<int>(sizes.size()));
    const std::string out = dir_ / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    TUnZipper reader;
    reader.SetZipName(zip_);
    reader.Password = c.password;
    reader.FilesList.push_back("*");
    reader.SetDestDir(out);
    reader.RecreateDirs = true;
    EXPECT_EQ(reader.UnZip(), static_cast<int>(sizes.size()));
    for (size_t i = 0; i < sizes.size(); ++i) {
      const std::string got = ReadFileText(out + "/Sizes/f" + std::to_string(i));
      EXPECT_TRUE(got == contents[i]) << sizes[i] << " bytes, got " << got.size();
    }
  }
}

// A record of something with no contents to store is reported and skipped; a folder's line is
// an entry only when folders get entries.
TEST_F(ListedItemsTest, SpecialRecordsAreSkippedAndFolderLinesFollowTheSetting) {
  ASSERT_EQ(::mkfifo((root_ + "Data/pipe").c_str(), 0600), 0);
  std::vector<std::string> skipped;
  zipper_.OnSkippingFile = [&](TUnZipper&, TSkipReason, const std::string& name, int, bool&) {
    skipped.push_back(name);
  };
  zipper_.AddDirEntriesOnRecurse = false;
  zipper_.ListedItems = {Listed(root_ + "Data/sub/"), Listed(root_ + "Data/pipe"),
                         Listed(root_ + "Data/sub/b.txt")};
  EXPECT_EQ(zipper_.Zip(), 1);
  EXPECT_EQ(skipped, std::vector<std::string>{root_ + "Data/pipe"});
  const auto entries = Entries();
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries.count("Data/sub/b.txt"));
}

// A small file is opened on its record's word, without a look: one that has become a FIFO by
// then is skipped as one listed as a FIFO is, and the run goes on.
TEST_F(ListedItemsTest, AListedFileThatBecameAFifoIsSkipped) {
  for (const int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    fs::remove(zip_);
    const std::string pipe = root_ + "Data/was-a-file";
    WriteFileText(pipe, "plain\n");
    const TListedItem record = Listed(pipe);
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::vector<std::string> skipped;
    zipper_.OnSkippingFile = [&](TUnZipper&, TSkipReason, const std::string& name, int, bool&) {
      skipped.push_back(name);
    };
    zipper_.Threads = threads;
    zipper_.Password = "secret";
    zipper_.ListedItems = {record, Listed(root_ + "Data/sub/b.txt")};
    EXPECT_EQ(zipper_.Zip(), 1);
    EXPECT_EQ(skipped, std::vector<std::string>{pipe});
    const auto entries = Entries();
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries.count("Data/sub/b.txt"));
    fs::remove(pipe);
  }
}

}  // namespace
}  // namespace selvane
