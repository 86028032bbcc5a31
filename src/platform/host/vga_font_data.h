// The tables of the console font the build turned into code (vga_font_data.cpp, made by
// cmake/vga_font.cmake): glyph bitmaps in the font's own order and the Unicode code point of
// each glyph.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::host::vga_font_data {

inline constexpr std::size_t kGlyphRows = 16;

struct UnicodeEntry {
  char32_t code_point;
  uint16_t glyph;
};

extern const char kFontName[];
extern const std::size_t kGlyphCount;
// Row 0 is the top; bit 7 of a row is its leftmost pixel.
extern const uint8_t kGlyphs[][kGlyphRows];
extern const std::size_t kUnicodeCount;
extern const UnicodeEntry kUnicode[];

}  // namespace platform::host::vga_font_data
