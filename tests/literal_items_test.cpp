// LiteralItems: one path added exactly as it is named. Every item stands beside siblings that
// its name, read as a pattern, would match; the archive must hold the item's tree and nothing
// of theirs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "tree_snapshot.h"
#include "zip/match.h"
#include "zip/unzipper.h"
#include "zip/zipper.h"

namespace selvane {
namespace {

using test::Snapshot;
using test::TempDir;
using test::WriteFileText;

std::set<std::string> EntryNames(const std::string& zip) {
  TUnZipper reader;
  reader.SetZipName(zip);
  reader.OpenZip();
  std::set<std::string> names;
  for (int i = 0; i < reader.Count(); ++i) names.insert(reader.FileName(i));
  return names;
}

// A folder with a file, a sub-folder and, in it, files whose names hold pattern characters.
void MakeTree(const std::string& folder) {
  WriteFileText(folder + "/own.txt", folder);
  WriteFileText(folder + "/sub/deep.txt", "deep");
  WriteFileText(folder + "/sub/<1> *.txt", "pattern characters");
  WriteFileText(folder + "/sub/?", "a question mark");
}

// The tree MakeTree makes, as stored under `name`.
std::set<std::string> TreeNames(const std::string& name) {
  return {name + "/own.txt", name + "/sub/", name + "/sub/deep.txt", name + "/sub/<1> *.txt",
          name + "/sub/?"};
}

// What the lock sets: names relative to the item's folder, every folder met gets its entry,
// stored, existing entries replaced.
void ConfigureLikeTheLock(TZipper& zipper, const std::string& zip, const std::string& root) {
  zipper.SetZipName(zip);
  zipper.DoProcessMessages = false;
  zipper.Recurse = true;
  zipper.PackLevel = 0;
  zipper.SetStorePaths(true);
  zipper.SetRelativePaths(true);
  zipper.AddDirEntriesOnRecurse = true;
  zipper.SetRootDir(root);
  zipper.ZipAction = zaReplace;
}

// What the lock's manifest hears: the lines started, and the stored name of each line ended.
struct Heard {
  std::set<std::string> started;
  std::set<std::string> ended;
};

void Listen(TZipper& zipper, Heard& heard) {
  zipper.OnStartZip = [&heard](TZipper&, const std::string& line, TZipHeaderInfo&, bool&) {
    heard.started.insert(line);
  };
  zipper.OnEndZip = [&heard](TZipper& sender, const std::string& line, int64_t, int64_t, int64_t) {
    heard.ended.insert(sender.StoredName(line));
  };
}

struct FolderCase {
  std::string item;
  std::vector<std::string> siblings;
};

TEST(LiteralItems, FolderItemHoldsExactlyItsOwnTree) {
  const FolderCase cases[] = {
      {"ab?", {"abc", "ABX", "ab", "ab?x"}},
      {"a*", {"ab", "A", "a", "a*b"}},
      {"notes <1>", {"notes 1", "notes <1>x", "NOTES 1"}},
      {"[x]", {"x", "[X]", "[x]y"}},
      {"x\\y", {"x", "y", "X\\Y"}},
      {"a|b", {"a", "b"}},
      {">up", {"up", ">UP"}},
  };
  for (const FolderCase& c : cases) {
    for (const bool relative_to_root : {false, true}) {
      SCOPED_TRACE(c.item + (relative_to_root ? ", named in RootDir" : ", by its path"));
      TempDir dir;
      const std::string work = dir / "work";
      MakeTree(work + "/" + c.item);
      for (const std::string& sibling : c.siblings) MakeTree(work + "/" + sibling);
      const test::TreeSnapshot before = Snapshot(work);

      TZipper zipper;
      ConfigureLikeTheLock(zipper, dir / "item.zip", work);
      zipper.LiteralItems = {relative_to_root ? c.item : work + "/" + c.item};
      Heard heard;
      Listen(zipper, heard);
      EXPECT_EQ(zipper.Zip(), static_cast<int>(TreeNames(c.item).size()));

      EXPECT_EQ(EntryNames(dir / "item.zip"), TreeNames(c.item));
      EXPECT_EQ(heard.ended, TreeNames(c.item));
      for (const std::string& line : heard.started) {
        EXPECT_EQ(line.rfind(work + "/" + c.item + "/", 0), 0u) << line;
      }
      EXPECT_TRUE(zipper.LiteralItems.empty());
      EXPECT_EQ(Snapshot(work), before) << "the siblings are untouched";
    }
  }
}

// The fixture catches the fault: the same item as a FilesList line takes its siblings in
// (or misses its own files).
TEST(LiteralItems, TheSameItemAsAPatternLineWouldNot) {
  for (const FolderCase& c :
       {FolderCase{"ab?", {"abc", "ABX"}}, FolderCase{"notes <1>", {"notes 1"}}}) {
    SCOPED_TRACE(c.item);
    TempDir dir;
    const std::string work = dir / "work";
    MakeTree(work + "/" + c.item);
    for (const std::string& sibling : c.siblings) MakeTree(work + "/" + sibling);
    TZipper zipper;
    ConfigureLikeTheLock(zipper, dir / "item.zip", work);
    zipper.FilesList = {work + "/" + c.item + "/*.*"};
    zipper.Zip();
    EXPECT_NE(EntryNames(dir / "item.zip"), TreeNames(c.item));
  }
}

// For a name without pattern characters, the literal item and the lock's former line give the
// same entries and the same events, so the lock's manifest works unchanged.
TEST(LiteralItems, PlainFolderMatchesTheWildcardLine) {
  TempDir dir;
  test::MakeSampleTree(dir.path());
  auto zip_with = [&](const std::string& zip, bool literal, Heard& heard) {
    TZipper zipper;
    ConfigureLikeTheLock(zipper, zip, dir.path());
    if (literal) {
      zipper.LiteralItems = {dir / "tree"};
    } else {
      zipper.FilesList = {dir / "tree/*.*"};
    }
    Listen(zipper, heard);
    return zipper.Zip();
  };
  Heard literal, wildcard;
  const int literal_count = zip_with(dir / "literal.zip", true, literal);
  const int wildcard_count = zip_with(dir / "wildcard.zip", false, wildcard);
  EXPECT_EQ(literal_count, wildcard_count);
  EXPECT_EQ(EntryNames(dir / "literal.zip"), EntryNames(dir / "wildcard.zip"));
  EXPECT_EQ(literal.started, wildcard.started);
  EXPECT_EQ(literal.ended, wildcard.ended);
  EXPECT_EQ(EntryNames(dir / "literal.zip").count("tree/"), 0u)
      << "the folder itself has no entry, as before";

  ASSERT_EQ(test::ExtractWithReader(dir / "literal.zip", dir / "out"), literal_count);
  EXPECT_EQ(Snapshot(dir / "out/tree"), Snapshot(dir / "tree"));
}

TEST(LiteralItems, FileAndLinkItemsAreOneEntryEach) {
  TempDir dir;
  const std::string work = dir / "work";
  WriteFileText(work + "/f?.txt", "the item");
  WriteFileText(work + "/fa.txt", "a sibling");
  WriteFileText(work + "/FB.txt", "a sibling");
  MakeTree(work + "/target");
  ASSERT_EQ(::symlink("target", (work + "/l*").c_str()), 0);
  ASSERT_EQ(::symlink("target", (work + "/link").c_str()), 0);
  const test::TreeSnapshot before = Snapshot(work);

  struct Case {
    std::string item;
    char kind;
    std::string data;
  };
  for (const Case& c : {Case{"f?.txt", 'f', "the item"}, Case{"l*", 'l', "target"}}) {
    SCOPED_TRACE(c.item);
    const std::string zip = dir / "item.zip";
    std::filesystem::remove(zip);
    TZipper zipper;
    ConfigureLikeTheLock(zipper, zip, work);
    zipper.LiteralItems = {work + "/" + c.item};
    Heard heard;
    Listen(zipper, heard);
    EXPECT_EQ(zipper.Zip(), 1);
    EXPECT_EQ(EntryNames(zip), std::set<std::string>{c.item});
    EXPECT_EQ(heard.started, std::set<std::string>{work + "/" + c.item});
    EXPECT_EQ(heard.ended, std::set<std::string>{c.item});

    ASSERT_EQ(test::ExtractWithReader(zip, dir / "out"), 1);
    const test::TreeSnapshot out = Snapshot(dir / "out");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.begin()->second.kind, c.kind);
    EXPECT_EQ(out.begin()->second.data, c.data);
    std::filesystem::remove_all(dir / "out");
  }
  EXPECT_EQ(Snapshot(work), before);
}

TEST(LiteralItems, MissingItemIsReportedAndAddsNothing) {
  TempDir dir;
  WriteFileText(dir / "work/abc/own.txt", "a sibling");
  TZipper zipper;
  ConfigureLikeTheLock(zipper, dir / "item.zip", dir / "work");
  zipper.LiteralItems = {dir / "work/ab?", dir / "work/abc/own.txt/"};
  std::vector<std::string> missing;
  zipper.OnNoSuchFile = [&](TZipper&, const std::string& path) { missing.push_back(path); };
  EXPECT_EQ(zipper.Zip(), 0);
  EXPECT_EQ(missing, (std::vector<std::string>{dir / "work/ab?", dir / "work/abc/own.txt"}));
  EXPECT_EQ(EntryNames(dir / "item.zip"), std::set<std::string>{});
}

}  // namespace
}  // namespace selvane
