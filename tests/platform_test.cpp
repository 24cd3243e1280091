/*
 * Checks the platform layer that archive creation and extraction build on: DOS attribute and
 * date-time packing and their mapping to file modes and local time, link-aware file and folder
 * queries, path text splitting, temporary files, core dump suppression, secret file reading with
 * wiping, and the flat index and string set. Each test sets up its files inside a TempDir and
 * checks results through both the library's own getters and raw system calls such as lstat,
 * mincore and localtime_r. Tests that change process-wide state (TZ, TMPDIR, core limits) restore
 * it afterwards or run in a forked child.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <thread>

#include "platform/beneath.h"
#include "platform/core_dumps.h"
#include "platform/dos_time.h"
#include "platform/files.h"
#include "platform/flat_index.h"
#include "platform/flat_string_set.h"
#include "platform/scope.h"
#include "platform/secret_file.h"
#include "platform/secret_thread.h"
#include "platform/wiped_buffer.h"
#include "tests/test_support.h"

namespace selvane::platform {
namespace {

using test::TempDir;
using test::WriteFileText;

// Packs fields into the DOS date-time word: years since 1980 from bit 25, month from bit 21, day
// from bit 16, hour from bit 11, minute from bit 5, and seconds halved in the low 5 bits. Nothing
// is masked, so out-of-range fields fit only while they stay within their width: hour 25, minute
// 63 and second 62 (stored as 31) still fit. Odd seconds round down, e.g. second 5 is stored as 2.
uint32_t Dos(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<uint32_t>(year - 1980) << 25 | static_cast<uint32_t>(month) << 21 |
         static_cast<uint32_t>(day) << 16 | static_cast<uint32_t>(hour) << 11 |
         static_cast<uint32_t>(minute) << 5 | static_cast<uint32_t>(second / 2);
}

// Uses lstat, so a symbolic link reports its own mode rather than its target's.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

TEST(ExternalAttributes, CarryTheModeAndDerivedDosBits) {
  struct Case {
    uint32_t mode;
    const char* name;
    uint32_t want;
  };
  // The high 16 bits carry the mode and the low bits the DOS flags, e.g. 0100644 is 0x81A4, giving
  // 0x81A40000 plus archive 0x20. Read-only adds 0x01, hidden 0x02 and folder 0x10.
  const Case cases[] = {
      {0100644, "a.txt", 0x81A40020},        // archive bit always
      {0100444, "a.txt", 0x81240021},        // owner cannot write: read-only
      {0100244, "a.txt", 0x80A40020},        // only the owner's write bit counts
      {040755, "dir", 0x41ED0030},           // folder
      {0100644, "sub/.hidden", 0x81A40022},  // dot-file: hidden
      {040555, "x/.cfg/", 0x416D0033},       // trailing slash ignored
      {0100644, ".x/visible", 0x81A40020},   // only the last component counts
      {0120777, "link", 0xA1FF0020},         // a link is neither folder nor read-only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExternalAttributes(c.mode, c.name), c.want) << c.name << " " << std::oct << c.mode;
  }
}

TEST(FileAttributes, GetReportsLinksAsLinks) {
  TempDir dir;
  WriteFileText(dir / ".f", "x");
  ASSERT_EQ(::chmod((dir / ".f").c_str(), 0400), 0);
  // Mode 0100400 becomes 0x8100 in the high half; the low bits are archive 0x20, hidden 0x02 for
  // the dot name, and read-only 0x01 because the owner cannot write.
  EXPECT_EQ(FileGetAttr(dir / ".f"), 0x81000023u);
  ASSERT_TRUE(CreateSymlink(dir.path(), dir / "to-dir"));
  const auto link = FileGetAttr(dir / "to-dir");
  ASSERT_TRUE(link.has_value());
  // The high half is the link's own mode, so S_ISLNK holds and the folder flag stays clear
  // although the link points to a folder.
  EXPECT_TRUE(S_ISLNK(*link >> 16));
  EXPECT_EQ(*link & kAttrDirectory, 0u);
  EXPECT_EQ(FileGetAttr(dir / "missing"), std::nullopt);
}

// Extraction sets modes on the descriptors it opened; these are the rules it applies.
TEST(FileAttributes, SetFollowsTheHostOfTheEntry) {
  struct Case {
    const char* name;
    mode_t before;
    uint32_t attributes;
    bool unix_host;
    mode_t after;
  };
  // With a Unix host, the mode's permission bits are applied but setuid, setgid and sticky are
  // dropped (07755 becomes 0755). An entry with no mode in the high half falls back to the DOS
  // read-only bit. With a DOS host, only the read-only bit counts: it clears every write bit (0664
  // becomes 0444), and its absence leaves the mode as it was.
  const Case cases[] = {
      {"unix mode applied", 0644, 0100755u << 16 | 0x20, true, 0755},
      {"unix never setuid/sticky", 0644, 0107755u << 16 | 0x20, true, 0755},
      {"unix private", 0644, 0100600u << 16 | 0x20, true, 0600},
      {"unix without a mode", 0664, 0x21, true, 0444},
      {"dos read-only", 0664, 0x21, false, 0444},
      {"dos writable kept", 0640, 0x20, false, 0640},
      {"dos ignores unix bits", 0640, 0100777u << 16 | 0x20, false, 0640},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    WriteFileText(path, "x");
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    // SetAttributes works on a descriptor, so each file is opened first; read-only access is
    // enough to change its mode.
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_TRUE(SetAttributes(fd, c.attributes, c.unix_host)) << c.name;
    ::close(fd);
    EXPECT_EQ(ModeOf(path) & 07777, c.after) << c.name;
  }
  // A folder stays writable under a DOS read-only bit.
  ASSERT_TRUE(ForceDirectories(dir / "folder"));
  ASSERT_EQ(::chmod((dir / "folder").c_str(), 0755), 0);
  const int fd = ::open((dir / "folder").c_str(), O_RDONLY | O_DIRECTORY);
  // 0x31 is folder, archive and read-only together; the folder's mode must stay 0755.
  EXPECT_TRUE(SetAttributes(fd, 0x31, false));
  ::close(fd);
  EXPECT_EQ(ModeOf(dir / "folder") & 0777, 0755u);
}

TEST(DosTime, ValidValuesRoundTripThroughLocalTime) {
  // Covers the format's two limits, a leap day, the last day of a century year that is not a leap
  // year, and an ordinary date. Each value must convert to Unix time and back unchanged.
  const uint32_t values[] = {
      kDosDateTimeMin,           Dos(1999, 12, 31, 23, 59, 58), Dos(2000, 2, 29, 12, 34, 56),
      Dos(2024, 7, 15, 8, 0, 2), Dos(2100, 2, 28, 1, 2, 4),     kDosDateTimeMax,
  };
  for (uint32_t dos : values) {
    const auto unix_time = DosDateTimeToUnix(dos);
    ASSERT_TRUE(unix_time.has_value()) << std::hex << dos;
    EXPECT_EQ(UnixToDosDateTime(*unix_time), dos) << std::hex << dos;
    // The fields mean local wall-clock time.
    const time_t t = static_cast<time_t>(*unix_time);
    struct tm local {};
    ASSERT_NE(localtime_r(&t, &local), nullptr);
    // Year, hour and seconds are compared against localtime_r, so the conversion must use the
    // current zone and not UTC.
    EXPECT_EQ(static_cast<uint32_t>(local.tm_year + 1900 - 1980), dos >> 25);
    EXPECT_EQ(static_cast<uint32_t>(local.tm_hour), (dos >> 11) & 0x1F);
    EXPECT_EQ(static_cast<uint32_t>(local.tm_sec), (dos & 0x1F) * 2);
  }
  // Odd seconds round down to the 2-second step.
  EXPECT_EQ(UnixToDosDateTime(*DosDateTimeToUnix(Dos(2010, 5, 5, 5, 5, 4)) + 1),
            Dos(2010, 5, 5, 5, 5, 4));
}

TEST(DosTime, FieldsThatNameNoDateAreRejected) {
  // Masking clears a field to zero; OR-ing sets one past its range. Bit 30 in the seconds field
  // means 60 seconds. Plain 0 has month 0 and day 0.
  const uint32_t invalid[] = {
      Dos(2000, 1, 1, 0, 0, 0) & ~(0xFu << 21),   // month 0
      Dos(2000, 1, 1, 0, 0, 0) | (13u << 21),     // month 13
      Dos(2000, 1, 1, 0, 0, 0) & ~(0x1Fu << 16),  // day 0
      Dos(2000, 2, 30, 0, 0, 0),                  // past February's end
      Dos(1981, 2, 29, 0, 0, 0),                  // not a leap year
      Dos(2100, 2, 29, 0, 0, 0),                  // century, not a leap year
      Dos(2000, 4, 31, 0, 0, 0),                  // April has 30 days
      Dos(2000, 1, 1, 24, 0, 0),                  // hour 24
      Dos(2000, 1, 1, 0, 60, 0),                  // minute 60
      Dos(2000, 1, 1, 0, 0, 0) | 30u,             // 60 seconds
      0u,
  };
  for (uint32_t dos : invalid) EXPECT_EQ(DosDateTimeToUnix(dos), std::nullopt) << std::hex << dos;
}

// Around each zone's shifts, in zones that shift by an hour, by half an hour, or not at all,
// every value (month ends, invalid fields included) converts as alone.
TEST(DosTime, AMemoConvertsEveryValueAsAlone) {
  // TZ is copied before the loop changes it, and ScopeExit restores or unsets it and calls tzset,
  // even when an assertion returns early.
  const char* saved = std::getenv("TZ");
  const std::string saved_tz = saved != nullptr ? saved : "";
  const platform::ScopeExit restore([&]() {
    if (saved != nullptr) {
      ::setenv("TZ", saved_tz.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  });
  struct Day {
    int year, month, day;
  };
  // Dates chosen around the zones' shifts, plus a leap day and the format's first day.
  const Day days[] = {{2024, 3, 10},  {2024, 3, 31}, {2024, 4, 7},  {2024, 10, 6},
                      {2024, 10, 27}, {2024, 11, 3}, {2024, 2, 29}, {1980, 1, 1}};
  for (const char* zone :
       {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    // One memo serves every value in a zone, so any cached state must never change a later answer.
    // Each zone gets a new memo after tzset.
    DosTimeMemo memo;
    for (const Day& d : days) {
      // Hours 24 and 25, minutes past 59 and seconds 60 and 62 produce invalid words. The memo
      // must return nullopt for them just as the plain conversion does.
      for (int hour = 0; hour < 26; ++hour) {
        for (int minute = 0; minute < 64; minute += 3) {
          for (int second : {0, 2, 58, 60, 62}) {
            const uint32_t dos = Dos(d.year, d.month, d.day, hour, minute, second);
            EXPECT_EQ(memo.ToUnix(dos), DosDateTimeToUnix(dos)) << zone << " " << std::hex << dos;
          }
        }
      }
    }
  }
}

TEST(DosTime, TimesOutsideTheFormatAreClamped) {
  // Times before 1980 and after the format's last year clamp to the nearest end instead of
  // failing. The int64 extremes check that the clamping does not overflow.
  EXPECT_EQ(UnixToDosDateTime(0), kDosDateTimeMin);  // 1970
  EXPECT_EQ(UnixToDosDateTime(-5'000'000'000), kDosDateTimeMin);
  EXPECT_EQ(UnixToDosDateTime(std::numeric_limits<int64_t>::min()), kDosDateTimeMin);
  EXPECT_EQ(UnixToDosDateTime(5'000'000'000), kDosDateTimeMax);  // 2128
  EXPECT_EQ(UnixToDosDateTime(std::numeric_limits<int64_t>::max()), kDosDateTimeMax);
  EXPECT_TRUE(DosDateTimeToUnix(NowDosDateTime()).has_value());
}

TEST(FileDates, SetAndGetAgree) {
  TempDir dir;
  WriteFileText(dir / "f", "x");
  const uint32_t when = Dos(2001, 9, 8, 7, 6, 4);
  const int fd = ::open((dir / "f").c_str(), O_RDONLY);
  ASSERT_TRUE(SetDosDate(fd, when));
  EXPECT_EQ(FileGetDosDate(fd), when);
  // A word naming 30 February is refused rather than normalised into March.
  EXPECT_FALSE(SetDosDate(fd, Dos(2001, 2, 30, 0, 0, 0)));
  ::close(fd);
  // The path overload must read the same date the descriptor overload wrote.
  EXPECT_EQ(FileGetDosDate(dir / "f"), when);
  EXPECT_EQ(FileGetDosDate(dir / "missing"), std::nullopt);
}

TEST(FileTests, LinksAreSeenAsLinks) {
  TempDir dir;
  ASSERT_TRUE(ForceDirectories(dir / "real"));
  WriteFileText(dir / "real/file", "x");
  ASSERT_TRUE(CreateSymlink("real", dir / "to-dir"));
  ASSERT_TRUE(CreateSymlink("nowhere", dir / "dangling"));
  struct Case {
    const char* name;
    bool file, folder, any, link;
  };
  // A link counts as a file, never as a folder, even when its target is a folder. A dangling link
  // still exists as a file.
  const Case cases[] = {
      {"real", false, true, true, false},      {"real/file", true, false, true, false},
      {"to-dir", true, false, true, true},     {"dangling", true, false, true, true},
      {"missing", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileExists(dir / c.name), c.file);
    EXPECT_EQ(DirectoryExists(dir / c.name), c.folder);
    EXPECT_EQ(PathExists(dir / c.name), c.any);
    EXPECT_EQ(IsSymlink(dir / c.name), c.link);
  }
  EXPECT_EQ(ReadLink(dir / "to-dir"), "real");
  // ReadLink returns nullopt for a path that is not a link.
  EXPECT_EQ(ReadLink(dir / "real"), std::nullopt);
  // Deleting the link leaves the folder and its file alone; folders are never deleted.
  EXPECT_FALSE(DeleteFile(dir / "real"));
  EXPECT_TRUE(DeleteFile(dir / "to-dir"));
  EXPECT_TRUE(FileExists(dir / "real/file"));
  EXPECT_FALSE(RemoveDir(dir / "real"));  // not empty
  EXPECT_TRUE(DeleteFile(dir / "real/file"));
  EXPECT_TRUE(RemoveDir(dir / "real"));
}

TEST(Folders, ForceDirectoriesMakesEveryParent) {
  TempDir dir;
  // Doubled and trailing slashes are tolerated.
  EXPECT_TRUE(ForceDirectories(dir / "a/b//c/"));
  EXPECT_TRUE(DirectoryExists(dir / "a/b/c"));
  EXPECT_TRUE(ForceDirectories(dir / "a/b"));  // already there
  WriteFileText(dir / "a/file", "x");
  // Fails when any component, or the last one, is an existing regular file.
  EXPECT_FALSE(ForceDirectories(dir / "a/file/d"));
  EXPECT_FALSE(ForceDirectories(dir / "a/file"));
  EXPECT_FALSE(ForceDirectories(""));
  EXPECT_TRUE(CommitFolder(dir / "a"));
  EXPECT_FALSE(CommitFolder(dir / "none"));
  // FreeSpace returns nullopt for a missing folder instead of a number.
  EXPECT_TRUE(FreeSpace(dir.path()).has_value());
  EXPECT_EQ(FreeSpace(dir / "none"), std::nullopt);
  EXPECT_FALSE(GetCurrentDir().empty());
}

TEST(Folders, TempFilesAreNewPrivateAndUnique) {
  TempDir dir;
  std::string a, b, none;
  const int fd_a = CreateTempFile(dir.path(), "zip", a);
  const int fd_b = CreateTempFile(dir.path(), "zip", b);
  ASSERT_GE(fd_a, 0);
  ASSERT_GE(fd_b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(ExtractFileDir(a), dir.path());
  EXPECT_EQ(ExtractFileName(a).substr(0, 3), "zip");
  // The name is "zip" followed by 6 generated characters, 9 in all.
  EXPECT_EQ(ExtractFileName(a).size(), 9u);
  EXPECT_EQ(ModeOf(a) & 0777, 0600u);
  EXPECT_TRUE(test::ReadFileBytes(a).empty());
  // On failure the call returns -1 and leaves the name empty.
  EXPECT_EQ(CreateTempFile(dir / "none", "zip", none), -1);
  EXPECT_EQ(none, "");

  // The descriptor stays with the file it created, whatever later takes its name.
  EXPECT_TRUE(NamesDescriptor(a, fd_a));
  // NamesDescriptor compares the file a path names with the file behind a descriptor, not the text
  // of the path.
  EXPECT_FALSE(NamesDescriptor(b, fd_a));
  ASSERT_TRUE(DeleteFile(a));
  ASSERT_TRUE(CreateSymlink(b, a));
  // After `a` is replaced by a link to `b`, neither descriptor matches. The link is not followed,
  // so even fd_b, whose file the link reaches, is refused.
  EXPECT_FALSE(NamesDescriptor(a, fd_a));
  EXPECT_FALSE(NamesDescriptor(a, fd_b)) << "a link to the file is not the file";
  ::close(fd_a);
  ::close(fd_b);

  const char* saved = std::getenv("TMPDIR");
  const std::string saved_value = saved ? saved : "";
  ::setenv("TMPDIR", (dir.path() + "/").c_str(), 1);
  // A trailing slash on TMPDIR is removed; a TMPDIR that names no folder falls back to /tmp.
  EXPECT_EQ(TempFolder(), dir.path());
  ::setenv("TMPDIR", (dir / "none").c_str(), 1);
  EXPECT_EQ(TempFolder(), "/tmp");
  if (saved) {
    ::setenv("TMPDIR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST(Folders, RenameReplacesTheTarget) {
  TempDir dir;
  WriteFileText(dir / "new", "new");
  WriteFileText(dir / "old", "old");
  EXPECT_TRUE(RenameFile(dir / "new", dir / "old"));
  EXPECT_EQ(test::ReadFileText(dir / "old"), "new");
  // The source is already gone after the first rename, so the second one must fail.
  EXPECT_FALSE(RenameFile(dir / "new", dir / "other"));
}

TEST(PathText, SplitsAndJoinsNames) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
    const char* changed;  // ChangeFileExt(path, ".zip")
  };
  // The extension is the text from the last dot of the last component. A name that starts with its
  // only dot has none (".bashrc"), a dot in the folder part is ignored, and "..cfg.tar.gz" keeps
  // only ".gz". ChangeFileExt appends when there is no extension, even to an empty name.
  const Case cases[] = {
      {"/a/b.txt", "/a", "b.txt", ".txt", "/a/b.zip"},
      {"/x", "/", "x", "", "/x.zip"},
      {"plain", "", "plain", "", "plain.zip"},
      {"a.b/c", "a.b", "c", "", "a.b/c.zip"},
      {"dir/.bashrc", "dir", ".bashrc", "", "dir/.bashrc.zip"},
      {"..cfg.tar.gz", "", "..cfg.tar.gz", ".gz", "..cfg.tar.zip"},
      {"f.DirectoryOrFileEncrypeName", "", "f.DirectoryOrFileEncrypeName",
       ".DirectoryOrFileEncrypeName", "f.zip"},
      {"a/b/", "a/b", "", "", "a/b/.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtractFileDir(c.path), c.dir);
    EXPECT_EQ(ExtractFileName(c.path), c.name);
    EXPECT_EQ(ExtractFileExt(c.path), c.ext);
    EXPECT_EQ(ChangeFileExt(c.path, ".zip"), c.changed);
  }
  // An empty new extension removes the old one.
  EXPECT_EQ(ChangeFileExt("a/f.DirectoryOrFileEncrypeName1", ""), "a/f");
  const std::pair<const char*, const char*> slashes[] = {
      {"a", "a/"}, {"a/", "a/"}, {"/", "/"}, {"", ""}};
  for (const auto& [path, with] : slashes) EXPECT_EQ(IncludeTrailingSlash(path), with);
  // Slashes are trimmed only down to the root, so "//" becomes "/" and never "".
  const std::pair<const char*, const char*> trimmed[] = {{"a/", "a"}, {"a//", "a"}, {"/", "/"},
                                                         {"//", "/"}, {"a", "a"},   {"", ""}};
  for (const auto& [path, without] : trimmed) EXPECT_EQ(ExcludeTrailingSlash(path), without);
}

// In a child, so that the test program itself stays as it was.
TEST(CoreDumps, AfterForbiddingThemTheProcessIsNotDumpableAndItsCoreLimitIsZero) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child first allows dumps, with a 1 MiB core limit and the dumpable flag set, so the
    // checks show what ForbidCoreDumps changed. Each failed check ends the child with its own exit
    // code. _exit skips the test framework's exit handlers in the child.
    const rlimit some{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_CORE, &some);
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (!ForbidCoreDumps()) ::_exit(1);
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    if (core.rlim_cur != 0 || core.rlim_max != 0) ::_exit(2);
    ::_exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused, 2: core limit kept, 3: still dumpable";
}

TEST(SecretFile, IsReadWholeUpToItsBoundAndRefusedPastIt) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The bound is inclusive: exactly kMostSecretFileSize bytes are read, one more is refused.
  // /dev/zero never ends and must be refused by size rather than read forever.
  const struct {
    const char* what;
    std::string path;
    std::string content;  // written first unless the path is a device or missing
    SecretFileStatus status;
  } cases[] = {
      {"empty", dir.path() + "/empty", "", SecretFileStatus::kRead},
      {"two lines", dir.path() + "/two", "first\nsecond\n", SecretFileStatus::kRead},
      {"at the bound", dir.path() + "/at", std::string(kMostSecretFileSize, 'x'),
       SecretFileStatus::kRead},
      {"one byte over", dir.path() + "/over", std::string(kMostSecretFileSize + 1, 'x'),
       SecretFileStatus::kTooLong},
      {"without end", "/dev/zero", "", SecretFileStatus::kTooLong},
      {"missing", dir.path() + "/missing", "", SecretFileStatus::kUnreadable},
      {"a folder", dir.path(), "", SecretFileStatus::kUnreadable},
      {"a FIFO, read until its writer closes", fifo, "from a pipe\n", SecretFileStatus::kRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::thread writer;
    // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
    // thread while ReadSecretFile reads. The thread is joined only after the read returns.
    if (c.path == fifo) {
      writer = std::thread([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::write(fd, c.content.data(), c.content.size()),
                  static_cast<ssize_t>(c.content.size()));
        ::close(fd);
      });
    } else if (c.path.rfind(dir.path() + "/", 0) == 0 &&
               c.status != SecretFileStatus::kUnreadable) {
      // Only readable cases inside the temp folder are written. The missing case must stay absent,
      // and the device and folder cases are not regular files.
      WriteFileText(c.path, c.content);
    }
    SecretFileText text;
    const SecretFileStatus status = ReadSecretFile(c.path, text);
    if (writer.joinable()) writer.join();
    EXPECT_EQ(status, c.status);
    // On any status other than kRead, nothing of the file may remain visible.
    EXPECT_EQ(text.View(), c.status == SecretFileStatus::kRead ? c.content : "");
    text.Wipe();
    EXPECT_TRUE(text.View().empty());
    // After Wipe, every byte of the backing memory, not just the view, must be zero.
    EXPECT_TRUE(
        std::all_of(text.Memory().begin(), text.Memory().end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST(SecretFile, WipingLeavesNoByteOfTheFile) {
  TempDir dir;
  WriteFileText(dir.path() + "/pw", "used\nnot used\n");
  SecretFileText text;
  ASSERT_EQ(ReadSecretFile(dir.path() + "/pw", text), SecretFileStatus::kRead);
  // The span is taken before Wipe, so the check below sees the same bytes the file was read into.
  // Wipe must zero them in place.
  const std::span<const uint8_t> memory = text.Memory();
  ASSERT_GE(memory.size(), text.View().size());
  // 14 is the length of "used\nnot used\n".
  EXPECT_EQ(std::string(memory.begin(), memory.begin() + 14), "used\nnot used\n");
  text.Wipe();
  EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](uint8_t b) { return b == 0; }));
}

TEST(WipedBuffer, StartsZeroedClearsAndMovesItsPages) {
  WipedBuffer buffer(100);
  ASSERT_EQ(buffer.size(), 100u);
  EXPECT_TRUE(
      std::all_of(buffer.bytes().begin(), buffer.bytes().end(), [](uint8_t b) { return b == 0; }));
  std::fill(buffer.bytes().begin(), buffer.bytes().end(), 0xA5);
  const uint8_t* pages = buffer.data();
  // A move hands over the same pages rather than copying them, and leaves the source empty.
  WipedBuffer moved(std::move(buffer));
  EXPECT_EQ(moved.data(), pages);
  EXPECT_EQ(buffer.size(), 0u);
  moved.Clear();
  EXPECT_TRUE(
      std::all_of(moved.bytes().begin(), moved.bytes().end(), [](uint8_t b) { return b == 0; }));
}

TEST(SecretThread, RunsOnTheStackItIsGivenOrOnOneOfItsOwn) {
  WipedBuffer given(SecretThread::kStackSize);
  const std::span<std::byte> stack = std::as_writable_bytes(given.bytes());
  // Records the address of a local variable on the thread and checks whether it lies inside the
  // given buffer.
  const auto on_given = [&](std::span<std::byte> memory) {
    const std::byte* local = nullptr;
    SecretThread thread(
        [&] {
          std::byte here{};
          local = &here;
        },
        memory);
    thread.Join();
    return local >= stack.data() && local < stack.data() + stack.size();
  };
  EXPECT_TRUE(on_given(stack));
  // An empty span makes the thread use a stack of its own, so the local lies outside the buffer.
  EXPECT_FALSE(on_given({}));

  // Its own stack goes back to the system when it ends, not to a cache for the next thread.
  uintptr_t local = 0;
  {
    SecretThread thread([&] {
      std::byte here{};
      local = reinterpret_cast<uintptr_t>(&here);
    });
  }
  // mincore needs a page-aligned address, so the local's address is rounded down to its page.
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  unsigned char resident = 0;
  // mincore fails with ENOMEM when the range is not mapped, which shows that the page of the ended
  // thread's stack was unmapped.
  EXPECT_EQ(::mincore(reinterpret_cast<void*>(local / page * page), 1, &resident), -1);
  EXPECT_EQ(errno, ENOMEM);
}

// Keys found through the owner's table, across growth past what was reserved, with missing keys
// and a key added twice; a cleared index finds nothing.
TEST(FlatIndex, FindsEveryKeyAtItsPositionAcrossGrowth) {
  std::vector<std::string> keys;
  // 5000 distinct keys spread over 97 folders, added after reserving room for only 10, so the
  // index must grow many times.
  for (int i = 0; i < 5000; ++i)
    keys.push_back("folder/" + std::to_string(i % 97) + "/f" + std::to_string(i));
  keys.push_back("");
  keys.push_back("folder/1/f1");  // the same key as position 1
  FlatIndex index;
  index.Reserve(10);
  for (size_t i = 0; i < keys.size(); ++i) index.Add(keys[i], static_cast<uint32_t>(i));
  EXPECT_EQ(index.Size(), keys.size());
  // The index is given positions only and reads keys back through this callback.
  const auto key_at = [&](uint32_t i) -> const std::string& { return keys[i]; };
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    const std::optional<uint32_t> at = index.Find(keys[i], key_at);
    ASSERT_TRUE(at.has_value()) << keys[i];
    EXPECT_EQ(keys[*at], keys[i]);
    // Key 1 was added twice (positions 1 and 5001), so either position may be returned and only
    // the key text is compared. The loop stops before the duplicate at the end.
    if (i != 1) {
      EXPECT_EQ(*at, i);
    }
  }
  EXPECT_FALSE(index.Find("folder/1/f2", key_at).has_value());
  EXPECT_FALSE(index.Find("folder/1/f1/", key_at).has_value());
  index.Clear();
  EXPECT_FALSE(index.Find("folder/1/f1", key_at).has_value());
  index.Add("again", 0);
  // Position 0 now stands for "again", yet key_at(0) still returns "folder/0/f0". A slot must not
  // match merely because key_at of its position equals the sought key.
  EXPECT_EQ(index.Find("folder/0/f0", key_at), std::nullopt);
}

// Strings held end to end: each found again and kept in the order added, across growth; a
// string inserted twice is refused, one added twice is held twice, and a prefix is not held.
TEST(FlatStringSet, HoldsEachStringOnceInTheOrderAdded) {
  FlatStringSet set;
  // Reserving 4 and inserting 3000 forces growth. The modulus and index together make every string
  // distinct.
  set.Reserve(4);
  for (int i = 0; i < 3000; ++i)
    EXPECT_TRUE(set.Insert("d" + std::to_string(i % 50) + "/f" + std::to_string(i)));
  EXPECT_TRUE(set.Insert(""));
  // Insert refuses a string already held, the empty one included, and reports false.
  EXPECT_FALSE(set.Insert("d1/f1"));
  EXPECT_FALSE(set.Insert(""));
  ASSERT_EQ(set.Size(), 3001u);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = "d" + std::to_string(i % 50) + "/f" + std::to_string(i);
    EXPECT_EQ(set.At(static_cast<size_t>(i)), text);
    EXPECT_TRUE(set.Contains(text)) << text;
  }
  EXPECT_EQ(set.At(3000), "");
  // Neither a prefix of a held string nor a held string with a slash added counts as held.
  EXPECT_FALSE(set.Contains("d1/f"));
  EXPECT_FALSE(set.Contains("d1/f1/"));
  // Add appends without checking for duplicates, so "d1/f1" is now held twice.
  set.Add("d1/f1");
  EXPECT_EQ(set.Size(), 3002u);
  EXPECT_EQ(set.At(3001), "d1/f1");
}

}  // namespace
}  // namespace selvane::platform
