// The deletion of a locked tree on one thread and on several: the same table of trees, each
// with what an attacker or a busy user changed between the walk and the deletion, must leave
// the same items behind for the same reasons whatever the number of threads; a stop ends it
// with every thread, leaving only intact items; and the names of hard-linked files split
// between folders are counted right when two threads unlink them at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "locker/delete_path.h"
#include "locker/lock_manifest.h"
#include "test_support.h"

namespace selvane::locker {
namespace {

namespace fs = std::filesystem;
using test::ReadFileText;
using test::WriteFileText;

constexpr const char* kNotHeld =
    "the archive does not hold it (unreadable, special, or new since the lock began)";
constexpr const char* kChanged = "it changed while the lock ran";
constexpr const char* kMountPoint = "it is a mount point; nothing on it was locked";

uint32_t CrcOf(const std::string& bytes) {
  return static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// What a lock of `item` would vouch for: every item under it as it is now, each with the CRC
// of its bytes (a link's: its text), as if written and read back whole.
LockManifest Vouch(const std::string& item) {
  std::vector<TListedItem> listed;
  std::vector<std::pair<std::string, uint32_t>> entries;
  const auto add = [&](const fs::path& path) {
    TListedItem one;
    EXPECT_EQ(::lstat(path.c_str(), &one.st), 0) << path;
    uint32_t crc = 0;
    one.line = path.string();
    if (S_ISDIR(one.st.st_mode)) {
      one.line += '/';
    } else if (S_ISLNK(one.st.st_mode)) {
      crc = CrcOf(fs::read_symlink(path).string());
    } else {
      crc = CrcOf(ReadFileText(path.string()));
    }
    listed.push_back(one);
    entries.emplace_back(one.line, crc);
  };
  add(item);
  if (fs::is_directory(fs::symlink_status(item))) {
    for (const auto& entry : fs::recursive_directory_iterator(item)) add(entry.path());
  }
  LockManifest manifest;
  manifest.Listed(listed);
  VerifiedEntries good;
  for (size_t i = 0; i < listed.size(); ++i) {
    manifest.Written(entries[i].first, entries[i].first, listed[i].st.st_size);
    good.Add(entries[i].first, entries[i].second);
  }
  manifest.Confirm(good);
  return manifest;
}

// Every item under `root` (itself included) by its path relative to `base`: a file's content,
// a link's text, a folder's mode.
std::map<std::string, std::string> Tree(const std::string& base, const std::string& root) {
  std::map<std::string, std::string> tree;
  const auto add = [&](const fs::path& path) {
    const std::string name = path.lexically_relative(base).string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      tree[name] = "folder " + std::to_string(st.st_mode & 07777);
    } else if (S_ISLNK(st.st_mode)) {
      tree[name] = "link " + fs::read_symlink(path).string();
    } else {
      tree[name] = ReadFileText(path.string());
    }
  };
  if (::access(root.c_str(), F_OK) != 0) return tree;
  add(root);
  if (fs::is_directory(fs::symlink_status(root))) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) add(entry.path());
  }
  return tree;
}

// `folders` folders of `subfolders` folders of `files` small files, under base/Data.
void MakeTree(const std::string& base, int folders, int subfolders, int files) {
  for (int f = 0; f < folders; ++f) {
    for (int s = 0; s < subfolders; ++s) {
      const std::string folder =
          base + "/Data/f" + std::to_string(f) + "/s" + std::to_string(s) + "/";
      for (int i = 0; i < files; ++i) {
        WriteFileText(folder + "file" + std::to_string(i),
                      std::string(static_cast<size_t>(f * 7 + s * 3 + i), 'a' + (f + i) % 26));
      }
    }
  }
  WriteFileText(base + "/Data/top.txt", "top\n");
}

// keep_going as the locker gives it: it counts, and it must be asked on the calling thread.
struct Asker {
  std::thread::id caller = std::this_thread::get_id();
  uint64_t calls = 0;
  uint64_t begun = 0;
  bool asked_elsewhere = false;
  bool asked_after_no = false;
  uint64_t stop_at = UINT64_MAX;  // answers no once this many items were begun
  bool said_no = false;

  std::function<bool(uint64_t)> Fn() {
    return [this](uint64_t items_begun) {
      if (std::this_thread::get_id() != caller) asked_elsewhere = true;
      if (said_no) asked_after_no = true;
      ++calls;
      begun += items_begun;
      if (begun >= stop_at) said_no = true;
      return !said_no;
    };
  }
};

struct Case {
  const char* name;
  // Made before the lock's walk; the tree of MakeTree(4, 3, 4) is there already.
  std::function<void(const std::string& base)> before;
  // Done between the walk and the deletion; may keep a mount alive in `mounts`.
  std::function<bool(const std::string& base,
                     std::vector<std::unique_ptr<test::ScopedMount>>& mounts)>
      after;
  bool item_gone;
  // What stays under base, by relative path; everything else under Data must be gone.
  std::set<std::string> left;
  std::map<std::string, std::string> kept;  // relative path: why
  // When not empty, the one file with a name outside the tree is reported once, by whichever of
  // these names went last.
  std::set<std::string> outside_one_of;
};

const Case kCases[] = {
    {"EverythingVouchedGoes", nullptr, nullptr, true, {}, {}, {}},
    {"AFileNewSinceTheWalkStaysWithItsFolders",
     nullptr,
     [](const std::string& base, auto&) {
       WriteFileText(base + "/Data/f2/s1/new.txt", "new\n");
       return true;
     },
     false,
     {"Data", "Data/f2", "Data/f2/s1", "Data/f2/s1/new.txt"},
     {{"Data/f2/s1/new.txt", kNotHeld}},
     {}},
    {"AFileRewrittenToItsSizeIsKept",
     nullptr,
     [](const std::string& base, auto&) {
       const std::string path = base + "/Data/f1/s2/file3";
       struct stat st;
       ::stat(path.c_str(), &st);
       std::string text = ReadFileText(path);
       text[0] ^= 1;
       WriteFileText(path, text);
       const timespec times[2] = {st.st_atim, st.st_mtim};
       ::utimensat(AT_FDCWD, path.c_str(), times, 0);
       return true;
     },
     false,
     {"Data", "Data/f1", "Data/f1/s2", "Data/f1/s2/file3"},
     {{"Data/f1/s2/file3", kChanged}},
     {}},
    {"AFileSwappedForALinkIsKeptAndWhatItPointsToIsUntouched",
     [](const std::string& base) { WriteFileText(base + "/secret", "not locked\n"); },
     [](const std::string& base, auto&) {
       const std::string path = base + "/Data/f3/s0/file1";
       fs::remove(path);
       fs::create_symlink(base + "/secret", path);
       return true;
     },
     false,
     {"Data", "Data/f3", "Data/f3/s0", "Data/f3/s0/file1", "secret"},
     {{"Data/f3/s0/file1", kChanged}},
     {}},
    {"AFileSwappedForAnotherWithTheSameBytesIsKept",
     nullptr,
     [](const std::string& base, auto&) {
       const std::string path = base + "/Data/f0/s1/file2";
       const std::string text = ReadFileText(path);
       WriteFileText(path + ".new", text);
       fs::rename(path + ".new", path);
       return true;
     },
     false,
     {"Data", "Data/f0", "Data/f0/s1", "Data/f0/s1/file2"},
     {{"Data/f0/s1/file2", kChanged}},
     {}},
    {"AFolderSwappedForALinkIsKept",
     [](const std::string& base) { WriteFileText(base + "/elsewhere/keep", "keep\n"); },
     [](const std::string& base, auto&) {
       fs::remove_all(base + "/Data/f2/s2");
       fs::create_symlink(base + "/elsewhere", base + "/Data/f2/s2");
       return true;
     },
     false,
     {"Data", "Data/f2", "Data/f2/s2", "elsewhere", "elsewhere/keep"},
     {{"Data/f2/s2", kNotHeld}},
     {}},
    {"AFolderWithoutWritePermissionIsOpenedUpAndGoes",
     [](const std::string& base) { fs::permissions(base + "/Data/f1/s0", fs::perms(0555)); },
     nullptr,
     true,
     {},
     {},
     {}},
    {"AFolderThatMustStayGetsItsModeBack",
     nullptr,
     [](const std::string& base, auto&) {
       WriteFileText(base + "/Data/f3/s2/new.txt", "new\n");
       fs::permissions(base + "/Data/f3/s2", fs::perms(0555));
       return true;
     },
     false,
     {"Data", "Data/f3", "Data/f3/s2", "Data/f3/s2/new.txt"},
     {{"Data/f3/s2/new.txt", kNotHeld}},
     {}},
    {"AnEmptyFolderTheArchiveDoesNotHoldStays",
     nullptr,
     [](const std::string& base, auto&) {
       fs::create_directories(base + "/Data/f0/s0/empty");
       return true;
     },
     false,
     {"Data", "Data/f0", "Data/f0/s0", "Data/f0/s0/empty"},
     {},
     {}},
    {"AMountPointInsideIsKeptWithWhatIsOnIt",
     nullptr,
     [](const std::string& base, auto& mounts) {
       fs::create_directories(base + "/Data/f1/s1/mounted");
       auto mount = test::ScopedMount::Tmpfs(base + "/Data/f1/s1/mounted", "1m");
       if (!mount) return false;
       mounts.push_back(std::move(mount));
       WriteFileText(base + "/Data/f1/s1/mounted/other", "on another file system\n");
       return true;
     },
     false,
     {"Data", "Data/f1", "Data/f1/s1", "Data/f1/s1/mounted", "Data/f1/s1/mounted/other"},
     {{"Data/f1/s1/mounted", kMountPoint}},
     {}},
    {"HardLinksBetweenFoldersAllGo",
     [](const std::string& base) {
       for (int i = 0; i < 4; ++i) {
         const std::string name = "/file" + std::to_string(i);
         fs::create_hard_link(base + "/Data/f0/s0" + name,
                              base + "/Data/f3/s2/twin_" + name.substr(1));
         fs::create_hard_link(base + "/Data/f0/s0" + name,
                              base + "/Data/f2/s1/third_" + name.substr(1));
       }
     },
     nullptr,
     true,
     {},
     {},
     {}},
    {"AHardLinkOutsideIsReportedOnce",
     [](const std::string& base) {
       fs::create_hard_link(base + "/Data/f1/s1/file1", base + "/Data/f3/s1/twin");
       fs::create_hard_link(base + "/Data/f1/s1/file1", base + "/outside");
     },
     nullptr,
     true,
     {"outside"},
     {},
     {"Data/f1/s1/file1", "Data/f3/s1/twin"}},
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class ParallelDeleteTest : public ::testing::TestWithParam<std::tuple<Case, int>> {
 protected:
  test::TempDir dir_;
  std::string base_ = fs::canonical(dir_.path()).string();
};

TEST_P(ParallelDeleteTest, LeavesWhatItMustForItsReasons) {
  const auto& [c, threads] = GetParam();
  MakeTree(base_, 4, 3, 4);
  if (c.before) c.before(base_);
  const std::string item = base_ + "/Data";
  const LockManifest manifest = Vouch(item);
  std::vector<std::unique_ptr<test::ScopedMount>> mounts;
  if (c.after && !c.after(base_, mounts)) GTEST_SKIP() << "needs a mount";
  const std::map<std::string, std::string> before = Tree(base_, base_);

  Asker asker;
  DeletionReport report;
  const bool gone = DeleteLockedTree(item, manifest, asker.Fn(), &report, threads);

  EXPECT_EQ(gone, c.item_gone);
  EXPECT_FALSE(report.stopped);
  EXPECT_FALSE(asker.asked_elsewhere);
  EXPECT_GT(asker.calls, 0u);
  EXPECT_LE(asker.begun, before.size());
  // What stays is exactly the expected, each item as it was.
  std::map<std::string, std::string> expected{{".", before.at(".")}};
  for (const std::string& path : c.left) {
    ASSERT_TRUE(before.count(path)) << path;
    expected[path] = before.at(path);
  }
  EXPECT_EQ(Tree(base_, base_), expected);
  std::map<std::string, std::string> kept;
  for (const auto& one : report.kept)
    kept[fs::path(one.path).lexically_relative(base_).string()] = one.why;
  EXPECT_EQ(kept, c.kept);
  EXPECT_TRUE(std::is_sorted(report.kept.begin(), report.kept.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  if (c.outside_one_of.empty()) {
    EXPECT_TRUE(report.names_outside.empty());
  } else {
    ASSERT_EQ(report.names_outside.size(), 1u);
    EXPECT_TRUE(c.outside_one_of.count(
        fs::path(report.names_outside[0]).lexically_relative(base_).string()))
        << report.names_outside[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, ParallelDeleteTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(1, 2, 4)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_threads" +
                                  std::to_string(std::get<1>(info.param));
                         });

class DeletionStopTest : public ::testing::TestWithParam<int> {
 protected:
  test::TempDir dir_;
  std::string base_ = fs::canonical(dir_.path()).string();
};

// A stop asked for part way, with several threads at work: every thread ends before its next
// item, nothing more goes once the deletion has returned, every item left is whole and still
// vouched for, a folder opened up for the deletion gets its mode back, and a second run
// finishes the work.
TEST_P(DeletionStopTest, AStopPartWayLeavesOnlyWholeItemsAndNothingGoesAfterIt) {
  const int threads = GetParam();
  MakeTree(base_, 8, 8, 6);
  fs::permissions(base_ + "/Data/f5/s5", fs::perms(0555));
  const std::string item = base_ + "/Data";
  const LockManifest manifest = Vouch(item);
  const std::map<std::string, std::string> before = Tree(base_, item);

  Asker asker;
  asker.stop_at = before.size() / 4;
  DeletionReport report;
  EXPECT_FALSE(DeleteLockedTree(item, manifest, asker.Fn(), &report, threads));
  EXPECT_TRUE(report.stopped);
  EXPECT_FALSE(asker.asked_elsewhere);
  EXPECT_FALSE(asker.asked_after_no);
  EXPECT_TRUE(report.kept.empty());

  const std::map<std::string, std::string> left = Tree(base_, item);
  EXPECT_GT(left.size(), 1u);
  EXPECT_LT(left.size(), before.size());
  for (const auto& [path, content] : left) {
    ASSERT_TRUE(before.count(path)) << path;
    EXPECT_EQ(content, before.at(path)) << path;
    EXPECT_TRUE(manifest.File(base_ + "/" + path) != nullptr ||
                manifest.HoldsFolder(base_ + "/" + path))
        << path;
  }
  // Joined: what was left when it returned is still there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Tree(base_, item), left);

  DeletionReport again;
  EXPECT_TRUE(DeleteLockedTree(item, manifest, nullptr, &again, threads));
  EXPECT_FALSE(fs::exists(item));
  EXPECT_TRUE(again.kept.empty());
}

INSTANTIATE_TEST_SUITE_P(Threads, DeletionStopTest, ::testing::Values(1, 2, 4));

// Folders wait for a thread in a bounded queue, each holding its descriptor: a wide tree is
// deleted whole within a small allowance of descriptors, whatever the number of threads.
TEST(WideTreeDeletion, AThousandFoldersGoWithinSixtyFourDescriptors) {
  test::TempDir dir;
  const std::string base = fs::canonical(dir.path()).string();
  for (int f = 0; f < 40; ++f) {
    for (int s = 0; s < 25; ++s) {
      WriteFileText(base + "/Data/f" + std::to_string(f) + "/s" + std::to_string(s) + "/file", "x");
    }
  }
  const LockManifest manifest = Vouch(base + "/Data");
  struct rlimit was;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  struct rlimit tight = was;
  tight.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  DeletionReport report;
  const bool gone = DeleteLockedTree(base + "/Data", manifest, nullptr, &report, 4);
  ::setrlimit(RLIMIT_NOFILE, &was);
  EXPECT_TRUE(gone);
  EXPECT_FALSE(fs::exists(base + "/Data"));
}

// Files with names in many folders, which the threads empty at once, some with a name outside
// the tree too: each file is gone from the tree, nothing is kept as changed because another of
// its names went meanwhile, and exactly the files with a name outside are reported, once each.
TEST(HardLinkDeletion, NamesSplitBetweenFoldersAreCountedRightOnSeveralThreads) {
  test::TempDir dir;
  // Two threads meet at one file by chance only: several rounds make it likely.
  for (int round = 0; round < 8; ++round) {
    const int threads = round % 2 == 0 ? 2 : 4;
    SCOPED_TRACE(threads);
    const std::string base = fs::canonical(dir.path()).string() + "/r" + std::to_string(round);
    constexpr int kFiles = 60;
    // Every folder has a name of every file, made in the same order: threads emptying two
    // folders side by side meet at the same files.
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "/f" + std::to_string(i);
      const std::string first = base + "/Data/c0" + name;
      WriteFileText(first, "file " + std::to_string(i) + "\n");
      for (int copy = 1; copy < 6; ++copy) {
        const std::string folder = base + "/Data/c" + std::to_string(copy);
        fs::create_directories(folder);
        fs::create_hard_link(first, folder + name);
      }
      if (i % 5 == 0) fs::create_hard_link(first, base + "/outside" + std::to_string(i));
    }
    const LockManifest manifest = Vouch(base + "/Data");
    DeletionReport report;
    Asker asker;
    EXPECT_TRUE(DeleteLockedTree(base + "/Data", manifest, asker.Fn(), &report, threads));
    for (const auto& kept : report.kept) ADD_FAILURE() << kept.path << ": " << kept.why;
    std::multiset<std::string> reported;
    for (const std::string& path : report.names_outside) {
      reported.insert(fs::path(path).filename().string());
    }
    std::multiset<std::string> expected;
    for (int i = 0; i < kFiles; i += 5) {
      expected.insert("f" + std::to_string(i));
      EXPECT_EQ(ReadFileText(base + "/outside" + std::to_string(i)),
                "file " + std::to_string(i) + "\n");
    }
    EXPECT_EQ(reported, expected);
  }
}

}  // namespace
}  // namespace selvane::locker
