// The system calls a lock makes on the items of its tree, read by strace as a user runs the
// program: the walk that measures the item also feeds the writer and the manifest, and the
// deletion looks at each item once, so the stat family is called at most twice per item of the
// tree; the encryption headers' random bytes come from a buffer, not one getrandom per entry;
// and what the walk left out is looked at before anything opens it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "test_support.h"

namespace selvane::test {
namespace {

namespace fs = std::filesystem;

// Calls the program makes whatever the item: loading, settings, the password store, the
// folder lock, the archive's placement and read-back.
constexpr long kFixedCalls = 250;

// The counts of an `strace -c` summary, by call name.
std::map<std::string, long> Counts(const std::string& summary) {
  std::map<std::string, long> counts;
  static const std::regex row(R"(^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)\s*$)");
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);) {
    std::smatch parts;
    if (std::regex_match(line, parts, row) && parts[2] != "total") {
      counts[parts[2]] = std::stol(parts[1]);
    }
  }
  return counts;
}

class LockTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("strace")) GTEST_SKIP() << "strace is not installed: nothing counts the calls";
    root_ = fs::canonical(dir_.path()).string();
    password_ = root_ + "/pw";
    WriteFileText(password_, "right\n");
    ASSERT_EQ(Run("--set-password --password-file " + ShellQuote(password_)).exit_code, 0);
  }

  CommandResult Run(const std::string& arguments, const std::string& prefix = std::string()) {
    return RunCommand(
        // LeakSanitizer cannot work under ptrace; the sanitizer build finds leaks elsewhere.
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" XDG_CONFIG_HOME=" +
        ShellQuote(root_ + "/config") + " " + prefix + SELVANE_PROGRAM " " + arguments +
        " </dev/null 2>&1");
  }

  TempDir dir_;
  std::string root_;
  std::string password_;
};

class StatCountTest : public LockTraceTest, public ::testing::WithParamInterface<bool> {};

// 20 folders of 30 files of 0 to 290 bytes, with a link and a nested folder in each: 661
// items. Before the walk was shared, such a lock made about eight stat calls per item.
TEST_P(StatCountTest, ALockStatsEachItemAtMostTwice) {
  const bool strong = GetParam();
  long items = 0;
  for (int d = 0; d < 20; ++d) {
    const std::string folder = root_ + "/work/Data/d" + std::to_string(d);
    for (int f = 0; f < 30; ++f) {
      WriteFileText(folder + "/f" + std::to_string(f), std::string(f * 10, 'a' + f % 26));
    }
    fs::create_directories(folder + "/nested");
    fs::create_symlink("f1", folder + "/link");
    items += 30 + 3;
  }
  items += 1;  // the item itself
  const std::string summary = root_ + "/summary";
  const CommandResult run =
      Run("--lock " + ShellQuote(root_ + "/work/Data") + (strong ? " --strong" : "") +
              " --yes --password-file " + ShellQuote(password_),
          "strace -f -c -o " + ShellQuote(summary) +
              " -e trace=stat,lstat,fstat,newfstatat,statx,getrandom ");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  ASSERT_FALSE(fs::exists(root_ + "/work/Data")) << run.output;
  const std::map<std::string, long> counts = Counts(ReadFileText(summary));
  long stats = 0;
  for (const char* call : {"stat", "lstat", "fstat", "newfstatat", "statx"}) {
    if (counts.count(call)) stats += counts.at(call);
  }
  ASSERT_GT(stats, 0) << ReadFileText(summary);
  EXPECT_LE(stats, 2 * items + kFixedCalls) << ReadFileText(summary);
  if (!strong) {
    // Every entry's header takes ten random bytes: a 4 KiB buffer serves hundreds of them.
    const long draws = counts.count("getrandom") ? counts.at("getrandom") : 0;
    EXPECT_LE(draws, items / 100 + 20) << ReadFileText(summary);
  }
}

// A folder the walk did not list (a file system mounted inside the item, new since the walk) is
// looked at before it is opened, and a mount point is then never opened: opening an automount
// point would mount what it stands for.
TEST_F(LockTraceTest, AMountPointInsideTheItemIsNeverOpened) {
  WriteFileText(root_ + "/work/Data/a.txt", "alpha\n");
  fs::create_directories(root_ + "/work/Data/mounted");
  auto mount = ScopedMount::Tmpfs(root_ + "/work/Data/mounted", "1m");
  if (!mount) GTEST_SKIP() << "needs a mount";
  WriteFileText(root_ + "/work/Data/mounted/b.txt", "on another file system\n");
  const std::string trace = root_ + "/trace";
  const CommandResult run =
      Run("--lock " + ShellQuote(root_ + "/work/Data") + " --yes --password-file " +
              ShellQuote(password_),
          "strace -f -y -qq -o " + ShellQuote(trace) + " -e trace=open,openat,openat2 ");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ReadFileText(root_ + "/work/Data/mounted/b.txt"), "on another file system\n");
  EXPECT_FALSE(fs::exists(root_ + "/work/Data/a.txt"));
  std::istringstream lines(ReadFileText(trace));
  for (std::string line; std::getline(lines, line);) {
    const bool names_it = line.find("\"mounted") != std::string::npos ||
                          line.find("Data/mounted\"") != std::string::npos ||
                          line.find("Data/mounted/") != std::string::npos;
    EXPECT_FALSE(names_it && line.find("= -1") == std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Locks, StatCountTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "strong" : "standard"; });

}  // namespace
}  // namespace selvane::test
