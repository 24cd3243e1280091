// Every archive made by another ZIP tool in data/fixtures, run through selvane-zip: archives
// that must extract do so byte for byte, with exactly the expected files and folders; archives
// that must fail exit non-zero and leave nothing but files known to be correct. Archives whose
// directory is damaged but whose local headers are intact also extract completely with --scan.
// The expectations come from cases.txt, made from the fixtures' manifest by make_cases.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/test_support.h"

namespace selvane::test {
namespace {

namespace fs = std::filesystem;

struct FixtureCase {
  std::string name;
  std::string open;
  std::string password;                           // "-" for none
  std::string via;                                // file or env
  std::string expect;                             // ok, or the failure class
  std::map<std::string, std::string> tree_files;  // path -> sha256
  std::set<std::string> tree_dirs;
  std::map<std::string, std::string> partial_files;
  std::set<std::string> partial_dirs;
};

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

std::vector<FixtureCase> LoadCases() {
  std::ifstream in(DataPath("fixtures/cases.txt"));
  std::vector<FixtureCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    const auto f = SplitTabs(line);
    if (f.empty()) continue;
    if (f[0] == "case" && f.size() == 6) {
      cases.push_back({f[1], f[2], f[3], f[4], f[5], {}, {}, {}, {}});
    } else if ((f[0] == "tree" || f[0] == "allowed_partial") && !cases.empty()) {
      FixtureCase& c = cases.back();
      const bool tree = f[0] == "tree";
      if (f[1] == "file" && f.size() == 4) (tree ? c.tree_files : c.partial_files)[f[2]] = f[3];
      if (f[1] == "dir" && f.size() == 3) (tree ? c.tree_dirs : c.partial_dirs).insert(f[2]);
    }
  }
  return cases;
}

struct Tree {
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
};

Tree ReadTree(const std::string& root) {
  Tree tree;
  if (!fs::exists(root)) return tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(item.path(), root).string();
    if (item.is_directory()) {
      tree.dirs.insert(relative);
    } else {
      tree.files[relative] = Sha256Hex(ReadFileBytes(item.path().string()));
    }
  }
  return tree;
}

CommandResult RunCli(const FixtureCase& c, const std::string& verb, const std::string& out,
                     const TempDir& scratch, bool scan) {
  std::string command = "env -u SELVANE_ZIP_PASSWORD ";
  std::string password_option;
  if (c.password != "-") {
    if (c.via == "env") {
      command += "SELVANE_ZIP_PASSWORD=" + ShellQuote(c.password) + " ";
    } else {
      WriteFileText(scratch / "password", c.password);
      password_option = " --password-file " + ShellQuote(scratch / "password");
    }
  }
  command += ShellQuote(SELVANE_ZIP_CLI) + " " + verb + " " +
             ShellQuote(DataPath("fixtures/" + c.open)) + password_option;
  if (verb == "extract") command += " -d " + ShellQuote(out) + " --overwrite always";
  if (scan) command += " --scan";
  return RunCommand(command + " </dev/null");
}

class Fixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(Fixture, ExtractsAsExpected) {
  const FixtureCase& c = GetParam();
  TempDir scratch;
  const std::string out = scratch / "out";
  const CommandResult run = RunCli(c, "extract", out, scratch, false);
  const Tree got = ReadTree(out);

  if (c.expect == "ok") {
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(got.files, c.tree_files) << run.output;
    EXPECT_EQ(got.dirs, c.tree_dirs);
    const CommandResult test = RunCli(c, "test", "", scratch, false);
    EXPECT_EQ(test.exit_code, 0) << test.output;
    return;
  }

  // Our reader falls back to scanning the local headers by itself when the directory it
  // found cannot be read or names one entry twice; then everything must come out right.
  if (c.expect == "recoverable by scan" && run.exit_code == 0) {
    EXPECT_EQ(got.files, c.tree_files);
    EXPECT_EQ(got.dirs, c.tree_dirs);
    return;
  }

  // Entry failures end with 1, failures of the whole run with 3.
  const bool entry_failure =
      c.expect == "bad password" || c.expect == "bad crc" || c.expect == "unknown method";
  EXPECT_EQ(run.exit_code, entry_failure ? 1 : 3) << run.output;
  for (const auto& [path, sha] : got.files) {
    const auto allowed = c.partial_files.find(path);
    ASSERT_NE(allowed, c.partial_files.end()) << path << " must not be left behind";
    EXPECT_EQ(sha, allowed->second) << path;
  }
  for (const auto& dir : got.dirs) EXPECT_TRUE(c.partial_dirs.count(dir)) << dir;
  EXPECT_NE(RunCli(c, "test", "", scratch, false).exit_code, 0);

  if (c.expect == "recoverable by scan") {
    const std::string rebuilt = scratch / "scanned";
    const CommandResult scan = RunCli(c, "extract", rebuilt, scratch, true);
    EXPECT_EQ(scan.exit_code, 0) << scan.output;
    const Tree recovered = ReadTree(rebuilt);
    EXPECT_EQ(recovered.files, c.tree_files);
    EXPECT_EQ(recovered.dirs, c.tree_dirs);
  }
}

std::string CaseName(const ::testing::TestParamInfo<FixtureCase>& info) {
  std::string name;
  for (char ch : info.param.name) {
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Peers, Fixture, ::testing::ValuesIn(LoadCases()), CaseName);

TEST(FixtureCases, AreAllLoaded) {
  EXPECT_EQ(LoadCases().size(), 72u);
}

}  // namespace
}  // namespace selvane::test
