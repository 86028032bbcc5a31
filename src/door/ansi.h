// The local ANSI interpreter: renders on the local screen what the caller's terminal
// receives in ANSI mode. It keeps its colour state, one saved cursor position and an
// unfinished sequence from one call to the next.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/str.h"
#include "platform/console.h"

namespace door {

class Ansi {
 public:
  explicit Ansi(platform::Console& console) : console_(console) {}

  void ANSi_Write_Str(std::string_view s);
  void Display_ANSI(char ch);

  // Interpreter state, named as the unit names it.
  String ANSI_St;
  int16_t ANSI_SCPL = -1;
  int16_t ANSI_SCPC = -1;
  int16_t ANSI_FG = 7;
  int16_t ANSI_BG = 0;
  bool ANSI_C = false;
  bool ANSI_I = false;
  bool ANSI_B = false;
  bool ANSI_R = false;
  int16_t p = 0;
  int16_t x = 0;
  int16_t y = 0;

 private:
  platform::Console& console_;
};

}  // namespace door
