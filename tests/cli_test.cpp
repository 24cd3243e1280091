// selvane-zip as a user meets it: exit statuses, where passwords may come from, the listing.
#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace selvane::test {
namespace {

CommandResult Cli(const std::string& arguments, const std::string& environment = "") {
  return RunCommand("env -u SELVANE_ZIP_PASSWORD " + environment + " " +
                    ShellQuote(SELVANE_ZIP_CLI) + " " + arguments + " </dev/null");
}

std::string Fixture(const std::string& name) {
  return ShellQuote(DataPath("fixtures/" + name));
}

TEST(Cli, UsageErrorsExitWithTwo) {
  const char* cases[] = {
      "",                                     // no verb
      "frobnicate x.zip",                     // unknown verb
      "list",                                 // no archive
      "extract x.zip --overwrite sometimes",  // bad mode
      "extract x.zip --password secret",      // passwords never on the command line
      "extract x.zip -P secret",              //
      "list x.zip extra",                     // list takes no patterns
      "extract x.zip --bogus",                // unknown option
  };
  for (const char* arguments : cases) {
    const auto result = Cli(arguments);
    EXPECT_EQ(result.exit_code, 2) << arguments << "\n" << result.output;
  }
  const auto help = Cli("--help");
  EXPECT_EQ(help.exit_code, 0);
  for (const char* word : {"list", "test", "extract", "--password-file", "SELVANE_ZIP_PASSWORD",
                           "--scan", "--overwrite", "Exit status"}) {
    EXPECT_NE(help.output.find(word), std::string::npos) << word;
  }
}

TEST(Cli, ListShowsOneLinePerEntry) {
  const auto result = Cli("list " + Fixture("fx_zc_iz_stored.zip"));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // size, compressed size, method, date, CRC, encrypted mark, name
  EXPECT_NE(result.output.find("Stored"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find(" * "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("notes/apache.txt"), std::string::npos) << result.output;
}

TEST(Cli, PasswordComesFromTheFilesFirstLineOrTheEnvironment) {
  TempDir dir;
  // The file's line ending is not part of the password.
  WriteFileText(dir / "pw", "fixture-pass\r\nsecond line\n");
  const auto from_file = Cli("extract " + Fixture("fx_zc_iz_deflate.zip") + " -d " +
                             ShellQuote(dir / "a") + " --password-file " + ShellQuote(dir / "pw"));
  EXPECT_EQ(from_file.exit_code, 0) << from_file.output;

  const auto from_env =
      Cli("test " + Fixture("fx_zc_iz_deflate.zip"), "SELVANE_ZIP_PASSWORD=fixture-pass");
  EXPECT_EQ(from_env.exit_code, 0) << from_env.output;

  // No password and no terminal: each encrypted entry fails, named on stderr.
  const auto without =
      Cli("extract " + Fixture("fx_zc_iz_deflate.zip") + " -d " + ShellQuote(dir / "b"));
  EXPECT_EQ(without.exit_code, 1);
  EXPECT_NE(without.output.find("notes/apache.txt: incorrect password"), std::string::npos)
      << without.output;
}

TEST(Cli, RunFailuresExitWithThreeAndSayWhy) {
  const auto not_zip = Cli("list " + Fixture("fx_notzip_text.zip"));
  EXPECT_EQ(not_zip.exit_code, 3);
  EXPECT_NE(not_zip.output.find("Incomplete Zip File"), std::string::npos) << not_zip.output;
  const auto missing = Cli("list /nonexistent/archive.zip");
  EXPECT_EQ(missing.exit_code, 3);
  EXPECT_NE(missing.output.find("/nonexistent/archive.zip"), std::string::npos);
}

TEST(Cli, PatternsSelectEntries) {
  TempDir dir;
  const auto result =
      Cli("extract " + Fixture("fx_iz_level6.zip") + " -d " + ShellQuote(dir / "out") + " '*.TXT'");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NO_THROW(ReadFileBytes(dir / "out/notes/apache.txt"));
  EXPECT_THROW(ReadFileBytes(dir / "out/code/base64.py"), std::exception);
}

}  // namespace
}  // namespace selvane::test
