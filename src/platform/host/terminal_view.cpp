#include "platform/host/terminal_view.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "platform/host/cp437.h"
#include "platform/host/signals.h"

namespace platform::host {

namespace {

static_assert(sizeof(Cell) == 2 && std::is_trivially_copyable_v<Cell>,
              "rows are compared as bytes");

constexpr std::string_view kReset = "\x1B[0m";
constexpr std::string_view kWrapOff = "\x1B[?7l";  // a glyph in the last column stays there
constexpr std::string_view kWrapOn = "\x1B[?7h";
constexpr std::string_view kHomeAndClear = "\x1B[H\x1B[2J";
constexpr std::string_view kCursorOn = "\x1B[?25h";
constexpr std::string_view kBell = "\a";

// ANSI colour number of PC colour 0 to 7.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Unchanged cells between two changed ones that are sent again rather than skipped.
constexpr int kMaxResent = 3;

// How long a terminal that takes nothing (a full non-blocking descriptor) is waited for.
constexpr int kStalledOutputMs = 2000;

void AppendNumber(std::string& out, int n) {
  char buf[12];
  int len = 0;
  do {
    buf[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && len < static_cast<int>(sizeof buf));
  while (len > 0)
    out.push_back(buf[--len]);
}

bool SameRow(const Cell* a, const Cell* b) {
  return std::memcmp(a, b, kScreenColumns * sizeof(Cell)) == 0;
}

}  // namespace

TerminalView::TerminalView(const TextConsole& console, int out_fd)
    : console_(console), fd_(out_fd) {
  if (::isatty(fd_) == 1) {
    // What the terminal showed goes up into its history rather than being overwritten.
    winsize ws{};
    int rows = kScreenRows;
    if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) rows = ws.ws_row;
    out_ += "\x1B[";
    AppendNumber(out_, rows);
    out_ += ";1H";
    out_.append(static_cast<std::size_t>(rows), '\n');
  }
  out_ += kReset;
  out_ += kWrapOff;
  out_ += kHomeAndClear;
  InvalidateAll();
  Draw();
  Send();
}

TerminalView::~TerminalView() {
  Close();
}

void TerminalView::InvalidateAll() {
  stale_.fill(true);
  term_x_ = term_y_ = 0;
  term_attr_ = -1;
}

void TerminalView::MoveTo(int x, int y) {
  if (x == term_x_ && y == term_y_) return;
  if (y == term_y_ && term_x_ != 0 && x > term_x_) {
    out_ += "\x1B[";
    if (x - term_x_ > 1) AppendNumber(out_, x - term_x_);
    out_ += 'C';
  } else {
    out_ += "\x1B[";
    AppendNumber(out_, y);
    out_ += ';';
    AppendNumber(out_, x);
    out_ += 'H';
  }
  term_x_ = x;
  term_y_ = y;
}

void TerminalView::SetAttr(uint8_t attr) {
  if (attr == term_attr_) return;
  // Only the parts that differ from the terminal's colours are sent.
  const bool known = term_attr_ >= 0;
  // With the console's blinking off, bit 7 is the bright half of the background.
  const int bright_bg = console_.BlinkEnabled() ? 0 : 0x80;
  const int fg = attr & 0x0F, bg = ((attr >> 4) & 0x07) | ((attr & bright_bg) >> 4);
  const bool blink = (attr & 0x80 & ~bright_bg) != 0;
  const int old_fg = term_attr_ & 0x0F;
  const int old_bg = ((term_attr_ >> 4) & 0x07) | ((term_attr_ & bright_bg) >> 4);
  const bool old_blink = (term_attr_ & 0x80 & ~bright_bg) != 0;
  out_ += "\x1B[";
  char sep = 0;
  auto part = [&](int code) {
    if (sep != 0) out_ += sep;
    AppendNumber(out_, code);
    sep = ';';
  };
  if (!known) part(0);
  if (!known || fg != old_fg) part(fg < 8 ? 30 + kAnsiColour[fg] : 90 + kAnsiColour[fg - 8]);
  if (!known || bg != old_bg) part(bg < 8 ? 40 + kAnsiColour[bg] : 100 + kAnsiColour[bg - 8]);
  if (blink && (!known || !old_blink)) part(5);
  if (!blink && known && old_blink) part(25);
  out_ += 'm';
  term_attr_ = attr;
}

void TerminalView::DrawScroll() {
  const Rect& w = console_.CurrentWindow();
  const int height = w.y2 - w.y1 + 1;
  if (w.x1 != 1 || w.x2 != kScreenColumns || height < 2) return;
  for (int y = w.y1; y <= w.y2; ++y)
    if (stale_[y - 1]) return;
  const Cell* model = console_.Cells().data();
  auto model_row = [&](int y) { return model + (y - 1) * kScreenColumns; };
  auto shadow_row = [&](int y) { return shadow_.data() + (y - 1) * kScreenColumns; };
  int unmoved = 0;  // rows that are right as they stand
  for (int y = w.y1; y <= w.y2; ++y)
    unmoved += SameRow(model_row(y), shadow_row(y)) ? 1 : 0;
  if (unmoved > height - 2) return;  // a scroll changes at least two rows

  // The scroll that leaves the most rows right; the cells still wrong are drawn after it (the
  // glyph that wrapped the cursor on the last row, for one).
  int best_k = 0, best_rows = unmoved + 1;
  for (int k = 1; k < height && height - k > best_rows; ++k) {
    int rows = 0;
    for (int y = w.y1; y <= w.y2 - k; ++y)
      rows += SameRow(model_row(y), shadow_row(y + k)) ? 1 : 0;
    if (rows > best_rows) {
      best_rows = rows;
      best_k = k;
    }
  }
  if (best_k == 0) return;

  out_ += "\x1B[";
  AppendNumber(out_, w.y1);
  out_ += ';';
  AppendNumber(out_, w.y2);
  out_ += "r\x1B[";
  AppendNumber(out_, best_k);
  out_ += "S\x1B[r";  // margins back to the whole terminal, which homes its cursor
  term_x_ = term_y_ = 0;
  std::memmove(shadow_row(w.y1), shadow_row(w.y1 + best_k),
               static_cast<std::size_t>(height - best_k) * kScreenColumns * sizeof(Cell));
  for (int y = w.y2 - best_k + 1; y <= w.y2; ++y)
    stale_[y - 1] = true;  // the terminal fills them in colours of its own choosing
}

void TerminalView::Draw() {
  DrawScroll();
  const Cell* model = console_.Cells().data();
  for (int y = 1; y <= kScreenRows; ++y) {
    const Cell* row = model + (y - 1) * kScreenColumns;
    Cell* shown = shadow_.data() + (y - 1) * kScreenColumns;
    const bool stale = stale_[y - 1];
    if (!stale && SameRow(row, shown)) continue;
    for (int x = 1; x <= kScreenColumns; ++x) {
      const Cell& cell = row[x - 1];
      if (!stale && cell == shown[x - 1]) continue;
      // A short run of unchanged cells in the same colours is cheaper sent again than skipped.
      if (y == term_y_ && term_x_ != 0 && x > term_x_ && x - term_x_ <= kMaxResent) {
        bool same_colours = true;
        for (int gx = term_x_; gx < x && same_colours; ++gx)
          same_colours = shown[gx - 1].attr == term_attr_;
        if (same_colours) {
          for (int gx = term_x_; gx < x; ++gx)
            AppendUtf8(out_, Cp437ToUnicode(shown[gx - 1].ch));
          term_x_ = x;
        }
      }
      MoveTo(x, y);
      SetAttr(cell.attr);
      AppendUtf8(out_, Cp437ToUnicode(cell.ch));
      shown[x - 1] = cell;
      // Without line wrapping the cursor stays on the last column; it is placed anew.
      term_x_ = x < kScreenColumns ? x + 1 : 0;
    }
    stale_[y - 1] = false;
  }
  MoveTo(console_.CursorScreenX(), console_.CursorScreenY());
}

void TerminalView::Send() {
  std::string_view data = out_;
  int stalls = 0;
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // A stop signal is only noted here; the next wait of the program acts on it.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && stalls++ < 3) {
      pollfd pfd{fd_, POLLOUT, 0};
      ::poll(&pfd, 1, kStalledOutputMs);
      continue;
    }
    // The terminal is gone (hung up, closed, full): the model goes on without a view.
    failed_ = true;
    break;
  }
  out_.clear();
}

void TerminalView::Refresh() {
  if (!Live()) return;
  Draw();
  if (!out_.empty()) Send();
}

void TerminalView::Beep(uint16_t hz) {
  (void)hz;
  if (!Live()) return;
  out_ += kBell;
  Send();
}

void TerminalView::Pause(uint16_t ms) {
  if (!Live()) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  ThrowIfSignalled();
  while (::nanosleep(&left, &left) != 0 && errno == EINTR)
    ThrowIfSignalled();
}

void TerminalView::Close() {
  if (closed_) return;
  if (!failed_) {
    // Drawn once more in full, so the final screen is right even if something else wrote to
    // the terminal meanwhile.
    InvalidateAll();
    Draw();
    out_ += kReset;
    out_ += kWrapOn;
    out_ += kCursorOn;
    out_ += "\x1B[";
    AppendNumber(out_, kScreenRows);
    out_ += ";1H\r\n";
    Send();
  }
  closed_ = true;
}

}  // namespace platform::host
