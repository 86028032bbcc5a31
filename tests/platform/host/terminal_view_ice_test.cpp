// The live view with the console's blinking off (halcyone-ansi --ice): bit 7 of an attribute
// shows as a bright background, not as blinking.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/host/terminal_caps.h"
#include "platform/host/terminal_view.h"
#include "platform/host/text_console.h"

#ifdef HALCYONE_HAVE_VTERM
extern "C" {
#include <vterm.h>
}

namespace {

using platform::host::Rendition;
using platform::host::RenditionFor;
using platform::host::TerminalCaps;
using platform::host::TerminalView;
using platform::host::TextConsole;

// xterm's description with the 16 ANSI colours, which libvterm reads back by number.
TerminalCaps SixteenColours() {
  std::string why;
  std::optional<TerminalCaps> caps = platform::host::LoadTerminalCaps("xterm-256color", -1, &why);
  EXPECT_TRUE(caps.has_value()) << why;
  if (!caps) return {};
  caps->colours = 16;
  caps->rows = 25;
  caps->cols = 80;
  caps->codeset = "UTF-8";
  return *caps;
}

// What a view draws of the console when it starts (before its close moves below the screen).
std::string Drawn(const TextConsole& console) {
  const int fd = ::memfd_create("view", MFD_CLOEXEC);
  std::string out(1 << 20, '\0');
  ssize_t n = 0;
  {
    TerminalView view(console, fd, SixteenColours());
    n = ::pread(fd, out.data(), out.size(), 0);
  }
  ::close(fd);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

TEST(TerminalViewIce, TheBlinkBitIsABrightBackgroundWithBlinkingOff) {
  TextConsole console;
  for (int a = 0; a < 256; ++a) {
    console.TextColor(static_cast<uint8_t>((a & 0x0F) | ((a & 0x80) != 0 ? 16 : 0)));
    console.TextBackground(static_cast<uint8_t>((a >> 4) & 0x07));
    console.PokeText(a % 80 + 1, a / 80 + 1, "#");
  }
  for (const bool ice : {false, true}) {
    SCOPED_TRACE(ice ? "blinking off" : "blinking on");
    console.SetBlinkEnabled(!ice);
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const std::string drawn = Drawn(console);
    vterm_input_write(vt, drawn.data(), drawn.size());
    for (int a = 0; a < 256; ++a) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{a / 80, a % 80}, &cell);
      // libvterm numbers colours as ANSI does: red 1, green 2, blue 4, bright 8.
      const int pc_bg = ((a >> 4) & 0x07) | (ice && (a & 0x80) != 0 ? 8 : 0);
      const int ansi_bg = ((pc_bg & 1) << 2) | (pc_bg & 2) | ((pc_bg & 4) >> 2) | (pc_bg & 8);
      ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.bg)) << "attribute " << a;
      EXPECT_EQ(cell.bg.indexed.idx, ansi_bg) << "attribute " << a;
      EXPECT_EQ(cell.attrs.blink != 0, !ice && (a & 0x80) != 0) << "attribute " << a;
    }
    vterm_free(vt);
  }
}

// Bright backgrounds where the terminal has them; with 8 colours bit 7 is dropped.
TEST(TerminalViewIce, RenditionsOfTheBlinkBitWithBlinkingOff) {
  struct Case {
    const char* what;
    uint8_t attr;
    int colours;
    Rendition shown;
  };
  const Case cases[] = {
      {"yellow on bright blue, 16", 0x9E, 16, {11, 12}},
      {"white on bright grey, 16", 0xFF, 16, {15, 15}},
      {"yellow on bright blue, 256", 0x9E, 256, {227, 63}},
      {"yellow on blue, 8", 0x9E, 8, {3, 4, true}},
      {"no bit 7, 16", 0x1E, 16, {11, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenditionFor(c.attr, c.colours, false), c.shown) << c.what;
    EXPECT_TRUE(RenditionFor(c.attr, c.colours, true).blink == ((c.attr & 0x80) != 0)) << c.what;
  }
}

}  // namespace
#endif  // HALCYONE_HAVE_VTERM
