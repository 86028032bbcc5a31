#include "platform/host/png_dump.h"

#include <png.h>

#include <csetjmp>
#include <vector>

#include "platform/host/vga_font.h"

namespace platform::host {

const std::array<Rgb, 16> kTextColours{{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

namespace {

static_assert(kGlyphWidth == 8 && kGlyphHeight == 16);

// One byte per pixel, the colour's number.
std::vector<uint8_t> Pixels(const TextConsole& console) {
  std::vector<uint8_t> pixels(static_cast<std::size_t>(kPictureWidth) * kPictureHeight);
  const bool blink = console.BlinkEnabled();
  for (int y = 1; y <= kScreenRows; ++y) {
    for (int x = 1; x <= kScreenColumns; ++x) {
      const Cell& cell = console.At(x, y);
      const uint8_t fg = cell.attr & 0x0F;
      uint8_t bg = (cell.attr >> 4) & 0x07;
      if (!blink && (cell.attr & 0x80) != 0) bg |= 0x08;
      const Glyph& glyph = VgaGlyph(cell.ch);
      const bool cursor = x == console.CursorScreenX() && y == console.CursorScreenY();
      for (int line = 0; line < kGlyphHeight; ++line) {
        uint8_t bits = glyph[line];
        if (cursor && line >= kCursorFirstLine && line <= kCursorLastLine) bits = 0xFF;
        uint8_t* out =
            &pixels[static_cast<std::size_t>((y - 1) * kGlyphHeight + line) * kPictureWidth +
                    static_cast<std::size_t>((x - 1) * kGlyphWidth)];
        for (int px = 0; px < kGlyphWidth; ++px)
          out[px] = (bits & (0x80 >> px)) != 0 ? fg : bg;
      }
    }
  }
  return pixels;
}

void Append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

void NoFlush(png_structp) {}

// libpng reports an error by a jump back to the setjmp here; nothing between the two owns
// anything that would need its destructor run.
bool Encode(png_bytep* rows, std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, Append, NoFlush);
  png_set_IHDR(png, info, kPictureWidth, kPictureHeight, 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[16];
  for (std::size_t i = 0; i < kTextColours.size(); ++i)
    palette[i] = png_color{kTextColours[i].r, kTextColours[i].g, kTextColours[i].b};
  png_set_PLTE(png, info, palette, 16);
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::string ScreenAsPng(const TextConsole& console) {
  std::vector<uint8_t> pixels = Pixels(console);
  std::vector<png_bytep> rows(kPictureHeight);
  for (int y = 0; y < kPictureHeight; ++y)
    rows[y] = &pixels[static_cast<std::size_t>(y) * kPictureWidth];
  std::string out;
  if (!Encode(rows.data(), &out)) out.clear();
  return out;
}

}  // namespace platform::host
