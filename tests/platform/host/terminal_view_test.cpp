/*
 * Compares what the live view sends to a terminal with what the console model holds. Tests fill a
 * TextConsole and build a TerminalView on it, whose constructor draws the whole screen; attached
 * with SetView, the view also sends later changes. The bytes land in a memory file or a pty and
 * are then compared literally or fed to libvterm, whose cells are read back and held against the
 * model, so output has to be taken and fed before a comparison. The last group runs the whole
 * program in a forked child on a pty and looks at the screen, the exit code and the terminal modes
 * left behind. Tests that need libvterm as the terminal are built where HALCYONE_HAVE_VTERM is
 * set; the ones before them are built without it too.
 */
#include "platform/host/terminal_view.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "door/ansi.h"
#include "main/program.h"
#include "platform/host/cp437.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/terminal_caps.h"
#include "platform/host/text_console.h"
#include "support/ansi_corpus.h"
#include "support/temp_dir.h"

#ifdef HALCYONE_HAVE_VTERM
extern "C" {
#include <vterm.h>
}
#endif

namespace {

using platform::host::TerminalCaps;
using platform::host::TerminalKeyMode;
using platform::host::TerminalView;
using platform::host::TextConsole;

// xterm's description, with 16 colours (the ANSI ones, which the checks below read back by
// number), a UTF-8 locale, and 80 x 25 for an output that cannot be asked its size.
TerminalCaps TestCaps(int colours = 16, int rows = 25, int cols = 80) {
  std::string why;
  std::optional<TerminalCaps> caps = platform::host::LoadTerminalCaps("xterm-256color", -1, &why);
  EXPECT_TRUE(caps.has_value()) << why;
  // EXPECT_TRUE lets the function go on after a failure, so the empty optional has to be caught
  // here before it is dereferenced.
  if (!caps) return {};
  caps->colours = colours;
  caps->rows = rows;
  caps->cols = cols;
  caps->codeset = "UTF-8";
  return *caps;
}

// What the view sends, kept in memory; Take() returns what came since the last call.
class Capture {
 public:
  Capture() : fd_(::memfd_create("terminal", MFD_CLOEXEC)) {}
  ~Capture() { ::close(fd_); }
  int fd() const { return fd_; }
  // Reads with pread at an offset of its own. The view writes through the same descriptor, so a
  // plain read would start where the last write ended, find nothing, and share its position with
  // the writer.
  std::string Take() {
    std::string out;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::pread(fd_, buf, sizeof buf, static_cast<off_t>(read_));
      // End of file and a read error both end the loop; whatever was gathered up to then is
      // returned.
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      read_ += static_cast<std::size_t>(n);
    }
    return out;
  }

 private:
  int fd_;
  // Bytes already handed out, which is also the file offset where the next Take starts.
  std::size_t read_ = 0;
};

// PC colour bits are blue 1, green 2, red 4; ANSI colour bits are red 1, green 2, blue 4.
int AnsiIndexOfPc(int pc) {
  // Bits 0 and 2 change places; green and the bright bit stay. PC yellow 14 (8 + 4 + 2) becomes 8
  // + 2 + 1 = 11, and PC blue 1 becomes 4.
  return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2) | (pc & 8);
}

TEST(TerminalView, SendsOnlyWhatChanged) {
  TextConsole console;
  Capture term;
  TerminalView view(console, term.fd(), TestCaps());
  console.SetView(&view);
  // This Take also empties the capture, so that the first step below is compared with its own
  // bytes alone.
  ASSERT_FALSE(term.Take().empty()) << "the first drawing is the whole screen";

  struct Step {
    const char* what;
    std::function<void()> act;
    std::string sent;
  };
  // The steps share one console and one view, so each expected string depends on the colours and
  // the cursor left by the steps before it; adding or reordering one changes the others. The poke
  // at (14,5) starts from a cursor at (10,5): four columns right, the glyph, then back to row 5,
  // column 10.
  const std::vector<Step> steps = {
      {"a character at the cursor", [&] { console.Write("A"); }, "A"},
      {"nothing changed", [&] { console.GotoXY(2, 1); }, ""},
      {"a new colour",
       [&] {
         // Yellow 14 is ANSI 11, sent as 90 + 3 = 93; blue 1 is ANSI 4, sent as 40 + 4 = 44.
         console.TextColor(14);
         console.TextBackground(1);
         console.Write("B");
       },
       "\x1B[93m\x1B[44mB"},
      {"blinking",
       [&] {
         // 16 added to a colour asks for blinking. The background is still blue from the step
         // before, so no 44 is sent again.
         console.TextColor(16 + 4);
         console.Write("C");
       },
       "\x1B[5m\x1B[31mC"},
      {"a cursor move", [&] { console.GotoXY(10, 5); }, "\x1B[5;10H"},
      {"a cell further on the row", [&] { console.PokeText(14, 5, "x"); }, "\x1B[4Cx\x1B[5;10H"},
      {"blinking no more",
       [&] {
         // Ending the blink takes a reset of all attributes, which also loses the colours. That is
         // why the unchanged red and blue are expected again after it.
         console.TextColor(4);
         console.Write("D");
       },
       "\x1B(B\x1B[m\x1B[31m\x1B[44mD"},
      {"the bell", [&] { console.Write("\a"); }, "\a"},
      {"a tone", [&] { console.Sound(2000); }, "\a"},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(term.Take(), step.sent) << step.what;
  }
}

TEST(TerminalView, ATerminalThatFailsSilencesTheViewAndTheModelGoesOn) {
  TextConsole console;
  // Writes to a descriptor opened for reading fail, which stands for a terminal that has gone
  // away.
  const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  {
    TerminalView view(console, read_only, TestCaps());
    console.SetView(&view);
    // The first drawing happens in the constructor, so the failure is known before anything else
    // is written.
    EXPECT_FALSE(view.Live());
    console.Write("still here");
    console.Delay(10000);  // not waited for without a view
    view.Close();
    // The console outlives the view in this test, so it must let go of the pointer before the
    // block ends.
    console.SetView(nullptr);
  }
  ::close(read_only);
  // The text is read from the model, which has to take writes whether or not a view is working.
  EXPECT_EQ(console.RowBytes(1).substr(0, 10), "still here");
}

TEST(TerminalKeyMode, HandsOverKeysUnechoedAndPutsTheTerminalBack) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  // A new pty starts with line editing and echo on. If it did not, the checks below that both are
  // turned off would prove nothing.
  ASSERT_TRUE((before.c_lflag & ICANON) && (before.c_lflag & ECHO));
  std::string line;
  {
    // The mode lasts until the end of this block; the settings are read again after it to see that
    // its destructor restored them.
    TerminalKeyMode mode(slave);
    ASSERT_TRUE(mode.Active());
    termios during{};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    // Signal keys stay on as a whole, and the suspend and quit characters are disabled one by one,
    // which leaves the interrupt character as the one that still works.
    EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C still interrupts";
    EXPECT_EQ(during.c_cc[VINTR], before.c_cc[VINTR]);
    EXPECT_EQ(during.c_cc[VSUSP], _POSIX_VDISABLE) << "no stop with the terminal left raw";
    EXPECT_EQ(during.c_cc[VQUIT], _POSIX_VDISABLE);

    // The model edits: a DEL reaches it and takes back the character before it.
    TextConsole console;
    platform::host::FdKeyboard keyboard(slave);
    console.SetKeyboard(&keyboard);
    // The DEL removes the "o" of "Jo", leaving "J", and "ohn Smith" completes the name. The hex
    // escape ends before the "o", which is not a hex digit.
    const std::string typed = "Jo\x7Fohn Smith\r";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    line = console.ReadLn();
    // The terminal's echo is off, so this row shows the console's own echo: 10 characters of name
    // and 70 blanks.
    EXPECT_EQ(console.RowBytes(1), "John Smith" + std::string(70, ' '));
  }
  EXPECT_EQ(line, "John Smith");
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]);
  ::close(master);
  ::close(slave);
}

TEST(TerminalKeyMode, LeavesAnythingButATerminalAlone) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A pipe is a valid descriptor but no terminal, and -1 is no descriptor at all; both must leave
  // the mode inactive rather than fail.
  EXPECT_FALSE(TerminalKeyMode(fds[0]).Active());
  EXPECT_FALSE(TerminalKeyMode(-1).Active());
  ::close(fds[0]);
  ::close(fds[1]);
}

#ifdef HALCYONE_HAVE_VTERM

// libvterm as the host terminal.
class HostTerminal {
 public:
  HostTerminal(int rows, int cols) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // libvterm takes a plain C function pointer, so the lambda captures nothing and reaches the
    // object through the user pointer registered below. Returning 1 tells libvterm that the
    // property was handled.
    callbacks_.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      if (prop == VTERM_PROP_CURSORVISIBLE)
        static_cast<HostTerminal*>(user)->cursor_visible_ = val->boolean != 0;
      return 1;
    };
    // libvterm keeps both pointers and does not copy the table, so callbacks_ has to be a member
    // that lives as long as vt_. Registering before the reset lets property changes made by the
    // reset arrive too.
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  // The stored size must follow libvterm's, because ExpectMirror works out the layout and the
  // number of cells to visit from rows() and cols().
  void Resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
  }
  bool CursorVisible() const { return cursor_visible_; }
  ~HostTerminal() { vterm_free(vt_); }
  // A copy would free the same VTerm twice, and the registered callback would still point at the
  // first object.
  HostTerminal(const HostTerminal&) = delete;
  HostTerminal& operator=(const HostTerminal&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  // 1-based.
  VTermScreenCell CellAt(int x, int y) const {
    // libvterm counts from 0 and takes the row first, so (x, y) = (80, 25) is asked for as {24,
    // 79}.
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &cell);
    return cell;
  }
  char32_t GlyphAt(int x, int y) const {
    // libvterm reports an erased cell as character 0. Reading it as a space makes a cleared cell
    // and a written blank compare equal.
    const uint32_t ch = CellAt(x, y).chars[0];
    return ch == 0 ? U' ' : static_cast<char32_t>(ch);
  }
  // Row y as UTF-8, columns 1 to cols.
  std::string Row(int y, int cols = 80) const {
    // The result is UTF-8, so cutting it with substr counts bytes, not columns; a box-drawing
    // glyph takes three. Where other than ASCII may stand in the row, pass cols instead.
    std::string out;
    for (int x = 1; x <= cols; ++x)
      platform::host::AppendUtf8(out, GlyphAt(x, y));
    return out;
  }
  // 1-based column and row.
  std::pair<int, int> Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.col + 1, pos.row + 1};
  }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  int rows_, cols_;
  VTerm* vt_;
  // Belongs to vt_ and goes with it in vterm_free.
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
};

// Feeds the terminal what the program wrote to the pty's master side, until nothing more comes
// within wait_ms.
void DrainInto(int master, HostTerminal& term, int wait_ms) {
  char buf[65536];
  for (;;) {
    pollfd pfd{master, POLLIN, 0};
    // The wait starts anew for every read, so 50 means 50 ms of silence and 0 takes just what is
    // already there.
    if (::poll(&pfd, 1, wait_ms) <= 0) return;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return;
    term.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
  }
}

int IndexOf(const VTermColor& c) {
  // A default or RGB colour gives -1, which no PC colour maps to, so a cell left in the terminal's
  // default colour counts as wrong wherever a PC colour is expected.
  return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1;
}

// Every cell of the model that the terminal has room for against the terminal, at its place
// (rows 1 to 24 at their own rows, row 25 at the bottom of a terminal with fewer than 25):
// glyph, colours and blink; every other cell of the terminal blank; and the cursor.
void ExpectMirror(const TextConsole& console, const HostTerminal& term, const std::string& when) {
  const platform::host::ViewLayout layout = platform::host::LayoutFor(term.rows(), term.cols());
  // Counts every mismatch of both passes below, but the first five alone are printed; a shifted
  // screen would otherwise report up to 2000 cells.
  int wrong = 0;
  std::vector<bool> used(static_cast<std::size_t>(term.rows() * term.cols()), false);
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x) {
      const int tx = layout.ColumnOf(x), ty = layout.RowOf(y);
      // The layout answers 0 for a row or column the terminal has no room for. Such cells are
      // skipped and their places are not marked as used.
      if (tx == 0 || ty == 0) continue;
      used[static_cast<std::size_t>((ty - 1) * term.cols() + tx - 1)] = true;
      const platform::host::Cell& m = console.At(x, y);
      const VTermScreenCell t = term.CellAt(tx, ty);
      const char32_t glyph = t.chars[0] == 0 ? U' ' : static_cast<char32_t>(t.chars[0]);
      // Attribute 9Eh, for instance, must show as foreground 11 (PC 14), background 4 (PC 1) and
      // blinking. Bit 7 is taken as blink here, so this check suits a console whose blinking is
      // on. A width other than 1 would push the rest of the row aside.
      const bool same = glyph == platform::host::Cp437ToUnicode(m.ch) &&
                        IndexOf(t.fg) == AnsiIndexOfPc(m.attr & 0x0F) &&
                        IndexOf(t.bg) == AnsiIndexOfPc((m.attr >> 4) & 0x07) &&
                        (t.attrs.blink != 0) == ((m.attr & 0x80) != 0) && t.width == 1;
      if (!same && wrong++ < 5) {
        ADD_FAILURE() << when << ": cell (" << x << "," << y << ") byte " << int{m.ch} << " attr "
                      << int{m.attr} << " shows U+" << std::hex << uint32_t{glyph} << " fg "
                      << IndexOf(t.fg) << " bg " << IndexOf(t.bg) << " blink " << t.attrs.blink;
      }
    }
  // Outside the screen just the glyph is looked at, not the colours. This catches remains of an
  // earlier layout after a resize.
  for (int ty = 1; ty <= term.rows(); ++ty)
    for (int tx = 1; tx <= term.cols(); ++tx)
      if (!used[static_cast<std::size_t>((ty - 1) * term.cols() + tx - 1)] &&
          term.GlyphAt(tx, ty) != U' ' && wrong++ < 5) {
        ADD_FAILURE() << when << ": terminal cell (" << tx << "," << ty
                      << ") outside the screen shows U+" << std::hex
                      << uint32_t{term.GlyphAt(tx, ty)};
      }
  EXPECT_EQ(wrong, 0) << when;
  // The cursor is taken in screen coordinates, not relative to the window, because the layout maps
  // whole-screen positions.
  const int cx = layout.ColumnOf(console.CursorScreenX()),
            cy = layout.RowOf(console.CursorScreenY());
  if (cx != 0 && cy != 0) {
    EXPECT_EQ(term.Cursor(), (std::pair{cx, cy})) << when;
    EXPECT_TRUE(term.CursorVisible()) << when;
  } else {
    EXPECT_FALSE(term.CursorVisible()) << when << ": a cursor with no room is not shown";
  }
}

// The PC's code page as the standard mapping tables give it, written out here rather than asked
// of the C library's iconv: a target system need not carry the conversion modules (the cross
// builds' run-time libraries do not), and the test then compared against nothing. The control
// range and 7Fh are the PC's pictures, 00h a blank.
char32_t ExpectedGlyph(uint8_t byte) {
  static const char32_t kPictures[32] = {
      U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
      U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
      U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
      U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};
  static const char32_t kUpperHalf[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
      0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
      0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
      0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
      0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
      0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
      0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
      0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
      0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
      0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
      0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  // Four ranges: pictures below 32, plain ASCII up to 126, the single 7Fh, and the table from 128
  // on. Byte DAh is 218, so it reads entry 90, which is 0x250C.
  if (byte < 32) return kPictures[byte];
  if (byte < 127) return byte;
  if (byte == 127) return U'\u2302';
  return kUpperHalf[byte - 128];
}

TEST(TerminalView, ShowsEveryCodeAsItsPcGlyph) {
  TextConsole console;
  std::string all;
  // Built byte by byte because the string starts with 00h, where one made from a C string would
  // end.
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  // Each call passes the rest of the string, 256, 176, 96 and 16 bytes, so that byte b ends at
  // column b % 80 + 1 and row b / 80 + 1: byte 27 at (28,1) and byte 255 at (16,4). Poking rather
  // than writing shows control codes as glyphs instead of obeying them.
  for (int row = 0; row < 4; ++row)
    console.PokeText(1, row + 1, std::string_view(all).substr(static_cast<std::size_t>(row) * 80));

  Capture out;
  HostTerminal term(25, 80);
  // The view need not be attached here: nothing changes after the drawing its constructor makes.
  TerminalView view(console, out.fd(), TestCaps());
  term.Feed(out.Take());
  for (int b = 0; b < 256; ++b) {
    const int x = b % 80 + 1, y = b / 80 + 1;
    EXPECT_EQ(uint32_t{term.GlyphAt(x, y)}, uint32_t{ExpectedGlyph(static_cast<uint8_t>(b))})
        << "byte " << b;
    EXPECT_EQ(term.CellAt(x, y).width, 1) << "byte " << b;
  }
  EXPECT_EQ(term.Row(1).substr(0, 1), " ") << "00h is a blank";
  EXPECT_EQ(uint32_t{term.GlyphAt(28, 1)}, 0x2190u) << "ESC is an arrow";
  EXPECT_EQ(uint32_t{term.GlyphAt(13, 1)}, 0x2640u) << "form feed is the female sign";
  EXPECT_EQ(uint32_t{term.GlyphAt(16, 4)}, 0x00A0u) << "FFh is a no-break space";
}

// With the console's blinking off (halcyone-ansi --ice), bit 7 is a bright background.
TEST(TerminalView, ShowsEveryAttribute) {
  TextConsole console;
  for (int a = 0; a < 256; ++a) {
    // Splits an attribute into the console's two calls: 9Eh becomes TextColor(14 + 16) and
    // TextBackground(1).
    console.TextColor(static_cast<uint8_t>((a & 0x0F) | ((a & 0x80) != 0 ? 16 : 0)));
    console.TextBackground(static_cast<uint8_t>((a >> 4) & 0x07));
    console.PokeText(a % 80 + 1, a / 80 + 1, "#");
  }
  for (const bool blink : {true, false}) {
    SCOPED_TRACE(blink ? "blinking on" : "blinking off");
    // Has to come before the view is made, as the one drawing compared below is the constructor's.
    // The cells themselves stay the same in both rounds.
    console.SetBlinkEnabled(blink);
    Capture out;
    HostTerminal term(25, 80);
    TerminalView view(console, out.fd(), TestCaps());
    term.Feed(out.Take());
    for (int a = 0; a < 256; ++a) {
      const bool bit7 = (a & 0x80) != 0;
      const VTermScreenCell cell = term.CellAt(a % 80 + 1, a / 80 + 1);
      EXPECT_EQ(IndexOf(cell.fg), AnsiIndexOfPc(a & 0x0F)) << "attribute " << a;
      // With blinking off, 9Eh has PC background 1 + 8 = 9, which is ANSI 12; with blinking on it
      // is 1, which is ANSI 4.
      EXPECT_EQ(IndexOf(cell.bg), AnsiIndexOfPc(((a >> 4) & 0x07) | (!blink && bit7 ? 8 : 0)))
          << "attribute " << a;
      EXPECT_EQ(cell.attrs.blink != 0, blink && bit7) << "attribute " << a;
      EXPECT_EQ(cell.attrs.bold, 0u) << "bright is a colour, not a bold font";
    }
  }
}

TEST(TerminalView, ScrollsTheTerminalWhenTheWindowScrolls) {
  TextConsole console;
  // Row 25 is outside the window, so a scroll must leave it alone and the view has to limit the
  // terminal's scrolling to rows 1 to 24.
  console.Window(1, 1, 80, 24);
  Capture out;
  HostTerminal term(25, 80);
  TerminalView view(console, out.fd(), TestCaps());
  console.SetView(&view);
  for (int i = 1; i <= 24; ++i) {
    console.TextColor(static_cast<uint8_t>(i % 16));
    console.WriteLn("line " + std::to_string(i) + std::string(static_cast<std::size_t>(i), '*'));
  }
  term.Feed(out.Take());
  ExpectMirror(console, term, "after 24 lines");

  console.Write("last line");  // on row 24, after one more scroll
  // Taken before the line feed, so that the next Take holds the bytes of that one scroll alone.
  term.Feed(out.Take());
  console.TextColor(15);
  console.Write("\n");
  const std::string sent = out.Take();
  // rfind at position 0 tests for a prefix: margins set to rows 1 to 24, the cursor on row 24, one
  // line up, and the margins back to the full 25 rows.
  EXPECT_EQ(sent.rfind("\x1B[1;24r\x1B[24;1H\x1B[1S\x1B[1;25r", 0), 0u)
      << "a scroll, then the new row";
  // A redraw would send 2000 glyphs, so 200 bytes leave room for the scroll and one row and no
  // more.
  EXPECT_LT(sent.size(), 200u) << "not a whole screen";
  term.Feed(sent);
  ExpectMirror(console, term, "after the scroll");
}

TEST(TerminalView, CloseLeavesTheScreenAndTheCursorBelowIt) {
  TextConsole console;
  Capture out;
  // Larger than the screen on purpose: the cursor needs a row 26 to go to, and wrapping at column
  // 100 differs from the screen's 80.
  HostTerminal term(30, 100);
  {
    TerminalView view(console, out.fd(), TestCaps());
    console.SetView(&view);
    // Blinking yellow on red is left as the current colour, so the checks after Close would show
    // it if the attributes were not reset.
    console.TextColor(14 + 16);
    console.TextBackground(4);
    console.PokeText(1, 25, "bottom row");
    console.GotoXY(40, 10);
    view.Close();
    term.Feed(out.Take());
    view.Close();
    // The closed view is still attached, so this write reaches the model but must send nothing.
    console.Write("after the end");
    EXPECT_EQ(out.Take(), "") << "nothing is written after Close";
    console.SetView(nullptr);
  }
  EXPECT_EQ(out.Take(), "") << "the destructor after Close writes nothing";
  EXPECT_EQ(term.Row(25, 10), "bottom row");
  EXPECT_EQ(term.Cursor(), (std::pair{1, 26}));

  // Plain colours and line wrapping are back: what the shell writes next wraps as usual.
  term.Feed(std::string(85, 'x'));
  EXPECT_EQ(IndexOf(term.CellAt(1, 26).fg), -1) << "default foreground";
  EXPECT_EQ(term.CellAt(1, 26).attrs.blink, 0u);
  EXPECT_EQ(term.Row(26, 100), std::string(85, 'x') + std::string(15, ' '));
  // Starts on row 27, where 100 of the letters fill the row; the last one reaches row 28 if
  // wrapping is on and would overwrite column 100 if not.
  term.Feed("\r\n" + std::string(101, 'y'));
  EXPECT_EQ(term.Row(28, 1), "y") << "the 101st character wrapped";
}

// The interpreter on real art, with the view drawing every step: the terminal shows what the
// model holds, checked all along the way.
TEST(TerminalView, MirrorsRealArtThroughTheInterpreter) {
  const std::filesystem::path dir = testing_support::AnsiCorpusDir();
  std::vector<std::string> inputs;
  // Always: a generated stream of text, controls and sequences that scrolls and moves about.
  {
    std::string s;
    // A fixed seed gives the same stream on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&] {
      seed = seed * 1103515245u + 12345u;
      // Takes 15 bits from the upper half, because the low bits of such a generator repeat after
      // very short periods.
      return (seed >> 16) & 0x7FFF;
    };
    for (int i = 0; i < 20000; ++i) {
      const uint32_t r = next() % 100;
      if (r < 60) {
        s.push_back(static_cast<char>(32 + next() % 224));
      } else if (r < 70) {
        s += "\x1B[" + std::to_string(30 + next() % 8) + ";" + std::to_string(40 + next() % 8) +
             (next() % 2 ? ";1" : "") + (next() % 4 ? "" : ";5") + "m";
      } else if (r < 75) {
        s += "\r\n";
      } else if (r < 80) {
        // Rows run from 0 to 25 and columns from 0 to 81, so positions at 0 and past the right
        // edge occur and the interpreter has to bring them into range.
        s += "\x1B[" + std::to_string(next() % 26) + ";" + std::to_string(next() % 82) + "H";
      } else if (r < 85) {
        s += "\x1B[" + std::to_string(next() % 5) + "ABCD"[next() % 4];
      } else if (r < 87) {
        s += "\x1B[K";
      } else if (r < 88) {
        s += next() % 2 ? "\x1B[s" : "\x1B[u";
      } else if (r < 89) {
        s += "\t\b\x1B[0m";
      } else if (const char c = static_cast<char>(next() % 32); c != '\a') {
        s.push_back(c);  // bells are left out: each one is a real pause of 75 ms
      }
    }
    inputs.push_back(s);
  }
  // The art is optional: without the directory the generated stream is still tested, and a file
  // that reads as empty is passed over.
  if (std::filesystem::is_directory(dir)) {
    for (const char* name : {"ELM.ANS", "XTC2.ANS", "rad-PIRANHA.ANS", "we-blink.ans",
                             "capture_blademaster_door.ans", "acid-50a_KM-FIFTY.ANS"}) {
      std::string art = testing_support::ReadFile(dir / name);
      std::erase(art, '\a');
      if (!art.empty()) inputs.push_back(art);
    }
  }

  for (std::size_t n = 0; n < inputs.size(); ++n) {
    struct Size {
      int rows, cols;
      bool status_line;
    };
    for (const auto& [rows, cols, status_line] :
         {Size{25, 80, false}, Size{25, 80, true}, Size{20, 60, true}, Size{43, 132, false},
          Size{20, 60, false}}) {
      SCOPED_TRACE("input " + std::to_string(n) + " in " + std::to_string(rows) + "x" +
                   std::to_string(cols) + (status_line ? " under a status line" : ""));
      TextConsole console;
      if (status_line) {
        console.TextColor(15);
        console.TextBackground(1);
        // Drawn before the window is cut to 24 rows, after which the interpreter neither writes on
        // nor scrolls row 25. The colours go back to grey on black so that the art starts from the
        // usual ones.
        console.PokeText(1, 25, " status line ");
        console.TextColor(7);
        console.TextBackground(0);
        console.Window(1, 1, 80, 24);
      }
      Capture out;
      HostTerminal term(rows, cols);
      // The memory file has no window size to report, so the size has to come in through the
      // capabilities and match the libvterm terminal above.
      TerminalView view(console, out.fd(), TestCaps(16, rows, cols));
      console.SetView(&view);
      door::Ansi ansi(console);
      const std::string& bytes = inputs[n];
      // A piece of 509 bytes can end in the middle of an escape sequence, which the interpreter
      // then has to carry over into the next call.
      constexpr std::size_t kStep = 509;
      for (std::size_t at = 0; at < bytes.size(); at += kStep) {
        ansi.ANSi_Write_Str(std::string_view(bytes).substr(at, kStep));
        term.Feed(out.Take());
        ExpectMirror(console, term, "after byte " + std::to_string(at + kStep));
        // One wrong cell tends to stay wrong, so going on would repeat the same report for every
        // later piece.
        if (HasFailure()) return;
      }
      console.SetView(nullptr);
    }
  }
}

// The local login's box and a status line, through the real descriptions of common terminals
// and in a UTF-8 and an ASCII locale: boxes as boxes (or '+', '-' and '|'), colours as the
// terminal has them, and not one byte above 127 where the character set is ASCII.
TEST(TerminalView, DrawsReadablyOnEachTerminalAndCharacterSet) {
  struct Case {
    const char* term;
    const char* codeset;
    const char* top_of_box;  // its first three glyphs
    int status_bg;           // the status line's background as the terminal shows it
  };
  // The background is PC blue throughout: palette entry 19 with 256 colours, ANSI 4 with 8, and
  // -1, the default, on a vt100 without colours. ANSI_X3.4-1968 is the name the C library gives
  // for plain ASCII.
  const std::vector<Case> cases = {
      {"xterm-256color", "UTF-8", "┌──", 19}, {"xterm-256color", "ANSI_X3.4-1968", "+--", 19},
      {"screen", "UTF-8", "┌──", 4},          {"screen", "ANSI_X3.4-1968", "+--", 4},
      {"linux", "UTF-8", "┌──", 4},           {"linux", "ANSI_X3.4-1968", "+--", 4},
      {"tmux-256color", "UTF-8", "┌──", 19},  {"vt100", "ANSI_X3.4-1968", "+--", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " in " + c.codeset);
    std::string why;
    std::optional<TerminalCaps> caps = platform::host::LoadTerminalCaps(c.term, -1, &why);
    ASSERT_TRUE(caps.has_value()) << why;
    caps->codeset = c.codeset;
    caps->rows = 25;  // the size of the terminal below, which a memory file cannot tell
    caps->cols = 80;
    TextConsole console;
    console.WriteLn("");
    // 1 + 31 + 1 = 33 columns, the width read back from row 3 below. The empty line before it puts
    // the top of the box on row 2.
    console.WriteLn("\xDA" + std::string(31, '\xC4') + "\xBF");
    console.WriteLn("\xB3          Local Logon          \xB3");
    console.TextColor(14);
    console.TextBackground(1);
    console.PokeText(1, 25, " Jo Smith  \x10 status");
    Capture out;
    HostTerminal term(25, 80);
    TerminalView view(console, out.fd(), *caps);
    ASSERT_TRUE(view.Live());
    const std::string sent = out.Take();
    if (std::string_view(c.codeset) != "UTF-8") {
      // Covers the escape sequences as well as the text.
      for (const char ch : sent)
        ASSERT_LT(static_cast<unsigned char>(ch), 128u) << "a raw byte";
    }
    term.Feed(sent);
    EXPECT_EQ(term.Row(2, 3), c.top_of_box);
    const bool utf8 = std::string_view(c.codeset) == "UTF-8";
    EXPECT_EQ(term.Row(3, 33),
              utf8 ? "│          Local Logon          │" : "|          Local Logon          |");
    // Ten columns stop short of the 10h byte, whose picture ASCII does not have.
    EXPECT_EQ(term.Row(25, 10), " Jo Smith ");
    const VTermScreenCell status = term.CellAt(2, 25);
    EXPECT_EQ(IndexOf(status.bg), c.status_bg);
    if (caps->colours == 0) {
      EXPECT_TRUE(status.attrs.reverse) << "no colours: the status line in reverse video";
    }
    if (caps->colours == 8) {
      // Eight colours have no bright yellow, so 14 is shown as colour 3 with bold standing for the
      // bright bit.
      EXPECT_TRUE(status.attrs.bold) << "yellow is bold brown";
    }
  }
}

// A terminal whose margins cannot be turned off and that moves on at once after its last
// column would scroll on a glyph in its bottom-right corner: that one cell is left out.
TEST(TerminalView, LeavesTheCornerOutWhereAGlyphThereWouldScroll) {
  TerminalCaps caps = TestCaps();
  // Empty strings mean that the terminal has no way to turn wrapping off or on again.
  caps.rmam.clear();
  caps.smam.clear();
  caps.auto_margins = true;
  caps.margin_glitch = false;
  TextConsole console;
  console.PokeText(1, 1, "top row");
  // Ten letters from column 71 end at column 80, so the "w" falls in the corner and is the one
  // expected to be missing below.
  console.PokeText(71, 25, "bottom row");
  Capture out;
  HostTerminal term(25, 80);
  TerminalView view(console, out.fd(), caps);
  term.Feed(out.Take());
  EXPECT_EQ(term.Row(1, 7), "top row") << "nothing scrolled";
  EXPECT_EQ(term.Row(25).substr(70), "bottom ro ");
}

// A terminal smaller than the screen shows it clipped, with the status line on its bottom row;
// a resize redraws it at once, to the new size.
TEST(TerminalView, FollowsAResize) {
  winsize ws{};
  ws.ws_row = 20;
  ws.ws_col = 60;
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  HostTerminal term(20, 60);
  auto drain = [&] { DrainInto(master, term, 50); };
  TextConsole console;
  for (int y = 1; y <= 24; ++y) {
    console.TextColor(static_cast<uint8_t>(y % 15 + 1));
    // The text runs past column 60, so the narrow terminal has something to clip. The rows differ
    // in number and colour, which shows up a row drawn in the wrong place.
    console.PokeText(1, y, "row " + std::to_string(y) + std::string(60, '.') + "column 71 to 80");
  }
  console.TextBackground(1);
  console.PokeText(1, 25, " status line" + std::string(68, '='));
  console.Window(1, 1, 80, 24);
  console.GotoXY(5, 3);
  {
    // The capabilities say 25 x 80 but the pty is 20 x 60; the layout checked below shows that the
    // terminal's own size is used.
    TerminalView view(console, slave, TestCaps());
    console.SetView(&view);
    drain();
    EXPECT_EQ(view.Layout(), platform::host::LayoutFor(20, 60));
    ExpectMirror(console, term, "at 20x60");
    // Of the 20 rows, 19 show the top of the screen and the last shows row 25; rows 20 to 24 have
    // no place.
    EXPECT_EQ(term.Row(19, 6), "row 19");
    EXPECT_EQ(term.Row(20, 12), " status line");

    console.GotoXY(70, 22);  // a cursor on a row and column with no room
    drain();
    ExpectMirror(console, term, "the cursor out of sight");

    for (const auto& [rows, cols] : {std::pair{43, 132}, std::pair{20, 60}, std::pair{25, 80}}) {
      ws.ws_row = static_cast<unsigned short>(rows);
      ws.ws_col = static_cast<unsigned short>(cols);
      // The kernel signals a size change to the processes that have the pty as their controlling
      // terminal. The test is not one of them, so it raises SIGWINCH itself.
      ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);
      // Must come before the drain, or the drawing for the new size would be fed into a grid of
      // the old one.
      term.Resize(rows, cols);
      ::raise(SIGWINCH);
      view.Idle();  // as the keyboard's wait does when the signal ends it
      drain();
      EXPECT_EQ(view.Layout(), platform::host::LayoutFor(rows, cols));
      ExpectMirror(console, term,
                   "after a resize to " + std::to_string(rows) + "x" + std::to_string(cols));
    }
    console.SetView(nullptr);
  }
  ::close(master);
  ::close(slave);
}

// The whole program in a host terminal (a pty), ended every way it can end. The terminal's
// modes are back as they were, the final screen is on rows 1 to 25 and the cursor below it.
class ProgramInATerminal : public testing::Test {
 protected:
  static constexpr int kRows = 30, kCols = 100;

  void SetUp() override {
    winsize ws{};
    ws.ws_row = kRows;
    ws.ws_col = kCols;
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    // The settings before the child runs, for ExpectTerminalPutBack. The test keeps slave_ open,
    // so they can still be read after the child has ended.
    ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    // True if a test stopped early with the program still running. Running() sets child_ to -1
    // once the child is reaped, so no stale process number is killed.
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
  }

  void Start(const std::vector<std::string>& argv, const std::string& cwd) {
    std::fflush(nullptr);  // nothing of the test's own output may reach the child's terminal
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::close(master_);
      // login_tty makes the pty the child's controlling terminal and its standard input, output
      // and error, which is what lets a typed Ctrl-C become a signal. The child leaves through
      // _exit, so it does not run on into the test framework.
      if (::login_tty(slave_) != 0 || ::chdir(cwd.c_str()) != 0) ::_exit(120);
      ::setenv("TERM", "xterm-256color", 1);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      ::_exit(app::RunProgram(argv));
    }
  }

  // Reads what the program shows until pred holds or the child ends; false on timeout.
  bool ReadUntil(const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      pollfd pfd{master_, POLLIN, 0};
      // The short wait lets pred and the child's state be looked at ten times a second even when
      // nothing is shown.
      if (::poll(&pfd, 1, 100) > 0) Drain();
      if (!Running()) {
        // The program may have written more between the last read and its end, so pred is asked
        // once more after a final drain.
        Drain();
        return pred();
      }
    }
    return false;
  }

  void Drain() { DrainInto(master_, term_, 0); }

  bool Running() {
    // Has to be tested first: child_ is -1 after the end, and waitpid would take that as any
    // child.
    if (exited_) return false;
    int status = 0;
    if (::waitpid(child_, &status, WNOHANG) == child_) {
      exited_ = true;
      child_ = -1;
      // A death by signal is reported the way a shell does it, so SIGINT, 2, gives 130.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return !exited_;
  }

  int Finish() {
    // The condition is never met, so ReadUntil returns false even after a normal end; exited_
    // tells that apart from a timeout, which leaves the exit code at -1.
    EXPECT_TRUE(ReadUntil([] { return false; }) || exited_) << "the program did not end";
    return exit_code_;
  }

  bool Shows(const std::string& text) const {
    // Looks within single rows, so text that wraps onto a second row is not found.
    for (int y = 1; y <= kRows; ++y)
      if (term_.Row(y, kCols).find(text) != std::string::npos) return true;
    return false;
  }

  void ExpectTerminalPutBack() {
    termios after{};
    ASSERT_EQ(::tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
    EXPECT_EQ(after.c_oflag, before_.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before_.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before_.c_cc[VTIME]);
    EXPECT_EQ(after.c_cc[VSUSP], before_.c_cc[VSUSP]);
    EXPECT_EQ(after.c_cc[VQUIT], before_.c_cc[VQUIT]);
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  int master_ = -1, slave_ = -1;
  termios before_{};
  pid_t child_ = -1;
  bool exited_ = false;
  int exit_code_ = -1;
  HostTerminal term_{kRows, kCols};
};

TEST_F(ProgramInATerminal, HelpScreenStaysAfterTheEnd) {
  testing_support::TempDir node;
  Start({"door", "/?"}, node.str());
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(term_.Row(1, 54), "Halcyone Name Restore Door 1.0 Command Line Parameters");
  EXPECT_EQ(term_.Row(17, 40), "/?             {Show this Screen}       ");
  EXPECT_EQ(term_.Cursor(), (std::pair{1, 26}));
  ExpectTerminalPutBack();
}

TEST_F(ProgramInATerminal, CompletedRestoreEndsBelowTheScreen) {
  testing_support::TempDir node;
  for (const char* f : {"DROP.INI", "HALCYONE.CTL", "door.sys", "oldname.1"})
    node.Write(f, testing_support::ReadExample(std::filesystem::path("node1") / f));
  Start({"door", "/DDOORSYS", "/P" + node.str(), "/N1", "/L", "/!HALCYONE.CFG"}, node.str());
  // Until the drop file's name is read, the local login asks; an empty reply is the sysop.
  ASSERT_TRUE(ReadUntil([&] { return Shows("Please enter your name") || exited_; }));
  if (!exited_) Type("\r");
  EXPECT_EQ(Finish(), 0);
  EXPECT_FALSE(node.Exists("oldname.1"));
  EXPECT_EQ(term_.Cursor(), (std::pair{1, 26}));
  EXPECT_EQ(term_.Row(26, kCols), std::string(kCols, ' '));
  ExpectTerminalPutBack();
}

TEST_F(ProgramInATerminal, RunErrorIsPrintedBelowTheFinalScreen) {
  testing_support::TempDir node;
  // The directory is empty, so there is no door.sys to open once the login is answered.
  Start({"door", "/L", "/DDOORSYS", "/P" + node.str(), "/N1"}, node.str());
  ASSERT_TRUE(ReadUntil([&] { return Shows("Please enter your name"); }));
  Type("Ada Quill\r");
  EXPECT_EQ(Finish(), 2);
  std::string line26 = term_.Row(26, kCols);
  EXPECT_EQ(line26.rfind("Runtime error 2 at ", 0), 0u) << line26;
  // And the line for the log, which file and why, on standard error (the same terminal here).
  std::string line27 = term_.Row(27, kCols);
  EXPECT_EQ(line27.rfind("halcyone: " + node.str() + "/door.sys: No such file or directory", 0), 0u)
      << line27;
  // The two lines of the message fill rows 26 and 27, so the cursor ends one row lower for each.
  EXPECT_EQ(term_.Cursor(), (std::pair{1, 28}));
  ExpectTerminalPutBack();
}

struct StopCase {
  const char* name;
  int signal;
  bool typed;  // Ctrl-C at the keyboard rather than a signal from elsewhere
};

// googletest finds this by the argument's type and prints the case's name instead of its raw
// bytes.
void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class StoppedBySignal : public ProgramInATerminal, public testing::WithParamInterface<StopCase> {};

TEST_P(StoppedBySignal, WhileWaitingForTheLoginLeavesTheBoxAndTheTerminalBack) {
  testing_support::TempDir node;
  Start({"door", "/L", "/N1"}, node.str());
  ASSERT_TRUE(ReadUntil([&] { return Shows("Please enter your name"); }));
  // No Enter follows, so the program is still reading the name when the signal comes.
  Type("Half a na");
  // Waiting for the echo makes sure the keys were read before the signal, so the final screen
  // checked below is certain to hold them.
  ASSERT_TRUE(ReadUntil([&] { return Shows(">Half a na"); })) << "the model echoes";
  if (GetParam().typed) {
    // Goes through the pty's line handling, which turns it into SIGINT because the key mode leaves
    // signal keys on.
    Type("\x03");
  } else {
    ::kill(child_, GetParam().signal);
  }
  EXPECT_EQ(Finish(), 128 + GetParam().signal);
  EXPECT_EQ(term_.Row(3, 33), "│          Local Logon          │");
  EXPECT_EQ(term_.Row(7, 10), ">Half a na");
  EXPECT_EQ(term_.Cursor(), (std::pair{1, 26}));
  ExpectTerminalPutBack();
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBySignal,
                         testing::Values(StopCase{"CtrlC", SIGINT, true},
                                         StopCase{"Sigterm", SIGTERM, false},
                                         StopCase{"Sighup", SIGHUP, false}),
                         [](const testing::TestParamInfo<StopCase>& param) {
                           // Becomes part of the test's name, so a case's name may hold letters
                           // and digits but no spaces or dashes.
                           return param.param.name;
                         });

#endif  // HALCYONE_HAVE_VTERM

}  // namespace
