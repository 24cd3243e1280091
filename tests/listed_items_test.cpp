// ListedItems: a host that has walked a tree hands the walk to the writer, which takes each
// item as the record says and does not look at it again; only a file's bytes, and the size it
// has when it is opened, come from the file itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace selvane
