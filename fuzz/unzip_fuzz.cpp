// A whole UnZip over arbitrary bytes: directory search, central records, the recovery scan,
// password checks (traditional and AES) and every decoder. The first byte picks the
// incomplete-archive mode, so the scan of local headers is reached as well.
//
// Each input is extracted twice: once in test mode, which writes nothing, and once for real
// into a fresh destination inside a parent folder that holds nothing else but an empty
// "outside" folder. Whatever names, links and orders the input holds, the parent must hold
// exactly those two afterwards, and "outside" must still be empty with its mode unchanged;
// anything else aborts, so the fuzzer reports it as a crash.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "crypto/aes_cipher.h"
#include "platform/exception.h"
#include "zip/unzipper.h"

namespace {

namespace fs = std::filesystem;

// Outputs larger than this are not written to disk: a few kilobytes of deflate can ask for
// gigabytes.
constexpr int64_t kMaxWritten = 16 << 20;

struct Scratch {
  std::string parent, archive, dest, outside;

  Scratch() {
    std::string pattern = "/tmp/selvane-unzip-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    parent = pattern;
    archive = parent + ".zip";
    dest = parent + "/dest";
    outside = parent + "/outside";
    fs::create_directory(outside);
    ::chmod(outside.c_str(), 0755);
    static Scratch* self = this;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(self->parent, ignored);
      fs::remove(self->archive, ignored);
    });
  }
};

void Fail(const std::string& what) {
  std::fprintf(stderr, "extraction left the destination: %s\n", what.c_str());
  std::abort();
}

void CheckNothingOutside(const Scratch& s) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(s.parent)) {
    names.insert(item.path().filename().string());
  }
  if (names != std::set<std::string>{"dest", "outside"} &&
      names != std::set<std::string>{"outside"}) {
    std::string listing;
    for (const auto& name : names) listing += " " + name;
    Fail("the parent folder holds" + listing);
  }
  struct stat st;
  if (::lstat(s.outside.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      (st.st_mode & 07777) != 0755) {
    Fail("the outside folder was changed");
  }
  if (!fs::is_empty(s.outside)) Fail("something was written into the outside folder");
}

void Extract(const std::string& archive, const std::string& dest, bool test_only, bool assume_bad) {
  selvane::TUnZipper zipper;
  zipper.DoProcessMessages = false;
  zipper.TestOnly = test_only;
  zipper.RecreateDirs = true;
  zipper.DoAll = true;
  zipper.OverwriteMode = selvane::Always;
  zipper.Password = "pw";
  // One cipher for every input: its key derivation threads start once.
  static const std::shared_ptr<selvane::StrongCipher> strong = selvane::crypto::NewAesCipher();
  zipper.Strong = strong;
  zipper.IncompleteZipMode = assume_bad ? selvane::izAssumeBad : selvane::izAssumeMulti;
  if (!test_only) {
    zipper.SetDestDir(dest);
    zipper.OnStartUnZipInfo = [](selvane::TUnZipper&, int, int64_t total, bool& stop) {
      stop = total > kMaxWritten;
    };
  }
  // Volume sets would look for neighbours that are not there: that path ends in an exception.
  zipper.SetZipName(archive);
  try {
    zipper.UnZip();
  } catch (const selvane::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Never destroyed: the exit handler that removes the folder still needs its names.
  static const Scratch& scratch = *new Scratch;
  FILE* file = std::fopen(scratch.archive.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);

  const bool assume_bad = (data[0] & 1) != 0;
  Extract(scratch.archive, scratch.dest, true, assume_bad);
  Extract(scratch.archive, scratch.dest, false, assume_bad);
  CheckNothingOutside(scratch);
  std::error_code ignored;
  fs::remove_all(scratch.dest, ignored);
  return 0;
}
