// A whole UnZip over arbitrary bytes: directory search, central records, the recovery scan,
// password checks and every decoder, in test mode so that nothing is written. The first byte
// picks the incomplete-archive mode, so the scan of local headers is reached as well.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/exception.h"
#include "zip/unzipper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string path = [] {
    std::string name = "/tmp/selvane-unzip-fuzz-" + std::to_string(::getpid()) + ".zip";
    static std::string for_exit = name;
    std::atexit([] { std::remove(for_exit.c_str()); });
    return name;
  }();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);

  selvane::TUnZipper zipper;
  zipper.DoProcessMessages = false;
  zipper.TestOnly = true;
  zipper.RecreateDirs = true;
  zipper.DoAll = true;
  zipper.Password = "pw";
  zipper.IncompleteZipMode = (data[0] & 1) ? selvane::izAssumeBad : selvane::izAssumeMulti;
  // Volume sets would look for neighbours that are not there: that path ends in an exception.
  zipper.SetZipName(path);
  try {
    zipper.UnZip();
  } catch (const selvane::Exception&) {
  }
  return 0;
}
