// The local screen mirrored live into the host terminal.
//
// The view speaks to the terminal through its own description (terminfo): the cursor
// addressing, colours (8, 16 or 256 of them, or none), scroll region and margins it names, and
// glyphs in the locale's character set. It draws the 80 x 25 cell model on the terminal's
// normal screen (not the alternate one), so the last screen stays visible when the program
// ends. A terminal of at least 80 x 25 shows the screen at its top left; a smaller one shows it
// clipped, never folded: the rows and columns that fit, each at its own place, with row 25 (the
// status line) kept on the terminal's bottom row. A resize (SIGWINCH) redraws at once. The view
// keeps a copy of what the terminal shows and sends only the cells that changed, a scroll of
// the window as a terminal scroll, and the cursor. It only reads the model.
//
// Close (also run by the destructor, so every way out of the program passes it) draws the
// final screen once more in full, puts the terminal's modes back (colours, line wrapping,
// cursor) and leaves the cursor on the row below the screen.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/terminal_caps.h"
#include "platform/host/text_console.h"

namespace platform::host {

// Where the screen goes in a terminal of a given size.
struct ViewLayout {
  int rows = kScreenRows, cols = kScreenColumns;  // the terminal's size

  // The terminal row of screen row y, 0 when it is not shown.
  int RowOf(int y) const {
    if (rows >= kScreenRows) return y;
    if (y == kScreenRows) return rows;
    return y < rows ? y : 0;
  }
  // The terminal column of screen column x, 0 when it is not shown.
  int ColumnOf(int x) const { return x <= cols ? x : 0; }
  // Screen rows 1 to this one are shown at their own rows.
  int RowsInPlace() const { return rows >= kScreenRows ? kScreenRows : rows - 1; }
  int ShownColumns() const { return cols < kScreenColumns ? cols : kScreenColumns; }
  // The terminal row below which the shell goes on after the end.
  int LastRow() const { return rows < kScreenRows ? rows : kScreenRows; }
  friend bool operator==(const ViewLayout&, const ViewLayout&) = default;
};
// A size of 0 (not known) counts as 80 x 25.
ViewLayout LayoutFor(int rows, int cols);

// How a PC text attribute is shown on a terminal with a number of colours.
struct Rendition {
  int fg = -1, bg = -1;  // the terminal's colour numbers; -1 leaves its own
  bool bold = false, blink = false, reverse = false;
  friend bool operator==(const Rendition&, const Rendition&) = default;
};
// 256 colours: the nearest of xterm's 256 to the VGA palette (brown is brown); 16: the ANSI
// colours, bright ones as 8 to 15; 8: bright foregrounds as bold; none: bold for bright, and
// reverse video for a background that is not black. With blinking off (the console's
// BlinkEnabled false), bit 7 selects the bright background where the terminal has one (16 and
// 256 colours) and is dropped where it has none.
Rendition RenditionFor(uint8_t attr, int colours, bool blink_enabled = true);

class TerminalView : public ConsoleView {
 public:
  // Starts drawing console on the terminal behind out_fd (standard output in the program),
  // which stays open and owned by the caller, as caps describes it (LoadTerminalCaps*, which
  // also says why a terminal has no usable description). A terminal that cannot place the
  // cursor gets nothing (Live() is false). When out_fd is a terminal, what it showed before is
  // scrolled up into its history first.
  TerminalView(const TextConsole& console, int out_fd, TerminalCaps caps);
  ~TerminalView() override;
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  void Refresh() override;
  // The terminal's bell, whatever the pitch.
  void Beep(uint16_t hz) override;
  // Waits ms milliseconds while the view is live; a pending stop signal ends the wait as Halt.
  void Pause(uint16_t ms) override;
  // Called while the program waits for a key: a resize is followed.
  void Idle() override;

  // The last drawing and the terminal put back; nothing is written after it. Idempotent.
  void Close();
  // Drawing: not closed, and the terminal has taken everything so far.
  bool Live() const { return !closed_ && !failed_; }
  const ViewLayout& Layout() const { return layout_; }

 private:
  static constexpr int kCells = kScreenColumns * kScreenRows;

  void Start();
  // The terminal's size, as it reports it or as its description gives it.
  ViewLayout AskLayout() const;
  void FollowResize();
  // Works out the output for the model's changes into out_, updating the shadow.
  void Draw();
  // A scroll of the model's window by k rows, sent as a terminal scroll when it is one.
  void DrawScroll();
  void DrawCursor();
  // Terminal coordinates, 1-based.
  void MoveTo(int tx, int ty);
  void SetAttr(uint8_t attr);
  // Sends out_; never throws. A terminal that fails makes the view fall silent.
  void Send();
  void InvalidateAll();

  const TextConsole& console_;
  const int fd_;
  TerminalCaps caps_;
  std::array<std::string, 256> glyphs_;  // every code in the terminal's character set
  ViewLayout layout_;
  std::array<Cell, kCells> shadow_{};      // what the terminal shows of each screen cell
  std::array<bool, kScreenRows> stale_{};  // rows whose shadow is not to be trusted
  int term_x_ = 0, term_y_ = 0;            // the terminal's cursor; 0 when unknown
  int term_attr_ = -1;                     // the terminal's colours; -1 when unknown
  bool cursor_shown_ = true;               // terminals start with the cursor on
  bool watching_resize_ = false;
  std::string out_;  // output being put together
  bool closed_ = false;
  bool failed_ = false;
};

}  // namespace platform::host
