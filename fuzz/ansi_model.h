// A slow model of the local ANSI interpreter, written from its rules as they read, one
// character at a time: the sequence is a text that grows and is cut, and a parameter is taken
// by deleting it from the front of that text. The fuzz target holds the interpreter's screens
// against it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/console.h"

namespace fuzz {

// Collects an escape sequence in st until a final letter hands it to Command, while plain
// characters and broken sequences go to Tty. Command only records colours and attributes; Tty
// works them in at the next character it handles. The fields are public so that they can be
// compared with the interpreter's state.
class AnsiModel {
 public:
  explicit AnsiModel(platform::Console& console) : c_(console) {}

  std::string st;  // the sequence being collected
  // In scpl and scpc, -1 means no position is saved.
  int16_t scpl = -1, scpc = -1, fg = 7, bg = 0, p = 0, x = 0, y = 0;
  bool changed = false, bold = false, blink = false, reverse = false;

  void Write(std::string_view s) {
    for (char ch : s)
      Display(ch);
  }

  void Display(char ch) {
    if (st.empty()) {
      if (ch == 27) {
        st = "\x1B";
      } else {
        Tty(ch);
      }
    } else if (st.size() == 1) {
      if (ch == '[') {
        st += ch;
      } else {
        Literal(st + ch);
      }
    } else if (IsDigit(ch) || ch == ';') {
      st += ch;
      // ESC "[" and 48 parameter characters make 50 and are kept; a 49th prints the whole text.
      if (st.size() > 50) Literal(st);
    } else if (std::string("ABCDHJKfmsu").find(ch) != std::string::npos) {
      Command(ch);
      st.clear();
    } else {
      Literal(st + ch);
    }
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // Taken by value because a caller may pass st itself, which is cleared before the loop.
  void Literal(std::string text) {
    st.clear();
    for (char c : text)
      Tty(c);
  }

  // Cuts the first parameter off st: "12;5" gives 12, then 5, then -1 for none left. A leading ";"
  // counts as 0, but only while a digit still follows somewhere.
  int16_t Param(char letter) {
    const std::string rest = st.size() > 2 ? st.substr(2) : "";
    if (rest.find_first_of("0123456789") == std::string::npos) return -1;
    if (rest[0] == ';') {
      st.erase(2, 1);
      return 0;
    }
    std::size_t n = 0;
    while (n < rest.size() && n < 3 && IsDigit(rest[n]))
      ++n;
    // Three digits print the sequence as text and empty st. The caller still goes on with -1, so
    // ESC[100A prints itself and then moves up one row.
    if (n == 3) {
      Literal(st + letter);
      return -1;
    }
    const auto v = static_cast<int16_t>(std::stoi(rest.substr(0, n)));
    st.erase(2, n);
    if (st.size() > 2 && st[2] == ';') st.erase(2, 1);
    return v;
  }

  void Reset() {
    fg = 7;
    bg = 0;
    bold = blink = reverse = false;
  }

  void Command(char letter) {
    switch (letter) {
      case 'A':
        p = Param(letter);
        if (p == -1) p = 1;
        c_.GotoXY(c_.WhereX(), c_.WhereY() - p < 1 ? 1 : c_.WhereY() - p);
        break;
      case 'B':
        p = Param(letter);
        if (p == -1) p = 1;
        c_.GotoXY(c_.WhereX(), c_.WhereY() + p > 25 ? 25 : c_.WhereY() + p);
        break;
      case 'C':
        p = Param(letter);
        if (p == -1) p = 1;
        c_.GotoXY(c_.WhereX() + p > 80 ? 80 : c_.WhereX() + p, c_.WhereY());
        break;
      case 'D':
        p = Param(letter);
        if (p == -1) p = 1;
        c_.GotoXY(c_.WhereX() - p < 1 ? 1 : c_.WhereX() - p, c_.WhereY());
        break;
      case 'H':
      case 'f':
        y = Param(letter);
        x = Param(letter);
        if (y < 1) y = 1;
        if (x < 1) x = 1;
        // A target off the screen leaves the cursor where it is, unlike A to D, which stop at the
        // edge.
        if (x <= 80 && y <= 25) c_.GotoXY(x, y);
        break;
      case 'J':
        p = Param(letter);
        if (p == 2) {
          c_.TextBackground(0);
          c_.ClrScr();
        } else if (p == 0 || p == 1) {
          // The position is kept because changing the window and clearing it move the cursor.
          x = static_cast<int16_t>(c_.WhereX());
          y = static_cast<int16_t>(c_.WhereY());
          if (p == 0) {
            c_.Window(1, y, 80, 25);
          } else {
            c_.Window(1, 1, 80, y);
          }
          c_.TextBackground(0);
          c_.ClrScr();
          c_.Window(1, 1, 80, 25);
          c_.GotoXY(x, y);
        }
        break;
      case 'K':
        c_.TextBackground(0);
        c_.ClrEol();
        break;
      case 'm':
        if (st == "\x1B[") Reset();
        // "1;31" sets bold, then red, and the -1 after them ends the loop.
        do {
          p = Param(letter);
          if (p == 0) Reset();
          if (p == 1) bold = true;
          if (p == 5) blink = true;
          if (p == 7) reverse = true;
          // ANSI counts red as 1 and blue as 4, the PC the other way round, so 31 gives 4.
          static constexpr int16_t kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
          if (p >= 30 && p <= 37) fg = kPc[p - 30];
          if (p >= 40 && p <= 47) bg = kPc[p - 40];
          if (p == 1 || p == 5 || p == 7 || (p >= 30 && p <= 47)) changed = true;
        } while (p != -1);
        break;
      case 's':
        scpl = static_cast<int16_t>(c_.WhereY());
        scpc = static_cast<int16_t>(c_.WhereX());
        break;
      case 'u':
        if (scpl > -1) c_.GotoXY(scpc, scpl);
        // Forgetting the position makes a second "u" do nothing.
        scpl = scpc = -1;
        break;
      default:
        break;
    }
  }

  void Tty(char ch) {
    // Bold outlives a colour change: after ESC[1m, a later ESC[31m sets fg to 4 and this makes it
    // 12.
    if (changed) {
      if (bold) fg = static_cast<int16_t>(fg | 8);
      if (blink) fg = static_cast<int16_t>(fg | 16);
      if (reverse) std::swap(fg, bg);
      changed = false;
    }
    // Set for every character, since erases and line ends leave the console's background black
    // without changing bg.
    c_.TextColor(static_cast<uint8_t>(fg & 0xFF));
    c_.TextBackground(static_cast<uint8_t>(bg & 0xFF));
    switch (ch) {
      case 7:
        c_.Sound(2000);
        c_.Delay(75);
        c_.NoSound();
        break;
      case 8:
        if (c_.WhereX() > 1) {
          c_.Write("\b \b");
        } else if (c_.WhereY() > 1) {
          const int row = c_.WhereY();
          c_.GotoXY(80, row - 1);
          c_.Write(" ");
          // Writing the blank moved the cursor on, so it is put back.
          c_.GotoXY(80, row - 1);
        }
        break;
      case 9: {
        int c = c_.WhereX();
        if (c < 80) {
          do {
            ++c;
          } while (c % 8 != 0);
        }
        // Stops are multiples of 8, so column 1 goes to 8, but columns 72 to 80 wrap to the next
        // line.
        if (c == 80) c = 1;
        c_.GotoXY(c, c_.WhereY());
        if (c == 1) c_.Write("\r\n");
        break;
      }
      case 10:
        // Black first, so that a row scrolled in does not take the text's background.
        c_.TextBackground(0);
        c_.Write("\n");
        break;
      case 11:
        c_.GotoXY(1, 1);
        break;
      case 12:
        c_.TextBackground(0);
        c_.ClrScr();
        break;
      case 13:
        c_.TextBackground(0);
        c_.Write("\r");
        break;
      default:
        c_.Write(std::string_view(&ch, 1));
    }
  }

  platform::Console& c_;
};

}  // namespace fuzz
