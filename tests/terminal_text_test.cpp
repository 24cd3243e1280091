// Text made safe for a terminal: every byte that could drive one is written as a visible
// escape, ordinary UTF-8 is kept, and the escapes are never ambiguous.
#include "platform/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace selvane::platform {
namespace {

TEST(TerminalText, ControlBytesBecomeVisibleEscapes) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"", ""},
      {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
      {"\x1b[2J", "\\e[2J"},                        // ESC
      {"a\\b", "a\\\\b"},                           // a backslash is escaped itself
      {std::string("nul\0end", 7), "nul\\x00end"},  // NUL does not end the text
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},          // other C0 controls and DEL
      {"caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x98\x80"},
      {"\xC2\x9B"
       "31m",
       "\\xc2\\x9b31m"},                                             // C1 CSI in UTF-8
      {"\xC2\x80\xC2\x9F\xC2\xA0", "\\xc2\\x80\\xc2\\x9f\xC2\xA0"},  // C1 bounds; U+00A0 kept
      {"\x9B", "\\x9b"},                                             // a lone C1 byte
      {"\xC3", "\\xc3"},                                             // a sequence cut short
      {"\xC0\xAF", "\\xc0\\xaf"},                                    // an overlong '/'
      {"\xE0\x80\xAF", "\\xe0\\x80\\xaf"},           // an overlong '/' in three bytes
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xFF\xFE", "\\xff\\xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string shown = EscapeForTerminal(c.text);
    EXPECT_EQ(shown, c.shown);
    for (unsigned char byte : shown) EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << int{byte};
  }
}

}  // namespace
}  // namespace selvane::platform
