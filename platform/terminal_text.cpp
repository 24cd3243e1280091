/*
 * Escapes text for printing in one forward scan. Bytes below 0x80 are checked against the named
 * escapes, then against the control range (written as hex), and are otherwise copied. Bytes from
 * 0x80 up are measured by Utf8SequenceLength; a well-formed sequence is copied whole unless it
 * encodes a C1 control. A byte that starts no valid sequence is hexed alone, so scanning resumes
 * at the very next byte and a valid sequence after it is still kept.
 */
#include "platform/terminal_text.h"

#include <cstdint>

namespace selvane::platform {
namespace {

// Length of the well-formed UTF-8 sequence that starts text[at], or 0 when none does: shortest
// forms only, no surrogates, nothing above U+10FFFF.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  size_t length = 0;
  // Only the second byte's range depends on the lead; every later byte just needs the 10xxxxxx
  // pattern. Example: E0 9F 80 fails because 0x9F is below 0xA0.
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // shorter forms of U+0000-U+07FF
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // shorter forms of U+0000-U+FFFF
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // Checked before any byte past the lead is read, so a sequence cut short by the end of the text
  // gives 0 instead of reading beyond it.
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void AppendHex(std::string& out, uint8_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

const char* NamedEscape(uint8_t byte) {
  static constexpr struct {
    uint8_t byte;
    const char* text;
  } kNamed[] = {{'\a', "\\a"}, {'\b', "\\b"}, {'\t', "\\t"}, {'\n', "\\n"}, {'\v', "\\v"},
                {'\f', "\\f"}, {'\r', "\\r"}, {0x1B, "\\e"}, {'\\', "\\\\"}};
  for (const auto& named : kNamed) {
    if (named.byte == byte) return named.text;
  }
  return nullptr;
}

}  // namespace

std::string EscapeForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte >= 0x80) {
      const size_t length = Utf8SequenceLength(text, i);
      // U+0080-U+009F are encoded as C2 80 .. C2 9F.
      const bool c1 = length == 2 && byte == 0xC2 && static_cast<uint8_t>(text[i + 1]) <= 0x9F;
      if (length == 0 || c1) {
        // A malformed sequence consumes only its lead byte. Example: in C3 41, C3 becomes \xc3 and
        // 41 is then read afresh as 'A'.
        const size_t bad = length == 0 ? 1 : length;
        for (size_t k = 0; k < bad; ++k) AppendHex(out, static_cast<uint8_t>(text[i + k]));
        i += bad;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    ++i;
    // The named table is checked first, so tab and newline get their short forms and the
    // backslash, a printable byte, is doubled.
    if (const char* named = NamedEscape(byte)) {
      out += named;
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendHex(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace selvane::platform
