#include "door/ansi.h"

namespace door {

// Placeholder until the interpreter lands: characters are shown plainly.
void Ansi::ANSi_Write_Str(std::string_view s) {
  for (char c : s)
    Display_ANSI(c);
}

void Ansi::Display_ANSI(char ch) {
  console_.Write(std::string_view(&ch, 1));
}

}  // namespace door
