// The 8x16 glyphs of the PC's text screen, code page 437, taken from the console font the
// build read (see vga_font_data.h).
#pragma once

#include <array>
#include <cstdint>

namespace platform::host {

inline constexpr int kGlyphWidth = 8;
inline constexpr int kGlyphHeight = 16;

using Glyph = std::array<uint8_t, kGlyphHeight>;  // row 0 on top; bit 7 the leftmost pixel

// The glyph of a screen byte: the font's glyph for the byte's Unicode character. A character
// the font lacks shows as the font's "?".
const Glyph& VgaGlyph(uint8_t cp437);

// Whether the font has a glyph of its own for the byte's character.
bool VgaFontHas(uint8_t cp437);

}  // namespace platform::host
