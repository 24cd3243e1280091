// Text conversion between the two code pages the archive format knows: "OEM" is code page 437,
// the character set of MS-DOS names stored without the UTF-8 flag, and "ANSI" is UTF-8, the
// encoding of names on this system.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace selvane::platform {

// Unicode code point of every code page 437 byte. The lower half is ASCII: stored names are
// text, so the control range keeps its ASCII meaning instead of the glyphs of the display set.
extern const std::array<char16_t, 256> kCp437ToUnicode;

// Code page 437 bytes to UTF-8. Every byte has a character, so this never fails.
std::string OemToAnsi(std::string_view cp437);
// UTF-8 to code page 437. A character that code page 437 lacks, and every byte of a malformed
// UTF-8 sequence, becomes '_'.
std::string AnsiToOem(std::string_view utf8);

// True when every byte is below 0x80.
bool IsAscii(std::string_view text);
// True when text is well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF.
bool IsUtf8(std::string_view text);

}  // namespace selvane::platform
