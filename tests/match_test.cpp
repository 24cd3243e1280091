#include "zip/match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/match_reference.h"

namespace selvane {
namespace {

struct Case {
  const char* pattern;
  const char* text;
  int code;
};

void ExpectCodes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(MatchPatternCode(c.pattern, c.text), c.code)
        << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
    EXPECT_EQ(MatchPattern(c.pattern, c.text), c.code == kMatch) << c.pattern << " / " << c.text;
  }
}

TEST(MatchPattern, DocumentedExamples) {
  ExpectCodes({
      {"*.txt", "a.txt", kMatch},
      {"*.txt", "a.b.txt", kMatch},
      {"<a-c>*", "Beta", kMatch},
      {"<!0-9>*", "x1", kMatch},
      {"*<0-9>.log", "2024.log", kMatch},
      {"abc*", "abc", kMatch},
      {"abc**", "abc", kTextEnded},            // a second '*' remains when the text is used up
      {"*<0-9>.log", "20a4.log", kTextEnded},  // 'a' is outside the star's set
      {"<>x", "x", kMalformed},
  });
}

TEST(MatchPattern, ReportsWhereAMatchFailed) {
  ExpectCodes({
      {"*", "", kMatch},
      {"*", "anything at all", kMatch},
      {"", "", kMatch},
      {"abc", "abcd", kPatternEnded},
      {"", "a", kPatternEnded},
      {"abcd", "abc", kTextEnded},
      {"a?", "a", kTextEnded},
      {"**", "", kTextEnded},
      {"a<b-c>", "ad", kSetMismatch},
      {"a<!b-c>", "ab", kSetMismatch},
      {"abd", "abc", kLiteralMismatch},
      {"x<a", "xa", kMalformed},   // unclosed
      {"x<a-", "xa", kMalformed},  // range without its upper end at the pattern's end
      {"x<a->", "xa", kMalformed},
      {"x<!>", "xa", kMalformed},      // negated but empty
      {"b<>", "a", kLiteralMismatch},  // a malformed set that is never reached is harmless
      {"*x", "abc", kTextEnded},       // a star that finds nothing
  });
}

TEST(MatchPattern, IgnoresAsciiCaseOnly) {
  ExpectCodes({
      {"*.TXT", "a.txt", kMatch},
      {"ReadMe", "rEADmE", kMatch},
      {"<A-C>x", "bX", kMatch},
      {"*<A-F>", "", kTextEnded},
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", kMatch},
      {"\xC3\x89", "\xC3\xA9", kLiteralMismatch},  // É and é are different bytes
  });
}

TEST(MatchPattern, SquareBracketsAreOrdinary) {
  ExpectCodes({
      {"a[1].txt", "a[1].txt", kMatch},
      {"a[1].txt", "a1.txt", kLiteralMismatch},
      {"a[12].txt", "a1.txt", kLiteralMismatch},
      {"*[*]*", "x[y]z", kMatch},
  });
}

TEST(MatchPattern, SetsHoldCharactersAndRanges) {
  ExpectCodes({
      {"<abc>", "b", kMatch},
      {"<a-cx-z>", "y", kMatch},
      {"<a-cx-z>", "m", kSetMismatch},
      {"<!a-c>", "d", kMatch},
      {"<^a-c>", "d", kMatch},
      {"<^a-c>", "a", kSetMismatch},
      {"<z-a>", "m", kSetMismatch},  // upside-down range holds nothing
      {"<!z-a>", "m", kMatch},
      {"<-a>", "-", kMatch},  // a '-' with nothing before it is a member
      {"<a!>", "!", kMatch},  // '!' negates only right after '<'
      {"<0-9><0-9>", "42", kMatch},
      {"<0-9><0-9>", "4", kTextEnded},
  });
}

TEST(MatchPattern, StarWithSetRestrictsItsRun) {
  ExpectCodes({
      {"*<0-9>.log", "7.log", kMatch},
      {"*<0-9>.log", ".log", kMatch},  // an empty run is allowed
      {"*<!0-9>.log", "ab.log", kMatch},
      {"*<!0-9>.log", "a1.log", kTextEnded},
      {"x*<a-c>y", "xabcy", kMatch},
      {"x*<a-c>y", "xadcy", kTextEnded},
      {"*<>x", "x", kTextEnded},  // a malformed set after '*' fails without code 6
      {"*<ab", "ab", kTextEnded},
      {"*<0-9>", "abc", kMatch},  // nothing follows the star: the rest of the text is taken
      {"*<0-9>*", "12abc", kMatch},
  });
}

TEST(MatchPattern, QuestionMarksAfterAStar) {
  ExpectCodes({
      {"*?", "a", kMatch},  // the ?s use up the text exactly: a match
      {"*?*", "a", kMatch},
      {"*??", "a", kTextEnded},
      {"*?", "abc", kMatch},
      {"*?x", "ax", kMatch},
      {"*?x", "a", kTextEnded},  // '?' takes the only character and 'x' remains
      {"*?.txt", ".txt", kTextEnded},
      {"*?.txt", "a.txt", kMatch},
  });
}

TEST(MatchPattern, StarsBacktrackAcrossTheWholeText) {
  ExpectCodes({
      {"*a*b", "aaaxb", kMatch},
      {"*a*b*c", "cbacbac", kMatch},
      {"*ab", "aab", kMatch},
      {"a*b*c", "abcbc", kMatch},
      {"*<a-b>x", "bax", kMatch},
      {"*<a-b>x", "yax", kTextEnded},  // 'y' is outside the star's set
      {"*.*", "noext.", kMatch},
      {"*.", "a.txt.", kMatch},
      {"*.", "a.txt", kTextEnded},
  });
}

TEST(MatchPattern, HardPatternsFinishWithoutDeepRecursion) {
  const std::string as(20000, 'a');
  EXPECT_FALSE(MatchPattern("*a*a*a*a*a*a*a*a*a*a*a*a*b", as));
  EXPECT_TRUE(MatchPattern("*a*a*a*a*a*a*a*a*a*a*a*a*", as));
  std::string many_stars;
  for (int i = 0; i < 5000; ++i) many_stars += "*a";
  EXPECT_FALSE(MatchPattern(many_stars + "b", std::string(6000, 'a')));
  EXPECT_TRUE(MatchPattern(many_stars, std::string(6000, 'a')));
}

TEST(MatchPattern, AgreesWithADirectReadingOfTheRules) {
  // Patterns are built from whole items, so that sets, restricted stars and malformed sets
  // all turn up often and in every order.
  const std::vector<std::string> items = {"a",      "b",     "c",     "?",   "*",    "**", "*?",
                                          "<a-b>",  "<!a>",  "<^bc>", "<>",  "<a",   "-",  ">",
                                          "*<a-b>", "*<!c>", "*<b>?", "*<>", "<c-a>"};
  const std::string text_chars = "abc->";
  std::mt19937 random(1234);
  for (int round = 0; round < 100000; ++round) {
    std::string pattern, text;
    for (int n = random() % 6; n > 0; --n) pattern += items[random() % items.size()];
    for (int n = random() % 10; n > 0; --n) text += text_chars[random() % text_chars.size()];
    const int expected = pattern == "*" ? 1 : match_reference::SlowMatch(pattern, 0, text, 0);
    ASSERT_EQ(MatchPatternCode(pattern, text), expected) << pattern << " / " << text;
  }
}

TEST(HasWildcards, FindsEveryWildcardCharacter) {
  for (const char* text : {"*", "a?", "<a>", "x>", "a|b", "/data/a*/"}) {
    EXPECT_TRUE(HasWildcards(text)) << text;
  }
  for (const char* text : {"", "plain.txt", "/data/a[1]/b!c^-d.e"}) {
    EXPECT_FALSE(HasWildcards(text)) << text;
  }
}

}  // namespace
}  // namespace selvane
