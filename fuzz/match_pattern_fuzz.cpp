// Feeds MatchPattern arbitrary patterns and texts: the input is split at its first zero byte
// into pattern and text (no zero byte: all pattern, empty text). Besides running clean, the
// result must be one of the six codes, and on small inputs it must agree with a direct,
// exponential reading of the matching rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/match_reference.h"
#include "zip/match.h"

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  const std::string_view pattern = input.substr(0, zero);
  const std::string_view text =
      zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);

  const int code = selvane::MatchPatternCode(pattern, text);
  if (code < 1 || code > 6) abort();
  if (selvane::MatchPattern(pattern, text) != (code == 1)) abort();

  // The direct reading tries every split at every star: keep it to a few stars and short texts.
  size_t stars = 0;
  for (const char c : pattern) stars += c == '*';
  if (stars <= 4 && pattern.size() <= 48 && text.size() <= 24) {
    std::string p(pattern), t(text);
    for (char& c : p) c = Lower(c);
    for (char& c : t) c = Lower(c);
    const int expected = p == "*" ? 1 : selvane::match_reference::SlowMatch(p, 0, t, 0);
    if (code != expected) abort();
  }
  return 0;
}
