/*
 * Finds a glyph for each of the 256 screen bytes by way of its Unicode character, once, on the
 * first lookup; later lookups only index the finished table.
 */
#include "platform/host/vga_font.h"

#include <algorithm>
#include <cstring>

#include "platform/host/cp437.h"
#include "platform/host/vga_font_data.h"

namespace platform::host {

namespace {

constexpr std::size_t kMissing = ~std::size_t{0};

std::size_t FontGlyphOf(char32_t code_point) {
  // The first usable entry wins; one whose glyph index lies outside the bitmap table is passed
  // over.
  for (std::size_t i = 0; i < vga_font_data::kUnicodeCount; ++i) {
    const auto& e = vga_font_data::kUnicode[i];
    if (e.code_point == code_point && e.glyph < vga_font_data::kGlyphCount) return e.glyph;
  }
  return kMissing;
}

struct Cp437Font {
  std::array<Glyph, 256> glyphs{};
  std::array<bool, 256> present{};
  Cp437Font() {
    const std::size_t fallback = FontGlyphOf(U'?');
    for (int b = 0; b < 256; ++b) {
      std::size_t g = FontGlyphOf(Cp437ToUnicode(static_cast<uint8_t>(b)));
      // Recorded before the fallback replaces g, so a byte drawn as "?" still counts as missing.
      present[b] = g != kMissing;
      if (g == kMissing) g = fallback;
      if (g != kMissing) std::memcpy(glyphs[b].data(), vga_font_data::kGlyphs[g], kGlyphHeight);
    }
  }
};

const Cp437Font& Font() {
  static const Cp437Font font;
  return font;
}

}  // namespace

const Glyph& VgaGlyph(uint8_t cp437) {
  return Font().glyphs[cp437];
}

bool VgaFontHas(uint8_t cp437) {
  return Font().present[cp437];
}

}  // namespace platform::host
