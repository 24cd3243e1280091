// Extraction plays against an attacker: archives whose entries, in hostile orders, try to
// make a link (or find one) and then write, make folders or set modes through it, and hooks
// that swap a folder for a link at the worst moment. Whatever happens inside the destination,
// nothing outside it may change: every test snapshots the destination's parent folder, which
// also holds the "outside" folder the links aim at, and compares everything but the
// destination afterwards.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/tree_snapshot.h"
#include "zip/crc32.h"
#include "zip/end_central.h"
#include "zip/errors.h"
#include "zip/header_info.h"
#include "zip/unzipper.h"
#include "zip/zip_format.h"

namespace selvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// 2024-01-01 00:00:00 as a DOS date and time.
constexpr uint32_t kDate = (44u << 25) | (1u << 21) | (1u << 16);

struct Item {
  std::string name;  // stored name; a folder's ends with '/'
  char kind;         // 'f' file, 'l' link, 'd' folder
  std::string data;  // file bytes or link text; "@OUT" stands for the outside folder's path
  unsigned mode = 0;
  uint16_t method = kMethodStored;  // kMethodDeflate64 stands for any method we cannot decode
};

// Writes the items as a Unix-host archive through the engine's own record writers, stored,
// in the order given.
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
    h->CompressedSize = h->UncompressedSize = static_cast<uint32_t>(data.size());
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
// folder still gets its mode.
TEST(ExtractSafety, FullDiskEndsTheRunAndLeavesNoHalfFile) {
  Hostile h;
  fs::create_directories(h.dest());
  if (::mount("tmpfs", h.dest().c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{h.dest()};
  const std::vector<uint8_t> random = test::RandomBytes(2 << 20, 11);
  WriteArchive(h.archive(),
               {{"p/", 'd', "", 0700},
                {"p/small", 'f', "fits"},
                {"p/big", 'f', std::string(random.begin(), random.end())}},
               h.outside());

  TUnZipper zipper;
  zipper.DoProcessMessages = false;
  zipper.SetZipName(h.archive());
  zipper.SetDestDir(h.dest());
  zipper.RecreateDirs = true;
  zipper.DoAll = true;
  EXPECT_THROW(zipper.UnZip(), ECantWriteUCF);

  EXPECT_EQ(test::ReadFileText(h.dest() + "/p/small"), "fits");
  EXPECT_FALSE(fs::exists(h.dest() + "/p/big"));
  EXPECT_EQ(test::Snapshot(h.dest())["p"].mode, 0700u);
}

}  // namespace
}  // namespace selvane
