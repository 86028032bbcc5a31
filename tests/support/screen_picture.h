// Reading a screen picture back for tests: the PNG decoded with libpng, and the console font
// read from its packaged file, so that a picture is checked against the font itself and not
// against the table the build made of it.
#pragma once

#include <png.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/text_console.h"

namespace testing_support {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, row by row
};

// False when the bytes are no PNG that libpng can read.
inline bool DecodePng(const std::string& bytes, Picture* picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return false;
  image.format = PNG_FORMAT_RGB;
  picture->width = static_cast<int>(image.width);
  picture->height = static_cast<int>(image.height);
  picture->rgb.assign(PNG_IMAGE_SIZE(image), 0);
  const bool ok = png_image_finish_read(&image, nullptr, picture->rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

// A version 1 PSF font with its Unicode table.
struct PsfFont {
  std::vector<std::array<uint8_t, 16>> glyphs;
  std::map<char32_t, int> unicode;  // the first glyph of each code point
};

inline bool LoadPsfFont(const std::string& path, PsfFont* font) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  std::vector<uint8_t> data;
  uint8_t chunk[4096];
  int n = 0;
  while ((n = gzread(in, chunk, sizeof chunk)) > 0)
    data.insert(data.end(), chunk, chunk + n);
  gzclose(in);
  if (data.size() < 4 || data[0] != 0x36 || data[1] != 0x04 || data[3] != 16) return false;
  const std::size_t count = (data[2] & 1) != 0 ? 512 : 256;
  if ((data[2] & 6) == 0 || data.size() < 4 + count * 16) return false;
  for (std::size_t g = 0; g < count; ++g) {
    std::array<uint8_t, 16> rows{};
    for (int r = 0; r < 16; ++r)
      rows[r] = data[4 + g * 16 + r];
    font->glyphs.push_back(rows);
  }
  std::size_t at = 4 + count * 16;
  int glyph = 0;
  bool sequences = false;
  while (glyph < static_cast<int>(count) && at + 1 < data.size()) {
    const char32_t u = data[at] | (data[at + 1] << 8);
    at += 2;
    if (u == 0xFFFF) {
      ++glyph;
      sequences = false;
    } else if (u == 0xFFFE) {
      sequences = true;
    } else if (!sequences) {
      font->unicode.emplace(u, glyph);
    }
  }
  return glyph == static_cast<int>(count);
}

// The VGA's 16 text colours.
inline constexpr std::array<std::array<uint8_t, 3>, 16> kVgaColours{{
    {0, 0, 0},
    {0, 0, 170},
    {0, 170, 0},
    {0, 170, 170},
    {170, 0, 0},
    {170, 0, 170},
    {170, 85, 0},
    {170, 170, 170},
    {85, 85, 85},
    {85, 85, 255},
    {85, 255, 85},
    {85, 255, 255},
    {255, 85, 85},
    {255, 85, 255},
    {255, 255, 85},
    {255, 255, 255},
}};

using Screen = std::array<platform::host::Cell, 80 * 25>;

// The cells that the picture does not show as the font's glyph of their byte in their colours
// (bit 7 a bright background with ice, else the glyph on its plain background), the cursor
// as the VGA's underline on scan lines 13 and 14; one line each, at most a few. Empty when the
// picture matches.
inline std::string PictureMismatches(const Picture& picture, const PsfFont& font,
                                     const Screen& screen, int cursor_x, int cursor_y, bool ice) {
  if (picture.width != 640 || picture.height != 400) {
    return "picture is " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
           "\n";
  }
  std::string out;
  int shown = 0;
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) {
      const platform::host::Cell& cell = screen[y * 80 + x];
      const auto it = font.unicode.find(platform::host::Cp437ToUnicode(cell.ch));
      if (it == font.unicode.end()) return "the font has no glyph for a byte on screen\n";
      const auto& glyph = font.glyphs[it->second];
      const int fg = cell.attr & 0x0F;
      const int bg = ((cell.attr >> 4) & 0x07) | (ice && (cell.attr & 0x80) ? 8 : 0);
      const bool cursor = x + 1 == cursor_x && y + 1 == cursor_y;
      bool same = true;
      for (int line = 0; line < 16 && same; ++line) {
        for (int px = 0; px < 8 && same; ++px) {
          const bool on =
              (glyph[line] & (0x80 >> px)) != 0 || (cursor && (line == 13 || line == 14));
          const auto& want = kVgaColours[on ? fg : bg];
          const std::size_t at = (static_cast<std::size_t>(y * 16 + line) * 640 +
                                  static_cast<std::size_t>(x * 8 + px)) *
                                 3;
          same = picture.rgb[at] == want[0] && picture.rgb[at + 1] == want[1] &&
                 picture.rgb[at + 2] == want[2];
        }
      }
      if (!same && shown++ < 5) {
        out += "cell " + std::to_string(x + 1) + "," + std::to_string(y + 1) + " (byte " +
               std::to_string(cell.ch) + ", attr " + std::to_string(cell.attr) + ")\n";
      }
    }
  }
  return out;
}

// The screen of a JSON dump: its rows back to code page 437 bytes, and its attributes.
inline char32_t NextUtf8(const std::string& s, std::size_t* at) {
  const auto b = static_cast<uint8_t>(s[(*at)++]);
  if (b < 0x80) return b;
  const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  char32_t cp = b & (0x3F >> extra);
  for (int i = 0; i < extra && *at < s.size(); ++i)
    cp = (cp << 6) | (static_cast<uint8_t>(s[(*at)++]) & 0x3F);
  return cp;
}

inline bool ScreenFromRows(const std::vector<std::string>& rows,
                           const std::vector<std::string>& attrs, Screen* screen) {
  std::map<char32_t, uint8_t> byte_of;
  for (int b = 255; b >= 0; --b)  // the lowest byte wins: U+0020 is the space, not NUL
    byte_of[platform::host::Cp437ToUnicode(static_cast<uint8_t>(b))] = static_cast<uint8_t>(b);
  if (rows.size() != 25 || attrs.size() != 25) return false;
  for (int y = 0; y < 25; ++y) {
    std::size_t at = 0;
    for (int x = 0; x < 80; ++x) {
      if (at >= rows[y].size() || attrs[y].size() != 160) return false;
      (*screen)[y * 80 + x].ch = byte_of[NextUtf8(rows[y], &at)];
      (*screen)[y * 80 + x].attr = static_cast<uint8_t>(
          std::stoi(attrs[y].substr(static_cast<std::size_t>(x) * 2, 2), nullptr, 16));
    }
  }
  return true;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testing_support
