/*
 * Checks TDirSearch, which walks a start folder and hands back one matching path per NextMatch
 * call, with the entry's size, and an empty string once the walk is done. The tests drain a search
 * through Walk, then compare the paths as a set, their order and their recorded sizes. Folders
 * come back with a trailing '/' and only when recursing, symbolic links come back as files, and
 * special files and over-deep folders are left out. Both are reported through the OnSkipped and
 * OnTooDeep callbacks, or, for depth, by an exception when no callback is set.
 */
#include "zip/dir_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "test_support.h"

namespace selvane {
namespace {

using test::TempDir;
using test::WriteFileText;

// Paths keep walk order so the depth-first checks can test sequence, while sizes are keyed by path
// and would silently merge a repeated path.
struct Found {
  std::vector<std::string> paths;  // in walk order
  std::map<std::string, uint64_t> sizes;
};

// NextMatch writes the entry's size into `size` and returns its path; the first empty path is
// taken as the end of the walk.
Found Walk(TDirSearch& search) {
  Found found;
  uint64_t size = 0;
  for (std::string path = search.NextMatch(size); !path.empty(); path = search.NextMatch(size)) {
    found.paths.push_back(path);
    found.sizes[path] = size;
  }
  return found;
}

Found Walk(const std::string& start, bool recurse, const std::string& pattern) {
  TDirSearch search(start, recurse, pattern);
  return Walk(search);
}

std::set<std::string> AsSet(const std::vector<std::string>& paths) {
  return {paths.begin(), paths.end()};
}

// A failed ASSERT here returns only from this helper, so the calling SetUp goes on, though the
// failure is still recorded.
void MakeFolder(const std::string& path) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

// start/
//   a.txt  .hidden  noext  b.TXT
//   sub/  c.txt  deeper/  d.bin
//   empty/
class DirSearchTree : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileText(dir_ / "start/a.txt", "aaa");
    WriteFileText(dir_ / "start/.hidden", "h");
    WriteFileText(dir_ / "start/noext", "nn");
    WriteFileText(dir_ / "start/b.TXT", "");
    WriteFileText(dir_ / "start/sub/c.txt", "cccc");
    WriteFileText(dir_ / "start/sub/deeper/d.bin", "ddddd");
    // The `empty` folder holds nothing, which checks that a folder with no contents is still
    // returned by a recursive walk.
    MakeFolder(dir_ / "start/empty");
    // The trailing slash makes every returned path start_ plus the relative name, e.g. start_ +
    // "sub/c.txt".
    start_ = dir_ / "start/";
  }
  TempDir dir_;
  std::string start_;
};

TEST_F(DirSearchTree, RecursiveStarReturnsEverythingDepthFirst) {
  const Found found = Walk(start_, true, "*");
  const std::set<std::string> expected = {
      start_ + "a.txt", start_ + ".hidden",   start_ + "noext",       start_ + "b.TXT",
      start_ + "sub/",  start_ + "sub/c.txt", start_ + "sub/deeper/", start_ + "sub/deeper/d.bin",
      start_ + "empty/"};
  EXPECT_EQ(AsSet(found.paths), expected);
  // The set drops duplicates, so equal counts mean each of the nine paths came back exactly once.
  EXPECT_EQ(found.paths.size(), expected.size());  // nothing twice
  EXPECT_EQ(found.sizes.at(start_ + "a.txt"), 3u);
  EXPECT_EQ(found.sizes.at(start_ + "sub/deeper/d.bin"), 5u);
  // Folders report size 0.
  EXPECT_EQ(found.sizes.at(start_ + "sub/"), 0u);
  // Each folder comes right before its contents, and those come together.
  for (size_t i = 0; i < found.paths.size(); ++i) {
    const std::string& folder = found.paths[i];
    if (folder.back() != '/') continue;
    // j moves past the run of paths under `folder`; for "sub/" that run is sub/c.txt, sub/deeper/
    // and sub/deeper/d.bin.
    size_t j = i + 1;
    while (j < found.paths.size() && found.paths[j].starts_with(folder)) ++j;
    // No later path may fall back under the folder, and none before it may already be under it, so
    // each subtree is one unbroken block right after its folder.
    for (size_t k = j; k < found.paths.size(); ++k) {
      EXPECT_FALSE(found.paths[k].starts_with(folder))
          << found.paths[k] << " strays from " << folder;
    }
    for (size_t k = 0; k < i; ++k) EXPECT_FALSE(found.paths[k].starts_with(folder));
  }
}

TEST_F(DirSearchTree, WithoutRecursionOnlyMatchingFilesOfTheStartFolder) {
  struct Case {
    const char* pattern;
    std::set<std::string> names;
  };
  // The cases require letter case to be ignored (b.TXT fits "*.txt"), a dotless name to fit both
  // "*.*" and "*.", and "?" to need exactly one character before the dot, which rules out noext
  // and .hidden. Folders sub and empty never appear without recursion.
  const std::vector<Case> cases = {
      {"*", {"a.txt", ".hidden", "noext", "b.TXT"}},
      {"*.txt", {"a.txt", "b.TXT"}},
      {"*.*", {"a.txt", ".hidden", "noext", "b.TXT"}},  // noext comes back without a '.'
      {"*.", {"noext"}},
      {"?.*", {"a.txt", "b.TXT"}},
      {"*.zip", {}},
  };
  for (const Case& c : cases) {
    std::set<std::string> expected;
    for (const std::string& name : c.names) expected.insert(start_ + name);
    EXPECT_EQ(AsSet(Walk(start_, false, c.pattern).paths), expected) << c.pattern;
  }
}

TEST_F(DirSearchTree, StartFolderWithoutSlashGetsOne) {
  // Given ".../start" with no slash, the returned path still carries start_'s slash before
  // "a.txt".
  const Found found = Walk(dir_ / "start", false, "a.txt");
  EXPECT_EQ(found.paths, std::vector<std::string>{start_ + "a.txt"});
}

TEST(DirSearch, WildcardFolderComponentsWalkMatchingSubFolders) {
  TempDir dir;
  WriteFileText(dir / "root/top.txt", "");
  WriteFileText(dir / "root/d1/x.txt", "");
  WriteFileText(dir / "root/d1/inner/w.txt", "");
  WriteFileText(dir / "root/d2/y.txt", "");
  WriteFileText(dir / "root/e1/z.txt", "");
  WriteFileText(dir / "root/d3", "a file, not a folder");
  WriteFileText(dir / "root/d1/k/m/deep.txt", "");
  WriteFileText(dir / "root/d2/k/n.txt", "");
  const std::string root = dir / "root/";

  // A wildcard folder component picks only real folders: d3 is a file and e1 does not match. With
  // no recursion, only files directly in d1 and d2 come back.
  EXPECT_EQ(AsSet(Walk(root + "d*/", false, "*").paths),
            (std::set<std::string>{root + "d1/x.txt", root + "d2/y.txt"}));
  // Without a trailing slash the last component d* is still read as folders, not as files named
  // d*.
  EXPECT_EQ(AsSet(Walk(root + "d*", false, "*").paths),
            (std::set<std::string>{root + "d1/x.txt", root + "d2/y.txt"}));
  // Recursing under the matched folders adds their subfolders, with '/', and everything beneath
  // them.
  EXPECT_EQ(AsSet(Walk(root + "d*/", true, "*").paths),
            (std::set<std::string>{root + "d1/x.txt", root + "d1/inner/", root + "d1/inner/w.txt",
                                   root + "d1/k/", root + "d1/k/m/", root + "d1/k/m/deep.txt",
                                   root + "d2/y.txt", root + "d2/k/", root + "d2/k/n.txt"}));
  // Two pattern components, the second a plain name.
  EXPECT_EQ(AsSet(Walk(root + "<d>?/k/", false, "*").paths),
            (std::set<std::string>{root + "d2/k/n.txt"}));
  EXPECT_EQ(AsSet(Walk(root + "*/k/*/", false, "*").paths),
            (std::set<std::string>{root + "d1/k/m/deep.txt"}));
}

TEST(DirSearch, MissingStartFolderEndsAtOnce) {
  TempDir dir;
  TDirSearch search(dir / "absent", true, "*");
  uint64_t size = 7;
  // The end repeats: asking again after it still yields "".
  EXPECT_EQ(search.NextMatch(size), "");
  EXPECT_EQ(search.NextMatch(size), "");
  EXPECT_EQ(Walk(dir / "absent/*/", true, "*").paths.size(), 0u);
}

TEST(DirSearch, SymlinksAreReturnedAsFilesAndNeverFollowed) {
  TempDir dir;
  WriteFileText(dir / "outside/secret.txt", "s");
  WriteFileText(dir / "tree/real.txt", "r");
  const std::string tree = dir / "tree/";
  ASSERT_EQ(symlink((dir / "outside").c_str(), (tree + "to_folder").c_str()), 0);
  ASSERT_EQ(symlink("real.txt", (tree + "to_file").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (tree + "dangling").c_str()), 0);
  ASSERT_EQ(symlink((dir / "outside").c_str(), (tree + "dlink").c_str()), 0);

  const Found found = Walk(tree, true, "*");
  EXPECT_EQ(AsSet(found.paths),
            (std::set<std::string>{tree + "real.txt", tree + "to_folder", tree + "to_file",
                                   tree + "dangling", tree + "dlink"}));
  // A link's size is the length of its target text, 8 for "real.txt", not the size of the file it
  // names.
  EXPECT_EQ(found.sizes.at(tree + "to_file"), std::string("real.txt").size());
  EXPECT_EQ(found.sizes.at(tree + "to_folder"), (dir / "outside").size());
  // A link to a folder is not entered by a wildcard folder component either.
  EXPECT_TRUE(Walk(tree + "d*/", true, "*").paths.empty());
}

TEST(DirSearch, SpecialFilesAreSkippedAndReported) {
  TempDir dir;
  WriteFileText(dir / "tree/plain.txt", "");
  ASSERT_EQ(mkfifo((dir / "tree/pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "tree/pipe.log").c_str(), 0600), 0);
  const std::string tree = dir / "tree/";

  // Only *.txt matches, so pipe.log is never even reported.
  TDirSearch search(tree, true, "*.txt");
  std::vector<std::string> skipped;
  // OnSkipped receives the full path of each matching special file that is left out.
  search.OnSkipped = [&](const std::string& path) { skipped.push_back(path); };
  EXPECT_EQ(Walk(search).paths, std::vector<std::string>{tree + "plain.txt"});
  EXPECT_EQ(skipped, std::vector<std::string>{tree + "pipe.txt"});  // pipe.log did not match

  // With no OnSkipped set, the FIFOs are dropped silently and the walk carries on.
  EXPECT_EQ(Walk(tree, true, "*").paths, std::vector<std::string>{tree + "plain.txt"});
}

// root/l1/l2/.../l22/f.txt: levels 1 to 20 fit in the table, l21 would need a 22nd level.
class DirSearchDeepTree : public ::testing::Test {
 protected:
  // deepest_reachable_ is l20/ and too_deep_ is l21/, both ending in '/' as the walk returns
  // folders.
  void SetUp() override {
    std::string path = dir_.path() + "/root";
    root_ = path + "/";
    for (int i = 1; i <= 22; ++i) {
      path += "/l" + std::to_string(i);
      if (i == 20) deepest_reachable_ = path + "/";
      if (i == 21) too_deep_ = path + "/";
    }
    // f.txt lies below the cutoff and must never appear; last.txt is the deepest file that does.
    WriteFileText(path + "/f.txt", "");
    WriteFileText(deepest_reachable_ + "last.txt", "");
  }
  TempDir dir_;
  std::string root_, deepest_reachable_, too_deep_;
};

TEST_F(DirSearchDeepTree, TooDeepFolderIsReportedAndLeftOut) {
  TDirSearch search(root_, true, "*");
  std::vector<std::string> reported;
  search.OnTooDeep = [&](const std::string& folder) { reported.push_back(folder); };
  const Found found = Walk(search);
  EXPECT_EQ(reported, std::vector<std::string>{too_deep_});
  // Twenty folders, l1/ to l20/, plus last.txt make 21; l21/ itself is not returned.
  EXPECT_EQ(found.paths.size(), 21u);  // l1/ .. l20/ and l20/last.txt
  EXPECT_EQ(AsSet(found.paths).count(deepest_reachable_ + "last.txt"), 1u);
  for (const std::string& path : found.paths) EXPECT_FALSE(path.starts_with(too_deep_)) << path;
}

TEST_F(DirSearchDeepTree, TooDeepFolderThrowsWithoutAHandler) {
  TDirSearch search(root_, true, "*");
  uint64_t size = 0;
  std::vector<std::string> before;
  try {
    for (;;) {
      const std::string path = search.NextMatch(size);
      // If the walk ends without throwing, this ends the test as a failure.
      ASSERT_FALSE(path.empty()) << "the walk ended without raising";
      before.push_back(path);
    }
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Folder nesting too deep: " + too_deep_);
  }
  // The walk stands past the folder, so a caller that goes on gets the rest and then the end.
  std::vector<std::string> after = Walk(search).paths;
  before.insert(before.end(), after.begin(), after.end());
  // The paths before the throw and after resuming add up to the same 21 as with a handler, so
  // nothing is lost or repeated.
  EXPECT_EQ(before.size(), 21u);
  EXPECT_EQ(search.NextMatch(size), "");
}

TEST_F(DirSearchDeepTree, WithoutRecursionDepthDoesNotMatter) {
  // root_ holds only the folder l1, and without recursion folders are not returned, so nothing
  // comes back and no depth limit is met.
  EXPECT_TRUE(Walk(root_, false, "*").paths.empty());
}

}  // namespace
}  // namespace selvane
