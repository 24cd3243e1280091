// What `cmake --install` and the DEB package put on a desktop: a valid menu entry, MIME types
// that name both kinds of locked item (by their exact extensions), the icons and the help, the
// file managers' "Lock with Selvane" and "Unlock with Selvane" menus whose commands do what
// they say, and a package that Debian's own checker finds no error in.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "test_support.h"

namespace selvane::test {
namespace {

namespace fs = std::filesystem;

CommandResult Install(const std::string& prefix) {
  return RunCommand(SELVANE_CMAKE " --install " SELVANE_BUILD_DIR " --prefix " +
                    ShellQuote(prefix) + " 2>&1");
}

// The value of `key` in the last line that sets it (an entry's action comes after its header),
// or "".
std::string KeyValue(const std::string& text, const std::string& key) {
  std::string value;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + "=", 0) == 0) value = line.substr(key.size() + 1);
  }
  return value;
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  const size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

TEST(DesktopIntegration, InstalledFilesTeachTheDesktopAboutLockedItems) {
  TempDir dir;
  const std::string prefix = dir / "prefix";
  auto result = Install(prefix);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  for (const char* file :
       {"bin/selvane", "share/applications/selvane.desktop", "share/mime/packages/selvane.xml",
        "share/icons/hicolor/scalable/apps/selvane.svg",
        "share/icons/hicolor/scalable/mimetypes/application-x-selvane-locked.svg",
        "share/doc/selvane/help.html", "share/doc/selvane/copyright",
        "share/doc/selvane/changelog.gz", "share/kio/servicemenus/selvane-lock.desktop",
        "share/kio/servicemenus/selvane-unlock.desktop",
        "share/nemo/actions/selvane-lock.nemo_action",
        "share/nemo/actions/selvane-unlock.nemo_action",
        "share/nautilus-python/extensions/selvane.py"}) {
    EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
  }
  // Dolphin offers only the service menus that may be run.
  for (const char* menu : {"selvane-lock.desktop", "selvane-unlock.desktop"}) {
    const fs::perms perms = fs::status(prefix + "/share/kio/servicemenus/" + menu).permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << menu;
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

// Runs the Nautilus extension's menu for one item, with stand-ins for the file manager's
// modules, and prints the item's label and the command the menu starts, quoted for a shell.
constexpr const char* kNautilusDriver = R"PY(
import shlex, subprocess, sys, types, importlib.util
class Item:
    def __init__(self, **fields): self.fields = fields
    def connect(self, signal, callback, *data): self.activate = (callback, data)
class Location:
    def __init__(self, path): self.path = path
    def get_path(self): return self.path
class File:
    def __init__(self, path): self.path = path
    def get_location(self): return Location(self.path)
gi = types.ModuleType("gi")
gi.require_version = lambda name, version: None
repository = types.ModuleType("gi.repository")
repository.GObject = types.SimpleNamespace(GObject=type("GObject", (), {}))
repository.Nautilus = types.SimpleNamespace(MenuProvider=type("MenuProvider", (), {}), MenuItem=Item)
gi.repository = repository
sys.modules["gi"] = gi
sys.modules["gi.repository"] = repository
spec = importlib.util.spec_from_file_location("extension", sys.argv[1])
extension = importlib.util.module_from_spec(spec)
spec.loader.exec_module(extension)
items = extension.SelvaneMenu().get_file_items([File(sys.argv[2])])
assert len(items) == 1
assert extension.SelvaneMenu().get_file_items([File("a"), File("b")]) == []
started = []
subprocess.Popen = lambda command, **options: started.append((command, options))
callback, data = items[0].activate
callback(items[0], *data)
(command, options), = started
assert options["stdin"] == subprocess.DEVNULL
print(items[0].fields["label"])
print(shlex.join(command))
)PY";

// A menu's command for an item, as the file manager runs it: the label it shows and the shell
// command line.
struct MenuCommand {
  std::string label;
  std::string command;
};

class FileManagerMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    auto result = Install(prefix_);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    WriteFileText(password_file_, "right\n");
    result = Run(Program() + " --set-password --password-file " + ShellQuote(password_file_));
    ASSERT_EQ(result.exit_code, 0) << result.output;
  }

  // `command`, with the program's configuration in the test's folder, on an
  // offscreen display and with no terminal, as a file manager starts it.
  CommandResult Run(const std::string& command) {
    return RunCommand("cd " + ShellQuote(dir_.path()) +
                      " && XDG_CONFIG_HOME=" + ShellQuote(dir_ / "config") +
                      " QT_QPA_PLATFORM=offscreen timeout 120 " + command + " </dev/null");
  }

  // An entry file's Exec line with the item put in for `token`.
  static MenuCommand FromEntry(const std::string& file, const std::string& token,
                               const std::string& item) {
    const std::string text = ReadFileText(file);
    return {KeyValue(text, "Name"), Replace(KeyValue(text, "Exec"), token, ShellQuote(item))};
  }

  // Runs `menu`'s command for `item` with the password from the file, and the program
  // installed under the prefix in place of the one on the PATH.
  CommandResult RunMenu(const MenuCommand& menu) {
    EXPECT_EQ(menu.command.rfind("selvane ", 0), 0u) << menu.command;
    return Run(Program() + menu.command.substr(7) + " --password-file " +
               ShellQuote(password_file_));
  }

  void LocksAndUnlocks(const std::function<MenuCommand(const std::string&)>& lock_menu,
                       const std::function<MenuCommand(const std::string&)>& unlock_menu) {
    const std::string folder = dir_ / "work dir/My Data";
    const std::string archive = folder + ".DirectoryOrFileEncrypeName";
    WriteFileText(folder + "/a.txt", "alpha\n");
    const MenuCommand lock = lock_menu(folder);
    EXPECT_EQ(lock.label, "Lock with Selvane");
    auto result = RunMenu(lock);
    ASSERT_EQ(result.exit_code, 0) << lock.command << "\n" << result.output;
    EXPECT_TRUE(fs::exists(archive)) << result.output;
    EXPECT_FALSE(fs::exists(folder));

    const MenuCommand unlock = unlock_menu(archive);
    EXPECT_EQ(unlock.label, "Unlock with Selvane");
    result = RunMenu(unlock);
    ASSERT_EQ(result.exit_code, 0) << unlock.command << "\n" << result.output;
    EXPECT_EQ(ReadFileText(folder + "/a.txt"), "alpha\n");
    EXPECT_FALSE(fs::exists(archive));

    // A single file, for the menus that tell files from folders.
    const std::string file = dir_ / "work dir/notes.txt";
    WriteFileText(file, "beta\n");
    result = RunMenu(lock_menu(file));
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(fs::exists(file + ".DirectoryOrFileEncrypeName1"));
    EXPECT_FALSE(fs::exists(file));
    result = RunMenu(unlock_menu(file + ".DirectoryOrFileEncrypeName1"));
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(ReadFileText(file), "beta\n");
  }

  std::string Share(const std::string& path) const { return prefix_ + "/share/" + path; }
  std::string Program() const { return ShellQuote(prefix_ + "/bin/selvane"); }

  TempDir dir_;
  std::string prefix_ = dir_ / "prefix";
  std::string password_file_ = dir_ / "password";
};

TEST_F(FileManagerMenus, DolphinServiceMenusLockFoldersAndFilesAndUnlockLockedItems) {
  const std::string lock = Share("kio/servicemenus/selvane-lock.desktop");
  const std::string unlock = Share("kio/servicemenus/selvane-unlock.desktop");
  EXPECT_NE(KeyValue(ReadFileText(lock), "MimeType").find("inode/directory"), std::string::npos);
  EXPECT_EQ(KeyValue(ReadFileText(unlock), "MimeType"),
            "application/x-selvane-locked-folder;application/x-selvane-locked-file;");
  LocksAndUnlocks([&](const std::string& item) { return FromEntry(lock, "%f", item); },
                  [&](const std::string& item) { return FromEntry(unlock, "%f", item); });
}

TEST_F(FileManagerMenus, NemoActionsLockFoldersAndFilesAndUnlockLockedItems) {
  const std::string lock = Share("nemo/actions/selvane-lock.nemo_action");
  const std::string unlock = Share("nemo/actions/selvane-unlock.nemo_action");
  // Nemo puts the selected path for %F; one item at a time.
  for (const std::string& action : {lock, unlock}) {
    EXPECT_EQ(KeyValue(ReadFileText(action), "Selection"), "s") << action;
  }
  EXPECT_EQ(KeyValue(ReadFileText(unlock), "Mimetypes"),
            "application/x-selvane-locked-folder;application/x-selvane-locked-file;");
  LocksAndUnlocks([&](const std::string& item) { return FromEntry(lock, "%F", item); },
                  [&](const std::string& item) { return FromEntry(unlock, "%F", item); });
}

TEST_F(FileManagerMenus, NautilusExtensionLocksFoldersAndFilesAndUnlocksLockedItems) {
  if (!HaveTool("python3")) GTEST_SKIP() << "needs python3";
  const std::string driver = dir_ / "driver.py";
  WriteFileText(driver, kNautilusDriver);
  const auto menu = [&](const std::string& item) {
    const CommandResult shown = RunCommand(
        "python3 " + ShellQuote(driver) + " " +
        ShellQuote(Share("nautilus-python/extensions/selvane.py")) + " " + ShellQuote(item));
    EXPECT_EQ(shown.exit_code, 0) << shown.output;
    const size_t newline = shown.output.find('\n');
    std::string command = shown.output.substr(newline + 1);
    while (!command.empty() && command.back() == '\n') command.pop_back();
    return MenuCommand{shown.output.substr(0, newline), command};
  };
  LocksAndUnlocks(menu, menu);
}

// Thunar's custom actions are the user's to add: the help page gives them, ready to paste.
TEST_F(FileManagerMenus, ThunarActionsInTheHelpLockAndUnlock) {
  const std::string help = ReadFileText(Share("doc/selvane/help.html"));
  const auto action = [&](const std::string& name) {
    const size_t at = help.find("&lt;name&gt;" + name + "&lt;/name&gt;");
    EXPECT_NE(at, std::string::npos) << name;
    const std::string open = "&lt;command&gt;";
    const size_t start = help.find(open, at) + open.size();
    const std::string command = help.substr(start, help.find("&lt;/command&gt;", at) - start);
    return [name, command](const std::string& item) {
      return MenuCommand{name, Replace(command, "%f", ShellQuote(item))};
    };
  };
  LocksAndUnlocks(action("Lock with Selvane"), action("Unlock with Selvane"));
}

TEST(DesktopIntegration, TheDebPackageInstallsTheProgramWithItsDesktopFiles) {
  if (!HaveTool("dpkg-deb")) GTEST_SKIP() << "needs dpkg-deb";
  TempDir dir;
  auto result = RunCommand("cd " SELVANE_BUILD_DIR " && " SELVANE_CPACK " -G DEB -B " +
                           ShellQuote(dir.path()) + " 2>&1");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const std::string deb = ShellQuote(dir.path()) + "/*.deb";
  result = RunCommand("dpkg-deb -c " + deb);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  for (const char* file :
       {"./usr/bin/selvane", "./usr/share/applications/selvane.desktop",
        "./usr/share/mime/packages/selvane.xml", "./usr/share/icons/hicolor/48x48/apps/selvane.png",
        "./usr/share/doc/selvane/help.html", "./usr/share/doc/selvane/copyright",
        "./usr/share/kio/servicemenus/selvane-lock.desktop",
        "./usr/share/nemo/actions/selvane-unlock.nemo_action",
        "./usr/share/nautilus-python/extensions/selvane.py"}) {
    EXPECT_NE(result.output.find(file), std::string::npos) << file;
  }
  result = RunCommand("dpkg-deb -f " + deb + " Depends");
  EXPECT_NE(result.output.find("libqt6widgets6"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("libsodium"), std::string::npos) << result.output;
  EXPECT_EQ(RunCommand("dpkg-deb -f " + deb + " Section Priority").output,
            "Section: utils\nPriority: optional\n");
  // A summary line and a long description under it.
  result = RunCommand("dpkg-deb -f " + deb + " Description");
  EXPECT_GE(std::count(result.output.begin(), result.output.end(), '\n'), 5) << result.output;
  EXPECT_EQ(RunCommand("dpkg-deb --fsys-tarfile " + deb +
                       " | tar -xO ./usr/share/doc/selvane/copyright | head -1")
                .output,
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n");

#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "lintian judges the package of a release build, not a sanitizer build";
#endif
  if (!HaveTool("lintian")) GTEST_SKIP() << "needs lintian";
  // Errors fail the package; warnings are Debian's advice and may stay.
  result = RunCommand("lintian --no-cfg " + deb + " 2>&1");
  EXPECT_EQ(result.output.find("\nE: "), std::string::npos) << result.output;
  EXPECT_NE(result.output.rfind("E: ", 0), 0u) << result.output;
}

}  // namespace
}  // namespace selvane::test
