// The password store's file is read whole at every access; whatever bytes it holds, reading
// must end in a value or the store's own exception.
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "password/value_store.h"
#include "scratch_config_home.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = ScratchConfigFolder() + "/store";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ::chmod(path.c_str(), 0600);
  using namespace selvane::password;
  for (const char* name : {"mima", "archivepassword"}) {
    try {
      (void)ReadValueType(kInfoKey, name);
      (void)ReadStringValue(kInfoKey, name);
    } catch (const selvane::Exception&) {
    }
  }
  return 0;
}
