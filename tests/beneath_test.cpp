// The descriptor-based resolver on its own: which names it refuses to pass, that it never
// creates anything through a link, and the modes it sets on open descriptors.
#include "platform/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/test_support.h"

namespace selvane::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// root/ holds a folder "real/inner", a file "file", a link "out" to the outside folder and a
// link "in" to "real"; the outside folder lies beside root.
class BeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "root/real/inner");
    fs::create_directories(dir_ / "outside");
    test::WriteFileText(dir_ / "root/file", "x");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "root/out");
    fs::create_directory_symlink("real", dir_ / "root/in");
    root_ = Beneath::Open(dir_ / "root");
    ASSERT_TRUE(root_.Valid());
  }
  bool OutsideEmpty() const { return fs::is_empty(dir_ / "outside"); }

  TempDir dir_;
  Beneath root_;
};

TEST_F(BeneathTest, ReachesFoldersAndRefusesLinksClimbsAndFiles) {
  const struct {
    const char* relative;
    bool create;
    bool reached;
  } cases[] = {
      {"", false, true},
      {"real", false, true},
      {"./real//inner/", false, true},
      {"real/new/deeper", false, false},
      {"real/new/deeper", true, true},
      {"out", false, false},
      {"out/made", true, false},
      {"in", false, false},  // even a link that stays inside is not entered
      {"in/inner", false, false},
      {"file", false, false},
      {"file/made", true, false},
      {"..", false, false},
      {"real/../..", false, false},
      {"real/../real", false, false},  // no climbing at all, even back inside
  };
  for (const auto& c : cases) {
    EXPECT_EQ(root_.OpenFolder(c.relative, c.create).Valid(), c.reached)
        << c.relative << (c.create ? " (create)" : "");
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "root/real/new/deeper"));
  EXPECT_TRUE(OutsideEmpty());
}

TEST_F(BeneathTest, FilesAreNeverCreatedThroughALink) {
  const UniqueFd root = root_.OpenFolder("", false);
  // A link to a file that does not exist yet: an exclusive create must not make it.
  fs::create_symlink(dir_ / "outside/new.txt", dir_ / "root/dangling");
  EXPECT_FALSE(CreateFileAt(root.Get(), "dangling").Valid());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(CreateFileAt(root.Get(), "file").Valid());
  EXPECT_FALSE(CreateFileAt(root.Get(), "real/x").Valid());
  EXPECT_FALSE(CreateFileAt(root.Get(), "..").Valid());
  EXPECT_TRUE(CreateFileAt(root.Get(), "fresh").Valid());

  // Removing a link removes the link, never what it points to.
  test::WriteFileText(dir_ / "outside/kept.txt", "kept");
  fs::create_symlink(dir_ / "outside/kept.txt", dir_ / "root/to-kept");
  EXPECT_TRUE(RemoveAt(root.Get(), "to-kept"));
  EXPECT_TRUE(fs::exists(dir_ / "outside/kept.txt"));
  EXPECT_FALSE(RemoveAt(root.Get(), "real"));  // folders are not removed

  EXPECT_TRUE(MakeLinkAt(root.Get(), "made-link", "../outside"));
  EXPECT_FALSE(MakeLinkAt(root.Get(), "made-link", "../outside"));
  EXPECT_FALSE(MakeLinkAt(root.Get(), "empty-link", ""));
  EXPECT_FALSE(StatAt(root.Get(), "missing").has_value());
  EXPECT_TRUE(S_ISLNK(StatAt(root.Get(), "made-link")->st_mode));
  fs::remove(dir_ / "outside/kept.txt");
  EXPECT_TRUE(OutsideEmpty());
}

TEST(BeneathAttributes, FollowTheHostOfTheEntry) {
  const struct {
    const char* name;
    bool folder;
    mode_t before;
    uint32_t attributes;
    bool unix_host;
    mode_t after;
  } cases[] = {
      {"unix mode applied", false, 0644, 0100755u << 16 | 0x20, true, 0755},
      {"unix never setuid/setgid/sticky", false, 0644, 0107755u << 16 | 0x20, true, 0755},
      {"unix private folder", true, 0755, 0040700u << 16 | 0x30, true, 0700},
      {"unix read-only folder", true, 0755, 0040555u << 16 | 0x30, true, 0555},
      {"unix without a mode", false, 0664, 0x21, true, 0444},
      {"dos read-only file", false, 0664, 0x21, false, 0444},
      {"dos read-only folder stays writable", true, 0755, 0x31, false, 0755},
      {"dos writable kept", false, 0640, 0x20, false, 0640},
      {"dos ignores unix bits", false, 0640, 0100777u << 16 | 0x20, false, 0640},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    if (c.folder) {
      fs::create_directory(path);
    } else {
      test::WriteFileText(path, "x");
    }
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(SetAttributes(fd, c.attributes, c.unix_host)) << c.name;
    ::close(fd);
    EXPECT_EQ(ModeOf(path), c.after) << c.name;
  }
}

}  // namespace
}  // namespace selvane::platform
