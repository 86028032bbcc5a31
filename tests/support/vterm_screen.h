// libvterm as the caller's terminal: feed it what the caller received, read its screen.
#pragma once

#ifdef HALCYONE_HAVE_VTERM

extern "C" {
#include <vterm.h>
}

#include <string>
#include <string_view>

namespace testing_support {

class CallerTerminal {
 public:
  CallerTerminal(int rows = 25, int cols = 80) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 0);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~CallerTerminal() { vterm_free(vt_); }
  CallerTerminal(const CallerTerminal&) = delete;
  CallerTerminal& operator=(const CallerTerminal&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  // Row y (1-based) as text, one byte per cell (cells beyond Latin-1 show as '?').
  std::string Row(int y) const {
    std::string out;
    for (int x = 0; x < cols_; ++x) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{y - 1, x}, &cell);
      const uint32_t ch = cell.chars[0];
      out.push_back(ch == 0 ? ' ' : (ch < 256 ? static_cast<char>(ch) : '?'));
    }
    return out;
  }

  bool Blank() const {
    for (int y = 1; y <= rows_; ++y)
      if (Row(y) != std::string(static_cast<std::size_t>(cols_), ' ')) return false;
    return true;
  }

  // The pen the next character would be drawn with: whether any colour or attribute is set.
  bool PenIsDefault() const {
    VTermState* state = vterm_obtain_state(vt_);
    VTermValue v;
    vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &v);
    if (v.boolean) return false;
    vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &v);
    if (v.boolean) return false;
    vterm_state_get_penattr(state, VTERM_ATTR_REVERSE, &v);
    if (v.boolean) return false;
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &v);
    if (!VTERM_COLOR_IS_DEFAULT_FG(&v.color)) return false;
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &v);
    return VTERM_COLOR_IS_DEFAULT_BG(&v.color);
  }

  VTermPos Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

 private:
  int rows_, cols_;
  VTerm* vt_;
  VTermScreen* screen_;
};

}  // namespace testing_support

#endif  // HALCYONE_HAVE_VTERM
