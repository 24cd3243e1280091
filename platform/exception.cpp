/*
 * Formats printf-style arguments into a std::string. One vsnprintf on a copy of the va_list
 * measures the text and a second writes it. An error or an empty result gives "".
 */
#include "platform/exception.h"

#include <cstdarg>
#include <cstdio>

namespace selvane {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string result;
  if (length > 0) {
    // One extra byte for the terminating NUL that vsnprintf writes, trimmed off afterwards.
    result.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(result.data(), result.size(), format, args);
    result.resize(static_cast<size_t>(length));
  }
  va_end(args);
  return result;
}

}  // namespace selvane
