// The local screen as the door leaves it once the status line is up, for tests of what is
// drawn above it.
#pragma once

#include <string_view>

#include "platform/host/text_console.h"

namespace testing_support {

// text in white on blue on row 25, the window at rows 1 to 24, the colours light grey on black.
inline void ShowStatusLine(platform::host::TextConsole& console, std::string_view text) {
  console.TextColor(15);
  console.TextBackground(1);
  console.PokeText(1, platform::kScreenRows, text);
  console.TextColor(7);
  console.TextBackground(0);
  console.Window(1, 1, platform::kScreenColumns, platform::kScreenRows - 1);
}

}  // namespace testing_support
