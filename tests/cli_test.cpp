// selvane-zip as a user meets it: exit statuses, where passwords may come from, the listing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "tests/test_support.h"

namespace selvane::test {
namespace {

// Runs the built tool through the shell. env -u drops any inherited SELVANE_ZIP_PASSWORD, so only
// `environment` can set it. Standard input is /dev/null, so there is no terminal to ask on.
// `arguments` is pasted in unquoted, so callers quote paths with ShellQuote.
CommandResult Cli(const std::string& arguments, const std::string& environment = "") {
  return RunCommand("env -u SELVANE_ZIP_PASSWORD " + environment + " " +
                    ShellQuote(SELVANE_ZIP_CLI) + " " + arguments + " </dev/null");
}

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  // Each search restarts one byte past the last match, so overlapping matches count: "aa" occurs 3
  // times in "aaaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string Fixture(const std::string& name) {
  return ShellQuote(DataPath("fixtures/" + name));
}

// x.zip need not exist: a missing archive gives status 3 (see RunFailuresExitWithThreeAndSayWhy),
// so a 2 here shows the arguments were rejected before any archive was opened.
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
      "extract x.zip --salvage",              // salvage needs a new folder named
      "test x.zip --salvage -d out",          // and extracts only
      "test x.zip -j 0",                      // no threads
      "test x.zip -j many",                   //
  };
  for (const char* arguments : cases) {
    SCOPED_TRACE(arguments);
    const auto result = Cli(arguments);
    EXPECT_EQ(result.exit_code, 2) << result.output;
    // One line that says what is wrong and where to read more, not the whole usage text.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    EXPECT_NE(result.output.find("--help"), std::string::npos) << result.output;
  }
  const auto help = Cli("--help");
  EXPECT_EQ(help.exit_code, 0);
  // The help text must name the verbs, each way to supply a password, and the exit status section.
  for (const char* word : {"list", "test", "extract", "--password-file", "SELVANE_ZIP_PASSWORD",
                           "--scan", "--overwrite", "Exit status"}) {
    EXPECT_NE(help.output.find(word), std::string::npos) << word;
  }
}

// Each spelling, joined or separate, is refused with status 2. The value never appears in the
// output, and the message points to --password-file instead.
TEST(Cli, PasswordLikeOptionsAreNeverEchoed) {
  const char* cases[] = {
      "--password=hunter2", "--password hunter2", "-Phunter2",      "-P hunter2",
      "--passwd=hunter2",   "-phunter2",          "--pass=hunter2",
  };
  for (const char* option : cases) {
    SCOPED_TRACE(option);
    const auto result = Cli(std::string("extract x.zip ") + option);
    EXPECT_EQ(result.exit_code, 2) << result.output;
    EXPECT_EQ(result.output.find("hunter2"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("--password-file"), std::string::npos) << result.output;
  }
  // Other unknown options are named, without a value joined to them.
  const auto other = Cli("extract x.zip --colour=secret-ish");
  EXPECT_NE(other.output.find("unknown option: --colour"), std::string::npos) << other.output;
  EXPECT_EQ(other.output.find("secret-ish"), std::string::npos) << other.output;
}

TEST(Cli, ListShowsOneLinePerEntry) {
  const auto result = Cli("list " + Fixture("fx_zc_iz_stored.zip"));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // size, compressed size, method, date, CRC, encrypted mark, name
  EXPECT_NE(result.output.find("Stored"), std::string::npos) << result.output;
  // " * " is the mark on an encrypted entry.
  EXPECT_NE(result.output.find(" * "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("notes/apache.txt"), std::string::npos) << result.output;
}

TEST(Cli, PasswordComesFromTheFilesFirstLineOrTheEnvironment) {
  TempDir dir;
  // The file's line ending is not part of the password.
  WriteFileText(dir / "pw", "fixture-pass\r\nsecond line\n");
  // The password file ends its first line with CRLF and has a second line. Only "fixture-pass"
  // must be used, or the extract would fail.
  const auto from_file = Cli("extract " + Fixture("fx_zc_iz_deflate.zip") + " -d " +
                             ShellQuote(dir / "a") + " --password-file " + ShellQuote(dir / "pw"));
  EXPECT_EQ(from_file.exit_code, 0) << from_file.output;

  const auto from_env =
      Cli("test " + Fixture("fx_zc_iz_deflate.zip"), "SELVANE_ZIP_PASSWORD=fixture-pass");
  EXPECT_EQ(from_env.exit_code, 0) << from_env.output;

  // No password and no terminal to ask on: said once for the run, not once per entry.
  const auto without =
      Cli("extract " + Fixture("fx_zc_iz_deflate.zip") + " -d " + ShellQuote(dir / "b"));
  // Status 1, not 2: the run starts but no entry can be decrypted. The message appears once, and
  // no entry is reported as having a wrong password.
  EXPECT_EQ(without.exit_code, 1);
  EXPECT_EQ(Occurrences(without.output, "password is needed"), 1) << without.output;
  EXPECT_EQ(without.output.find("incorrect password"), std::string::npos) << without.output;

  // A wrong password is wrong for each entry, each named.
  WriteFileText(dir / "wrong", "not-the-password\n");
  const auto wrong = Cli("test " + Fixture("fx_zc_iz_deflate.zip") + " --password-file " +
                         ShellQuote(dir / "wrong"));
  EXPECT_EQ(wrong.exit_code, 1);
  // Each entry is reported by name.
  EXPECT_NE(wrong.output.find("notes/apache.txt: incorrect password"), std::string::npos)
      << wrong.output;
  EXPECT_EQ(wrong.output.find("password is needed"), std::string::npos) << wrong.output;
}

TEST(Cli, StoredNamesCannotDriveTheTerminal) {
  // Names are built as bytes in Python and written straight into the archive, so they never have
  // to exist as files here.
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 writes names no file system would hold";
  struct Case {
    std::string stored;
    std::string shown;
  };
  const Case cases[] = {
      {"esc\x1b[2J.txt", "esc\\e[2J.txt"},               // clears the screen
      {"title\x1b]0;pwned\x07", "title\\e]0;pwned\\a"},  // retitles the window
      {"line\nbreak.txt", "line\\nbreak.txt"},           // forges a line of the listing
      {"back\rover.txt", "back\\rover.txt"},             // overprints the line
      {"csi\xc2\x9b"
       "31m.txt",
       "csi\\xc2\\x9b31m.txt"},  // C1 control in UTF-8
      {"del\x7f.txt", "del\\x7f.txt"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},  // ordinary UTF-8 is kept
  };
  TempDir dir;
  std::string hex_names;
  for (const Case& c : cases) {
    // Each name travels to Python as hex pairs separated by spaces, so control bytes never pass
    // through the shell; bytes.fromhex restores them.
    for (unsigned char byte : c.stored) hex_names += Format("%02x", byte);
    hex_names += ' ';
  }
  // Stored entries whose data is then changed, so that testing reports each by name.
  const auto made = RunCommand(
      "python3 -c " +
      ShellQuote("import sys, zipfile\n"
                 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                 "    for h in sys.argv[2:]:\n"
                 "        z.writestr(bytes.fromhex(h).decode(), 'payload')\n"
                 "data = open(sys.argv[1], 'rb').read().replace(b'payload', b'PAYLOAD')\n"
                 "open(sys.argv[1], 'wb').write(data)\n") +
      " " + ShellQuote(dir / "names.zip") + " " + hex_names);
  ASSERT_EQ(made.exit_code, 0) << made.output;

  const auto list = Cli("list " + ShellQuote(dir / "names.zip"));
  const auto test = Cli("test " + ShellQuote(dir / "names.zip"));
  EXPECT_EQ(list.exit_code, 0) << list.output;
  // Replacing 'payload' after writing breaks every entry's CRC-32, so test fails with status 1 and
  // names each entry, which puts the names into its output too.
  EXPECT_EQ(test.exit_code, 1) << test.output;
  for (const auto* output : {&list.output, &test.output}) {
    for (unsigned char byte : *output) {
      // Only newline and printable bytes may appear; bytes of 0x80 and above pass here for UTF-8,
      // so the C1 sequence is checked separately below.
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F))
          << "control byte " << int{byte} << " in:\n"
          << *output;
    }
    EXPECT_EQ(output->find("\xc2\x9b"), std::string::npos);
  }
  const size_t entries = std::size(cases);
  // Each name stays on one line despite embedded newlines, plus one line for the total.
  EXPECT_EQ(static_cast<size_t>(std::count(list.output.begin(), list.output.end(), '\n')),
            entries + 1)
      << "one line per entry and the total";
  for (const Case& c : cases) {
    // The escaped form must stand between a space and the end of its line, and must prefix the CRC
    // report.
    EXPECT_NE(list.output.find(" " + c.shown + "\n"), std::string::npos) << c.shown;
    EXPECT_NE(test.output.find(c.shown + ": bad CRC-32"), std::string::npos) << c.shown;
  }
}

// An archive with one entry, "victim.txt", written by Python's zipfile with a Unix mode, then
// damaged as asked: "flip" changes a data byte, "truncate" halves a deflated entry's data (its
// sizes say so), "none" leaves it whole.
void WriteVictimArchive(const std::string& zip, const std::string& contents, unsigned mode,
                        const std::string& damage) {
  // Offsets follow the zip local header: 30 fixed bytes, then the name, then the data. Its
  // compressed size sits at offset 18, and the central header's copy at offset 20 from its
  // signature. "truncate" halves both copies of the size so the two headers still agree.
  const auto made = RunCommand(
      "python3 -c " +
      ShellQuote("import struct, sys, zipfile\n"
                 "zip, text, mode, damage = sys.argv[1], sys.argv[2], int(sys.argv[3], 8), "
                 "sys.argv[4]\n"
                 "info = zipfile.ZipInfo('victim.txt', (2024, 1, 1, 0, 0, 0))\n"
                 "info.create_system = 3\n"
                 "info.external_attr = (0o100000 | mode) << 16\n"
                 "info.compress_type = zipfile.ZIP_DEFLATED if damage == 'truncate' else "
                 "zipfile.ZIP_STORED\n"
                 "with zipfile.ZipFile(zip, 'w') as z:\n"
                 "    z.writestr(info, text)\n"
                 "data = bytearray(open(zip, 'rb').read())\n"
                 "start = 30 + len('victim.txt')\n"
                 "size = struct.unpack_from('<I', data, 18)[0]\n"
                 "central = data.find(b'PK\\x01\\x02')\n"
                 "if damage == 'flip':\n"
                 "    data[start + size // 2] ^= 0x20\n"
                 "if damage == 'truncate':\n"
                 "    struct.pack_into('<I', data, 18, size // 2)\n"
                 "    struct.pack_into('<I', data, central + 20, size // 2)\n"
                 "open(zip, 'wb').write(data)\n") +
      " " + ShellQuote(zip) + " " + ShellQuote(contents) + " " + Format("%o", mode) + " " + damage);
  ASSERT_EQ(made.exit_code, 0) << made.output;
}

std::vector<std::string> TemporaryNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // rfind from position 0 matches only at the start, so this is a prefix test for leftover
    // temporary files.
    if (name.rfind(".selvane-", 0) == 0) names.push_back(name);
  }
  return names;
}

unsigned ModeOf(const std::string& path) {
  // stat follows links, and only the permission bits are kept.
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// With either damage and --overwrite always, the existing file keeps its text and its 0640 mode,
// and no temporary file is left behind.
TEST(Cli, DamagedEntryNeverReplacesAnExistingFile) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 writes the archives";
  std::string replacement;
  for (int i = 0; i < 3000; ++i) replacement += "replacement line " + std::to_string(i) + "\n";
  for (const char* damage : {"flip", "truncate"}) {
    SCOPED_TRACE(damage);
    TempDir dir;
    WriteVictimArchive(dir / "arc.zip", replacement, 0644, damage);
    WriteFileText(dir / "out/victim.txt", "precious\n");
    ::chmod((dir / "out/victim.txt").c_str(), 0640);

    const auto result = Cli("extract " + ShellQuote(dir / "arc.zip") + " -d " +
                            ShellQuote(dir / "out") + " --overwrite always");
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find("victim.txt: bad CRC-32"), std::string::npos) << result.output;
    EXPECT_EQ(ReadFileText(dir / "out/victim.txt"), "precious\n");
    EXPECT_EQ(ModeOf(dir / "out/victim.txt"), 0640u);
    EXPECT_EQ(TemporaryNames(dir / "out"), std::vector<std::string>{});
  }
}

// Salvage takes a damaged archive apart on purpose: what decodes whole but fails its check is
// kept, reported and warned about, and only in a folder made for it; a plain extract keeps
// nothing of it.
TEST(Cli, SalvageKeepsWhatFailsItsCheckInANewFolderOnly) {
  // Runs once with "--aes" and once with no cipher option.
  for (const char* cipher : {"--aes", ""}) {
    SCOPED_TRACE(*cipher ? cipher : "traditional");
    TempDir dir;
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "salvaged line " + std::to_string(i) + "\n";
    WriteFileText(dir / "src/doc.txt", text);
    WriteFileText(dir / "pw", "salvage-pass\n");
    const auto made =
        RunCommand("cd " + ShellQuote(dir / "src") + " && " + ShellQuote(SELVANE_ZIP_CLI) +
                   " create ../arc.zip -0 " + cipher + " doc.txt --password-file ../pw");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    std::vector<uint8_t> archive = ReadFileBytes(dir / "arc.zip");
    // The entry's data starts after the 30-byte local header, the name and the extra field, whose
    // lengths are the little-endian pairs at offsets 26 and 28.
    const size_t data = 30 + archive[26] + (archive[27] << 8) + archive[28] + (archive[29] << 8);
    // Flips bit 0x20 of one byte inside the entry's stored data, a fixed distance past its start
    // plus half the text length.
    archive[data + 18 + text.size() / 2] ^= 0x20;
    WriteFileBytes(dir / "arc.zip", archive);
    const std::string password = " --password-file " + ShellQuote(dir / "pw");

    const auto plain =
        Cli("extract " + ShellQuote(dir / "arc.zip") + " -d " + ShellQuote(dir / "out") + password);
    EXPECT_EQ(plain.exit_code, 1) << plain.output;
    // A plain extract keeps nothing of the entry that failed its check.
    EXPECT_FALSE(std::filesystem::exists(dir / "out/doc.txt"));

    const auto salvaged = Cli("extract " + ShellQuote(dir / "arc.zip") + " --salvage -d " +
                              ShellQuote(dir / "new") + password);
    EXPECT_EQ(salvaged.exit_code, 1) << salvaged.output;
    EXPECT_NE(salvaged.output.find("damaged or forged"), std::string::npos) << salvaged.output;
    EXPECT_NE(salvaged.output.find("doc.txt: "), std::string::npos) << salvaged.output;
    const std::string kept = ReadFileText(dir / "new/doc.txt");
    // The salvaged file has the full length but differs from the source, since the flipped byte is
    // kept.
    EXPECT_EQ(kept.size(), text.size());
    EXPECT_NE(kept, text);

    WriteFileText(dir / "taken/doc.txt", "mine\n");
    const auto into_existing = Cli("extract " + ShellQuote(dir / "arc.zip") + " --salvage -d " +
                                   ShellQuote(dir / "taken") + password);
    // Salvage into a folder that already exists is a usage error, and the file already there is
    // untouched.
    EXPECT_EQ(into_existing.exit_code, 2) << into_existing.output;
    EXPECT_EQ(ReadFileText(dir / "taken/doc.txt"), "mine\n");
  }
}

TEST(Cli, GoodEntryReplacesContentsAndMode) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 writes the archive";
  TempDir dir;
  // The new contents are shorter than the old, so a leftover tail would show, and mode 0750 must
  // replace 0604.
  WriteVictimArchive(dir / "arc.zip", "the new contents\n", 0750, "none");
  WriteFileText(dir / "out/victim.txt", "the old contents, longer than the new\n");
  ::chmod((dir / "out/victim.txt").c_str(), 0604);

  const auto result = Cli("extract " + ShellQuote(dir / "arc.zip") + " -d " +
                          ShellQuote(dir / "out") + " --overwrite always");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(ReadFileText(dir / "out/victim.txt"), "the new contents\n");
  EXPECT_EQ(ModeOf(dir / "out/victim.txt"), 0750u);
  EXPECT_EQ(TemporaryNames(dir / "out"), std::vector<std::string>{});
}

// Status 3 covers an archive that opens but is not a zip and a path that does not exist; the
// second message must name the path.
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
