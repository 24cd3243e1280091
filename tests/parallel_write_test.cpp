// The writer with several threads: the archive and the events are those of a single-thread run,
// and a run that stops, fails or runs out of room ends as a single-thread run ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "crypto/aes_cipher.h"
#include "platform/files.h"
#include "test_support.h"
#include "tree_snapshot.h"
#include "zip/errors.h"
#include "zip/zipper.h"

namespace selvane {
namespace {

using test::ReadFileBytes;
using test::RunCommand;
using test::ShellQuote;
using test::TempDir;
using test::WriteFileBytes;
using test::WriteFileText;

// Encryption headers drawn from a counter, so that two runs can be compared byte for byte.
class SeededZipper : public TZipper {
 protected:
  void DrawRandom(std::span<uint8_t> out) override {
    for (uint8_t& byte : out) byte = static_cast<uint8_t>(next_++ * 37 + 11);
  }

 private:
  unsigned next_ = 0;
};

// AE-2 salts from a counter; the keys are the real cipher's for that salt.
class SeededStrong : public StrongCipher {
 public:
  std::unique_ptr<StrongEntryCipher> NewEntry(std::string_view password, int strength,
                                              std::span<uint8_t> salt) override {
    for (uint8_t& byte : salt) byte = next_++;
    return real_->OpenEntry(password, strength, salt);
  }
  std::unique_ptr<StrongEntryCipher> OpenEntry(std::string_view password, int strength,
                                               std::span<const uint8_t> salt) override {
    return real_->OpenEntry(password, strength, salt);
  }

 private:
  std::shared_ptr<StrongCipher> real_ = crypto::NewAesCipher();
  uint8_t next_ = 1;
};

// What a run tells its host. OnStartZip comes ahead of the writer with several threads, so it
// is kept apart; everything else must come in the same order.
struct Events {
  std::vector<std::string> starts;
  std::vector<std::string> rest;
};

void Record(TZipper& zipper, Events& events) {
  zipper.OnStartZip = [&events](TZipper&, const std::string& name, TZipHeaderInfo&, bool&) {
    events.starts.push_back(name);
  };
  zipper.OnEndZip = [&events](TZipper&, const std::string& name, int64_t size, int64_t packed,
                              int64_t position) {
    events.rest.push_back("end " + name + " " + std::to_string(size) + " " +
                          std::to_string(packed) + " @" + std::to_string(position));
  };
  zipper.OnFilePercentDone = [&events](TUnZipper&, int percent) {
    events.rest.push_back("file " + std::to_string(percent));
  };
  zipper.OnTotalPercentDone = [&events](TUnZipper&, int percent) {
    events.rest.push_back("total " + std::to_string(percent));
  };
  zipper.OnSkippingFile = [&events](TUnZipper&, TSkipReason reason, const std::string& name, int,
                                    bool&) {
    events.rest.push_back("skip " + std::to_string(reason) + " " + name);
  };
  zipper.OnNoSuchFile = [&events](TZipper&, const std::string& name) {
    events.rest.push_back("missing " + name);
  };
}

// A tree with a bit of everything: the sample tree (text, random bytes, an empty file, a link,
// empty folders, a non-ASCII name), many small files, a few files read in several pieces, and two
// files of one name in different folders.
void MakeTree(const TempDir& dir, bool big) {
  test::MakeSampleTree(dir.path());
  for (int i = 0; i < 300; ++i) {
    const std::string name = dir / ("tree/many/f" + std::to_string(i));
    if (i % 3 == 0) {
      WriteFileText(name, std::string(static_cast<size_t>(i * 7), static_cast<char>('a' + i % 26)));
    } else {
      WriteFileBytes(name,
                     test::RandomBytes(static_cast<size_t>(i * 13), static_cast<uint32_t>(i)));
    }
  }
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> data = test::RandomBytes(300000, static_cast<uint32_t>(100 + i));
    // Half of it compresses.
    std::fill(data.begin(), data.begin() + static_cast<long>(data.size() / 2), uint8_t{'z'});
    WriteFileBytes(dir / ("tree/mid" + std::to_string(i) + ".bin"), data);
  }
  WriteFileText(dir / "tree/dup/same.txt", "first\n");
  WriteFileText(dir / "tree/dup2/same.txt", "second\n");
  if (big) {
    // Past the largest entry the workers take: the writer streams it between theirs.
    std::vector<uint8_t> data = test::RandomBytes(TZipper::kWindowEntryLimit + (1 << 20), 9);
    std::fill(data.begin(), data.begin() + (4 << 20), uint8_t{'q'});
    WriteFileBytes(dir / "tree/big.bin", data);
  }
}

struct Case {
  const char* what;
  int level;
  const char* password;
  bool strong;
  bool big;     // a file larger than the workers take
  bool update;  // merged into an existing archive
  bool flat;    // no paths: some names collide
};

struct RunResult {
  int written = -1;
  std::vector<uint8_t> bytes;
  Events events;
};

// The descriptors the process holds: a run gives back every one it opened, whichever thread
// closes it.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

RunResult RunWith(const TempDir& dir, const Case& c, int threads, const std::string& zip) {
  RunResult result;
  SeededZipper zipper;
  test::ConfigureTree(zipper, dir, zip);
  zipper.Threads = threads;
  zipper.PackLevel = c.level;
  zipper.Password = c.password;
  if (c.strong) zipper.Strong = std::make_shared<SeededStrong>();
  if (c.flat) zipper.SetStorePaths(false);
  // Its size is 0 when it is opened, and then it yields bytes: a file that grows while read.
  zipper.LiteralItems = {"/proc/self/cmdline"};
  Record(zipper, result.events);
  result.written = zipper.Zip();
  result.bytes = ReadFileBytes(zip);
  return result;
}

TEST(ParallelWrite, ArchivesAndEventsMatchASingleThreadRun) {
  const bool peers = test::HaveTool("unzip") && test::HaveTool("7zz");
  const Case cases[] = {
      {"stored", 0, "", false, true, false, false},
      {"deflated, level 1", 1, "", false, false, false, false},
      {"deflated, level 6", 6, "", false, false, false, false},
      {"deflated, level 9", 9, "", false, false, false, false},
      {"traditional encryption, stored", 0, "pa55", false, false, false, false},
      {"traditional encryption, deflated", 6, "pa55", false, false, false, false},
      {"AES, stored", 0, "pa55", true, true, false, false},
      {"AES, deflated", 6, "pa55", true, false, false, false},
      {"an update of an existing archive", 6, "pa55", false, false, true, false},
      {"names that collide", 1, "", false, false, false, true},
  };
  TempDir dir;
  MakeTree(dir, false);
  TempDir big_dir;
  MakeTree(big_dir, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir& source = c.big ? big_dir : dir;
    const std::string one = source / "one.zip";
    const std::string four = source / "four.zip";
    platform::DeleteFile(one);
    platform::DeleteFile(four);
    if (c.update) {
      // An archive holding part of the tree, and an entry the run replaces.
      SeededZipper first;
      first.SetZipName(one);
      first.SetRootDir(source.path());
      first.SetRelativePaths(true);
      first.DoProcessMessages = false;
      first.Password = c.password;
      first.FilesList = {source / "tree/text.txt", source / "tree/a/b/c.txt"};
      ASSERT_EQ(first.Zip(), 2);
      std::filesystem::copy_file(one, four);
    }
    const size_t descriptors = OpenDescriptors();
    const RunResult single = RunWith(source, c, 1, one);
    const RunResult parallel = RunWith(source, c, 4, four);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_GT(single.written, 300);
    EXPECT_EQ(parallel.written, single.written);
    EXPECT_TRUE(parallel.bytes == single.bytes) << "the archives differ";
    EXPECT_EQ(parallel.events.starts, single.events.starts);
    EXPECT_EQ(parallel.events.rest, single.events.rest);

    if (!peers) continue;
    const std::string p = *c.password ? std::string(" -P ") + c.password : "";
    if (!c.strong) {
      const auto r = RunCommand("unzip -tq" + p + " " + ShellQuote(four) + " < /dev/null");
      EXPECT_EQ(r.exit_code, 0) << r.output;
    }
    const auto r =
        RunCommand("7zz t -p" + std::string(c.password) + " " + ShellQuote(four) + " < /dev/null");
    EXPECT_EQ(r.exit_code, 0) << r.output;
  }
  if (!peers) GTEST_SKIP() << "unzip and 7zz are the oracles";
}

// ---- Runs that stop --------------------------------------------------------------------------

struct Outcome {
  std::string error;  // the exception's type and message
  Events events;
};

// Files read in one piece, so that a stop lands at the same point of the events whichever
// thread reads them; from `size` bytes up.
std::vector<std::string> SmallFiles(const TempDir& dir, int count, size_t size) {
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    const std::string name = dir / ("src/file" + std::to_string(i) + ".txt");
    WriteFileText(name, std::string(size + static_cast<size_t>(i), 'x'));
    files.push_back(name);
  }
  return files;
}

// Sizes of the stopped runs' files: small ones go to the workers in batches, larger ones one
// by one.
struct FileSize {
  const char* what;
  size_t bytes;
};
constexpr FileSize kFileSizes[] = {
    {"files handed over in batches", 1000},
    {"files handed over one by one", TZipper::kInMemoryEntryLimit + 1000},
};

Outcome RunUntilStopped(const std::string& zip, const std::vector<std::string>& files, int threads,
                        const std::function<void(TZipper&, Events&)>& arrange) {
  Outcome outcome;
  SeededZipper zipper;
  zipper.SetZipName(zip);
  zipper.DoProcessMessages = false;
  zipper.Threads = threads;
  zipper.PackLevel = 0;
  zipper.Password = "pa55";
  zipper.FilesList = files;
  Record(zipper, outcome.events);
  arrange(zipper, outcome.events);
  try {
    zipper.Zip();
    outcome.error = "none";
  } catch (const EUserCanceled& e) {
    outcome.error = std::string("canceled: ") + e.what();
  } catch (const EReadError& e) {
    outcome.error = std::string("read error: ") + e.what();
  } catch (const ENotEnoughRoom& e) {
    outcome.error = std::string("no room: ") + e.what();
  } catch (const std::exception& e) {
    outcome.error = std::string("other: ") + e.what();
  }
  return outcome;
}

// An archive of one file, for a run to update.
void MakeOldArchive(const TempDir& dir, const std::string& zip) {
  WriteFileText(dir / "old.txt", "an entry of the old archive\n");
  // One date whenever it is made: the runs compared must start from the same archive.
  const timespec date[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "old.txt").c_str(), date, 0), 0);
  TZipper old;
  old.SetZipName(zip);
  old.DoProcessMessages = false;
  old.Threads = 1;
  old.FilesList = {dir / "old.txt"};
  ASSERT_EQ(old.Zip(), 1);
}

struct StopCase {
  const char* what;
  const char* error;  // how the run ends
  // Prepares the run: the file list given, its events recorded.
  std::function<void(TZipper&, Events&)> arrange;
};

void ExpectStopsAsASingleThreadRun(size_t file_size);

TEST(ParallelWrite, AStoppedRunEndsAsASingleThreadRunAndLeavesTheOldArchive) {
  for (const FileSize& size : kFileSizes) {
    SCOPED_TRACE(size.what);
    ExpectStopsAsASingleThreadRun(size.bytes);
  }
}

void ExpectStopsAsASingleThreadRun(size_t file_size) {
  TempDir dir;
  std::vector<std::string> files = SmallFiles(dir, 40, file_size);
  // Opens like a file, fails like a disk: a read error in the middle of the list.
  files.insert(files.begin() + 21, "/proc/self/mem");
  // A name already stored, after it: its skip asks for the entries before it to be written
  // first, and meets the read error there.
  WriteFileText(dir / "again/file0.txt", "same name\n");
  files.insert(files.begin() + 23, dir / "again/file0.txt");
  const StopCase cases[] = {
      {"a file that cannot be read", "read error: Cannot read /proc/self/mem: Input/output error",
       [](TZipper&, Events&) {}},
      {"Cancel from OnEndZip", "canceled: User Aborted Operation",
       [](TZipper& zipper, Events& events) {
         zipper.OnEndZip = [&events](TZipper& z, const std::string& name, int64_t, int64_t,
                                     int64_t) {
           events.rest.push_back("end " + name);
           if (events.rest.size() > 10) z.Cancel();
         };
       }},
      {"a stop from OnStartZip", "canceled: stop",
       [](TZipper& zipper, Events& events) {
         zipper.OnStartZip = [&events](TZipper&, const std::string& name, TZipHeaderInfo&, bool&) {
           events.starts.push_back(name);
           if (events.starts.size() == 12) throw EUserCanceled("stop");
         };
       }},
      {"a skip from OnStartZip", "none",
       [](TZipper& zipper, Events& events) {
         zipper.OnStartZip = [&events](TZipper&, const std::string& name, TZipHeaderInfo&,
                                       bool& skip) {
           events.starts.push_back(name);
           skip = events.starts.size() % 3 == 0 || name == "/proc/self/mem";
         };
       }},
  };
  for (const StopCase& c : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (existing ? ", over an existing archive" : ""));
      Outcome outcomes[2];
      std::vector<uint8_t> archives[2];
      for (const int threads : {1, 4}) {
        const std::string folder = dir / ("out" + std::to_string(threads));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const std::string zip = folder + "/arc.zip";
        std::vector<uint8_t> before;
        if (existing) {
          MakeOldArchive(dir, zip);
          before = ReadFileBytes(zip);
        }
        Outcome& outcome = outcomes[threads == 1 ? 0 : 1];
        const size_t descriptors = OpenDescriptors();
        outcome = RunUntilStopped(zip, files, threads, c.arrange);
        EXPECT_EQ(OpenDescriptors(), descriptors);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(test::CountTempFiles(folder), 0);
        if (std::string(c.error) != "none") {
          if (existing) {
            EXPECT_EQ(ReadFileBytes(zip), before);
          } else {
            EXPECT_FALSE(platform::PathExists(zip));
          }
        } else {
          archives[threads == 1 ? 0 : 1] = ReadFileBytes(zip);
        }
      }
      EXPECT_EQ(outcomes[1].events.rest, outcomes[0].events.rest);
      // Entries are started ahead of the writer: what the single-thread run started, and
      // perhaps a few more.
      ASSERT_GE(outcomes[1].events.starts.size(), outcomes[0].events.starts.size());
      EXPECT_TRUE(std::equal(outcomes[0].events.starts.begin(), outcomes[0].events.starts.end(),
                             outcomes[1].events.starts.begin()));
      EXPECT_TRUE(archives[0] == archives[1]);
    }
  }
}

TEST(ParallelWrite, AFullDiskFailsTheRunAndKeepsTheOldArchive) {
  // Twice the disk either way: a few large files, or many small ones.
  const struct {
    const char* what;
    int count;
    size_t bytes;
  } cases[] = {
      {"files handed over one by one", 8, 400000},
      {"files handed over in batches", 240, 9000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::create_directories(dir / "disk");
    const auto disk = test::ScopedMount::Tmpfs(dir / "disk", "1m");
    if (!disk) GTEST_SKIP() << "needs a tmpfs mount (root)";
    std::vector<std::string> files;
    for (int i = 0; i < c.count; ++i) {
      files.push_back(dir / ("src/noise" + std::to_string(i)));
      WriteFileBytes(files.back(), test::RandomBytes(c.bytes, static_cast<uint32_t>(i)));
    }
    const std::string zip = dir / "disk/arc.zip";
    MakeOldArchive(dir, zip);
    const std::vector<uint8_t> before = ReadFileBytes(zip);
    std::string errors[2];
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      const Outcome outcome = RunUntilStopped(zip, files, threads, [](TZipper&, Events&) {});
      errors[threads == 1 ? 0 : 1] = outcome.error;
      EXPECT_EQ(outcome.error.rfind("no room: ", 0), 0u) << outcome.error;
      EXPECT_EQ(ReadFileBytes(zip), before);
      EXPECT_EQ(test::CountTempFiles(dir / "disk"), 0);
    }
    EXPECT_EQ(errors[1], errors[0]);
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A line of /proc/self/status, in kilobytes.
long StatusKilobytes(const std::string& key) {
  const std::string status = test::ReadFileText("/proc/self/status");
  const size_t at = status.find(key + ":");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + key.size() + 1);
}

TEST(ParallelWrite, MemoryStaysWithinTheWindowWhateverTheTree) {
  TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 14; ++i) {
    // Just under what a worker takes: without the window all of them would be held at once.
    files.push_back(dir / ("src/f" + std::to_string(i)));
    WriteFileBytes(files.back(), {});
    ASSERT_EQ(::truncate(files.back().c_str(), 7 << 20), 0);
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // A process of its own, so that the peak is this run's alone.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    test::WriteFileText("/proc/self/clear_refs", "5");  // the peak starts again from here
    const long before = StatusKilobytes("VmRSS");
    TZipper zipper;
    zipper.SetZipName(dir / "arc.zip");
    zipper.DoProcessMessages = false;
    // Many threads: each costs memory of its own, which the bound must cover too.
    zipper.Threads = 64;
    zipper.PackLevel = 0;
    zipper.FilesList = files;
    // A writer that takes its time, so that the workers run as far ahead as they may.
    int ends = 0;
    zipper.OnEndZip = [&ends](TZipper&, const std::string&, int64_t, int64_t, int64_t) {
      if (++ends < 3) ::usleep(200000);
    };
    const int written = zipper.Zip();
    const std::string report =
        std::to_string(written) + " " + std::to_string(StatusKilobytes("VmHWM") - before);
    (void)!::write(pipe_fds[1], report.data(), report.size());
    _exit(0);
  }
  ::close(pipe_fds[1]);
  char buffer[64] = {};
  const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer - 1);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_GT(n, 0);
  int written = 0;
  long growth = 0;
  ASSERT_EQ(std::sscanf(buffer, "%d %ld", &written, &growth), 2);
  EXPECT_EQ(written, 14);
  // The window, and what the writer and each worker need besides: with what the program holds
  // before it writes, under 64 MB.
  EXPECT_LT(growth, 56 * 1024) << "kilobytes more at the peak than at the start";
}
#endif

}  // namespace
}  // namespace selvane
