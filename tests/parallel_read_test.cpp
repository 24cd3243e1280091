// The parallel reading path against the one-thread path: the same archive extracted or tested
// with one thread and with four gives the same tree and the same events in the same order;
// damage, a "No", a stop and a Cancel leave the same state; no worker's private file is left
// or takes a name it must not; memory stays bounded whatever the entries' sizes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/aes_cipher.h"
#include "platform/exception.h"
#include "platform/interruption.h"
#include "platform/scope.h"
#include "tests/test_support.h"
#include "tests/tree_snapshot.h"
#include "zip/errors.h"
#include "zip/unzipper.h"
#include "zip/zip_format.h"
#include "zip/zipper.h"

namespace selvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TreeSnapshot;

constexpr const char* kPassword = "parallel secret";

// ---- Archives -----------------------------------------------------------------------------

// Bytes that no compressor shrinks, made quickly.
std::string Noise(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : data) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return data;
}

void ManySmall(const std::string& tree, int count) {
  for (int i = 0; i < count; ++i) {
    test::WriteFileText(
        tree + "/many/f" + std::to_string(i) + ".txt",
        std::string(static_cast<size_t>(i * 37 % 3000), static_cast<char>('a' + i % 26)));
  }
}

void FoldersWithModes(const std::string& tree) {
  test::WriteFileText(tree + "/modes/inner/x.txt", "inside\n");
  ::chmod((tree + "/modes/inner").c_str(), 0750);
  ::chmod((tree + "/modes").c_str(), 0700);
}

struct ArchiveCase {
  const char* name;
  std::function<void(const std::string& tree)> make;
  int level = 6;
  bool zip_crypto = false;
  bool aes = false;
};

const ArchiveCase kArchives[] = {
    {"stored",
     [](const std::string& t) {
       ManySmall(t, 60);
       FoldersWithModes(t);
     },
     0},
    {"deflated",
     [](const std::string& t) {
       ManySmall(t, 60);
       FoldersWithModes(t);
     }},
    {"zipcrypto",
     [](const std::string& t) {
       ManySmall(t, 40);
       FoldersWithModes(t);
     },
     6, true},
    {"aes", [](const std::string& t) { ManySmall(t, 6); }, 6, false, true},
    // Entries larger than the buffer an entry is read into at once are read piece by piece.
    {"large stored encrypted",
     [](const std::string& t) {
       ManySmall(t, 20);
       test::WriteFileText(t + "/big/one.bin", Noise(5u << 20, 1));
       test::WriteFileText(t + "/big/two.bin", Noise((5u << 20) + 123, 2));
     },
     0, true},
};

void PrintTo(const ArchiveCase& c, std::ostream* out) {
  *out << c.name;
}

std::shared_ptr<StrongCipher> NewStrong() {
  return crypto::NewAesCipher();
}

// dir/tree made by `make` plus the sample tree (with its link, or without), archived by our
// writer as dir/a.zip.
std::string MakeArchive(const TempDir& dir, const ArchiveCase& c, bool with_link = true) {
  test::MakeSampleTree(dir.path());
  if (!with_link) fs::remove(dir / "tree/link");
  c.make(dir / "tree");
  TZipper zipper;
  test::ConfigureTree(zipper, dir, dir / "a.zip");
  zipper.PackLevel = c.level;
  if (c.zip_crypto || c.aes) zipper.Password = kPassword;
  if (c.aes) zipper.Strong = NewStrong();
  zipper.Zip();
  return dir / "a.zip";
}

// ---- Runs ---------------------------------------------------------------------------------

struct RunOptions {
  int threads = 1;
  bool test_only = false;
  std::string password;
  bool strong = false;
  TUZOverwriteMode overwrite = Always;
  // Files of at most this size are decoded by workers into memory; unset, the engine's own.
  std::optional<uint64_t> small_entry_size;
  // The destination is the run's alone (TUnZipper::FreshDestination).
  bool fresh = false;
  // Answers an overwrite question for the entry; may throw to stop the run.
  std::function<bool(int index)> answer;
  // Called at every message pump of the run; may throw to stop it.
  std::function<void(int count)> pump;
  // Called at the start of every entry, on the calling thread, with its target below the
  // destination, and at every file percentage of it.
  std::function<void(int index, const std::string& target)> on_start;
  std::function<void(int index)> on_file_percent;
  // Targets below the destination the start handler sends elsewhere below it.
  std::map<std::string, std::string> rename;
};

struct RunResult {
  std::vector<std::string> events;
  int extracted = -1;
  std::string error;               // the message of what the run threw, if it threw
  std::vector<std::string> ended;  // targets of OnEndUnZip, relative to the destination
  int made_ahead = 0;              // entries whose files their workers made
};

RunResult RunReader(const std::string& zip, const std::string& dest, const RunOptions& options) {
  RunResult result;
  auto& ev = result.events;
  auto relative = [dest](std::string path) {
    if (path.rfind(dest + "/", 0) == 0) path.erase(0, dest.size() + 1);
    return path;
  };
  TUnZipper reader;
  reader.SetZipName(zip);
  reader.SetDestDir(dest);
  reader.DoAll = true;
  reader.RecreateDirs = true;
  reader.OverwriteMode = options.overwrite;
  reader.TestOnly = options.test_only;
  reader.Password = options.password;
  if (options.strong) reader.Strong = NewStrong();
  reader.Threads = options.threads;
  if (options.small_entry_size) reader.SmallEntrySize = *options.small_entry_size;
  reader.FreshDestination = options.fresh;
  int pumps = 0;
  reader.Hooks.process_messages = [&]() {
    ev.push_back("pump");
    if (options.pump) options.pump(++pumps);
  };
  reader.OnStartUnZipInfo = [&](TUnZipper&, int n, int64_t bytes, bool&) {
    ev.push_back("info " + std::to_string(n) + " " + std::to_string(bytes));
  };
  reader.OnFilePercentDone = [&](TUnZipper& z, int p) {
    ev.push_back("file% " + std::to_string(p));
    (void)z;
  };
  reader.OnTotalPercentDone = [&](TUnZipper&, int p) {
    ev.push_back("total% " + std::to_string(p));
  };
  int current = -1;
  reader.OnStartUnZip = [&](TUnZipper&, int i, std::string& name, bool&) {
    current = i;
    ev.push_back("start " + std::to_string(i) + " " + relative(name));
    if (options.on_start) options.on_start(i, relative(name));
    if (const auto to = options.rename.find(relative(name)); to != options.rename.end()) {
      name = dest + "/" + to->second;
    }
  };
  if (options.on_file_percent) {
    auto previous = reader.OnFilePercentDone;
    reader.OnFilePercentDone = [&, previous](TUnZipper& z, int p) {
      previous(z, p);
      options.on_file_percent(current);
    };
  }
  reader.OnEndUnZip = [&](TUnZipper& z, int i, const std::string& name) {
    ev.push_back("end " + std::to_string(i) + " " + relative(name) + " " +
                 std::to_string(z.DecodedCrc()));
    result.ended.push_back(relative(name));
  };
  reader.OnPromptForOverwrite = [&](TUnZipper&, bool& overwrite, int i, std::string& name) {
    ev.push_back("prompt " + std::to_string(i) + " " + relative(name));
    overwrite = options.answer ? options.answer(i) : true;
  };
  reader.OnSkippingFile = [&](TUnZipper&, TSkipReason reason, const std::string& name, int i,
                              bool&) {
    ev.push_back("skip " + std::to_string(reason) + " " + relative(name) + " " + std::to_string(i));
  };
  reader.OnBadPassword = [&](TUnZipper&, int i, std::string&) {
    ev.push_back("bad password " + std::to_string(i));
  };
  reader.OnBadCRC = [&](TUnZipper&, uint32_t calc, uint32_t stored, int i) {
    ev.push_back("bad crc " + std::to_string(i) + " " + std::to_string(calc) + " " +
                 std::to_string(stored));
  };
  reader.OnUnZipComplete = [&](TUnZipper&, int n) {
    ev.push_back("complete " + std::to_string(n));
  };
  try {
    result.extracted = reader.UnZip();
  } catch (const std::exception& error) {
    result.error = error.what();
  }
  result.made_ahead = reader.FilesMadeAhead();
  return result;
}

// Items anywhere below folder whose name is a private file's.
std::vector<std::string> PartFiles(const std::string& folder) {
  std::vector<std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (name.rfind(TUnZipper::kPartPrefix, 0) == 0) found.push_back(item.path().string());
  }
  return found;
}

void ExpectOnlyWholeFiles(const TempDir& dir, const std::string& dest,
                          const std::string& kept = "");

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) found.push_back(item.path().string().substr(folder.size() + 1));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Every file entry through a worker's private file, and every one through memory.
constexpr uint64_t kToPrivateFiles = 0;
constexpr uint64_t kToMemory = UINT64_MAX;

// The ways a parallel run takes its file entries: through workers' private files; through
// memory, each file made at its turn; through memory in a fresh destination, each file made
// by its worker ahead of its turn.
struct ReadPath {
  const char* name;
  uint64_t small_entry_size;
  bool fresh;
};
constexpr ReadPath kReadPaths[] = {
    {"private files", kToPrivateFiles, false},
    {"memory", kToMemory, false},
    {"made ahead", kToMemory, true},
};

// ---- One thread and four give the same ------------------------------------------------------

class SameAsOneThread : public ::testing::TestWithParam<ArchiveCase> {};

void ExpectSameAsOneThread(const ArchiveCase& c, const ReadPath& path);

TEST_P(SameAsOneThread, ExtractAndTestGiveTheSameTreeAndEvents) {
  for (const ReadPath& path : kReadPaths) {
    SCOPED_TRACE(path.name);
    ExpectSameAsOneThread(GetParam(), path);
  }
}

void ExpectSameAsOneThread(const ArchiveCase& c, const ReadPath& path) {
  TempDir dir;
  // A link in the archive keeps every file to its turn.
  const std::string zip = MakeArchive(dir, c, !path.fresh);
  RunOptions options;
  options.small_entry_size = path.small_entry_size;
  options.fresh = path.fresh;
  options.password = (c.zip_crypto || c.aes) ? kPassword : "";
  options.strong = c.aes;

  options.threads = 1;
  const RunResult one = RunReader(zip, dir / "one", options);
  options.threads = 4;
  const RunResult four = RunReader(zip, dir / "four", options);
  ASSERT_EQ(one.error, "");
  EXPECT_GT(one.extracted, 10);
  EXPECT_EQ(four.extracted, one.extracted);
  EXPECT_EQ(four.error, one.error);
  EXPECT_EQ(four.events, one.events);
  EXPECT_EQ(test::Snapshot(dir / "four"), test::Snapshot(dir / "one"));
  EXPECT_EQ(test::Snapshot(dir / "one/tree"), test::Snapshot(dir / "tree"));
  EXPECT_TRUE(PartFiles(dir / "four").empty());
  EXPECT_EQ(four.made_ahead > 0, path.fresh);

  options.test_only = true;
  options.threads = 1;
  const RunResult tested_one = RunReader(zip, dir / "t1", options);
  options.threads = 4;
  const RunResult tested_four = RunReader(zip, dir / "t4", options);
  EXPECT_EQ(tested_one.extracted, one.extracted);
  EXPECT_EQ(tested_four.extracted, tested_one.extracted);
  EXPECT_EQ(tested_four.events, tested_one.events);
  EXPECT_TRUE(FilesBelow(dir / "t4").empty());
}

INSTANTIATE_TEST_SUITE_P(Archives, SameAsOneThread, ::testing::ValuesIn(kArchives),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (auto& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(SameAsOneThreadZip64, APeerZip64ArchiveGivesTheSameTreeAndEvents) {
  if (!test::HaveTool("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
  TempDir dir;
  test::MakeSampleTree(dir.path());
  ManySmall(dir / "tree", 20);
  const auto made = test::RunCommand("cd " + test::ShellQuote(dir.path()) +
                                     " && bsdtar --format zip --options zip:zip64 -cf z.zip tree");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  RunOptions options;
  const RunResult one = RunReader(dir / "z.zip", dir / "one", options);
  options.threads = 4;
  const RunResult four = RunReader(dir / "z.zip", dir / "four", options);
  ASSERT_EQ(one.error, "");
  EXPECT_GT(one.extracted, 20);
  EXPECT_EQ(four.extracted, one.extracted);
  EXPECT_EQ(four.events, one.events);
  EXPECT_EQ(test::Snapshot(dir / "four"), test::Snapshot(dir / "one"));
}

// ---- Damage -------------------------------------------------------------------------------

// Flips a byte in the middle of the data of the entry named `name`.
void DamageEntry(const std::string& zip, const std::string& name) {
  TUnZipper reader;
  reader.SetZipName(zip);
  reader.OpenZip();
  for (int i = 0; i < reader.Count(); ++i) {
    const TZipHeaderInfo& entry = reader.Entry(i);
    if (entry.Directory() + entry.FileName() != name) continue;
    std::vector<uint8_t> bytes = test::ReadFileBytes(zip);
    const size_t local = entry.RelativeOffset;
    const size_t data = local + kLocalHeaderSize + LoadLe16(&bytes[local + kLocalNameLength]) +
                        LoadLe16(&bytes[local + kLocalExtraLength]);
    bytes[data + entry.CompressedSize / 2] ^= 0x5A;
    reader.CloseZip();
    reader.ClearZip();
    test::WriteFileBytes(zip, bytes);
    return;
  }
  FAIL() << "no entry " << name;
}

// A tree of files in a known order: f00 .. f(count-1), each 20 KB of noise.
std::string MakeNumberedArchive(const TempDir& dir, int count, bool zip_crypto) {
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d", i);
    test::WriteFileText(dir / "tree/" + name,
                        Noise(20000 + static_cast<size_t>(i), static_cast<uint32_t>(i)));
  }
  TZipper zipper;
  test::ConfigureTree(zipper, dir, dir / "n.zip");
  zipper.PackLevel = 0;
  if (zip_crypto) zipper.Password = kPassword;
  zipper.Zip();
  return dir / "n.zip";
}

TEST(ParallelDamage, ADamagedEntryInTheMiddleIsReportedAsAloneAndKeepsTheOldFile) {
  for (const ReadPath& path : kReadPaths) {
    SCOPED_TRACE(path.name);
    TempDir dir;
    const std::string zip = MakeNumberedArchive(dir, 24, true);
    DamageEntry(zip, "tree/f10");
    DamageEntry(zip, "tree/f11");
    RunOptions options;
    options.small_entry_size = path.small_entry_size;
    options.fresh = path.fresh;
    options.password = kPassword;
    for (const std::string& dest : {dir / "one", dir / "four"}) {
      test::WriteFileText(dest + "/tree/f10", "the file that was there\n");
    }
    const RunResult one = RunReader(zip, dir / "one", options);
    options.threads = 4;
    const RunResult four = RunReader(zip, dir / "four", options);
    EXPECT_EQ(four.events, one.events);
    // Every entry but the two damaged ones, the folder entry included.
    EXPECT_EQ(one.extracted, 23);
    EXPECT_TRUE(test::ReadFileText(dir / "four/tree/f10") == "the file that was there\n");
    EXPECT_FALSE(fs::exists(dir / "four/tree/f11"));
    EXPECT_TRUE(fs::exists(dir / "four/tree/f23"));
    EXPECT_EQ(test::Snapshot(dir / "four"), test::Snapshot(dir / "one"));
    EXPECT_TRUE(PartFiles(dir / "four").empty());
  }
}

// ---- Files made ahead ----------------------------------------------------------------------

// An archive written by Python's zipfile, which writes what our writer refuses: each item is
// "name=text" for a file, or "@name=target" for a link.
std::string PeerArchive(const TempDir& dir, const std::vector<std::string>& items) {
  std::string args;
  for (const std::string& item : items) args += " " + test::ShellQuote(item);
  const auto made = test::RunCommand(
      "python3 -W ignore -c " +
      test::ShellQuote(
          "import sys, zipfile\n"
          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
          "    for item in sys.argv[2:]:\n"
          "        name, text = item.split('=', 1)\n"
          "        info = zipfile.ZipInfo(name.lstrip('@'))\n"
          "        info.create_system = 3\n"
          "        info.external_attr = (0o120777 if name[0] == '@' else 0o100644) << 16\n"
          "        z.writestr(info, text)\n") +
      " " + test::ShellQuote(dir / "peer.zip") + args);
  EXPECT_EQ(made.exit_code, 0) << made.output;
  return dir / "peer.zip";
}

// Names that could meet at one name on disk keep every file to its turn, where the one-thread
// run's order decides which entry a name holds.
TEST(ParallelMadeAhead, NamesThatMayMeetKeepEveryFileToItsTurn) {
  if (!test::HaveTool("python3")) GTEST_SKIP() << "python3 writes names our writer refuses";
  std::vector<std::string> plain;
  for (int i = 0; i < 20; ++i)
    plain.push_back("d/f" + std::to_string(i) + "=" + std::string(i, 'x'));
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool made_ahead;
  };
  const Case cases[] = {
      {"names apart", {}, true},
      {"one name twice", {"d/f3=second"}, false},
      {"names apart only by case", {"D/F3=upper"}, false},
      {"a file where a folder goes", {"d/f3/inner=below a file"}, false},
      {"a link", {"@d/l=f3"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> items = plain;
    items.insert(items.begin() + 10, c.extra.begin(), c.extra.end());
    const std::string zip = PeerArchive(dir, items);
    RunOptions options;
    options.small_entry_size = kToMemory;
    options.fresh = true;
    const RunResult one = RunReader(zip, dir / "one", options);
    options.threads = 4;
    const RunResult four = RunReader(zip, dir / "four", options);
    EXPECT_EQ(four.error, one.error);
    EXPECT_EQ(four.events, one.events);
    EXPECT_EQ(test::Snapshot(dir / "four"), test::Snapshot(dir / "one"));
    EXPECT_EQ(four.made_ahead > 0, c.made_ahead);
  }
}

// A host's handler sends an entry elsewhere: the file its worker made under the entry's own
// name goes, and the entry's file is made where the handler said.
TEST(ParallelMadeAhead, ATargetTheHostRenamesIsMadeThereAndNothingStaysBehind) {
  TempDir dir;
  const std::string zip = MakeNumberedArchive(dir, 12, true);
  RunOptions options;
  options.small_entry_size = kToMemory;
  options.fresh = true;
  options.password = kPassword;
  options.rename = {{"tree/f04", "moved/f04"}};
  const RunResult one = RunReader(zip, dir / "one", options);
  options.threads = 4;
  const RunResult four = RunReader(zip, dir / "four", options);
  EXPECT_EQ(four.events, one.events);
  EXPECT_TRUE(test::ReadFileText(dir / "four/moved/f04") == test::ReadFileText(dir / "tree/f04"));
  EXPECT_FALSE(fs::exists(dir / "four/tree/f04"));
  EXPECT_EQ(test::Snapshot(dir / "four"), test::Snapshot(dir / "one"));
  EXPECT_GT(four.made_ahead, 0);
}

// Once an entry's turn found its name taken, the destination is no longer the run's alone: a
// file made ahead that another program then replaced is not taken for its entry, which is
// written as alone.
TEST(ParallelMadeAhead, AMadeFileReplacedAfterANameWasFoundTakenIsNotTakenForItsEntry) {
  TempDir dir;
  const std::string zip = MakeNumberedArchive(dir, 12, false);
  // The files in archive order: the first finds its name taken, the third is replaced while
  // the second starts.
  std::vector<std::string> files;
  {
    TUnZipper listing;
    listing.SetZipName(zip);
    listing.OpenZip();
    for (int i = 0; i < listing.Count(); ++i) {
      const TZipHeaderInfo& entry = listing.Entry(i);
      if (!entry.FileName().empty()) files.push_back(entry.Directory() + entry.FileName());
    }
  }
  ASSERT_GE(files.size(), 3u);
  const std::string dest = dir / "four";
  test::WriteFileText(dest + "/" + files[0], "theirs\n");
  RunOptions options;
  options.small_entry_size = kToMemory;
  options.fresh = true;
  options.threads = 4;
  options.overwrite = Always;
  options.on_start = [&](int, const std::string& target) {
    if (target != files[1]) return;
    // The third entry's worker makes its file ahead; another program then puts its own there.
    const std::string victim = dest + "/" + files[2];
    for (int i = 0; i < 500 && !fs::exists(victim); ++i) ::usleep(10000);
    ASSERT_TRUE(fs::exists(victim));
    test::WriteFileText(dest + "/tree/other", "theirs\n");
    fs::rename(dest + "/tree/other", victim);
  };
  const RunResult four = RunReader(zip, dest, options);
  EXPECT_EQ(four.error, "");
  EXPECT_EQ(four.extracted, 13);
  for (const std::string& file : {files[0], files[2]}) {
    EXPECT_TRUE(test::ReadFileText(dest + "/" + file) == test::ReadFileText(dir / file))
        << file << " is not its entry's";
  }
  ExpectOnlyWholeFiles(dir, dest);
  EXPECT_GT(four.made_ahead, 0);
}

// ---- Answers and stops ----------------------------------------------------------------------

// What one thread and four leave after the same stop: the same events, the same files, and
// nothing after the entry the stop came in.
RunResult ExpectSameStop(const TempDir& dir, const std::string& zip, RunOptions options,
                         const std::string& seed) {
  for (const std::string& dest : {dir / "one", dir / "four"}) {
    if (!seed.empty()) {
      for (const char* name : {"f03", "f07"}) {
        test::WriteFileText(dest + "/tree/" + name, seed);
      }
    }
  }
  options.threads = 1;
  const RunResult one = RunReader(zip, dir / "one", options);
  options.threads = 4;
  const RunResult four = RunReader(zip, dir / "four", options);
  EXPECT_NE(one.error, "");
  EXPECT_EQ(four.error, one.error);
  EXPECT_EQ(four.events, one.events);
  EXPECT_EQ(test::Snapshot(dir / "four"), test::Snapshot(dir / "one"));
  EXPECT_TRUE(PartFiles(dir / "four").empty());
  // Every file under a final name is one the run reported done, or one that was there.
  for (const std::string& file : FilesBelow(dir / "four")) {
    const bool ended = std::find(four.ended.begin(), four.ended.end(), file) != four.ended.end();
    EXPECT_TRUE(ended || test::ReadFileText(dir / "four/" + file) == seed) << file;
  }
  return four;
}

TEST(ParallelStop, ANoAndThenAStopAnswerEndTheRunWhereOneThreadEndsIt) {
  for (const ReadPath& path : kReadPaths) {
    SCOPED_TRACE(path.name);
    TempDir dir;
    const std::string zip = MakeNumberedArchive(dir, 24, true);
    RunOptions options;
    options.small_entry_size = path.small_entry_size;
    options.fresh = path.fresh;
    options.password = kPassword;
    options.overwrite = Prompt;
    options.answer = [](int index) -> bool {
      if (index == 7) throw EUserCanceled("User Aborted Operation");
      return false;
    };
    ExpectSameStop(dir, zip, options, "kept\n");
    EXPECT_EQ(test::ReadFileText(dir / "four/tree/f03"), "kept\n");
    EXPECT_FALSE(fs::exists(dir / "four/tree/f08"));
  }
}

TEST(ParallelStop, ACancelAtAPumpMidEntryEndsTheRunWhereOneThreadEndsIt) {
  for (const ReadPath& path : kReadPaths) {
    SCOPED_TRACE(path.name);
    TempDir dir;
    const std::string zip = MakeNumberedArchive(dir, 24, true);
    RunOptions options;
    options.small_entry_size = path.small_entry_size;
    options.fresh = path.fresh;
    options.password = kPassword;
    options.pump = [](int count) {
      if (count == 20) throw EUserCanceled("User Aborted Operation");
    };
    const RunResult four = ExpectSameStop(dir, zip, options, "");
    EXPECT_LT(four.ended.size(), 20u);
  }
}

// A signal's stop, as the locker answers it: the flag is raised, and the next message pump
// ends the run. Workers see the flag before the calling thread does.
TEST(ParallelStop, AStopFlagEndsTheRunWhereOneThreadEndsIt) {
  for (const ReadPath& path : kReadPaths) {
    SCOPED_TRACE(path.name);
    TempDir dir;
    const std::string zip = MakeNumberedArchive(dir, 24, true);
    RunOptions options;
    options.small_entry_size = path.small_entry_size;
    options.fresh = path.fresh;
    options.password = kPassword;
    options.pump = [](int count) {
      if (count == 12) platform::RequestStop();
      if (count > 14 && platform::StopRequested()) throw EUserCanceled("Stopped on request.");
    };
    const platform::ScopeExit clear([]() { platform::ClearStop(); });
    RunResult four;
    {
      options.threads = 1;
      const RunResult one = RunReader(zip, dir / "one", options);
      platform::ClearStop();
      options.threads = 4;
      four = RunReader(zip, dir / "four", options);
      EXPECT_EQ(four.error, one.error);
      EXPECT_EQ(four.events, one.events);
    }
    EXPECT_NE(four.error, "");
    EXPECT_EQ(test::Snapshot(dir / "four"), test::Snapshot(dir / "one"));
    EXPECT_TRUE(PartFiles(dir / "four").empty());
  }
}

// ---- Attackers ----------------------------------------------------------------------------

// Someone who may write to the destination swaps the workers' private files for files of
// their own: none of those takes an entry's name.
TEST(ParallelAttack, AForeignFileUnderAPrivateNameNeverTakesAnEntrysName) {
  TempDir dir;
  const std::string zip = MakeNumberedArchive(dir, 24, false);
  RunOptions options;
  options.threads = 4;
  options.small_entry_size = kToPrivateFiles;
  int swapped = 0;
  const std::string dest = dir / "four";
  options.on_start = [&](int, const std::string&) {
    if (swapped != 0) return;
    for (const std::string& part : PartFiles(dest)) {
      fs::remove(part);
      test::WriteFileText(part, "planted\n");
      ++swapped;
    }
  };
  const RunResult four = RunReader(zip, dest, options);
  ASSERT_GT(swapped, 0) << "no private file was there to swap";
  for (const std::string& file : FilesBelow(dest)) {
    EXPECT_TRUE(test::ReadFileText(dest + "/" + file) != "planted\n") << file;
  }
  EXPECT_TRUE(PartFiles(dest).empty());
  EXPECT_EQ(four.error, "");
}

// Another process makes the entry's name while a worker decodes the entry into its private
// file: their file stays, as it would when the entry's file had been made first. (A small entry
// decoded into memory gets its file made first, at its turn, as alone.)
TEST(ParallelAttack, ANameMadeMeanwhileIsNotReplaced) {
  TempDir dir;
  const std::string zip = MakeNumberedArchive(dir, 8, false);
  RunOptions options;
  options.small_entry_size = kToPrivateFiles;
  options.threads = 4;
  const std::string dest = dir / "four";
  std::string started;
  options.on_start = [&](int, const std::string& target) { started = target; };
  options.on_file_percent = [&](int) {
    if (started == "tree/f05" && !fs::exists(dest + "/tree/f05")) {
      test::WriteFileText(dest + "/tree/f05", "theirs\n");
    }
  };
  const RunResult four = RunReader(zip, dest, options);
  EXPECT_TRUE(test::ReadFileText(dest + "/tree/f05") == "theirs\n");
  EXPECT_TRUE(PartFiles(dest).empty());
  // Every entry, the folder entry included, but the one whose name was taken.
  EXPECT_EQ(four.extracted, 8);
}

// A small entry a worker decoded into memory ahead of its turn, whose name then became a link
// to a file outside (planted before the run, or while the entry before it ran), and which the
// user refuses to replace: nothing is written, through the link or beside it.
TEST(ParallelAttack, ARefusedSmallEntryDecodedAheadLeavesNothing) {
  TempDir dir;
  const std::string zip = MakeNumberedArchive(dir, 12, false);
  const std::string outside = dir / "outside.txt";
  test::WriteFileText(outside, "outside\n");
  std::vector<RunResult> results;
  for (const int threads : {1, 4}) {
    const std::string dest = dir / ("dest" + std::to_string(threads));
    fs::create_directories(dest + "/tree");
    fs::create_symlink(outside, dest + "/tree/f03");
    RunOptions options;
    options.threads = threads;
    options.small_entry_size = kToMemory;
    options.overwrite = Prompt;
    options.answer = [](int) { return false; };
    options.on_start = [&](int, const std::string& target) {
      if (target == "tree/f06") fs::create_symlink(outside, dest + "/tree/f07");
    };
    results.push_back(RunReader(zip, dest, options));
    EXPECT_EQ(results.back().error, "");
    EXPECT_EQ(test::ReadFileText(outside), "outside\n");
    for (const char* name : {"f03", "f07"}) {
      EXPECT_TRUE(fs::is_symlink(dest + "/tree/" + name)) << name;
    }
    EXPECT_TRUE(PartFiles(dest).empty());
    // Every entry but the two refused ones, the folder entry included.
    EXPECT_EQ(results.back().extracted, 11);
  }
  EXPECT_EQ(results[1].events, results[0].events);
}

// ---- Bad days ------------------------------------------------------------------------------

// Every file under a final name below dest/tree is whole: its source's bytes.
// `kept` names a file that was there before, checked by the caller.
void ExpectOnlyWholeFiles(const TempDir& dir, const std::string& dest, const std::string& kept) {
  for (const std::string& file : FilesBelow(dest)) {
    if (fs::path(file).filename().string().rfind(TUnZipper::kPartPrefix, 0) == 0) continue;
    if (file == kept) continue;
    const std::string source = dir / file;
    EXPECT_TRUE(fs::exists(source) &&
                test::ReadFileText(dest + "/" + file) == test::ReadFileText(source))
        << file << " is not its entry's whole content";
  }
}

// A folder of the destination on another file system: the workers' files cannot be renamed
// into it, so its entries are decoded there at their turn, as alone.
TEST(ParallelBadDay, AFolderOnAnotherFileSystemGetsItsEntriesAsAlone) {
  for (const ReadPath& path : kReadPaths) {
    SCOPED_TRACE(path.name);
    TempDir dir;
    const std::string zip = MakeNumberedArchive(dir, 12, true);
    std::vector<std::unique_ptr<test::ScopedMount>> mounts;
    for (const std::string& dest : {dir / "one", dir / "four"}) {
      fs::create_directories(dest + "/tree");
      mounts.push_back(test::ScopedMount::Tmpfs(dest + "/tree", "4m"));
      if (!mounts.back()) GTEST_SKIP() << "mounting needs root";
    }
    RunOptions options;
    options.small_entry_size = path.small_entry_size;
    options.fresh = path.fresh;
    options.password = kPassword;
    const RunResult one = RunReader(zip, dir / "one", options);
    options.threads = 4;
    const RunResult four = RunReader(zip, dir / "four", options);
    EXPECT_EQ(one.extracted, 13);
    EXPECT_EQ(four.events, one.events);
    EXPECT_EQ(test::Snapshot(dir / "four"), test::Snapshot(dir / "one"));
    EXPECT_TRUE(PartFiles(dir / "four").empty());
  }
}

// The destination fills up mid-run: the run ends with the write error, the file that was
// there is intact, every file under a final name is whole and no private file is left.
TEST(ParallelBadDay, AFullDiskEndsTheRunWithWholeFilesOnly) {
  for (const ReadPath& path : kReadPaths) {
    SCOPED_TRACE(path.name);
    TempDir dir;
    const std::string zip = MakeNumberedArchive(dir, 24, true);
    const std::string dest = dir / "four";
    fs::create_directories(dest);
    const auto mount = test::ScopedMount::Tmpfs(dest, "300k");
    if (!mount) GTEST_SKIP() << "mounting needs root";
    test::WriteFileText(dest + "/tree/f03", "the file that was there\n");
    RunOptions options;
    options.small_entry_size = path.small_entry_size;
    options.fresh = path.fresh;
    options.password = kPassword;
    options.threads = 4;
    const RunResult four = RunReader(zip, dest, options);
    EXPECT_EQ(four.error, "Cant write uncompressed file");
    const std::string f03 = test::ReadFileText(dest + "/tree/f03");
    EXPECT_TRUE(f03 == "the file that was there\n" || f03 == test::ReadFileText(dir / "tree/f03"));
    ExpectOnlyWholeFiles(dir, dest, "tree/f03");
    EXPECT_TRUE(PartFiles(dest).empty());
  }
}

// The process dies mid-run: whatever is under a final name is whole; what was in flight is
// only under private names.
TEST(ParallelBadDay, AKilledRunLeavesNoPartOfAFileUnderItsName) {
  for (const ReadPath& path : kReadPaths) {
    // A fresh destination is discarded after a kill by the host that promised it.
    if (path.fresh) continue;
    SCOPED_TRACE(path.name);
    TempDir dir;
    const std::string zip = MakeNumberedArchive(dir, 24, true);
    const std::string dest = dir / "four";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RunOptions options;
      options.small_entry_size = path.small_entry_size;
      options.fresh = path.fresh;
      options.password = kPassword;
      options.threads = 4;
      options.on_start = [](int, const std::string& target) {
        if (target == "tree/f12") ::raise(SIGKILL);
      };
      RunReader(zip, dest, options);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run was not killed";
    EXPECT_TRUE(fs::exists(dest + "/tree/f11"));
    EXPECT_FALSE(fs::exists(dest + "/tree/f12"));
    ExpectOnlyWholeFiles(dir, dest);
  }
}

// However far the workers run ahead, the entries handed over and not yet taken up stay few:
// each holds a private file open, and an archive of many entries must not run out of them.
TEST(ParallelBadDay, PrivateFilesInFlightStayFewOverManyEntries) {
  TempDir dir;
  for (int i = 0; i < 600; ++i) test::WriteFileText(dir / "tree/s" + std::to_string(i), "x");
  TZipper zipper;
  test::ConfigureTree(zipper, dir, dir / "s.zip");
  zipper.Zip();
  const std::string dest = dir / "four";
  size_t most = 0;
  RunOptions options;
  options.threads = 4;
  options.small_entry_size = kToPrivateFiles;
  options.on_start = [&](int, const std::string&) {
    size_t now = 0;
    for (const auto& item : fs::directory_iterator(dest)) {
      if (item.path().filename().string().rfind(TUnZipper::kPartPrefix, 0) == 0) ++now;
    }
    most = std::max(most, now);
  };
  const RunResult four = RunReader(dir / "s.zip", dest, options);
  EXPECT_EQ(four.extracted, 601);
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, 16u);
}

// ---- Memory -------------------------------------------------------------------------------

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The growth of the resident size's peak while `run` runs, in KiB; a sanitizer's own memory
// makes it meaningless.
long PeakGrowthKb(const std::function<void()>& run) {
  // The peak starts again from the present resident size.
  std::ofstream(std::string("/proc/self/clear_refs")) << "5";
  const long before = StatusKb("VmRSS:");
  run();
  return StatusKb("VmHWM:") - before;
}

uint32_t FileCrc(const std::string& path) {
  uint32_t crc = 0;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> piece(1 << 20);
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    crc = static_cast<uint32_t>(
        ::crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(in.gcount())));
  }
  return crc;
}

TEST(ParallelMemory, AnEntryLargerThanTheBudgetIsStreamed) {
  TempDir dir;
  uint32_t big_crc = 0;
  {
    const std::string big = Noise(40u << 20, 9);
    big_crc = static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(big.data()), static_cast<uInt>(big.size())));
    test::WriteFileText(dir / "tree/big.bin", big);
  }
  for (int i = 0; i < 4; ++i) test::WriteFileText(dir / "tree/small" + std::to_string(i), "s\n");
  TZipper zipper;
  test::ConfigureTree(zipper, dir, dir / "m.zip");
  zipper.PackLevel = 0;
  zipper.Zip();
  fs::remove_all(dir / "tree");

  RunResult run;
  RunOptions options;
  options.threads = 4;
  const long growth = PeakGrowthKb([&]() { run = RunReader(dir / "m.zip", dir / "out", options); });
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.extracted, 6);
  if (!kSanitized) {
    EXPECT_LT(growth, 16 * 1024) << "the run's peak grew by " << growth << " KiB";
  }
  EXPECT_EQ(FileCrc(dir / "out/tree/big.bin"), big_crc);
}

// More workers than the budget has room for entries read at once, all busy decrypting: the
// entries in flight hold no more than the budget.
TEST(ParallelMemory, ManyWorkersOnEntriesReadAtOnceStayWithinTheBudget) {
  TempDir dir;
  // Each just under the size read at once: the budget has room for eight of them.
  for (int i = 0; i < 12; ++i) {
    test::WriteFileText(dir / "tree/mid" + std::to_string(i), Noise((4u << 20) - 65536, 100 + i));
  }
  TZipper zipper;
  test::ConfigureTree(zipper, dir, dir / "m.zip");
  zipper.PackLevel = 0;
  zipper.Password = kPassword;
  zipper.Zip();
  const uint32_t last_crc = FileCrc(dir / "tree/mid11");
  fs::remove_all(dir / "tree");

  RunResult run;
  RunOptions options;
  options.threads = 16;
  options.password = kPassword;
  const long growth = PeakGrowthKb([&]() { run = RunReader(dir / "m.zip", dir / "out", options); });
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.extracted, 13);
  if (!kSanitized) {
    EXPECT_LT(growth, 40 * 1024) << "the run's peak grew by " << growth << " KiB";
  }
  EXPECT_EQ(FileCrc(dir / "out/tree/mid11"), last_crc);
}

}  // namespace
}  // namespace selvane
