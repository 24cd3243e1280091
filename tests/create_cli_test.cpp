/*
 * Runs the selvane-zip command-line tool as a shell command inside a temporary folder and checks
 * the archives it writes with Info-ZIP's unzip, skipping when unzip is not installed. SetUp builds
 * the tree the tests share: docs with a.txt, sub/b.txt and an empty folder, plus top.txt beside
 * docs. The tests cover which names are stored for each path option, how an existing archive is
 * updated, exit statuses and their messages, and where a temporary archive is kept when the real
 * one cannot be replaced. They also cover encryption with a password from the environment and
 * split volumes that the tool can test again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "test_support.h"
#include "tree_snapshot.h"

namespace selvane {
namespace {

using test::CommandResult;
using test::RunCommand;
using test::ShellQuote;
using test::TempDir;
using test::WriteFileText;

// Runs selvane-zip in `folder` with the given arguments (already quoted where needed).
CommandResult Cli(const std::string& folder, const std::string& arguments,
                  const std::string& environment = "") {
  // Environment assignments go before the tool's name so they apply to that command only.
  // Arguments are passed unquoted, so callers quote patterns themselves, as with '*.txt'.
  return RunCommand("cd " + ShellQuote(folder) + " && " + environment + " " +
                    ShellQuote(SELVANE_ZIP_CLI) + " " + arguments);
}

// The stored names, as Info-ZIP's unzip lists them.
std::set<std::string> Listed(const std::string& zip) {
  const CommandResult r = RunCommand("unzip -Z1 " + ShellQuote(zip));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // A set compares names regardless of the order unzip prints them in.
  std::set<std::string> names;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) names.insert(line);
  return names;
}

class CreateCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("unzip")) GTEST_SKIP() << "unzip lists the archives";
    WriteFileText(dir_ / "docs/a.txt", "a");
    WriteFileText(dir_ / "docs/sub/b.txt", "b");
    // An empty folder, so the tests can check that folders get their own "name/" entries.
    std::filesystem::create_directories(dir_ / "docs/empty");
    WriteFileText(dir_ / "top.txt", "top");
  }
  TempDir dir_;
};

TEST_F(CreateCli, PathsAreStoredAsGiven) {
  struct Case {
    std::string arguments;
    std::set<std::string> names;
  };
  // Without -r a folder stores only its own entry. --no-paths drops every folder, keeping bare
  // file names. --root makes names relative to the given folder. --exclude drops matching files
  // but keeps folder entries. The dotted path is normalised to docs/a.txt.
  const Case cases[] = {
      {"-r docs top.txt",
       {"docs/", "docs/a.txt", "docs/sub/", "docs/sub/b.txt", "docs/empty/", "top.txt"}},
      {"docs", {"docs/"}},  // a folder without -r: its own entry
      {"-r --no-paths docs", {"a.txt", "b.txt"}},
      {"-r --root docs docs/sub", {"sub/", "sub/b.txt"}},
      {"-r --exclude '*.txt' docs", {"docs/", "docs/sub/", "docs/empty/"}},
      {"./docs/sub/../a.txt", {"docs/a.txt"}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Each case writes its own archive (out0.zip, out1.zip, …), so no case updates another's.
    const std::string zip = "out" + std::to_string(run++) + ".zip";
    const CommandResult r = Cli(dir_.path(), "create " + zip + " " + c.arguments);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(Listed(dir_ / zip), c.names);
  }
}

TEST_F(CreateCli, ExistingArchiveIsUpdatedAndNeverHoldsItself) {
  // The archive is created inside the folder it archives. The second run must update it, adding
  // new.txt, without storing self.zip in itself and without leaving temporary files behind.
  ASSERT_EQ(Cli(dir_ / "docs", "create self.zip -r .").exit_code, 0);
  WriteFileText(dir_ / "docs/new.txt", "new");
  const CommandResult r = Cli(dir_ / "docs", "create self.zip -r .");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Listed(dir_ / "docs/self.zip"),
            (std::set<std::string>{"a.txt", "new.txt", "sub/", "sub/b.txt", "empty/"}));
  EXPECT_EQ(test::CountTempFiles(dir_ / "docs"), 0);
}

TEST_F(CreateCli, ExitStatuses) {
  // A FIFO inside docs, so that -r docs meets an entry that is not a regular file.
  ASSERT_EQ(::mkfifo((dir_ / "docs/pipe").c_str(), 0644), 0);
  // existing.zip must already exist so the --split case meets an archive it refuses to update.
  // That is why that case still expects the archive on disk.
  ASSERT_EQ(Cli(dir_.path(), "create existing.zip top.txt").exit_code, 0);
  struct Case {
    std::string arguments;
    int status;
    std::string message;  // part of the output
    bool archive_written;
  };
  // Status 1 marks a run that skipped some input or had nothing to do, and 2 marks an option
  // error. The last case has an empty message, which any output contains, and must still succeed
  // with status 0.
  const Case cases[] = {
      {"create ok.zip top.txt", 0, "1 entries added", true},
      {"create partial.zip top.txt missing.txt", 1, "missing.txt: no such file", true},
      {"create fifo.zip -r docs", 1, "docs/pipe: skipped: not a regular file", true},
      {"create none.zip missing.txt", 1, "nothing to do", false},
      {"create fresh.zip --freshen top.txt", 1, "nothing to freshen", false},
      {"create bad.zip --bogus top.txt", 2, "unknown option", false},
      {"create existing.zip --split 2048 top.txt", 2, "does not update", true},
      {"create dir.zip docs/sub/b.txt --root /nonexistent-root -0", 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CommandResult r = Cli(dir_.path(), c.arguments);
    EXPECT_EQ(r.exit_code, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // The archive name is the word after "create ": for "create ok.zip top.txt" it is "ok.zip".
    const std::string zip = c.arguments.substr(7, c.arguments.find(' ', 7) - 7);
    EXPECT_EQ(platform::PathExists(dir_ / zip), c.archive_written) << zip;
  }
}

TEST_F(CreateCli, ArchiveThatCannotBePutInPlaceFailsAndSaysWhereItWasKept) {
  for (const char* folder : {"real", "view", "temp"}) {
    std::filesystem::create_directories(dir_ / folder);
  }
  // The archive is made first and its bytes saved, so the test can check that the failed update
  // leaves them unchanged.
  ASSERT_EQ(Cli(dir_.path(), "create real/arc.zip top.txt").exit_code, 0);
  const std::vector<uint8_t> before = test::ReadFileBytes(dir_ / "real/arc.zip");
  // Through a read-only view of its folder, the archive can be read but not replaced; the
  // temporary archive goes to $TMPDIR, on another mount.
  const auto view = test::ScopedMount::ReadOnlyView(dir_ / "real", dir_ / "view");
  if (!view) GTEST_SKIP() << "needs a read-only bind mount (root)";

  const CommandResult r =
      Cli(dir_.path(), "create view/arc.zip docs/a.txt", "TMPDIR=" + ShellQuote(dir_ / "temp"));
  // Status 3 reports that the new archive could not replace the old one.
  EXPECT_EQ(r.exit_code, 3) << r.output;
  EXPECT_EQ(test::ReadFileBytes(dir_ / "real/arc.zip"), before);
  const std::string kept_as = "kept as ";
  // The kept path runs from just after "kept as " to the end of that line.
  const size_t at = r.output.find(kept_as);
  ASSERT_NE(at, std::string::npos) << r.output;
  const size_t from = at + kept_as.size();
  const std::string kept = r.output.substr(from, r.output.find('\n', from) - from);
  EXPECT_EQ(platform::ExtractFileDir(kept), dir_ / "temp");
  // The kept copy holds the old entry top.txt and the new docs/a.txt, so it is the complete
  // updated archive.
  EXPECT_EQ(Listed(kept), (std::set<std::string>{"top.txt", "docs/a.txt"}));
}

TEST_F(CreateCli, PasswordFromTheEnvironmentEncrypts) {
  const CommandResult r = Cli(dir_.path(), "create enc.zip -r docs", "SELVANE_ZIP_PASSWORD=pw");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // unzip must fail the test with a wrong password and pass it with the one from
  // SELVANE_ZIP_PASSWORD.
  EXPECT_NE(RunCommand("unzip -t -P wrong " + ShellQuote(dir_ / "enc.zip")).exit_code, 0);
  const CommandResult t = RunCommand("unzip -t -P pw " + ShellQuote(dir_ / "enc.zip"));
  EXPECT_EQ(t.exit_code, 0) << t.output;
}

TEST_F(CreateCli, SplitWritesNumberedVolumesThatTheToolReads) {
  test::WriteFileBytes(dir_ / "docs/random.bin", test::RandomBytes(30000, 3));
  // An 8192-byte split over 30000 bytes of random data must produce at least four numbered
  // volumes, and no set.zip.
  const CommandResult r = Cli(dir_.path(), "create set.zip -r --split 8192 docs");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(platform::FileExists(dir_ / "set.001"));
  EXPECT_TRUE(platform::FileExists(dir_ / "set.004"));
  EXPECT_FALSE(platform::PathExists(dir_ / "set.zip"));
  std::string last;
  // Walks set.001, set.002, … to the last volume present, the one the test command is given.
  for (int i = 1; platform::FileExists(dir_ / ("set" + Format(".%03d", i))); ++i) {
    last = "set" + Format(".%03d", i);
  }
  const CommandResult t = Cli(dir_.path(), "test " + last);
  EXPECT_EQ(t.exit_code, 0) << t.output;
}

}  // namespace
}  // namespace selvane
