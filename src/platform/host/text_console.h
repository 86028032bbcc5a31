// The local screen as a cell model: 80 x 25 cells of a CP437 byte and a PC text attribute,
// a window, a cursor and the current colours, plus the keyboard's line input. A view (the
// host terminal) may watch it; tests read it directly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"

namespace platform::host {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;  // bits 0-3 foreground, 4-6 background, 7 blink
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct Rect {
  int x1 = 1, y1 = 1, x2 = kScreenColumns, y2 = kScreenRows;  // screen coordinates, inclusive
  friend bool operator==(const Rect&, const Rect&) = default;
};

// What the speaker was asked to do, in order.
struct SoundEvent {
  enum class Kind { Sound, NoSound, Delay } kind;
  uint16_t value = 0;  // hertz for Sound, milliseconds for Delay
  friend bool operator==(const SoundEvent&, const SoundEvent&) = default;
};

// Something that shows the model live; told after every change.
class ConsoleView {
 public:
  virtual ~ConsoleView() = default;
  virtual void Refresh() = 0;
  virtual void Beep(uint16_t hz) { (void)hz; }
  virtual void Silence() {}
  virtual void Pause(uint16_t ms) { (void)ms; }
  // The program is waiting for a key: whatever the view has to catch up on (a resize of the
  // terminal) is done now.
  virtual void Idle() {}
};

// Where line input comes from: keys as DOS reports them, an ordinary key as its character
// and an extended key (cursor keys, function keys, Alt with a letter) as a 0 followed by its
// scan code.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // The next key as a byte, or -1 when the input has ended.
  virtual int ReadKey() = 0;
  // The view to keep up to date while a read waits; nullptr for none.
  virtual void WatchView(ConsoleView* view) { (void)view; }
};

class TextConsole : public Console {
 public:
  TextConsole();

  void Window(int x1, int y1, int x2, int y2) override;
  void GotoXY(int x, int y) override;
  int WhereX() const override { return cursor_x_ - window_.x1 + 1; }
  int WhereY() const override { return cursor_y_ - window_.y1 + 1; }
  void ClrScr() override;
  void ClrEol() override;
  void TextColor(uint8_t n) override;
  void TextBackground(uint8_t n) override;
  void Write(std::string_view bytes) override;
  void PokeText(int x, int y, std::string_view bytes) override;
  std::string ReadLn() override;
  void Sound(uint16_t hz) override;
  void NoSound() override;
  void Delay(uint16_t ms) override;

  // Screen coordinates, 1-based.
  const Cell& At(int x, int y) const { return cells_[Index(x, y)]; }
  // Every cell, row by row from the top-left corner.
  const std::array<Cell, kScreenColumns * kScreenRows>& Cells() const { return cells_; }
  int CursorScreenX() const { return cursor_x_; }
  int CursorScreenY() const { return cursor_y_; }
  const Rect& CurrentWindow() const { return window_; }
  uint8_t TextAttr() const { return attr_; }
  const std::vector<SoundEvent>& SoundEvents() const { return sounds_; }

  // Row y (screen, 1-based) as its 80 CP437 bytes.
  std::string RowBytes(int y) const;

  void SetKeyboard(Keyboard* keyboard) {
    keyboard_ = keyboard;
    if (keyboard_ != nullptr) keyboard_->WatchView(view_);
  }
  void SetView(ConsoleView* view) {
    view_ = view;
    if (keyboard_ != nullptr) keyboard_->WatchView(view_);
  }

 private:
  static int Index(int x, int y) { return (y - 1) * kScreenColumns + (x - 1); }
  void PutGlyph(uint8_t ch);
  void LineFeed();
  void ScrollWindowUp();
  void Changed() {
    if (view_ != nullptr) view_->Refresh();
  }

  std::array<Cell, kScreenColumns * kScreenRows> cells_{};
  Rect window_{};
  int cursor_x_ = 1;  // screen coordinates
  int cursor_y_ = 1;
  uint8_t attr_ = 0x07;
  std::vector<SoundEvent> sounds_;
  Keyboard* keyboard_ = nullptr;
  ConsoleView* view_ = nullptr;
  bool swallow_lf_ = false;  // the last line input ended at a CR
};

}  // namespace platform::host
