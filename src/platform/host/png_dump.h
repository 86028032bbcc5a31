// The local screen as a picture, as the PC's VGA text mode shows it: 640 x 400 pixels, 80 x 25
// cells of 8 x 16 in the code page 437 glyphs and the 16 text colours, the cursor as the
// VGA's two-line underline. An attribute's bit 7 blinks, which a still picture shows in the
// phase with the glyph visible; with the console's blinking off it selects a bright
// background instead.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/host/text_console.h"

namespace platform::host {

inline constexpr int kPictureWidth = kScreenColumns * 8;
inline constexpr int kPictureHeight = kScreenRows * 16;
// The cursor covers these scan lines of its cell (0 on top), as the BIOS sets it for 16-line
// glyphs.
inline constexpr int kCursorFirstLine = 13;
inline constexpr int kCursorLastLine = 14;

struct Rgb {
  uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The VGA's text colours 0 to 15.
extern const std::array<Rgb, 16> kTextColours;

// The PNG file's bytes; empty, with *why saying why (libpng cannot be loaded, or the picture
// could not be encoded), on failure.
std::string ScreenAsPng(const TextConsole& console, std::string* why = nullptr);

}  // namespace platform::host
