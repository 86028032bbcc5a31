/*
 * Keeps the local screen as an array of cells and runs Pascal-style console calls on it. Output
 * passes from Write through PutGlyph and LineFeed to ScrollWindowUp, all working within the
 * current window and the current attribute. The cursor is stored in screen coordinates, while
 * callers of GotoXY count from the window's corner. Calls that alter cells or move the cursor
 * finish by refreshing the attached view, if there is one. ReadLn takes keys from the keyboard and
 * echoes them through Write, so typed text wraps and scrolls like program output.
 */
#include "platform/host/text_console.h"

#include <algorithm>

namespace platform::host {

namespace {
constexpr uint8_t kBel = 7, kBs = 8, kLf = 10, kCr = 13, kDel = 127;
constexpr int kExtended = 0, kFirstOrdinary = 32;
constexpr std::size_t kLineInputMax = 255;
}  // namespace

TextConsole::TextConsole() = default;

// An impossible rectangle leaves the old window and cursor alone, so the other methods can index
// cells without checking bounds again.
void TextConsole::Window(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x2 > kScreenColumns || y2 > kScreenRows || x1 > x2 || y1 > y2) return;
  window_ = Rect{x1, y1, x2, y2};
  cursor_x_ = x1;
  cursor_y_ = y1;
  Changed();
}

void TextConsole::GotoXY(int x, int y) {
  int sx = window_.x1 + x - 1;
  int sy = window_.y1 + y - 1;
  if (x < 1 || y < 1 || sx > window_.x2 || sy > window_.y2) return;
  cursor_x_ = sx;
  cursor_y_ = sy;
  Changed();
}

void TextConsole::ClrScr() {
  const int width = window_.x2 - window_.x1 + 1;
  for (int y = window_.y1; y <= window_.y2; ++y)
    std::fill_n(cells_.begin() + Index(window_.x1, y), width, Cell{' ', attr_});
  cursor_x_ = window_.x1;
  cursor_y_ = window_.y1;
  Changed();
}

void TextConsole::ClrEol() {
  for (int x = cursor_x_; x <= window_.x2; ++x)
    cells_[Index(x, cursor_y_)] = Cell{' ', attr_};
  Changed();
}

// 16 and up means blinking: from 07h, 20 gives 84h (colour 4 plus bit 7). A value below 16 clears
// the blink bit, since only the background bits are kept.
void TextConsole::TextColor(uint8_t n) {
  attr_ = static_cast<uint8_t>((attr_ & 0x70) | (n & 0x0F) | (n >= 16 ? 0x80 : 0));
}

void TextConsole::TextBackground(uint8_t n) {
  attr_ = static_cast<uint8_t>((attr_ & 0x8F) | ((n & 0x07) << 4));
}

void TextConsole::ScrollWindowUp() {
  // Rows are moved as blocks; a window as wide as the screen is one block.
  Cell* const cells = cells_.data();
  const int width = window_.x2 - window_.x1 + 1;
  if (width == kScreenColumns) {
    // The ranges overlap, which a forward copy allows because the destination starts first. In a
    // one-row window nothing is copied and the fill below just blanks the row.
    std::copy(cells + Index(1, window_.y1 + 1), cells + Index(1, window_.y2 + 1),
              cells + Index(1, window_.y1));
  } else {
    for (int y = window_.y1; y < window_.y2; ++y)
      std::copy_n(cells + Index(window_.x1, y + 1), width, cells + Index(window_.x1, y));
  }
  std::fill_n(cells + Index(window_.x1, window_.y2), width, Cell{' ', attr_});
}

// The column is kept; returning to the left edge takes a CR.
void TextConsole::LineFeed() {
  if (cursor_y_ < window_.y2) {
    ++cursor_y_;
  } else {
    ScrollWindowUp();
  }
}

void TextConsole::PutGlyph(uint8_t ch) {
  cells_[Index(cursor_x_, cursor_y_)] = Cell{ch, attr_};
  if (cursor_x_ < window_.x2) {
    ++cursor_x_;
  } else {
    // The cursor wraps as soon as the last column is written, scrolling at the bottom.
    cursor_x_ = window_.x1;
    LineFeed();
  }
}

// The view is refreshed once per call, after the last byte, so it sees a long string's final state
// and not the steps between.
void TextConsole::Write(std::string_view bytes) {
  // The local ANSI interpreter writes one glyph at a time.
  if (bytes.size() == 1) {
    const auto ch = static_cast<uint8_t>(bytes[0]);
    if (ch != kBel && ch != kBs && ch != kLf && ch != kCr) {
      PutGlyph(ch);
      Changed();
      return;
    }
  }
  for (char c : bytes) {
    auto ch = static_cast<uint8_t>(c);
    switch (ch) {
      case kBel:
        if (view_ != nullptr) view_->Beep(800);
        break;
      case kBs:
        if (cursor_x_ > window_.x1) --cursor_x_;
        break;
      case kLf:
        LineFeed();
        break;
      case kCr:
        cursor_x_ = window_.x1;
        break;
      default:
        PutGlyph(ch);
    }
  }
  Changed();
}

// Takes screen coordinates, ignores the window and leaves the cursor in place. Control bytes are
// stored as glyphs, and text past column 80 is cut off, not wrapped.
void TextConsole::PokeText(int x, int y, std::string_view bytes) {
  if (y < 1 || y > kScreenRows) return;
  for (char c : bytes) {
    if (x < 1 || x > kScreenColumns) break;
    cells_[Index(x, y)] = Cell{static_cast<uint8_t>(c), attr_};
    ++x;
  }
  Changed();
}

std::string TextConsole::ReadLn() {
  // As DOS line input: the line takes only ordinary characters. An extended key (a 0 and its
  // scan code) and the other control keys (ESC, Tab, Ctrl-letters) are passed over; Backspace
  // and DEL take back the last character.
  std::string line;
  for (;;) {
    int key = keyboard_ != nullptr ? keyboard_->ReadKey() : -1;
    // A CR LF pair counts as one Enter: for "AB", CR, LF, "C", CR the first call returns at the CR
    // and the second drops the LF, then reads "C".
    if (key == kLf && swallow_lf_) {
      swallow_lf_ = false;
      continue;
    }
    swallow_lf_ = false;
    // At the end of input, or with no keyboard, what was typed so far is returned like a finished
    // line.
    if (key < 0) break;
    if (key == kExtended) {
      if (keyboard_->ReadKey() < 0) break;  // its scan code
      continue;
    }
    if (key == kCr || key == kLf) {
      swallow_lf_ = key == kCr;
      break;
    }
    if (key == kBs || key == kDel) {
      if (!line.empty()) {
        line.pop_back();
        Write("\b \b");
      }
      continue;
    }
    if (key < kFirstOrdinary) continue;
    // Characters past the limit are neither stored nor echoed, which keeps the screen in step with
    // the line for Backspace.
    if (line.size() < kLineInputMax) {
      line.push_back(static_cast<char>(key));
      Write(std::string_view(&line.back(), 1));
    }
  }
  Write("\r\n");
  return line;
}

void TextConsole::Sound(uint16_t hz) {
  sounds_.push_back({SoundEvent::Kind::Sound, hz});
  if (view_ != nullptr) view_->Beep(hz);
}

void TextConsole::NoSound() {
  sounds_.push_back({SoundEvent::Kind::NoSound, 0});
  if (view_ != nullptr) view_->Silence();
}

void TextConsole::Delay(uint16_t ms) {
  // Recorded before the view waits, and also without a view, when no time passes.
  sounds_.push_back({SoundEvent::Kind::Delay, ms});
  if (view_ != nullptr) view_->Pause(ms);
}

std::string TextConsole::RowBytes(int y) const {
  std::string row;
  row.reserve(kScreenColumns);
  for (int x = 1; x <= kScreenColumns; ++x)
    row.push_back(static_cast<char>(At(x, y).ch));
  return row;
}

}  // namespace platform::host
