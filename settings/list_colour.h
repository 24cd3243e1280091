// What the "color" key of setting.ini asks the folder list to be painted in. The value is a
// 32-bit colour: an RGB triple in the low three bytes, or, with the high byte 0xFF, a reference
// to one of the desktop's own colours by its index. The references map to roles of the running
// style, so the list follows the user's theme as the reference meant it to.
#pragma once

#include <cstdint>

namespace selvane::settings {

struct ListColour {
  enum class Kind {
    kRgb,               // red, green and blue below
    kInfoBackground,    // index 24: tool-tip background
    kWindowBackground,  // index 5: the background of edit fields and lists
    kButtonFace,        // index 15
    kStyleDefault,      // any other reference: leave the style's colour
  };
  Kind kind = Kind::kStyleDefault;
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

// A value whose high byte is neither 0 nor 0xFF names no colour and keeps the style's.
ListColour DecodeListColour(int32_t value);

}  // namespace selvane::settings
