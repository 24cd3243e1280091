/*
 * Tests for updating an existing archive with TZipper. The zip action and the file dates decide
 * which entries are replaced, kept or added, and the result of Zip() counts what was written. The
 * tests also check that kept entries are copied whole, that the old archive can come from a stream
 * and the new one can go to an output the host supplies, and that any failure leaves the old
 * archive as it was with no temporary archive left. The last tests cover an archive changed or
 * reached through a link mid-run, and the exact mode given to each archive file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "test_support.h"
#include "tree_snapshot.h"
#include "zip/archive_output.h"
#include "zip/buffer_stream.h"
#include "zip/errors.h"
#include "zip/zipper.h"

namespace selvane {
namespace {

using test::ReadFileBytes;
using test::ReadFileText;
using test::RunCommand;
using test::ShellQuote;
using test::TempDir;
using test::WriteFileBytes;
using test::WriteFileText;

// 2020-06-01 12:00:00 local time: a DOS date-time holds it exactly (even seconds).
time_t BaseTime() {
  // tm_isdst = -1 lets mktime decide whether daylight saving applies on that day, so the hour
  // stays at 12 local time either way.
  std::tm tm{};
  tm.tm_year = 120;
  tm.tm_mon = 5;
  tm.tm_mday = 1;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void SetMtime(const std::string& path, time_t when) {
  // The two timespecs set the access and modification times. AT_SYMLINK_NOFOLLOW sets the times on
  // a link itself rather than on its target.
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Uses the archive arc.zip and the root src inside `dir`, with relative paths. Entries are
// therefore named like "a.txt", which is what the expected name lists compare against.
void Configure(TZipper& zipper, const TempDir& dir) {
  zipper.SetZipName(dir / "arc.zip");
  zipper.SetRootDir(dir / "src");
  zipper.SetRelativePaths(true);
  zipper.DoProcessMessages = false;
}

// Returns the entry names in the order they are stored, so tests can check both membership and
// placement.
std::vector<std::string> Names(const std::string& zip) {
  TUnZipper reader;
  reader.SetZipName(zip);
  reader.OpenZip();
  std::vector<std::string> names;
  for (int i = 0; i < reader.Count(); ++i) names.push_back(reader.FileName(i));
  return names;
}

// Update replaces only a file strictly newer than its entry and adds new files. Replace always
// replaces and adds. Freshen replaces only newer files and never adds. For example, zaFreshen with
// kNewer gives 1 replaced + 0 added = 1.
TEST(Update, ActionsAndDatesDecideWhatIsReplaced) {
  // Seconds added to BaseTime for a.txt's second write, so the disk file is an hour older, equal,
  // or an hour newer than the stored entry.
  enum Age { kOlder = -3600, kEqual = 0, kNewer = 3600 };
  struct Case {
    TZipAction action;
    Age age;  // of the file on disk against its entry
    bool replaced;
    bool new_file_added;
  };
  const Case cases[] = {
      {zaUpdate, kOlder, false, true},   {zaUpdate, kEqual, false, true},
      {zaUpdate, kNewer, true, true},    {zaReplace, kOlder, true, true},
      {zaReplace, kEqual, true, true},   {zaReplace, kNewer, true, true},
      {zaFreshen, kOlder, false, false}, {zaFreshen, kEqual, false, false},
      {zaFreshen, kNewer, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("action " + std::to_string(c.action) + ", age " + std::to_string(c.age));
    TempDir dir;
    WriteFileText(dir / "src/a.txt", "old a");
    WriteFileText(dir / "src/z.txt", "old z");
    // The entry must carry an exactly representable time; otherwise kEqual could compare unequal
    // after the DOS rounding.
    SetMtime(dir / "src/a.txt", BaseTime());
    {
      TZipper first;
      Configure(first, dir);
      first.SetZipComment("kept comment");
      first.FilesList = {dir / "src/a.txt", dir / "src/z.txt"};
      ASSERT_EQ(first.Zip(), 2);
    }
    // Different and longer content, so an extracted a.txt shows plainly which version the archive
    // holds.
    WriteFileText(dir / "src/a.txt", "new a, longer");
    SetMtime(dir / "src/a.txt", BaseTime() + c.age);
    WriteFileText(dir / "src/b.txt", "brand new");

    TZipper zipper;
    Configure(zipper, dir);
    zipper.ZipAction = c.action;
    std::vector<std::pair<TUpdateAction, int>> updates;
    // Collects each (action, index) report. Only a.txt matches an existing entry (index 0), so
    // exactly one report is expected; b.txt is new and z.txt is not listed.
    zipper.OnUpdate = [&](TZipper&, TUpdateAction action, int index) {
      updates.push_back({action, index});
    };
    zipper.FilesList = {dir / "src/a.txt", dir / "src/b.txt"};
    const int result = zipper.Zip();
    // The bools convert to 0 or 1; for example, zaUpdate with kOlder expects 0 + 1 = 1.
    EXPECT_EQ(result, int{c.replaced} + int{c.new_file_added});
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0], std::make_pair(c.replaced ? uaReplacing : uaKeeping, 0));

    // Old entries keep their order, replacements their place; new files follow.
    std::vector<std::string> expected = {"a.txt", "z.txt"};
    if (c.new_file_added) expected.push_back("b.txt");
    EXPECT_EQ(Names(dir / "arc.zip"), expected);
    EXPECT_EQ(zipper.ZipComment(), "kept comment");

    ASSERT_EQ(test::ExtractWithReader(dir / "arc.zip", dir / "out"),
              static_cast<int>(expected.size()));
    EXPECT_EQ(ReadFileText(dir / "out/a.txt"), c.replaced ? "new a, longer" : "old a");
    EXPECT_EQ(ReadFileText(dir / "out/z.txt"), "old z");
    // No temporary archive may be left in the directory tree after a successful run.
    EXPECT_EQ(test::CountTempFiles(dir.path()), 0);
  }
}

// An archive that is another archive's content is updated from the stream that reads it into
// the output the host makes: its entries kept or replaced as in any update, nothing written
// beside it, the archive read left as it was.
TEST(Update, AnArchiveReadThroughAStreamIsUpdatedIntoTheOutput) {
  TempDir dir;
  WriteFileText(dir / "src/a.txt", "old a");
  WriteFileText(dir / "src/z.txt", "old z");
  {
    TZipper first;
    Configure(first, dir);
    first.FilesList = {dir / "src/a.txt", dir / "src/z.txt"};
    ASSERT_EQ(first.Zip(), 2);
  }
  const std::vector<uint8_t> read = ReadFileBytes(dir / "arc.zip");
  WriteFileText(dir / "src/a.txt", "new a, longer");
  WriteFileText(dir / "src/b.txt", "brand new");

  TZipper zipper;
  Configure(zipper, dir);
  // This path lies under a regular file, so it cannot be opened as a file. The old entries can
  // then only come from ArchiveStream.
  zipper.SetZipName(dir / "arc.zip/inner.zip");  // names no file: only the stream reads it
  zipper.ZipAction = zaReplace;
  zipper.ArchiveStream = [&dir]() -> std::unique_ptr<TStream> {
    return std::make_unique<TLFNFileStream>(dir / "arc.zip", 4096, false, FileMode::kOpenRead);
  };
  // O_EXCL makes the test create a fresh out.zip itself. MakeOutput then hands this descriptor to
  // the zipper as the place to write.
  const int fd = ::open((dir / "out.zip").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  zipper.MakeOutput = [&] { return std::make_unique<TArchiveOutput>(fd, dir / "out.zip", 4096); };
  zipper.FilesList = {dir / "src/a.txt", dir / "src/b.txt"};
  EXPECT_EQ(zipper.Zip(), 2);
  ::close(fd);

  // The same order rule as an update in place: the old a and z keep their places and the new b
  // follows.
  EXPECT_EQ(Names(dir / "out.zip"), (std::vector<std::string>{"a.txt", "z.txt", "b.txt"}));
  ASSERT_EQ(test::ExtractWithReader(dir / "out.zip", dir / "out"), 3);
  EXPECT_EQ(ReadFileText(dir / "out/a.txt"), "new a, longer");
  EXPECT_EQ(ReadFileText(dir / "out/z.txt"), "old z");
  // The archive that was read through the stream is unchanged byte for byte.
  EXPECT_EQ(ReadFileBytes(dir / "arc.zip"), read);
  EXPECT_EQ(test::CountTempFiles(dir.path()), 0);
}

TEST(Update, KeptEntriesAreCopiedWithExtraFieldsCommentAndEncryption) {
  if (!test::HaveTool("zip") || !test::HaveTool("unzip") || !test::HaveTool("python3")) {
    GTEST_SKIP() << "zip, unzip and python3 make and check the archive";
  }
  TempDir dir;
  WriteFileText(dir / "src/x.txt", std::string(3000, 'x'));
  WriteFileText(dir / "src/y.bin", std::string(100, 'y'));
  // Another tool's archive: extra fields in both headers, an archive comment, encryption.
  auto r =
      RunCommand("cd " + ShellQuote(dir / "src") + " && echo 'the comment' | zip -q -z -P pw " +
                 ShellQuote(dir / "arc.zip") + " x.txt y.bin");
  // The -z option reads the archive comment from standard input (the echo), and -P encrypts both
  // entries with "pw".
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ::chmod((dir / "arc.zip").c_str(), 0640);
  std::vector<uint16_t> extra_before;
  {
    TUnZipper reader;
    reader.SetZipName(dir / "arc.zip");
    reader.OpenZip();
    for (int i = 0; i < reader.Count(); ++i)
      extra_before.push_back(reader.Entry(i).ExtraFieldLength);
  }
  ASSERT_NE(extra_before[0], 0) << "the fixture needs extra fields";

  WriteFileText(dir / "src/new.txt", "new");
  TZipper zipper;
  Configure(zipper, dir);
  zipper.Password = "pw";
  zipper.FilesList = {dir / "src/new.txt"};
  EXPECT_EQ(zipper.Zip(), 1);

  r = RunCommand("unzip -t -P pw " + ShellQuote(dir / "arc.zip"));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  r = RunCommand("python3 -c " +
                 ShellQuote("import sys, zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1])\n"
                            "print(z.comment.decode(), [len(i.extra) for i in z.infolist()])\n") +
                 " " + ShellQuote(dir / "arc.zip"));
  // Kept entries keep their extra-field lengths and the new entry has none. The comment survives
  // an update that never set it.
  EXPECT_EQ(r.output, "the comment [" + std::to_string(extra_before[0]) + ", " +
                          std::to_string(extra_before[1]) + ", 0]\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "arc.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "an update keeps the archive's permissions";
  ASSERT_EQ(test::ExtractWithReader(dir / "arc.zip", dir / "out", "pw"), 3);
  EXPECT_EQ(ReadFileText(dir / "out/x.txt"), std::string(3000, 'x'));
  EXPECT_EQ(ReadFileText(dir / "out/new.txt"), "new");
}

TEST(Update, FailureLeavesTheOldArchiveAsItWas) {
  struct Case {
    const char* what;
    std::function<void(TZipper&)> arm;
  };
  // Each case arms a failure at a different point of the second run: on a new file, after a
  // replaced entry is written, and once old entries are carried over.
  const Case cases[] = {
      {"OnStartZip throws on a new file",
       [](TZipper& z) {
         z.OnStartZip = [](TZipper&, const std::string& name, TZipHeaderInfo&, bool&) {
           if (name.find("c.txt") != std::string::npos) throw Exception("handler failed");
         };
       }},
      {"OnEndZip throws after a replacement",
       [](TZipper& z) {
         z.OnEndZip = [](TZipper&, const std::string&, int64_t, int64_t, int64_t) {
           throw Exception("handler failed");
         };
       }},
      {"OnStartZipInfo stops after the carry-over",
       [](TZipper& z) {
         z.OnStartZipInfo = [](TZipper&, int, int64_t, TEndCentral&, bool& stop) { stop = true; };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFileText(dir / "src/a.txt", "a");
    WriteFileText(dir / "src/b.txt", "b");
    TZipper zipper;
    Configure(zipper, dir);
    zipper.FilesList = {dir / "src/a.txt", dir / "src/b.txt"};
    zipper.Zip();
    const std::vector<uint8_t> before = ReadFileBytes(dir / "arc.zip");

    WriteFileText(dir / "src/c.txt", "c");
    // Two hours in the future, so zaUpdate replaces a.txt. Its entry comes first in the old order,
    // so the failures happen after a replacement has already been written.
    SetMtime(dir / "src/a.txt", ::time(nullptr) + 7200);  // newer: a is replaced first
    c.arm(zipper);
    zipper.ZipAction = zaUpdate;
    zipper.FilesList = {dir / "src/a.txt", dir / "src/c.txt"};
    EXPECT_ANY_THROW(zipper.Zip());
    // The file list is emptied even when the run throws.
    EXPECT_TRUE(zipper.FilesList.empty());
    EXPECT_EQ(ReadFileBytes(dir / "arc.zip"), before);
    EXPECT_EQ(test::CountTempFiles(dir.path()), 0);
    EXPECT_EQ(zipper.Count(), 2) << "the component still describes the old archive";
  }
}

TEST(Update, ArchiveThatCannotBePutInPlaceIsKeptAndNamed) {
  TempDir dir;
  WriteFileText(dir / "src/a.txt", "a");
  WriteFileText(dir / "src/b.txt", "b");
  // real holds the archive, view becomes its read-only mount, and temp receives the temporary
  // archive.
  for (const char* folder : {"real", "view", "temp"}) {
    std::filesystem::create_directories(dir / folder);
  }
  auto configure = [&](TZipper& zipper, const std::string& zip) {
    zipper.SetZipName(zip);
    zipper.SetRootDir(dir / "src");
    zipper.SetRelativePaths(true);
    zipper.DoProcessMessages = false;
  };
  {
    TZipper first;
    configure(first, dir / "real/arc.zip");
    first.FilesList = {dir / "src/a.txt"};
    ASSERT_EQ(first.Zip(), 1);
  }
  const std::vector<uint8_t> before = ReadFileBytes(dir / "real/arc.zip");
  // The archive's folder, seen read-only: the temporary archive goes to TempPath, on another
  // mount, so the rename fails, and no copy can be made beside the archive either.
  const auto view = test::ScopedMount::ReadOnlyView(dir / "real", dir / "view");
  // Without the bind mount the failing rename cannot be staged, so the test is skipped.
  if (!view) GTEST_SKIP() << "needs a read-only bind mount (root)";

  TZipper zipper;
  configure(zipper, dir / "view/arc.zip");
  // The temporary archive is built on the writable mount. The final move into the read-only view
  // then fails, and the new archive must be kept there.
  zipper.TempPath = dir / "temp";
  zipper.FilesList = {dir / "src/b.txt"};
  std::string message;
  try {
    zipper.Zip();
    // Reached only when Zip() returns without throwing.
    ADD_FAILURE() << "the run reported success";
  } catch (const EFCreateError& e) {
    message = e.what();
  }
  EXPECT_EQ(ReadFileBytes(dir / "real/arc.zip"), before);
  const std::string kept_as = "The complete new archive was kept as ";
  // The message ends with the path of the kept archive, so everything after the prefix is that
  // path.
  const size_t at = message.find(kept_as);
  ASSERT_NE(at, std::string::npos) << message;
  const std::string kept = message.substr(at + kept_as.size());
  EXPECT_EQ(platform::ExtractFileDir(kept), dir / "temp");
  // The kept file is a complete archive: the old entry a.txt plus the new b.txt.
  EXPECT_EQ(Names(kept), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(Update, VanishedSourceIsLeftOut) {
  TempDir dir;
  WriteFileText(dir / "src/a.txt", "a");
  WriteFileText(dir / "src/gone.txt", "g");
  TZipper zipper;
  Configure(zipper, dir);
  zipper.FilesList = {dir / "src/a.txt"};
  zipper.Zip();
  // The file disappears between gathering and its turn.
  zipper.OnStartZipInfo = [&](TZipper&, int, int64_t, TEndCentral&, bool&) {
    platform::DeleteFile(dir / "src/gone.txt");
  };
  zipper.FilesList = {dir / "src/gone.txt"};
  // Nothing is added, and the archive still holds only its earlier entry.
  EXPECT_EQ(zipper.Zip(), 0);
  EXPECT_EQ(Names(dir / "arc.zip"), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(test::CountTempFiles(dir.path()), 0);
}

// Between gathering and its turn, the file of an entry that is to be replaced disappears or
// turns into something that cannot be stored: the archive keeps the entry it had.
TEST(Update, ReplacementThatCannotBeReadKeepsTheOldEntry) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> spoil;
  };
  // Each case turns b.txt into something that cannot be read as a regular file's content: nothing,
  // a FIFO, or a folder.
  const Case cases[] = {
      {"deleted", [](const std::string& path) { ASSERT_TRUE(platform::DeleteFile(path)); }},
      {"replaced by a FIFO",
       [](const std::string& path) {
         ASSERT_TRUE(platform::DeleteFile(path));
         ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
       }},
      {"replaced by a folder",
       [](const std::string& path) {
         ASSERT_TRUE(platform::DeleteFile(path));
         ASSERT_TRUE(platform::ForceDirectories(path));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const char* name : {"a", "b", "c"}) {
      WriteFileText(dir / ("src/" + std::string(name) + ".txt"), std::string("old ") + name);
    }
    TZipper zipper;
    Configure(zipper, dir);
    zipper.FilesList = {dir / "src/a.txt", dir / "src/b.txt", dir / "src/c.txt"};
    ASSERT_EQ(zipper.Zip(), 3);
    for (const char* name : {"a", "b", "c"}) {
      WriteFileText(dir / ("src/" + std::string(name) + ".txt"), std::string("new ") + name);
    }

    zipper.ZipAction = zaReplace;
    // b's turn comes after a's, in the old archive's order.
    zipper.OnStartZip = [&](TZipper&, const std::string& line, TZipHeaderInfo&, bool&) {
      if (line == dir / "src/a.txt") c.spoil(dir / "src/b.txt");
    };
    std::vector<std::pair<TUpdateAction, int>> updates;
    zipper.OnUpdate = [&](TZipper&, TUpdateAction action, int index) {
      updates.push_back({action, index});
    };
    zipper.FilesList = {dir / "src/a.txt", dir / "src/b.txt", dir / "src/c.txt"};
    // Only a and c are counted; b falls back to its old entry.
    EXPECT_EQ(zipper.Zip(), 2);

    EXPECT_EQ(Names(dir / "arc.zip"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    ASSERT_EQ(test::ExtractWithReader(dir / "arc.zip", dir / "out"), 3);
    EXPECT_EQ(ReadFileText(dir / "out/a.txt"), "new a");
    EXPECT_EQ(ReadFileText(dir / "out/b.txt"), "old b");
    EXPECT_EQ(ReadFileText(dir / "out/c.txt"), "new c");
    // b is first reported as being replaced; when its file cannot be read, it is reported again as
    // kept, with the same index 1.
    const std::vector<std::pair<TUpdateAction, int>> expected = {
        {uaReplacing, 0}, {uaReplacing, 1}, {uaKeeping, 1}, {uaReplacing, 2}};
    EXPECT_EQ(updates, expected);
    EXPECT_EQ(test::CountTempFiles(dir.path()), 0);
  }
}

// Another program replaces or removes the archive while an update runs. The file under the
// name is then not the one whose entries the new archive holds: it stays as that program left
// it, and the run fails without leaving its temporary archive behind.
TEST(Update, ArchiveChangedByAnotherProgramIsLeftAsItIs) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> change;
    std::function<void(const TempDir&)> check;
  };
  const Case cases[] = {
      {"replaced by another file",
       [](const TempDir& dir) {
         WriteFileText(dir / "other.zip", "another program's file");
         ASSERT_TRUE(platform::RenameFile(dir / "other.zip", dir / "arc.zip"));
       },
       [](const TempDir& dir) {
         EXPECT_EQ(ReadFileText(dir / "arc.zip"), "another program's file");
       }},
      {"removed", [](const TempDir& dir) { ASSERT_TRUE(platform::DeleteFile(dir / "arc.zip")); },
       [](const TempDir& dir) { EXPECT_FALSE(platform::PathExists(dir / "arc.zip")); }},
      {"moved away, a link to it in its place",
       [](const TempDir& dir) {
         ASSERT_TRUE(platform::RenameFile(dir / "arc.zip", dir / "moved.zip"));
         ASSERT_EQ(::symlink("moved.zip", (dir / "arc.zip").c_str()), 0);
       },
       [](const TempDir& dir) {
         EXPECT_TRUE(platform::IsSymlink(dir / "arc.zip"));
         EXPECT_EQ(Names(dir / "moved.zip"), std::vector<std::string>{"a.txt"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFileText(dir / "src/a.txt", "a");
    WriteFileText(dir / "src/b.txt", "b");
    TZipper zipper;
    Configure(zipper, dir);
    zipper.FilesList = {dir / "src/a.txt"};
    ASSERT_EQ(zipper.Zip(), 1);

    // Runs after b's entry is written but before the new archive is put in place, so the name no
    // longer holds the archive whose entries were copied.
    zipper.OnEndZip = [&](TZipper&, const std::string&, int64_t, int64_t, int64_t) {
      c.change(dir);
    };
    zipper.FilesList = {dir / "src/b.txt"};
    std::string message;
    try {
      zipper.Zip();
      ADD_FAILURE() << "the run reported success";
    } catch (const EFCreateError& e) {
      message = e.what();
    }
    // The run fails with a message naming the cause. Each case's check then confirms the name
    // still holds what the other program left there.
    EXPECT_NE(message.find("changed by another program"), std::string::npos) << message;
    c.check(dir);
    EXPECT_EQ(test::CountTempFiles(dir.path()), 0);
  }
}

// An update through a link would replace the link with the new archive and leave the archive
// it read behind: the run refuses before it writes anything.
TEST(Update, ArchiveNamedThroughALinkIsNotUpdated) {
  TempDir dir;
  WriteFileText(dir / "src/a.txt", "a");
  WriteFileText(dir / "src/b.txt", "b");
  {
    TZipper first;
    Configure(first, dir);
    first.SetZipName(dir / "real.zip");
    first.FilesList = {dir / "src/a.txt"};
    ASSERT_EQ(first.Zip(), 1);
  }
  const std::vector<uint8_t> before = ReadFileBytes(dir / "real.zip");
  // arc.zip becomes a link to real.zip, and the second zipper is pointed at that link through
  // Configure.
  ASSERT_EQ(::symlink("real.zip", (dir / "arc.zip").c_str()), 0);

  TZipper zipper;
  Configure(zipper, dir);
  zipper.FilesList = {dir / "src/b.txt"};
  // The refusal is an open error. The link stays a link, real.zip is untouched, and no temporary
  // file is created.
  EXPECT_THROW(zipper.Zip(), EFOpenError);
  EXPECT_TRUE(platform::IsSymlink(dir / "arc.zip"));
  EXPECT_EQ(ReadFileBytes(dir / "real.zip"), before);
  EXPECT_EQ(test::CountTempFiles(dir.path()), 0);
}

// The host asks for exact permissions: every archive a run writes gets them, whatever the
// umask or the old archive's mode; without the request an update keeps the old mode.
TEST(Update, ArchiveModeIsExactWhateverTheUmask) {
  // A fixed umask of 022 would strip group write from 0664 if the mode came only from the creation
  // mask. The case "past the umask" shows the requested mode is applied exactly.
  const mode_t saved_umask = ::umask(022);
  struct Case {
    const char* what;
    std::optional<mode_t> old_mode;  // none: a new archive
    std::optional<mode_t> requested;
    mode_t expected;
  };
  const Case cases[] = {
      {"new, 0600 asked", std::nullopt, 0600, 0600},
      {"new, 0664 asked past the umask", std::nullopt, 0664, 0664},
      {"update of a 0644 archive, 0600 asked", 0644, 0600, 0600},
      {"new, nothing asked", std::nullopt, std::nullopt, 0644},
      {"update of a 0640 archive, nothing asked", 0640, std::nullopt, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFileText(dir / "src/a.txt", "a");
    WriteFileText(dir / "src/b.txt", "b");
    if (c.old_mode) {
      TZipper first;
      Configure(first, dir);
      first.FilesList = {dir / "src/a.txt"};
      ASSERT_EQ(first.Zip(), 1);
      ASSERT_EQ(::chmod((dir / "arc.zip").c_str(), *c.old_mode), 0);
    }
    TZipper zipper;
    Configure(zipper, dir);
    zipper.ArchiveMode = c.requested;
    zipper.FilesList = {dir / "src/b.txt"};
    ASSERT_EQ(zipper.Zip(), 1);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "arc.zip").c_str(), &st), 0);
    // Masking with 07777 also checks that the setuid, setgid and sticky bits are clear.
    EXPECT_EQ(st.st_mode & 07777, c.expected);
  }

  // Every volume of a set, too.
  TempDir dir;
  WriteFileBytes(dir / "src/big.bin", test::RandomBytes(150000, 3));
  TZipper zipper;
  Configure(zipper, dir);
  zipper.PackLevel = 0;
  zipper.ArchiveMode = 0600;
  zipper.MultiZipInfo().MultiMode = mmBlocks;
  zipper.MultiZipInfo().FirstBlockSize = 60000;
  zipper.MultiZipInfo().BlockSize = 60000;
  zipper.FilesList = {dir / "src/big.bin"};
  ASSERT_EQ(zipper.Zip(), 1);
  ASSERT_GT(zipper.VolumeCount(), 1);
  for (int i = 1; i <= zipper.VolumeCount(); ++i) {
    struct stat st {};
    // Builds each volume's name from the archive name with a three-digit volume number, checking
    // every volume from 1 to VolumeCount.
    const std::string volume = platform::ChangeFileExt(dir / "arc.zip", Format(".%03d", i));
    ASSERT_EQ(::stat(volume.c_str(), &st), 0) << volume;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << volume;
  }
  ::umask(saved_umask);
}

}  // namespace
}  // namespace selvane
