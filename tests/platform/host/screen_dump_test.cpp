#include "platform/host/screen_dump.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace platform::host {
namespace {

// Every code on the screen once; the .ans dump writes the cells between its own sequences, and
// no code that a terminal or an art viewer acts on reaches the file as itself.
TEST(ScreenAsAnsi, WritesNoCellByteThatATerminalOrViewerActsOn) {
  TextConsole console;
  for (int code = 0; code < 256; ++code) {
    const char ch = static_cast<char>(code);
    console.PokeText(1 + code % 64, 1 + code / 64, std::string_view(&ch, 1));
  }
  const std::string ans = ScreenAsAnsi(console);
  // The dump's own sequences: SGR colours, the clear and the row and cursor placements.
  const std::string cells =
      std::regex_replace(ans, std::regex("\x1B\\[[0-9;]*[mHJ]"), std::string());
  ASSERT_EQ(cells.size(), 25u * 80u);

  const std::set<int> acted_on = {0x00, 0x05, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
                                  0x0D, 0x0E, 0x0F, 0x18, 0x1A, 0x1B, 0x7F};
  for (int code = 0; code < 256; ++code) {
    const char got = cells[static_cast<std::size_t>((code / 64) * 80 + code % 64)];
    const char want = acted_on.count(code) != 0 ? ' ' : static_cast<char>(code);
    EXPECT_EQ(got, want) << "code " << code;
  }
  for (const int code : acted_on) {
    EXPECT_EQ(cells.find(static_cast<char>(code)), std::string::npos) << code;
  }
  // The colours of a blanked cell stay: an ESC cell in red on blue is a red-on-blue blank.
  TextConsole red;
  red.TextColor(4);
  red.TextBackground(1);
  red.PokeText(1, 1, "\x1B");
  const std::string start = "\x1B[0m\x1B[2J\x1B[1;1H\x1B[0;31;44m ";
  EXPECT_EQ(ScreenAsAnsi(red).substr(0, start.size()), start);
}

}  // namespace
}  // namespace platform::host
