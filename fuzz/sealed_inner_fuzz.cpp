// The inner archive of a sealed archive is parsed only once its MAC is right, so only the key's
// holder chooses it; still, whoever holds the key may hand the user anything. The target seals
// each input under a fixed key, the way a sealing lock would, and unlocks it with that key as
// the recovery key: the whole unlock of the inner archive (the item's own entries only, the
// staging folder, the placement) must refuse or unlock, never crash or write outside the folder.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "crypto/aes_cipher.h"
#include "locker/lock_names.h"
#include "locker/locker.h"
#include "password/secret_text.h"
#include "scratch_config_home.h"
#include "zip/zipper.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kKey = "fuzz-recovery-key-0123456789abcd";

class NoUi : public selvane::locker::LockerUi {
 public:
  void Message(const std::string&) override {}
  bool AskYesNo(const std::string&) override { return false; }
  void ShowProgress(const std::string&) override {}
  void SetProgress(int) override {}
  void CloseProgress() override {}
  selvane::EngineHooks Hooks() override { return selvane::EngineHooks(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)ScratchConfigFolder();
  char name[] = "/tmp/selvane-sealed-fuzz-XXXXXX";
  if (::mkdtemp(name) == nullptr) return 0;
  const std::string root = name;
  const std::string stage = root + "/stage";
  const std::string work = root + "/work";
  fs::create_directories(stage);
  fs::create_directories(work);
  {
    std::ofstream inner(stage + "/Data.zip", std::ios::binary);
    inner.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::string archive = work + "/Data" + std::string(selvane::locker::kFolderExtension);
  try {
    selvane::TZipper outer;
    outer.SetZipName(archive);
    outer.LiteralItems.push_back(stage + "/Data.zip");
    outer.SetStorePaths(true);
    outer.SetRelativePaths(true);
    outer.SetRootDir(stage);
    outer.PackLevel = 0;
    outer.Strong = selvane::crypto::NewAesCipher();
    outer.Password = kKey;
    if (outer.Strong && outer.Zip() == 1) {
      NoUi ui;
      selvane::locker::Locker locker(ui);
      locker.UseRecoveryKey(selvane::password::SecretText(kKey));
      (void)locker.UnlockFile(archive);
    }
  } catch (const std::exception&) {
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
