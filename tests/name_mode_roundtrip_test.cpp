// Names and modes that must come back unchanged through a create and an extract: names with
// characters other systems reserve ('\', ':', '*', '?'), a leading '-', trailing spaces and
// non-ASCII letters, and folders whose modes say who may enter them. Each pipeline pairs a
// writer with a reader: ours with ours, ours with Info-ZIP unzip, Info-ZIP zip with ours.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/test_support.h"
#include "tests/tree_snapshot.h"
#include "zip/zipper.h"

namespace selvane {
namespace {

namespace fs = std::filesystem;
using test::ShellQuote;
using test::TempDir;

// dir/tree/ with the names and folder modes of the table.
void MakeTree(const TempDir& dir) {
  const std::string tree = dir / "tree";
  const char* names[] = {
      "a\\b",                         // a '\' inside a name, beside a real folder a/ with b
      "a/b",                          //
      "\\\\",                         // nothing but backslashes
      "c:d",                          // looks like a drive elsewhere
      "star*",                        //
      "what?",                        //
      "-leading-dash",                // looks like an option to tools
      "trailing spaces  ",            //
      "caf\xC3\xA9 \xE2\x98\x83.txt"  // non-ASCII
  };
  for (const char* name : names) test::WriteFileText(tree + "/" + name, std::string(name) + "\n");
  const struct {
    const char* folder;
    unsigned mode;
  } folders[] = {{"private", 0700}, {"shared", 0750}, {"readonly", 0555}, {"readonly/inner", 0700}};
  for (const auto& f : folders) test::WriteFileText(tree + "/" + f.folder + "/file", f.folder);
  // Innermost first, as a user would have to.
  for (auto it = std::rbegin(folders); it != std::rend(folders); ++it) {
    ::chmod((tree + "/" + it->folder).c_str(), it->mode);
  }
}

void CreateWithOurs(const TempDir& dir, const std::string& zip) {
  TZipper zipper;
  test::ConfigureTree(zipper, dir, zip);
  ASSERT_GT(zipper.Zip(), 0);
}

void CreateWithZip(const TempDir& dir, const std::string& zip) {
  const auto r = test::RunCommand("cd " + ShellQuote(dir.path()) + " && zip -q -r " +
                                  ShellQuote(zip) + " tree");
  ASSERT_EQ(r.exit_code, 0) << r.output;
}

void ExtractWithOurs(const std::string& zip, const std::string& out) {
  TUnZipper reader;
  reader.SetZipName(zip);
  reader.SetDestDir(out);
  reader.DoAll = true;
  reader.RecreateDirs = true;
  reader.DoProcessMessages = false;
  std::vector<std::string> skipped;
  reader.OnSkippingFile = [&](TUnZipper&, TSkipReason, const std::string& name, int, bool&) {
    skipped.push_back(name);
  };
  reader.UnZip();
  EXPECT_TRUE(skipped.empty()) << skipped.front();
}

void ExtractWithUnzip(const std::string& zip, const std::string& out) {
  const auto r = test::RunCommand("unzip -q " + ShellQuote(zip) + " -d " + ShellQuote(out));
  ASSERT_EQ(r.exit_code, 0) << r.output;
}

struct Pipeline {
  const char* name;
  void (*create)(const TempDir&, const std::string&);
  void (*extract)(const std::string&, const std::string&);
  const char* tool;  // a peer the pipeline needs, or ""
};

class NamesAndModes : public ::testing::TestWithParam<Pipeline> {};

TEST_P(NamesAndModes, ComeBackUnchanged) {
  const Pipeline& p = GetParam();
  if (*p.tool != '\0' && !test::HaveTool(p.tool)) GTEST_SKIP() << p.tool << " is not installed";
  TempDir dir;
  MakeTree(dir);
  const test::TreeSnapshot original = test::Snapshot(dir / "tree");
  ASSERT_EQ(original.at("readonly").mode, 0555u);

  p.create(dir, dir / "out.zip");
  p.extract(dir / "out.zip", dir / "out");
  EXPECT_EQ(test::Snapshot(dir / "out/tree"), original);
}

INSTANTIATE_TEST_SUITE_P(
    Pipelines, NamesAndModes,
    ::testing::Values(Pipeline{"OursToOurs", CreateWithOurs, ExtractWithOurs, ""},
                      Pipeline{"OursToUnzip", CreateWithOurs, ExtractWithUnzip, "unzip"},
                      Pipeline{"ZipToOurs", CreateWithZip, ExtractWithOurs, "zip"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace selvane
