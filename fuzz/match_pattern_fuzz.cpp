// Feeds MatchPattern arbitrary patterns and texts: the input is split at its first zero byte
// into pattern and text (no zero byte: all pattern, empty text). Besides running clean, the
// result must be one of the six codes, and on small inputs it must agree with a direct,
// exponential reading of the matching rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zip/match.h"

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool ReadSet(const std::string& p, size_t& i, bool& negated, std::string& members) {
  ++i;
  negated = false;
  members.clear();
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) negated = true, ++i;
  bool any = false;
  while (i < p.size() && p[i] != '>') {
    any = true;
    if (i + 1 < p.size() && p[i + 1] == '-') {
      if (i + 2 >= p.size() || p[i + 2] == '>') return false;
      for (int c = static_cast<unsigned char>(p[i]); c <= static_cast<unsigned char>(p[i + 2]);
           ++c) {
        members += static_cast<char>(c);
      }
      i += 3;
    } else {
      members += p[i++];
    }
  }
  if (i >= p.size() || !any) return false;
  ++i;
  return true;
}

bool InSet(const std::string& members, char c) {
  return members.find(c) != std::string::npos;
}

int SlowMatch(const std::string& p, size_t pi, const std::string& t, size_t ti) {
  for (;;) {
    if (pi == p.size()) return ti == t.size() ? 1 : 2;
    if (ti == t.size()) return p.substr(pi) == "*" ? 1 : 3;
    if (p[pi] == '?') {
      ++pi, ++ti;
    } else if (p[pi] == '<') {
      bool negated;
      std::string members;
      if (!ReadSet(p, pi, negated, members)) return 6;
      if (InSet(members, t[ti]) == negated) return 4;
      ++ti;
    } else if (p[pi] == '*') {
      ++pi;
      bool restricted = false, negated = false;
      std::string members;
      if (pi < p.size() && p[pi] == '<') {
        if (!ReadSet(p, pi, negated, members)) return 3;
        restricted = true;
      }
      for (; pi < p.size() && (p[pi] == '*' || p[pi] == '?'); ++pi) {
        if (p[pi] == '?' && ti++ == t.size()) return 3;
      }
      if (pi == p.size()) return 1;
      if (ti == t.size()) return 3;
      for (; ti < t.size(); ++ti) {
        if ((t[ti] == p[pi] || p[pi] == '<') && SlowMatch(p, pi, t, ti) == 1) return 1;
        if (restricted && InSet(members, t[ti]) == negated) return 3;
      }
      return 3;
    } else {
      if (p[pi] != t[ti]) return 5;
      ++pi, ++ti;
    }
  }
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
    const int expected = p == "*" ? 1 : SlowMatch(p, 0, t, 0);
    if (code != expected) abort();
  }
  return 0;
}
