#include "platform/host/terminal_view.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "platform/host/cp437.h"
#include "platform/host/signals.h"

namespace platform::host {

namespace {

static_assert(sizeof(Cell) == 2 && std::is_trivially_copyable_v<Cell>,
              "rows are compared as bytes");

// ANSI colour number of PC colour 0 to 7 (the PC has blue as bit 0, ANSI has red).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The nearest of xterm's 256 colours (the 6x6x6 cube and the grey ramp) to each of the VGA's
// 16 text colours: 00h, 55h, AAh and FFh are the cube's levels 0, 1 (5Fh), 3 (AFh) and 5, and
// the two greys are ramp entries 240 (58h) and 248 (A8h).
constexpr int kVga256[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                             240, 63, 83, 87, 203, 207, 227, 231};

// Unchanged cells between two changed ones that are sent again rather than skipped.
constexpr int kMaxResent = 3;

// How long a terminal that takes nothing (a full non-blocking descriptor) is waited for.
constexpr int kStalledOutputMs = 2000;

bool SameRow(const Cell* a, const Cell* b) {
  return std::memcmp(a, b, kScreenColumns * sizeof(Cell)) == 0;
}

// The terminal was resized; written only by the handler. One view watches at a time.
volatile std::sig_atomic_t g_resized = 0;
struct sigaction g_old_winch {};

void NoteResize(int) {
  g_resized = 1;
}

}  // namespace

ViewLayout LayoutFor(int rows, int cols) {
  ViewLayout layout;
  if (rows > 0) layout.rows = rows;
  if (cols > 0) layout.cols = cols;
  return layout;
}

Rendition RenditionFor(uint8_t attr, int colours, bool blink_enabled) {
  const bool bit7 = (attr & 0x80) != 0;
  // With blinking off, bit 7 is the bright half of the background.
  const int fg = attr & 0x0F, bg = ((attr >> 4) & 0x07) | (!blink_enabled && bit7 ? 8 : 0);
  Rendition r;
  r.blink = blink_enabled && bit7;
  if (colours >= 256) {
    r.fg = kVga256[fg];
    r.bg = kVga256[bg];
  } else if (colours >= 16) {
    r.fg = kAnsiColour[fg & 7] + (fg & 8);
    r.bg = kAnsiColour[bg & 7] + (bg & 8);
  } else if (colours >= 8) {
    r.fg = kAnsiColour[fg & 7];
    r.bg = kAnsiColour[bg & 7];
    r.bold = (fg & 8) != 0;
  } else {
    r.bold = (fg & 8) != 0;
    r.reverse = bg != 0;
  }
  return r;
}

TerminalView::TerminalView(const TextConsole& console, int out_fd, TerminalCaps caps)
    : console_(console), fd_(out_fd), caps_(std::move(caps)) {
  if (!caps_.Addressable()) {
    failed_ = true;  // nothing can be placed; LoadTerminalCaps* says so to whoever asked
    return;
  }
  Start();
}

TerminalView::~TerminalView() {
  Close();
}

void TerminalView::Start() {
  glyphs_ = Cp437GlyphsIn(caps_.codeset);
  const bool tty = ::isatty(fd_) == 1;
  if (tty) {
    struct sigaction sa {};
    sa.sa_handler = NoteResize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait returns, and the view redraws
    g_resized = 0;
    watching_resize_ = ::sigaction(SIGWINCH, &sa, &g_old_winch) == 0;
  }
  layout_ = AskLayout();
  if (tty) {
    // What the terminal showed goes up into its history rather than being overwritten.
    out_ += WithParameters(caps_.cup, layout_.rows - 1, 0);
    for (int i = 0; i < layout_.rows; ++i)
      out_ += caps_.ind.empty() ? std::string("\n") : caps_.ind;
  }
  out_ += caps_.sgr0;
  out_ += caps_.rmam;  // a glyph in the last column stays there
  out_ += caps_.clear;
  InvalidateAll();
  Draw();
  Send();
}

ViewLayout TerminalView::AskLayout() const {
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    return LayoutFor(ws.ws_row, ws.ws_col);
  }
  return LayoutFor(caps_.rows, caps_.cols);
}

void TerminalView::InvalidateAll() {
  stale_.fill(true);
  term_x_ = term_y_ = 0;
  term_attr_ = -1;
}

void TerminalView::FollowResize() {
  if (g_resized == 0 || !watching_resize_) return;
  g_resized = 0;
  layout_ = AskLayout();
  // Terminals keep, crop or reflow what they showed as they like: it is drawn anew.
  out_ += caps_.sgr0;
  out_ += caps_.clear;
  InvalidateAll();
}

void TerminalView::MoveTo(int tx, int ty) {
  if (tx == term_x_ && ty == term_y_) return;
  if (ty == term_y_ && term_x_ != 0 && tx > term_x_ && !caps_.cuf.empty()) {
    out_ += WithParameters(caps_.cuf, tx - term_x_);
  } else {
    out_ += WithParameters(caps_.cup, ty - 1, tx - 1);
  }
  term_x_ = tx;
  term_y_ = ty;
}

void TerminalView::SetAttr(uint8_t attr) {
  if (attr == term_attr_) return;
  const bool blink = console_.BlinkEnabled();
  const Rendition want = RenditionFor(attr, caps_.colours, blink);
  Rendition have = term_attr_ < 0
                       ? Rendition{}
                       : RenditionFor(static_cast<uint8_t>(term_attr_), caps_.colours, blink);
  // Only what differs is sent; what has to be turned off takes a reset of everything.
  if (term_attr_ < 0 || (have.bold && !want.bold) || (have.blink && !want.blink) ||
      (have.reverse && !want.reverse) || (have.fg >= 0 && want.fg < 0) ||
      (have.bg >= 0 && want.bg < 0)) {
    out_ += caps_.sgr0;
    have = Rendition{};
  }
  if (want.bold && !have.bold) out_ += caps_.bold;
  if (want.blink && !have.blink) out_ += caps_.blink;
  if (want.reverse && !have.reverse) out_ += caps_.rev;
  if (want.fg >= 0 && want.fg != have.fg) out_ += WithParameters(caps_.setaf, want.fg);
  if (want.bg >= 0 && want.bg != have.bg) out_ += WithParameters(caps_.setab, want.bg);
  term_attr_ = attr;
}

void TerminalView::DrawScroll() {
  if (caps_.csr.empty()) return;
  const Rect& w = console_.CurrentWindow();
  // Only the window's rows that are shown in place scroll with it.
  const int top = w.y1, bottom = std::min(w.y2, layout_.RowsInPlace());
  const int height = bottom - top + 1;
  if (w.x1 != 1 || w.x2 != kScreenColumns || height < 2) return;
  for (int y = top; y <= bottom; ++y)
    if (stale_[y - 1]) return;
  const Cell* model = console_.Cells().data();
  auto model_row = [&](int y) { return model + (y - 1) * kScreenColumns; };
  auto shadow_row = [&](int y) { return shadow_.data() + (y - 1) * kScreenColumns; };
  int unmoved = 0;  // rows that are right as they stand
  for (int y = top; y <= bottom; ++y)
    unmoved += SameRow(model_row(y), shadow_row(y)) ? 1 : 0;
  if (unmoved > height - 2) return;  // a scroll changes at least two rows

  // The scroll that leaves the most rows right; the cells still wrong are drawn after it (the
  // glyph that wrapped the cursor on the last row, for one).
  int best_k = 0, best_rows = unmoved + 1;
  for (int k = 1; k < height && height - k > best_rows; ++k) {
    int rows = 0;
    for (int y = top; y <= bottom - k; ++y)
      rows += SameRow(model_row(y), shadow_row(y + k)) ? 1 : 0;
    if (rows > best_rows) {
      best_rows = rows;
      best_k = k;
    }
  }
  if (best_k == 0) return;

  out_ += WithParameters(caps_.csr, top - 1, bottom - 1);
  out_ += WithParameters(caps_.cup, bottom - 1, 0);
  if (!caps_.indn.empty()) {
    out_ += WithParameters(caps_.indn, best_k);
  } else {
    for (int i = 0; i < best_k; ++i)
      out_ += caps_.ind.empty() ? std::string("\n") : caps_.ind;
  }
  out_ += WithParameters(caps_.csr, 0, layout_.rows - 1);  // the whole terminal again
  term_x_ = term_y_ = 0;
  std::memmove(shadow_row(top), shadow_row(top + best_k),
               static_cast<std::size_t>(height - best_k) * kScreenColumns * sizeof(Cell));
  for (int y = bottom - best_k + 1; y <= bottom; ++y)
    stale_[y - 1] = true;  // the terminal fills them in colours of its own choosing
}

void TerminalView::DrawCursor() {
  const int tx = layout_.ColumnOf(console_.CursorScreenX());
  const int ty = layout_.RowOf(console_.CursorScreenY());
  const bool shown = tx != 0 && ty != 0;
  if (shown) MoveTo(tx, ty);
  // A cursor on a row or column the terminal has no room for is not shown anywhere else.
  if (shown != cursor_shown_) out_ += shown ? caps_.cnorm : caps_.civis;
  cursor_shown_ = shown;
}

void TerminalView::Draw() {
  DrawScroll();
  const Cell* model = console_.Cells().data();
  const int columns = layout_.ShownColumns();
  // Without margins that can be turned off, a glyph in the bottom-right corner would scroll
  // the terminal; that one cell is left out.
  const bool spare_corner = caps_.auto_margins && !caps_.margin_glitch && caps_.rmam.empty();
  for (int y = 1; y <= kScreenRows; ++y) {
    const int ty = layout_.RowOf(y);
    if (ty == 0) continue;
    const Cell* row = model + (y - 1) * kScreenColumns;
    Cell* shown = shadow_.data() + (y - 1) * kScreenColumns;
    const bool stale = stale_[y - 1];
    if (!stale && SameRow(row, shown)) continue;
    for (int x = 1; x <= columns; ++x) {
      const Cell& cell = row[x - 1];
      if (!stale && cell == shown[x - 1]) continue;
      if (spare_corner && x == layout_.cols && ty == layout_.rows) continue;
      // A short run of unchanged cells in the same colours is cheaper sent again than skipped.
      if (ty == term_y_ && term_x_ != 0 && x > term_x_ && x - term_x_ <= kMaxResent) {
        bool same_colours = true;
        for (int gx = term_x_; gx < x && same_colours; ++gx)
          same_colours = shown[gx - 1].attr == term_attr_;
        if (same_colours) {
          for (int gx = term_x_; gx < x; ++gx)
            out_ += glyphs_[shown[gx - 1].ch];
          term_x_ = x;
        }
      }
      MoveTo(x, ty);
      SetAttr(cell.attr);
      out_ += glyphs_[cell.ch];
      shown[x - 1] = cell;
      // At the terminal's right margin the cursor's place is the terminal's business.
      term_x_ = x < layout_.cols ? x + 1 : 0;
    }
    stale_[y - 1] = false;
  }
  DrawCursor();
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
  FollowResize();
  Draw();
  if (!out_.empty()) Send();
}

void TerminalView::Idle() {
  if (Live() && g_resized != 0) Refresh();
}

void TerminalView::Beep(uint16_t hz) {
  (void)hz;
  if (!Live()) return;
  out_ += caps_.bel.empty() ? std::string("\a") : caps_.bel;
  Send();
}

void TerminalView::Pause(uint16_t ms) {
  if (!Live()) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  ThrowIfSignalled();
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    ThrowIfSignalled();
    Idle();
  }
}

void TerminalView::Close() {
  if (closed_) return;
  if (!failed_) {
    // Drawn once more in full, so the final screen is right even if something else wrote to
    // the terminal meanwhile.
    FollowResize();
    InvalidateAll();
    Draw();
    out_ += caps_.sgr0;
    out_ += caps_.smam;
    out_ += caps_.cnorm;
    out_ += WithParameters(caps_.cup, layout_.LastRow() - 1, 0);
    out_ += "\r\n";
    Send();
  }
  if (watching_resize_) {
    ::sigaction(SIGWINCH, &g_old_winch, nullptr);
    watching_resize_ = false;
  }
  closed_ = true;
}

}  // namespace platform::host
