// Wildcard matching of file names and paths: '*' (any run, optionally restricted by a set that
// follows it, as in "*<0-9>"), '?' (any one character) and sets "<a-z!>" written between '<'
// and '>' with '!' or '^' to negate. Square brackets are ordinary characters because they occur
// in file names. Case is ignored for ASCII letters only.
#pragma once

#include <string_view>

namespace selvane {

// The outcome of a match; only kMatch is a match, the others say where it failed.
enum MatchResult : int {
  kMatch = 1,
  kPatternEnded = 2,  // the pattern ended while text remained
  kTextEnded = 3,     // the text ended while pattern remained (and every failed '*')
  kSetMismatch = 4,   // a set did not hold the character
  kLiteralMismatch = 5,
  kMalformed = 6,  // an empty or unclosed set, or a range without its upper end
};

int MatchPatternCode(std::string_view pattern, std::string_view text);
inline bool MatchPattern(std::string_view pattern, std::string_view text) {
  return MatchPatternCode(pattern, text) == kMatch;
}

// True when the text holds any of * ? < > |, i.e. names a set of files rather than one.
bool HasWildcards(std::string_view text);

}  // namespace selvane
