// The local ANSI interpreter: renders on the local screen what the caller's terminal
// receives in ANSI mode. It carries out a fixed set of sequences (cursor movement and
// positioning, erases, colours, cursor save and restore) and shows everything else literally,
// the ESC byte included. It keeps its colour state, one saved cursor position and an
// unfinished sequence from one call to the next, so a sequence may arrive in pieces.
//
// Two layers: the parser (ansi_parser.h) turns bytes into text, control characters, literal
// text and finished commands; this class carries each out on the console as it comes, so a
// block of bytes is parsed and drawn in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/ansi_parser.h"
#include "platform/console.h"

namespace door {

class Ansi {
 public:
  explicit Ansi(platform::Console& console) : console_(console) {}

  // Feeds every character of s to the interpreter, in order.
  void ANSi_Write_Str(std::string_view s);
  // Feeds one character to the interpreter.
  void Display_ANSI(char ch) { ANSi_Write_Str(std::string_view(&ch, 1)); }

  // The screen the interpreter works on; cursor positions are relative to the console's window.
  static constexpr int16_t kColumns = 80;
  static constexpr int16_t kRows = 25;
  static constexpr std::size_t kMaxSequence = AnsiParser::kMaxSequence;

  // The interpreter's own state, named as the unit names it.
  struct State {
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
  };
  // Read-only: nothing but the interpreter changes it.
  const State& state() const { return s_; }
  // ANSI_St, the sequence being collected: empty, ESC, or ESC "[" and parameter characters.
  std::string_view ANSI_St() const { return parser_.pending(); }

 private:
  // Shows a text literally, each of its characters in turn: glyphs (ESC among them) in the
  // current colours, control characters acting.
  void ANSIWrite(std::string_view s);
  // Before anything is shown: pending attribute changes applied, the colours given to the
  // console.
  void Colours();
  // The console's background black, as the line ends and erases leave it.
  void BlackBackground();
  // What a control character that acts does (BEL, BS, TAB, LF, VT, FF, CR).
  void Control(char ch);
  // Takes the command's next parameter; -1 when none is left. A parameter that is too long
  // shows the rest of the sequence literally, and none is left after it.
  int16_t Param();
  // Horizontal tab: stops at columns 8, 16, ..., 72; from 72 on, column 1 of the next row.
  void TABULATE();
  // Destructive backspace, back over the start of a row to the end of the row above.
  void BACKSPACE();

  // Carries out a finished command.
  void Command(const AnsiCommand& command);
  // One parameter of the colour command.
  void Colour(uint8_t p);
  // Colour parameter 0.
  void ResetColours();
  void MoveTo(int column, int row) { console_.GotoXY(column, row); }
  int Column() const { return console_.WhereX(); }
  int Row() const { return console_.WhereY(); }

  platform::Console& console_;
  AnsiParser parser_;
  State s_;
  // The command being carried out and how many of its parameters are taken.
  const AnsiCommand* command_ = nullptr;
  std::size_t taken_ = 0;
  bool too_long_shown_ = false;
  // The colours last given to the console in this call, so that text in the same colours does
  // not give them again; unknown at the start of every call, since the console's other users
  // may change them between calls.
  static constexpr int kNotGiven = -1;
  int given_fg_ = kNotGiven;
  int given_bg_ = kNotGiven;
};

}  // namespace door
