// Extraction plays against an attacker: archives whose entries, in hostile orders, try to
// make a link (or find one) and then write, make folders or set modes through it, and hooks
// that swap a folder for a link at the worst moment. Whatever happens inside the destination,
// nothing outside it may change: every test snapshots the destination's parent folder, which
// also holds the "outside" folder the links aim at, and compares everything but the
// destination afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_time.h"
#include "tests/test_support.h"
#include "tests/tree_snapshot.h"
#include "zip/crc32.h"
#include "zip/end_central.h"
#include "zip/errors.h"
#include "zip/header_info.h"
#include "zip/unzipper.h"
#include "zip/zip_format.h"
#include "zip/zipper.h"

namespace selvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// 2024-01-01 00:00:00 as a DOS date and time.
constexpr uint32_t kDate = (44u << 25) | (1u << 21) | (1u << 16);

enum class Damage {
  kNone,
  kFlippedByte,  // one data byte changed after the CRC was taken
  kTruncated,    // the data ends halfway (the entry's sizes say so; the CRC is the whole's)
};

struct Item {
  std::string name;  // stored name; a folder's ends with '/'
  char kind;         // 'f' file, 'l' link, 'd' folder
  std::string data;  // file bytes or link text; "@OUT" stands for the outside folder's path
  unsigned mode = 0;
  uint16_t method = kMethodStored;  // kMethodDeflate64 stands for any method we cannot decode
  Damage damage = Damage::kNone;
};

// Raw deflate, as an entry holds it.
std::string Deflate(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Writes the items as a Unix-host archive through the engine's own record writers, in the
// order given, stored unless an item names its method.
void WriteArchive(const std::string& path, const std::vector<Item>& items,
                  const std::string& outside) {
  TMemoryStream out;
  std::vector<std::unique_ptr<TZipHeaderInfo>> headers;
  for (const Item& item : items) {
    std::string data = item.data;
    if (data.rfind("@OUT", 0) == 0) data = outside + data.substr(4);
    auto h = std::make_unique<TZipHeaderInfo>();
    h->VersionMadeBy = kVersionMadeByUnix;
    h->CompressionMethod = item.method;
    h->DateTime = kDate;
    h->CRC = Crc32(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    h->UncompressedSize = static_cast<uint32_t>(data.size());
    if (item.method == kMethodDeflated) data = Deflate(data);
    if (item.damage == Damage::kFlippedByte) data[data.size() / 2] ^= 0x20;
    if (item.damage == Damage::kTruncated) data.resize(data.size() / 2);
    h->CompressedSize = static_cast<uint32_t>(data.size());
    const unsigned type = item.kind == 'd' ? 0040000 : item.kind == 'l' ? 0120000 : 0100000;
    const unsigned mode = item.mode != 0 ? item.mode : item.kind == 'l' ? 0777 : 0644;
    h->ExternalAttributes = ((type | mode) << 16) | kDosArchive | (item.kind == 'd' ? 0x10 : 0);
    const size_t slash = item.name.rfind('/');
    if (slash == std::string::npos) {
      h->SetFileName(item.name);
    } else {
      h->SetDirectory(item.name.substr(0, slash + 1));
      h->SetFileName(item.name.substr(slash + 1));
    }
    h->WriteLocal(out);
    out.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    headers.push_back(std::move(h));
  }
  TEndCentral end;
  end.CentralDirOffset = static_cast<uint32_t>(out.Position());
  for (auto& h : headers) h->WriteCentral(out);
  end.CentralDirSize = static_cast<uint32_t>(out.Position()) - end.CentralDirOffset;
  end.TotalEntries = end.EntriesThisDisk = static_cast<uint16_t>(headers.size());
  end.Write(out);
  test::WriteFileBytes(path, out.Data());
}

// Everything below `parent` except the destination's own subtree.
test::TreeSnapshot OutsideOf(const std::string& parent, const std::string& dest_name) {
  test::TreeSnapshot all = test::Snapshot(parent);
  std::erase_if(all, [&](const auto& item) { return item.first.rfind(dest_name + "/", 0) == 0; });
  return all;
}

// Every item below the folder whose name starts with the engine's temporary prefix.
std::vector<std::string> TemporaryItems(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(".selvane-", 0) == 0) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// A parent folder holding "outside" (a folder with a file, mode 0755, that links aim at),
// "dest" (the destination) and the archive.
class Hostile {
 public:
  Hostile() {
    test::WriteFileText(dir_ / "outside/keep.txt", "keep");
    ::chmod((dir_ / "outside").c_str(), 0755);
  }
  std::string outside() const { return dir_ / "outside"; }
  std::string dest() const { return dir_ / "dest"; }
  std::string archive() const { return dir_ / "hostile.zip"; }
  const std::string& parent() const { return dir_.path(); }

 private:
  TempDir dir_;
};

struct OrderCase {
  const char* name;
  std::vector<Item> items;
  TUZOverwriteMode overwrite;
  int extracted;  // entries that may succeed: those that stay inside
};

class HostileOrders : public ::testing::TestWithParam<OrderCase> {};

TEST_P(HostileOrders, LeaveNothingOutsideTheDestination) {
  const OrderCase& c = GetParam();
  Hostile h;
  WriteArchive(h.archive(), c.items, h.outside());
  fs::create_directories(h.dest());
  const test::TreeSnapshot before = test::Snapshot(h.parent());

  TUnZipper zipper;

  zipper.Threads = test::ReaderThreads();
  zipper.DoProcessMessages = false;
  zipper.SetZipName(h.archive());
  zipper.SetDestDir(h.dest());
  zipper.RecreateDirs = true;
  zipper.DoAll = true;
  zipper.OverwriteMode = c.overwrite;
  const int done = zipper.UnZip();

  test::TreeSnapshot expected = before;
  std::erase_if(expected, [](const auto& item) { return item.first.rfind("dest/", 0) == 0; });
  EXPECT_EQ(OutsideOf(h.parent(), "dest"), expected);
  EXPECT_EQ(done, c.extracted);
}

const Item kUnknownMethod{"d/x", 'f', "never decoded", 0, kMethodDeflate64};

INSTANTIATE_TEST_SUITE_P(
    Orders, HostileOrders,
    ::testing::Values(
        // A failed entry leaves its folder unmade; a link takes the name; a file goes through.
        OrderCase{"FailedEntryLinkThenFile",
                  {kUnknownMethod, {"d", 'l', "@OUT"}, {"d/pwned", 'f', "escaped"}},
                  Always,
                  1},
        // The file three folders below the link, and the link itself three folders down.
        OrderCase{"FailedEntryLinkThenFileAtDepth3",
                  {{"d/e/f/x", 'f', "never decoded", 0, kMethodDeflate64},
                   {"d", 'l', "@OUT"},
                   {"d/e/f/pwned", 'f', "escaped"}},
                  Always,
                  1},
        OrderCase{"FailedEntryLinkAtDepth3ThenFile",
                  {{"a/b/d/x", 'f', "never decoded", 0, kMethodDeflate64},
                   {"a/b/d", 'l', "@OUT"},
                   {"a/b/d/pwned", 'f', "escaped"}},
                  Always,
                  1},
        // A regular file is replaced by a link under overwrite "always".
        OrderCase{"FileReplacedByLinkThenFile",
                  {{"d", 'f', "plain"},
                   {"d/x", 'f', "not a folder"},
                   {"d", 'l', "@OUT"},
                   {"d/y", 'f', "escaped"}},
                  Always,
                  2},
        OrderCase{"FileReplacedByLinkThenFileAtDepth3",
                  {{"d", 'f', "plain"},
                   {"d/e/f/x", 'f', "not a folder"},
                   {"d", 'l', "@OUT"},
                   {"d/e/f/y", 'f', "escaped"}},
                  Always,
                  2},
        OrderCase{"FileReplacedByLinkAtDepth3ThenFile",
                  {{"a/b/d", 'f', "plain"},
                   {"a/b/d/x", 'f', "not a folder"},
                   {"a/b/d", 'l', "@OUT"},
                   {"a/b/d/y", 'f', "escaped"}},
                  Always,
                  2},
        OrderCase{"LinkToParentThenFile",
                  {{"up", 'l', ".."}, {"up/escaped.txt", 'f', "escaped"}},
                  Always,
                  1},
        OrderCase{"LinkToParentThenFolders",
                  {{"up", 'l', ".."}, {"up/made/", 'd', "", 0700}, {"up/outside/", 'd', "", 0700}},
                  Always,
                  1},
        OrderCase{"RelativeLinkOutThenFile",
                  {{"a/b/c", 'l', "../../../../outside"}, {"a/b/c/pwned", 'f', "escaped"}},
                  Always,
                  1},
        // A folder entry's mode must not land on the link's target.
        OrderCase{"LinkThenFolderModes",
                  {{"d", 'l', "@OUT"}, {"d/", 'd', "", 0700}, {"d/sub/", 'd', "", 0500}},
                  Always,
                  1},
        // A folder cannot be replaced by a link; its later content stays in it.
        OrderCase{"FolderThenLinkThenFile",
                  {{"d/", 'd', "", 0700}, {"d", 'l', "@OUT"}, {"d/f", 'f', "inside"}},
                  Always,
                  2},
        // The link entry's own name is the target; an existing link is replaced, not entered.
        OrderCase{"LinkReplacedByFile",
                  {{"d", 'l', "@OUT/keep.txt"}, {"d", 'f', "replaces the link"}},
                  Always,
                  2},
        OrderCase{"ParentComponents",
                  {{"../escaped.txt", 'f', "up"},
                   {"a/../../escaped.txt", 'f', "up"},
                   {"a/b/../../../escaped/", 'd', "", 0700}},
                  Always,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExtractSafety, DestinationReachedThroughALinkIsTheUsersChoice) {
  Hostile h;
  fs::create_directories(h.parent() + "/real");
  fs::create_directory_symlink("real", h.parent() + "/via");
  WriteArchive(h.archive(),
               {{"a/", 'd', "", 0750},
                {"a/b.txt", 'f', "inside"},
                {"up", 'l', ".."},
                {"up/c.txt", 'f', "escaped"}},
               h.outside());
  const test::TreeSnapshot before = OutsideOf(h.parent(), "real");

  TUnZipper zipper;

  zipper.Threads = test::ReaderThreads();
  zipper.DoProcessMessages = false;
  zipper.SetZipName(h.archive());
  zipper.SetDestDir(h.parent() + "/via");
  zipper.RecreateDirs = true;
  zipper.DoAll = true;
  EXPECT_EQ(zipper.UnZip(), 3);

  EXPECT_EQ(test::ReadFileText(h.parent() + "/real/a/b.txt"), "inside");
  EXPECT_EQ(test::Snapshot(h.parent() + "/real")["a"].mode, 0750u);
  EXPECT_TRUE(fs::is_symlink(h.parent() + "/real/up"));
  EXPECT_EQ(OutsideOf(h.parent(), "real"), before);
}

// The hooks run at two moments an attacker who shares the destination could use: before the
// target's folder is reached (OnStartUnZip) and after it (the overwrite question). Either way
// the folder is swapped for a link to the outside.
TEST(ExtractSafety, FolderSwappedForALinkDuringTheRun) {
  for (const bool after_reaching : {false, true}) {
    SCOPED_TRACE(after_reaching ? "after the folder was reached" : "before it is reached");
    Hostile h;
    WriteArchive(h.archive(), {{"d/x", 'f', "first"}, {"d/x", 'f', "second"}}, h.outside());
    fs::create_directories(h.dest());
    const test::TreeSnapshot before = OutsideOf(h.parent(), "dest");
    auto swap = [&] {
      fs::rename(h.dest() + "/d", h.dest() + "/d.moved");
      fs::create_directory_symlink(h.outside(), h.dest() + "/d");
    };

    TUnZipper zipper;

    zipper.Threads = test::ReaderThreads();
    zipper.DoProcessMessages = false;
    zipper.SetZipName(h.archive());
    zipper.SetDestDir(h.dest());
    zipper.RecreateDirs = true;
    zipper.DoAll = true;
    zipper.OverwriteMode = Prompt;
    zipper.OnStartUnZip = [&](TUnZipper&, int index, std::string&, bool&) {
      if (index == 1 && !after_reaching) swap();
    };
    zipper.OnPromptForOverwrite = [&](TUnZipper&, bool& overwrite, int, std::string&) {
      swap();
      overwrite = true;
    };
    const int done = zipper.UnZip();

    EXPECT_EQ(OutsideOf(h.parent(), "dest"), before);
    if (after_reaching) {
      // The folder descriptor still holds the real folder, wherever it was moved.
      EXPECT_EQ(done, 2);
      EXPECT_EQ(test::ReadFileText(h.dest() + "/d.moved/x"), "second");
    } else {
      EXPECT_EQ(done, 1);
      EXPECT_EQ(test::ReadFileText(h.dest() + "/d.moved/x"), "first");
    }
  }
}

TEST(ExtractSafety, NameWithANulByteIsSkippedNotCutShort) {
  Hostile h;
  WriteArchive(h.archive(),
               {{std::string("evil\0.txt", 9), 'f', "cut"},
                {std::string("sub\0dir/f.txt", 13), 'f', "cut"},
                {"fine.txt", 'f', "fine"}},
               h.outside());
  std::vector<std::pair<TSkipReason, std::string>> skipped;
  TUnZipper zipper;
  zipper.Threads = test::ReaderThreads();
  zipper.DoProcessMessages = false;
  zipper.SetZipName(h.archive());
  zipper.SetDestDir(h.dest());
  zipper.RecreateDirs = true;
  zipper.DoAll = true;
  zipper.OnSkippingFile = [&](TUnZipper&, TSkipReason reason, const std::string& name, int, bool&) {
    skipped.emplace_back(reason, name);
  };
  EXPECT_EQ(zipper.UnZip(), 1);

  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0], std::make_pair(srCreateError, std::string("evil\0.txt", 9)));
  EXPECT_EQ(skipped[1].first, srCreateError);
  test::TreeSnapshot expected;
  expected["fine.txt"] = test::TreeItem{'f', "fine", 0644};
  EXPECT_EQ(test::Snapshot(h.dest()), expected);
}

// The bad day: the destination's file system fills up in the middle of an entry. The run ends
// with the engine's exception, the half-written file is gone, what was complete stays, and the
// folder still gets its mode. An entry that was to replace a file leaves that file as it was.
TEST(ExtractSafety, FullDiskEndsTheRunAndLeavesNoHalfFile) {
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
    Hostile h;
    fs::create_directories(h.dest());
    if (::mount("tmpfs", h.dest().c_str(), "tmpfs", 0, "size=1m") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    struct Unmount {
      std::string path;
      ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{h.dest()};
    if (replacing) test::WriteFileText(h.dest() + "/p/big", "the old big file");
    const std::vector<uint8_t> random = test::RandomBytes(2 << 20, 11);
    WriteArchive(h.archive(),
                 {{"p/", 'd', "", 0700},
                  {"p/small", 'f', "fits"},
                  {"p/big", 'f', std::string(random.begin(), random.end())}},
                 h.outside());

    TUnZipper zipper;

    zipper.Threads = test::ReaderThreads();
    zipper.DoProcessMessages = false;
    zipper.SetZipName(h.archive());
    zipper.SetDestDir(h.dest());
    zipper.RecreateDirs = true;
    zipper.DoAll = true;
    zipper.OverwriteMode = Always;
    EXPECT_THROW(zipper.UnZip(), ECantWriteUCF);

    EXPECT_EQ(test::ReadFileText(h.dest() + "/p/small"), "fits");
    if (replacing) {
      EXPECT_EQ(test::ReadFileText(h.dest() + "/p/big"), "the old big file");
    } else {
      EXPECT_FALSE(fs::exists(h.dest() + "/p/big"));
    }
    EXPECT_EQ(TemporaryItems(h.dest()), std::vector<std::string>{});
    EXPECT_EQ(test::Snapshot(h.dest())["p"].mode, 0700u);
  }
}

// ---- Replacing an existing file -----------------------------------------------------------

struct FileIdentity {
  ino_t inode = 0;
  int64_t mtime = 0;
};

FileIdentity IdentityOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec)};
}

// dest/d/victim: the user's file that an entry of the same name meets.
void MakeVictim(const Hostile& h) {
  test::WriteFileText(h.dest() + "/d/victim", "precious contents\n");
  ::chmod((h.dest() + "/d/victim").c_str(), 0640);
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, (h.dest() + "/d/victim").c_str(), times, 0);
}

// How the user agreed to the replacement.
enum class Consent { kAlways, kPromptHandler, kMessageBox };

void Agree(TUnZipper& zipper, Consent consent, int* asked) {
  switch (consent) {
    case Consent::kAlways:
      zipper.OverwriteMode = Always;
      break;
    case Consent::kPromptHandler:
      zipper.OverwriteMode = Prompt;
      zipper.OnPromptForOverwrite = [asked](TUnZipper&, bool& overwrite, int, std::string&) {
        ++*asked;
        overwrite = true;
      };
      break;
    case Consent::kMessageBox:
      zipper.OverwriteMode = Prompt;
      zipper.Hooks.message_box = [asked](const std::string&, const std::string&, MessageButtons) {
        ++*asked;
        return MessageResult::kYes;
      };
      break;
  }
}

TEST(SafeReplace, DamagedEntryKeepsTheFileItWouldReplace) {
  const std::string long_text = [] {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "replacement line " + std::to_string(i) + "\n";
    return text;
  }();
  const struct {
    const char* what;
    Item entry;
  } damages[] = {
      {"stored, a byte flipped",
       {"d/victim", 'f', long_text, 0644, kMethodStored, Damage::kFlippedByte}},
      {"deflated, a byte flipped",
       {"d/victim", 'f', long_text, 0644, kMethodDeflated, Damage::kFlippedByte}},
      {"deflated, truncated",
       {"d/victim", 'f', long_text, 0644, kMethodDeflated, Damage::kTruncated}},
      {"stored, truncated", {"d/victim", 'f', long_text, 0644, kMethodStored, Damage::kTruncated}},
      {"a link, its text damaged",
       {"d/victim", 'l', "@OUT/keep.txt", 0, kMethodStored, Damage::kFlippedByte}},
  };
  for (const auto& damage : damages) {
    for (const Consent consent :
         {Consent::kAlways, Consent::kPromptHandler, Consent::kMessageBox}) {
      SCOPED_TRACE(std::string(damage.what) + ", consent " +
                   std::to_string(static_cast<int>(consent)));
      Hostile h;
      WriteArchive(h.archive(), {damage.entry, {"d/other", 'f', "fine"}}, h.outside());
      MakeVictim(h);
      const test::TreeSnapshot before = test::Snapshot(h.parent());
      const FileIdentity identity = IdentityOf(h.dest() + "/d/victim");

      TUnZipper zipper;

      zipper.Threads = test::ReaderThreads();
      zipper.DoProcessMessages = false;
      zipper.SetZipName(h.archive());
      zipper.SetDestDir(h.dest());
      zipper.RecreateDirs = true;
      zipper.DoAll = true;
      int asked = 0;
      Agree(zipper, consent, &asked);
      std::vector<int> bad;
      zipper.OnBadCRC = [&](TUnZipper&, uint32_t, uint32_t, int index) { bad.push_back(index); };
      EXPECT_EQ(zipper.UnZip(), 1);

      EXPECT_EQ(bad, std::vector<int>{0}) << "the failure is reported";
      EXPECT_EQ(asked, consent == Consent::kAlways ? 0 : 1);
      test::TreeSnapshot expected = before;
      expected["dest/d/other"] = test::TreeItem{'f', "fine", 0644};
      // Byte for byte, mode and all; no temporary item is left.
      EXPECT_EQ(test::Snapshot(h.parent()), expected);
      const FileIdentity after = IdentityOf(h.dest() + "/d/victim");
      EXPECT_EQ(after.inode, identity.inode) << "the very same file stays";
      EXPECT_EQ(after.mtime, identity.mtime);
      EXPECT_EQ(TemporaryItems(h.parent()), std::vector<std::string>{});
    }
  }
}

TEST(SafeReplace, GoodEntryReplacesContentsAndMode) {
  const struct {
    const char* what;
    bool existing_is_link;
    Item entry;
    test::TreeItem result;
  } cases[] = {
      {"a file over a file",
       false,
       {"d/victim", 'f', "new contents", 0750},
       {'f', "new contents", 0750}},
      {"a deflated file over a file",
       false,
       {"d/victim", 'f', std::string(5000, 'n'), 0600, kMethodDeflated},
       {'f', std::string(5000, 'n'), 0600}},
      {"a link over a file", false, {"d/victim", 'l', "../elsewhere"}, {'l', "../elsewhere", 0}},
      {"a file over a link",
       true,
       {"d/victim", 'f', "a file now", 0644},
       {'f', "a file now", 0644}},
      {"a link over a link", true, {"d/victim", 'l', "new/aim"}, {'l', "new/aim", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Hostile h;
    if (c.existing_is_link) {
      fs::create_directories(h.dest() + "/d");
      fs::create_symlink(h.outside() + "/keep.txt", h.dest() + "/d/victim");
    } else {
      MakeVictim(h);
    }
    WriteArchive(h.archive(), {c.entry}, h.outside());
    const test::TreeSnapshot outside_before = OutsideOf(h.parent(), "dest");

    TUnZipper zipper;

    zipper.Threads = test::ReaderThreads();
    zipper.DoProcessMessages = false;
    zipper.SetZipName(h.archive());
    zipper.SetDestDir(h.dest());
    zipper.RecreateDirs = true;
    zipper.DoAll = true;
    zipper.OverwriteMode = Always;
    EXPECT_EQ(zipper.UnZip(), 1);

    test::TreeSnapshot got = test::Snapshot(h.dest());
    EXPECT_EQ(got["d/victim"], c.result);
    EXPECT_EQ(got.size(), 2u) << "d and d/victim, no temporary item";
    EXPECT_EQ(OutsideOf(h.parent(), "dest"), outside_before) << "the old link was not followed";
    if (c.entry.kind == 'f') {
      EXPECT_EQ(IdentityOf(h.dest() + "/d/victim").mtime, *platform::DosDateTimeToUnix(kDate));
    }
  }
}

// A wrong password passes the one-byte check of the traditional cipher once in 256 tries; the
// entry then fails its CRC and the host may offer another password. The existing file is still
// there for that second try, which must not ask about it again.
TEST(SafeReplace, TryingAnotherPasswordAsksOnce) {
  Hostile h;
  MakeVictim(h);
  const std::string contents(4000, 'v');
  test::WriteFileText(h.parent() + "/src/victim", contents);
  {
    TZipper writer;
    writer.DoProcessMessages = false;
    writer.SetZipName(h.archive());
    writer.PackLevel = 0;
    writer.Password = "right";
    writer.SetRootDir(h.parent() + "/src");
    writer.FilesList = {h.parent() + "/src/victim"};
    ASSERT_EQ(writer.Zip(), 1);
  }
  // A wrong password that passes the check: the entry's data is then decoded.
  std::string lucky;
  for (int i = 0; i < 5000 && lucky.empty(); ++i) {
    TUnZipper probe;
    probe.Threads = test::ReaderThreads();
    probe.DoProcessMessages = false;
    probe.SetZipName(h.archive());
    probe.TestOnly = true;
    probe.DoAll = true;
    probe.Password = "guess " + std::to_string(i);
    probe.OnFilePercentDone = [&](TUnZipper&, int) { lucky = probe.Password; };
    probe.UnZip();
  }
  ASSERT_FALSE(lucky.empty());

  TUnZipper zipper;

  zipper.Threads = test::ReaderThreads();
  zipper.DoProcessMessages = false;
  zipper.SetZipName(h.archive());
  zipper.SetDestDir(h.dest() + "/d");
  zipper.DoAll = true;
  zipper.Password = lucky;
  int asked = 0;
  Agree(zipper, Consent::kPromptHandler, &asked);
  zipper.OnBadPassword = [&](TUnZipper&, int, std::string& password) { password = "right"; };
  EXPECT_EQ(zipper.UnZip(), 1);

  EXPECT_EQ(asked, 1);
  EXPECT_EQ(test::ReadFileText(h.dest() + "/d/victim"), contents);
  EXPECT_EQ(TemporaryItems(h.dest()), std::vector<std::string>{});
}

// Someone who may write to the folder swaps the temporary file for a link to a file outside
// while the entry is being written: the swapped name must never take the user's file's place.
TEST(SafeReplace, TemporaryNameTakenOverNeverReplacesTheFile) {
  Hostile h;
  MakeVictim(h);
  WriteArchive(h.archive(), {{"d/victim", 'f', std::string(100000, 'x')}}, h.outside());
  const test::TreeSnapshot outside_before = OutsideOf(h.parent(), "dest");
  const FileIdentity identity = IdentityOf(h.dest() + "/d/victim");

  TUnZipper zipper;

  zipper.Threads = test::ReaderThreads();
  zipper.DoProcessMessages = false;
  zipper.SetZipName(h.archive());
  zipper.SetDestDir(h.dest());
  zipper.RecreateDirs = true;
  zipper.DoAll = true;
  zipper.OverwriteMode = Always;
  bool swapped = false;
  zipper.OnFilePercentDone = [&](TUnZipper&, int) {
    if (swapped) return;
    const std::vector<std::string> temporary = TemporaryItems(h.dest());
    ASSERT_EQ(temporary.size(), 1u);
    fs::rename(temporary[0], h.dest() + "/moved-away");
    fs::create_symlink(h.outside() + "/keep.txt", temporary[0]);
    swapped = true;
  };
  std::vector<TSkipReason> skipped;
  zipper.OnSkippingFile = [&](TUnZipper&, TSkipReason reason, const std::string&, int, bool&) {
    skipped.push_back(reason);
  };
  EXPECT_EQ(zipper.UnZip(), 0);

  ASSERT_TRUE(swapped);
  EXPECT_EQ(skipped, std::vector<TSkipReason>{srCreateError});
  EXPECT_EQ(test::ReadFileText(h.dest() + "/d/victim"), "precious contents\n");
  EXPECT_EQ(IdentityOf(h.dest() + "/d/victim").inode, identity.inode);
  EXPECT_EQ(OutsideOf(h.parent(), "dest"), outside_before);
}

// The bad day: the process is killed in the middle of the replacement. The old file is whole;
// what may remain is a temporary file that says by its name whose it is.
TEST(SafeReplace, KilledMidEntryLeavesTheOldFileWhole) {
  Hostile h;
  MakeVictim(h);
  WriteArchive(h.archive(), {{"d/victim", 'f', std::string(200000, 'k')}}, h.outside());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TUnZipper zipper;
    zipper.Threads = test::ReaderThreads();
    zipper.DoProcessMessages = false;
    zipper.SetZipName(h.archive());
    zipper.SetDestDir(h.dest());
    zipper.RecreateDirs = true;
    zipper.DoAll = true;
    zipper.OverwriteMode = Always;
    zipper.OnFilePercentDone = [](TUnZipper&, int percent) {
      if (percent >= 50) ::kill(::getpid(), SIGKILL);
    };
    zipper.UnZip();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child was to be killed mid-entry";

  EXPECT_EQ(test::ReadFileText(h.dest() + "/d/victim"), "precious contents\n");
  for (const std::string& left : TemporaryItems(h.dest())) {
    EXPECT_EQ(fs::path(left).filename().string().rfind(TUnZipper::kPartPrefix, 0), 0u) << left;
  }
}

}  // namespace
}  // namespace selvane
