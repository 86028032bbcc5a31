// The local text console: 80 columns by 25 rows in code page 437, and the keyboard.
// Coordinates are 1-based and relative to the current window unless a comment says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

class Console {
 public:
  virtual ~Console() = default;

  // Screen coordinates. An invalid rectangle is ignored; otherwise the cursor goes to its
  // top-left corner.
  virtual void Window(int x1, int y1, int x2, int y2) = 0;
  // Window coordinates; a position outside the window is ignored.
  virtual void GotoXY(int x, int y) = 0;
  virtual int WhereX() const = 0;
  virtual int WhereY() const = 0;
  virtual void ClrScr() = 0;
  virtual void ClrEol() = 0;
  // Foreground n mod 16, blinking when n is 16 or more.
  virtual void TextColor(uint8_t n) = 0;
  // Background n mod 8.
  virtual void TextBackground(uint8_t n) = 0;
  // Writes bytes: BEL, BS, LF and CR act; every other byte shows as its glyph.
  virtual void Write(std::string_view bytes) = 0;
  void WriteLn(std::string_view bytes) {
    Write(bytes);
    Write("\r\n");
  }
  // Puts bytes as glyphs straight into the screen from screen position (x, y) in the current
  // colours, as a write to video memory does: cut at the row's end, the cursor stays.
  virtual void PokeText(int x, int y, std::string_view bytes) = 0;
  // One line from the keyboard, echoed, with simple editing; end of input reads as "".
  virtual std::string ReadLn() = 0;
  virtual void Sound(uint16_t hz) = 0;
  virtual void NoSound() = 0;
  virtual void Delay(uint16_t ms) = 0;
};

}  // namespace platform
