// What `cmake --install` and the DEB package put on a desktop: a valid menu entry, MIME types
// that name both kinds of locked item (by their exact extensions), the icons and the help.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace selvane::test {
namespace {

namespace fs = std::filesystem;

TEST(DesktopIntegration, InstalledFilesTeachTheDesktopAboutLockedItems) {
  TempDir dir;
  const std::string prefix = dir / "prefix";
  auto result = RunCommand(SELVANE_CMAKE " --install " SELVANE_BUILD_DIR " --prefix " +
                           ShellQuote(prefix) + " 2>&1");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  for (const char* file :
       {"bin/selvane", "share/applications/selvane.desktop", "share/mime/packages/selvane.xml",
        "share/icons/hicolor/scalable/apps/selvane.svg",
        "share/icons/hicolor/scalable/mimetypes/application-x-selvane-locked.svg",
        "share/doc/selvane/help.html"}) {
    EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
  }

  if (!HaveTool("desktop-file-validate") || !HaveTool("xdg-mime") ||
      !HaveTool("update-mime-database")) {
    GTEST_SKIP() << "needs desktop-file-utils, xdg-utils and shared-mime-info";
  }
  result = RunCommand("desktop-file-validate " +
                      ShellQuote(prefix + "/share/applications/selvane.desktop") + " 2>&1");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output.find("error"), std::string::npos) << result.output;

  ASSERT_EQ(RunCommand("update-mime-database " + ShellQuote(prefix + "/share/mime")).exit_code, 0);
  const struct {
    std::string name;
    std::string type;
  } cases[] = {
      {"Data.DirectoryOrFileEncrypeName", "application/x-selvane-locked-folder"},
      {"notes.txt.DirectoryOrFileEncrypeName1", "application/x-selvane-locked-file"},
      {"data.directoryorfileencrypename", ""},  // another case is no locked item
  };
  for (const auto& c : cases) {
    WriteFileText(dir / c.name, "PK");
    result = RunCommand("XDG_DATA_HOME=" + ShellQuote(dir / "none") + " XDG_DATA_DIRS=" +
                        ShellQuote(prefix + "/share") + ":/usr/share xdg-mime query filetype " +
                        ShellQuote(dir / c.name) + " 2>&1");
    if (c.type.empty()) {
      EXPECT_EQ(result.output.find("selvane"), std::string::npos) << c.name << result.output;
    } else {
      EXPECT_EQ(result.output, c.type + "\n") << c.name;
    }
  }
}

TEST(DesktopIntegration, TheDebPackageInstallsTheProgramWithItsDesktopFiles) {
  if (!HaveTool("dpkg-deb")) GTEST_SKIP() << "needs dpkg-deb";
  TempDir dir;
  auto result = RunCommand("cd " SELVANE_BUILD_DIR " && " SELVANE_CPACK " -G DEB -B " +
                           ShellQuote(dir.path()) + " 2>&1");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  result = RunCommand("dpkg-deb -c " + ShellQuote(dir.path()) + "/*.deb");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  for (const char* file :
       {"./usr/bin/selvane", "./usr/share/applications/selvane.desktop",
        "./usr/share/mime/packages/selvane.xml", "./usr/share/icons/hicolor/48x48/apps/selvane.png",
        "./usr/share/doc/selvane/help.html"}) {
    EXPECT_NE(result.output.find(file), std::string::npos) << file;
  }
  result = RunCommand("dpkg-deb -f " + ShellQuote(dir.path()) + "/*.deb Depends");
  EXPECT_NE(result.output.find("libqt6widgets6"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("libsodium"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace selvane::test
