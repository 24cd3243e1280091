/*
 * Converts file names between code page 437 and UTF-8, and checks whether text is ASCII or
 * well-formed UTF-8. Decoding to UTF-8 is a lookup in kCp437ToUnicode followed by AppendUtf8.
 * Encoding goes the other way, through DecodeUtf8 and a binary search of kReverse, which is the
 * upper half of the same table sorted by code point. IsUtf8 uses DecodeUtf8's rules, so text it
 * accepts gets no '_' for malformed bytes in AnsiToOem.
 */
#include "platform/codepage.h"

#include <algorithm>

namespace selvane::platform {
namespace {

// Upper half of code page 437.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// Bytes below 0x80 map to themselves, and byte 128 + i takes kCp437High[i].
constexpr std::array<char16_t, 256> MakeCp437Table() {
  std::array<char16_t, 256> table{};
  for (int i = 0; i < 128; ++i) table[i] = static_cast<char16_t>(i);
  for (int i = 0; i < 128; ++i) table[128 + i] = kCp437High[i];
  return table;
}

// One row of the way back: a code point of the upper half and the byte from 0x80 to 0xFF that
// encodes it.
struct Reverse {
  char16_t code_point;
  uint8_t byte;
};

// The upper half sorted by code point, for the way back.
constexpr std::array<Reverse, 128> MakeReverseTable() {
  std::array<Reverse, 128> table{};
  for (int i = 0; i < 128; ++i) table[i] = {kCp437High[i], static_cast<uint8_t>(128 + i)};
  // Sorting by code point lets AnsiToOem find a character with std::lower_bound instead of
  // scanning all 128 rows.
  std::sort(table.begin(), table.end(),
            [](const Reverse& a, const Reverse& b) { return a.code_point < b.code_point; });
  return table;
}

constexpr auto kReverse = MakeReverseTable();

// Writes at most three bytes, which covers every value below 0x10000 and so every char16_t the
// table holds. Example: 0x3A9 gives 0xC0|0x0E = 0xCE, then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one well-formed UTF-8 character at text[i]; returns its length, 0 when malformed.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& c) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  // The caller must keep i below text.size(), because byte(i) is read before any length check.
  const uint8_t b0 = byte(i);
  size_t length;
  char32_t minimum;
  if (b0 < 0x80) {
    c = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, c = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, c = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, c = b0 & 0x07, minimum = 0x10000;
  } else {
    // Lead bytes 0x80 to 0xC1 are continuation bytes or could only start an overlong two-byte
    // form, and 0xF5 to 0xFF go past U+10FFFF; none of them starts a character.
    return 0;
  }
  // Rejects a sequence that the end of text cuts off, before any continuation byte is read.
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800, so it returns
  // 0 instead of a second spelling of U+0000.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

const std::array<char16_t, 256> kCp437ToUnicode = MakeCp437Table();

std::string OemToAnsi(std::string_view cp437) {
  std::string out;
  // Only a size hint: a byte of the upper half can take up to three bytes of UTF-8, and the string
  // grows past this when needed.
  out.reserve(cp437.size() * 2);
  for (char ch : cp437) AppendUtf8(out, kCp437ToUnicode[static_cast<uint8_t>(ch)]);
  return out;
}

std::string AnsiToOem(std::string_view utf8) {
  std::string out;
  // Each decoded character gives one output byte and uses at least one input byte, so the output
  // never grows past utf8.size().
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c;
    const size_t length = DecodeUtf8(utf8, i, c);
    // A byte that starts no well-formed character becomes one '_', and decoding restarts at the
    // next byte. So E0 41 gives "_A".
    if (length == 0) {
      out += '_';
      ++i;
      continue;
    }
    i += length;
    // ASCII needs no lookup, because the lower half of the table is the identity.
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    const auto it = std::lower_bound(kReverse.begin(), kReverse.end(), c,
                                     [](const Reverse& r, char32_t v) { return r.code_point < v; });
    // lower_bound stops at the first row not below c. Only an exact match gives a byte; anything
    // else becomes '_'.
    out += (it != kReverse.end() && it->code_point == c) ? static_cast<char>(it->byte) : '_';
  }
  return out;
}

bool IsAscii(std::string_view text) {
  // The cast keeps bytes 0x80 to 0xFF from reading as negative where char is signed.
  return std::all_of(text.begin(), text.end(),
                     [](char ch) { return static_cast<uint8_t>(ch) < 0x80; });
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    const size_t length = DecodeUtf8(text, i, c);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace selvane::platform
