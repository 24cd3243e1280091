/*
 * Splits the 32-bit value by its high byte. A high byte of 0 gives RGB bytes with red lowest; 0xFF
 * looks up the low 24 bits as an index; anything else keeps kStyleDefault.
 */
#include "settings/list_colour.h"

namespace selvane::settings {

ListColour DecodeListColour(int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  ListColour colour;
  const uint32_t high = bits >> 24;
  if (high == 0) {
    colour.kind = ListColour::Kind::kRgb;
    // Red is the lowest byte: 0x00332211 gives red 0x11, green 0x22, blue 0x33.
    colour.red = bits & 0xFF;
    colour.green = (bits >> 8) & 0xFF;
    colour.blue = (bits >> 16) & 0xFF;
  } else if (high == 0xFF) {
    switch (bits & 0xFFFFFF) {
      case 24:
        colour.kind = ListColour::Kind::kInfoBackground;
        break;
      case 5:
        colour.kind = ListColour::Kind::kWindowBackground;
        break;
      case 15:
        colour.kind = ListColour::Kind::kButtonFace;
        break;
      // Unknown indexes keep kStyleDefault.
      default:
        break;
    }
  }
  return colour;
}

}  // namespace selvane::settings
