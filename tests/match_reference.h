// A direct reading of the wildcard rules, exponential on purpose: the control for the fast
// matcher on small inputs, in its tests and its fuzz target. Pattern and text are taken as
// given (already lower-cased); the pattern "*" alone is the caller's special case.
#pragma once

#include <string>

namespace selvane::match_reference {

inline bool ReadSetSlow(const std::string& p, size_t& i, bool& negated, std::string& members) {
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

inline int SlowMatch(const std::string& p, size_t pi, const std::string& t, size_t ti) {
  for (;;) {
    if (pi == p.size()) return ti == t.size() ? 1 : 2;
    if (ti == t.size()) return p.substr(pi) == "*" ? 1 : 3;
    if (p[pi] == '?') {
      ++pi, ++ti;
    } else if (p[pi] == '<') {
      bool negated;
      std::string members;
      if (!ReadSetSlow(p, pi, negated, members)) return 6;
      if ((members.find(t[ti]) != std::string::npos) == negated) return 4;
      ++ti;
    } else if (p[pi] == '*') {
      ++pi;
      bool restricted = false, negated = false;
      std::string members;
      if (pi < p.size() && p[pi] == '<') {
        if (!ReadSetSlow(p, pi, negated, members)) return 3;
        restricted = true;
      }
      for (; pi < p.size() && (p[pi] == '*' || p[pi] == '?'); ++pi) {
        if (p[pi] == '?' && ti++ == t.size()) return 3;
      }
      if (pi == p.size()) return 1;
      if (ti == t.size()) return 3;
      for (; ti < t.size(); ++ti) {
        if ((t[ti] == p[pi] || p[pi] == '<') && SlowMatch(p, pi, t, ti) == 1) return 1;
        if (restricted && (members.find(t[ti]) != std::string::npos) == negated) return 3;
      }
      return 3;
    } else {
      if (p[pi] != t[ti]) return 5;
      ++pi, ++ti;
    }
  }
}

}  // namespace selvane::match_reference
