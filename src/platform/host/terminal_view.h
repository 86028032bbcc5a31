// The local screen mirrored live into the host terminal.
//
// The view draws the 80 x 25 cell model on rows 1 to 25 of the terminal's normal screen (not
// the alternate one), so the last screen stays visible when the program ends. It keeps a copy
// of what the terminal shows and sends only the cells that changed, a scroll of the window as
// a terminal scroll, and the cursor. Glyphs are the CP437 pictures in UTF-8; colours are the
// 16 PC colours (bright foregrounds as 90-97) with blink. It only reads the model.
//
// Close (also run by the destructor, so every way out of the program passes it) draws the
// final screen once more in full, puts the terminal's modes back (colours, line wrapping) and
// leaves the cursor on the row below the screen.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/text_console.h"

namespace platform::host {

class TerminalView : public ConsoleView {
 public:
  // Starts drawing console on the terminal behind out_fd (standard output in the program),
  // which stays open and owned by the caller. When out_fd is a terminal, what it showed
  // before is scrolled up into its history first.
  TerminalView(const TextConsole& console, int out_fd);
  ~TerminalView() override;
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  void Refresh() override;
  // The terminal's bell, whatever the pitch.
  void Beep(uint16_t hz) override;
  // Waits ms milliseconds while the view is live; a pending stop signal ends the wait as Halt.
  void Pause(uint16_t ms) override;

  // The last drawing and the terminal put back; nothing is written after it. Idempotent.
  void Close();
  // Drawing: not closed, and the terminal has taken everything so far.
  bool Live() const { return !closed_ && !failed_; }

 private:
  static constexpr int kCells = kScreenColumns * kScreenRows;

  // Works out the output for the model's changes into out_, updating the shadow.
  void Draw();
  // A scroll of the model's window by k rows, sent as a terminal scroll when it is one.
  void DrawScroll();
  void MoveTo(int x, int y);
  void SetAttr(uint8_t attr);
  // Sends out_; never throws. A terminal that fails makes the view fall silent.
  void Send();
  void InvalidateAll();

  const TextConsole& console_;
  const int fd_;
  std::array<Cell, kCells> shadow_{};      // what the terminal shows, rows 1 to 25
  std::array<bool, kScreenRows> stale_{};  // rows whose shadow is not to be trusted
  int term_x_ = 0, term_y_ = 0;            // the terminal's cursor; 0 when unknown
  int term_attr_ = -1;                     // the terminal's colours; -1 when unknown
  std::string out_;                        // output being put together
  bool closed_ = false;
  bool failed_ = false;
};

}  // namespace platform::host
