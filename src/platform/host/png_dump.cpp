#include "platform/host/png_dump.h"

#include <png.h>

#include <csetjmp>
#include <vector>

#include "platform/host/support_libraries.h"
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

// libpng calls these while it writes the picture, so its table is loaded.
void Append(png_structp png, png_bytep data, png_size_t length) {
  std::string why;
  static_cast<std::string*>(PngLibrary(&why)->png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

void NoFlush(png_structp) {}

// libpng reports an error by a jump back to the setjmp here; nothing between the two owns
// anything that would need its destructor run. The jump buffer is set up as the png_jmpbuf
// macro does it, with the library's function from the table.
bool Encode(const PngCalls& lib, png_bytep* rows, std::string* out) {
  png_structp png = lib.png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = lib.png_create_info_struct(png);
  // Null when this libpng's jmp_buf is not the size ours is.
  jmp_buf* on_error =
      info != nullptr ? lib.png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf)) : nullptr;
  if (on_error == nullptr) {
    lib.png_destroy_write_struct(&png, &info);
    return false;
  }
  if (setjmp(*on_error) != 0) {
    lib.png_destroy_write_struct(&png, &info);
    return false;
  }
  lib.png_set_write_fn(png, out, Append, NoFlush);
  lib.png_set_IHDR(png, info, kPictureWidth, kPictureHeight, 8, PNG_COLOR_TYPE_PALETTE,
                   PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[16];
  for (std::size_t i = 0; i < kTextColours.size(); ++i)
    palette[i] = png_color{kTextColours[i].r, kTextColours[i].g, kTextColours[i].b};
  lib.png_set_PLTE(png, info, palette, 16);
  lib.png_set_rows(png, info, rows);
  lib.png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  lib.png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::string ScreenAsPng(const TextConsole& console, std::string* why) {
  std::string not_loaded;
  const PngCalls* lib = PngLibrary(&not_loaded);
  if (lib == nullptr) {
    if (why != nullptr) *why = not_loaded;
    return {};
  }
  std::vector<uint8_t> pixels = Pixels(console);
  std::vector<png_bytep> rows(kPictureHeight);
  for (int y = 0; y < kPictureHeight; ++y)
    rows[y] = &pixels[static_cast<std::size_t>(y) * kPictureWidth];
  std::string out;
  if (!Encode(*lib, rows.data(), &out)) {
    out.clear();
    if (why != nullptr) *why = "the picture could not be encoded";
  }
  return out;
}

}  // namespace platform::host
