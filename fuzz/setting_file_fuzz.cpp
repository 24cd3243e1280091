// setting.ini is a file users edit by hand; whatever it holds, every reader must come back
// with a value (the file's or its default) and the number parser must never overrun.
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/exception.h"
#include "scratch_config_home.h"
#include "settings/setting_file.h"
#include "settings/setting_integer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)selvane::settings::ParseSettingInteger(text);
  {
    std::ofstream out(ScratchConfigFolder() + "/setting.ini", std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  try {
    (void)selvane::settings::ReadSettingString("view", "vsreport");
    (void)selvane::settings::ReadSettingInteger("message", 0);
    (void)selvane::settings::ReadSettingInteger("color", -16777192);
  } catch (const selvane::Exception&) {
    // An unreadable file is reported, never a crash.
  }
  return 0;
}
