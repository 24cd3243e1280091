// What an entry is, as the extraction step and the preparation of a parallel run both judge it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "zip/header_info.h"
#include "zip/zip_format.h"

namespace selvane {

// Link texts longer than this are no link texts.
constexpr size_t kMaxLinkText = 4096;

inline bool IsLinkEntry(const TZipHeaderInfo& entry) {
  return (entry.VersionMadeBy >> 8) == kHostUnix && S_ISLNK(entry.ExternalAttributes >> 16);
}

inline bool MethodSupported(uint16_t method) {
  return method <= kMethodImploded || method == kMethodDeflated;
}

inline bool UnixHostMode(const TZipHeaderInfo& entry) {
  return (entry.VersionMadeBy >> 8) == kHostUnix && (entry.ExternalAttributes >> 16) != 0;
}

}  // namespace selvane
