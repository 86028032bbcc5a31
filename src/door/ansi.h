// The local ANSI interpreter: renders on the local screen what the caller's terminal
// receives in ANSI mode. It carries out a fixed set of sequences (cursor movement and
// positioning, erases, colours, cursor save and restore) and shows everything else literally,
// the ESC byte included. It keeps its colour state, one saved cursor position and an
// unfinished sequence from one call to the next, so a sequence may arrive in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/str.h"
#include "platform/console.h"

namespace door {

class Ansi {
 public:
  explicit Ansi(platform::Console& console) : console_(console) {}

  // Feeds every character of s to Display_ANSI, in order.
  void ANSi_Write_Str(std::string_view s);
  // Feeds one character to the interpreter.
  void Display_ANSI(char ch);

  // The screen the interpreter works on; cursor positions are relative to the console's window.
  static constexpr int16_t kColumns = 80;
  static constexpr int16_t kRows = 25;
  // ESC "[" and at most 48 parameter characters are held between calls.
  static constexpr std::size_t kMaxSequence = 50;

  // Interpreter state, named as the unit names it.
  String ANSI_St;          // the sequence being collected: empty, ESC, or ESC "[" and parameters
  int16_t ANSI_SCPL = -1;  // saved row; -1 when nothing is saved
  int16_t ANSI_SCPC = -1;  // saved column; -1 when nothing is saved
  int16_t ANSI_FG = 7;     // PC foreground; 8 (bright) and 16 (blink) are OR-ed in when applied
  int16_t ANSI_BG = 0;     // PC background
  bool ANSI_C = false;     // attributes changed: apply them at the next displayed character
  bool ANSI_I = false;     // bold (intensity)
  bool ANSI_B = false;     // blink
  bool ANSI_R = false;     // reverse
  int16_t p = 0;           // last parameter taken
  int16_t x = 0;           // target or remembered column
  int16_t y = 0;           // target or remembered row

 private:
  // Shows one character in the current colours; control characters act.
  void TTY(char ch);
  // Shows a text literally, each character through TTY.
  void ANSIWrite(std::string_view s);
  // Takes the next numeric parameter out of ANSI_St; -1 when there is none.
  int16_t Param();
  // Horizontal tab: stops at columns 8, 16, ..., 72; from 72 on, column 1 of the next row.
  void TABULATE();
  // Destructive backspace, back over the start of a row to the end of the row above.
  void BACKSPACE();

  // Carries out the collected sequence ended by the command letter.
  void Command(char letter);
  // Colour parameter 0.
  void ResetColours();
  void MoveTo(int column, int row) { console_.GotoXY(column, row); }
  int Column() const { return console_.WhereX(); }
  int Row() const { return console_.WhereY(); }

  platform::Console& console_;
  char command_ = 0;  // the letter of the command being carried out, for Param's literal display
};

}  // namespace door
