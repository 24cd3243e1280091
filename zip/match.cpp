// The matcher scans pattern and text from the left. Up to the first '*' every item either
// consumes one character or ends the match with a code, so that part runs straight. A '*' must
// try every place where the rest of the pattern could start, and a rest with further stars
// would try all of those again: done naively that is exponential ("*a*a*a*a*b" against a long
// run of a's). Instead the rest of the pattern after the first '*' is turned into items and
// solved backwards, one row per item holding "this item and everything after it match the text
// from position i" for every i. A star's row follows from the next item's row in one backward
// sweep, so the whole match costs O(items x text) time, O(text) memory and no recursion.
//
// Rules kept from the forward scan, which the rows must reproduce exactly:
// - when the text runs out, what remains matches only when it is exactly one '*';
// - a '*' directly followed by a set may consume only characters that the set allows, and a
//   forbidden character ends that star's search; an empty or unclosed set there fails the
//   match (code 3, not 6);
// - '*' and '?' right after a star are taken at once, each '?' eating one character; when they
//   finish the pattern the star matches whatever text is left, none included.
#include "zip/match.h"

#include <bitset>
#include <cstdint>
#include <vector>

namespace selvane {
namespace {

inline uint8_t Lower(char c) {
  const auto u = static_cast<uint8_t>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<uint8_t>(u + ('a' - 'A')) : u;
}

struct CharSet {
  std::bitset<256> members;
  bool negated = false;
  bool Allows(uint8_t c) const { return members[c] != negated; }
};

// Reads the set whose '<' stands at pattern[pos]. Returns false when it is malformed; otherwise
// end is the index just past its '>'.
bool ReadSet(std::string_view pattern, size_t pos, CharSet& set, size_t& end) {
  const size_t n = pattern.size();
  size_t i = pos + 1;
  set = CharSet();
  if (i < n && (pattern[i] == '!' || pattern[i] == '^')) {
    set.negated = true;
    ++i;
  }
  bool written = false;  // "<z-a>" is written non-empty though it holds nothing
  for (;;) {
    if (i >= n) return false;
    const uint8_t low = Lower(pattern[i]);
    if (low == '>') {
      if (!written) return false;
      end = i + 1;
      return true;
    }
    written = true;
    if (i + 1 < n && pattern[i + 1] == '-') {
      if (i + 2 >= n || pattern[i + 2] == '>') return false;
      const uint8_t high = Lower(pattern[i + 2]);
      for (unsigned c = low; c <= high; ++c) set.members.set(c);
      i += 3;
    } else {
      set.members.set(low);
      ++i;
    }
  }
}

inline bool IsBareStar(std::string_view pattern, size_t pos) {
  return pos + 1 == pattern.size() && pattern[pos] == '*';
}

struct Item {
  enum Kind : uint8_t { kLiteral, kAny, kSet, kStar, kDead } kind;
  uint8_t ch = 0;           // kLiteral
  bool restricted = false;  // kStar: set_index holds the run's set
  int set_index = -1;       // kSet, restricted kStar
  size_t pos = 0;           // where the item starts in the pattern
  size_t skip = 0;          // kStar: the '?'s taken right after it
};

struct Star {
  bool dead = false;  // its set is malformed
  bool restricted = false;
  CharSet set;
  size_t skip = 0;
  size_t rest = 0;  // pattern index after the star, its set and the '*'/'?' it takes
};

// Reads the star at pattern[pos] with what it takes along.
Star ReadStar(std::string_view pattern, size_t pos) {
  Star star;
  size_t i = pos + 1;
  if (i < pattern.size() && pattern[i] == '<') {
    size_t end = 0;
    if (!ReadSet(pattern, i, star.set, end)) {
      star.dead = true;
      star.rest = pattern.size();
      return star;
    }
    star.restricted = true;
    i = end;
  }
  while (i < pattern.size() && (pattern[i] == '*' || pattern[i] == '?')) {
    if (pattern[i] == '?') ++star.skip;
    ++i;
  }
  star.rest = i;
  return star;
}

// Splits pattern[from..] into items. Parsing stops at the first malformed set: nothing after
// it can match, and a kDead item stands for it and for the rest.
void ReadItems(std::string_view pattern, size_t from, std::vector<Item>& items,
               std::vector<CharSet>& sets) {
  size_t i = from;
  while (i < pattern.size()) {
    Item item{};
    item.pos = i;
    const char c = pattern[i];
    if (c == '?') {
      item.kind = Item::kAny;
      ++i;
    } else if (c == '<') {
      CharSet set;
      size_t end = 0;
      if (!ReadSet(pattern, i, set, end)) {
        item.kind = Item::kDead;
        items.push_back(item);
        return;
      }
      item.kind = Item::kSet;
      item.set_index = static_cast<int>(sets.size());
      sets.push_back(set);
      i = end;
    } else if (c == '*') {
      Star star = ReadStar(pattern, i);
      if (star.dead) {
        item.kind = Item::kDead;
        items.push_back(item);
        return;
      }
      item.kind = Item::kStar;
      item.skip = star.skip;
      item.restricted = star.restricted;
      if (star.restricted) {
        item.set_index = static_cast<int>(sets.size());
        sets.push_back(star.set);
      }
      i = star.rest;
    } else {
      item.kind = Item::kLiteral;
      item.ch = Lower(c);
      ++i;
    }
    items.push_back(item);
  }
}

// Whether pattern[from..] matches text[i..], for every i in 0..text.size().
std::vector<uint8_t> SolveRest(std::string_view pattern, size_t from, std::string_view text) {
  std::vector<Item> items;
  std::vector<CharSet> sets;
  ReadItems(pattern, from, items, sets);
  const size_t n = text.size();
  std::vector<uint8_t> next(n + 1, 0), row(n + 1, 0), run(n + 1, 0);
  next[n] = 1;  // the pattern's end matches the text's end only
  for (size_t k = items.size(); k-- > 0;) {
    const Item& item = items[k];
    row[n] = IsBareStar(pattern, item.pos);
    switch (item.kind) {
      case Item::kLiteral:
        for (size_t i = 0; i < n; ++i) row[i] = Lower(text[i]) == item.ch && next[i + 1];
        break;
      case Item::kAny:
        for (size_t i = 0; i < n; ++i) row[i] = next[i + 1];
        break;
      case Item::kSet: {
        const CharSet& set = sets[item.set_index];
        for (size_t i = 0; i < n; ++i) row[i] = set.Allows(Lower(text[i])) && next[i + 1];
        break;
      }
      case Item::kDead:
        for (size_t i = 0; i < n; ++i) row[i] = 0;
        break;
      case Item::kStar: {
        if (k + 1 == items.size()) {  // the star ends the pattern: any text left is fine
          for (size_t i = 0; i < n; ++i) row[i] = i + item.skip <= n;
          break;
        }
        // run[j]: the rest matches from some position p >= j, the star taking text[j..p).
        const CharSet* set = item.restricted ? &sets[item.set_index] : nullptr;
        run[n] = 0;
        for (size_t j = n; j-- > 0;) {
          run[j] = next[j] || ((set == nullptr || set->Allows(Lower(text[j]))) && run[j + 1]);
        }
        for (size_t i = 0; i < n; ++i) row[i] = i + item.skip < n && run[i + item.skip];
        break;
      }
    }
    next.swap(row);
  }
  return next;
}

}  // namespace

int MatchPatternCode(std::string_view pattern, std::string_view text) {
  if (pattern == "*") return kMatch;
  size_t p = 0;
  size_t t = 0;
  for (;;) {
    if (p == pattern.size()) return t == text.size() ? kMatch : kPatternEnded;
    if (t == text.size()) return IsBareStar(pattern, p) ? kMatch : kTextEnded;
    const char c = pattern[p];
    if (c == '?') {
      ++p;
      ++t;
    } else if (c == '<') {
      CharSet set;
      size_t end = 0;
      if (!ReadSet(pattern, p, set, end)) return kMalformed;
      if (!set.Allows(Lower(text[t]))) return kSetMismatch;
      p = end;
      ++t;
    } else if (c == '*') {
      const Star star = ReadStar(pattern, p);
      if (star.dead) return kTextEnded;
      t += star.skip;
      if (t > text.size()) return kTextEnded;
      if (star.rest == pattern.size()) return kMatch;
      if (t == text.size()) return kTextEnded;
      const std::vector<uint8_t> rest = SolveRest(pattern, star.rest, text);
      for (; t < text.size(); ++t) {
        if (rest[t]) return kMatch;
        if (star.restricted && !star.set.Allows(Lower(text[t]))) return kTextEnded;
      }
      return kTextEnded;
    } else {
      if (Lower(c) != Lower(text[t])) return kLiteralMismatch;
      ++p;
      ++t;
    }
  }
}

bool HasWildcards(std::string_view text) {
  for (const char c : text) {
    if (c == '*' || c == '?' || c == '<' || c == '>' || c == '|') return true;
  }
  return false;
}

}  // namespace selvane
