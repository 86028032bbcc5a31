// What the live view and the keyboard take from the terminal's own description (terminfo,
// through the ncurses library's low level: setupterm, tigetstr, tigetnum, tiparm) and from the
// locale's character set. Nothing else of curses is used: the view keeps its own picture of the
// screen.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/key_decoder.h"

namespace platform::host {

struct TerminalCaps {
  std::string name;            // as TERM gives it
  int colours = 0;             // colors#: 0 when the terminal has none
  int rows = 0, cols = 0;      // lines# and cols#, for a terminal whose size cannot be asked
  bool auto_margins = false;   // am: a glyph in the last column moves the cursor on
  bool margin_glitch = false;  // xenl: ... only when the next glyph comes
  // The strings the view sends, padding removed; empty where the terminal has none.
  std::string cup, cuf, clear, csr, indn, ind, rmam, smam, sgr0, bold, blink, rev, civis, cnorm,
      bel, setaf, setab;
  std::string codeset;            // the locale's character set, as nl_langinfo names it
  std::vector<TerminalKey> keys;  // the key sequences the description names

  bool Addressable() const { return !cup.empty(); }
};

// The description of the terminal named term for the terminal on fd (which may be -1), and the
// locale's character set. Empty, with *why saying so, when term is unset or unknown or names a
// terminal whose cursor cannot be placed, or when the terminfo reader (loaded at the first
// call) cannot be loaded.
std::optional<TerminalCaps> LoadTerminalCaps(const char* term, int fd, std::string* why);
// The same for $TERM.
std::optional<TerminalCaps> LoadTerminalCapsFromEnvironment(int fd, std::string* why);

// The character set of the locale the environment names (LC_ALL, LC_CTYPE, LANG), leaving the
// program's own locale as it was; "ANSI_X3.4-1968" (ASCII) when it names none that exists.
std::string LocaleCodeset();

// A capability with its numeric parameters put in (tiparm).
std::string WithParameters(const std::string& cap, int p1, int p2 = 0);
// A capability string without its delays ("$<5>", "$<2*/>"), which only a real serial
// terminal at a low speed needs, and which would otherwise reach the screen as text.
std::string WithoutPadding(std::string_view cap);

}  // namespace platform::host
