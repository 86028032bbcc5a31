#include "door/ansi.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

namespace door {

namespace {

constexpr char kEsc = 27;
constexpr char kBel = 7, kBs = 8, kTab = 9, kLf = 10, kVt = 11, kFf = 12, kCr = 13;
constexpr uint16_t kBellHz = 2000;
constexpr uint16_t kBellMs = 75;
// Where the parameter characters begin (0-based), after ESC and "[".
constexpr std::size_t kParamStart = 2;
// A parameter of this many digits is too long.
constexpr std::size_t kMaxParamDigits = 3;

// PC colour of ANSI colour 0 to 7 (the same for foreground and background).
constexpr std::array<int16_t, 8> kPcColour{0, 4, 2, 6, 1, 5, 3, 7};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsCommandLetter(char c) {
  switch (c) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'J':
    case 'K':
    case 'f':
    case 'm':
    case 's':
    case 'u':
      return true;
    default:
      return false;
  }
}

}  // namespace

void Ansi::ANSi_Write_Str(std::string_view s) {
  for (char c : s)
    Display_ANSI(c);
}

void Ansi::Display_ANSI(char ch) {
  // The pending text is taken out first, so every path back to idle leaves ANSI_St empty.
  if (ANSI_St.empty()) {
    if (ch == kEsc) {
      ANSI_St = std::string_view(&ch, 1);
    } else {
      TTY(ch);
    }
    return;
  }

  std::string pending(ANSI_St.view());
  if (pending.size() == 1) {  // ESC seen
    if (ch == '[') {
      ANSI_St += ch;
      return;
    }
    ANSI_St = "";
    pending.push_back(ch);
    ANSIWrite(pending);
    return;
  }

  // Collecting the parameters.
  if (IsDigit(ch) || ch == ';') {
    ANSI_St += ch;
    if (ANSI_St.size() > kMaxSequence) {
      pending = ANSI_St.str();
      ANSI_St = "";
      ANSIWrite(pending);
    }
    return;
  }
  if (IsCommandLetter(ch)) {
    Command(ch);
    ANSI_St = "";
    return;
  }
  // ESC, a second "[" or any other character: the whole text is shown as it came.
  ANSI_St = "";
  pending.push_back(ch);
  ANSIWrite(pending);
}

int16_t Ansi::Param() {
  const std::string_view st = ANSI_St.view();
  if (st.size() <= kParamStart ||
      st.find_first_of("0123456789", kParamStart) == std::string_view::npos) {
    return -1;  // only ";" characters, or none: no parameter
  }
  std::string rest(st.substr(kParamStart));
  if (rest[0] == ';') {  // an empty parameter counts as 0
    ANSI_St = std::string(st.substr(0, kParamStart)) + rest.substr(1);
    return 0;
  }
  std::size_t digits = 0;
  while (digits < rest.size() && digits < kMaxParamDigits && IsDigit(rest[digits]))
    ++digits;
  if (digits == kMaxParamDigits) {
    // Too long for the interpreter: the sequence is shown as it came and nothing is left.
    std::string shown(st);
    shown.push_back(command_);
    ANSI_St = "";
    ANSIWrite(shown);
    return -1;
  }
  int16_t value = 0;
  for (std::size_t i = 0; i < digits; ++i)
    value = static_cast<int16_t>(value * 10 + (rest[i] - '0'));
  rest.erase(0, digits);
  if (!rest.empty() && rest[0] == ';') rest.erase(0, 1);
  ANSI_St = std::string(st.substr(0, kParamStart)) + rest;
  return value;
}

void Ansi::Command(char letter) {
  command_ = letter;
  // Positions are read after the parameters are taken: a parameter that is too long is shown
  // literally first, which moves the cursor.
  switch (letter) {
    case 'A':
      p = Param();
      if (p == -1) p = 1;
      MoveTo(Column(), Row() - p < 1 ? 1 : Row() - p);
      break;
    case 'B':
      p = Param();
      if (p == -1) p = 1;
      MoveTo(Column(), Row() + p > kRows ? kRows : Row() + p);
      break;
    case 'C':
      p = Param();
      if (p == -1) p = 1;
      MoveTo(Column() + p > kColumns ? kColumns : Column() + p, Row());
      break;
    case 'D':
      p = Param();
      if (p == -1) p = 1;
      MoveTo(Column() - p < 1 ? 1 : Column() - p, Row());
      break;
    case 'H':
    case 'f':
      y = Param();
      x = Param();
      if (y < 1) y = 1;
      if (x < 1) x = 1;
      if (x <= kColumns && y <= kRows) MoveTo(x, y);
      break;
    case 'J':
      p = Param();
      if (p == 2) {
        console_.TextBackground(0);
        console_.ClrScr();
      } else if (p == 0 || p == 1) {
        // Whole rows are cleared, the cursor's own row included, and the window is left at
        // the whole screen.
        x = static_cast<int16_t>(Column());
        y = static_cast<int16_t>(Row());
        if (p == 0) {
          console_.Window(1, y, kColumns, kRows);
        } else {
          console_.Window(1, 1, kColumns, y);
        }
        console_.TextBackground(0);
        console_.ClrScr();
        console_.Window(1, 1, kColumns, kRows);
        MoveTo(x, y);
      }
      break;
    case 'K':
      console_.TextBackground(0);
      console_.ClrEol();
      break;
    case 'm':
      if (ANSI_St.size() == kParamStart) ResetColours();  // ESC "[" "m"
      do {
        p = Param();
        if (p == 0) {
          ResetColours();
        } else if (p == 1) {
          ANSI_I = true;
        } else if (p == 5) {
          ANSI_B = true;
        } else if (p == 7) {
          ANSI_R = true;
        } else if (p >= 30 && p <= 37) {
          ANSI_FG = kPcColour[static_cast<std::size_t>(p - 30)];
        } else if (p >= 40 && p <= 47) {
          ANSI_BG = kPcColour[static_cast<std::size_t>(p - 40)];
        }
        // 38 and 39 count as a change too, though they set nothing.
        if (p == 1 || p == 5 || p == 7 || (p >= 30 && p <= 47)) ANSI_C = true;
      } while (p != -1);
      break;
    case 's':
      ANSI_SCPL = static_cast<int16_t>(Row());
      ANSI_SCPC = static_cast<int16_t>(Column());
      break;
    case 'u':
      if (ANSI_SCPL > -1) MoveTo(ANSI_SCPC, ANSI_SCPL);
      ANSI_SCPL = -1;  // a saved position is used once
      ANSI_SCPC = -1;
      break;
    default:
      break;
  }
}

void Ansi::ResetColours() {
  // The pending-change mark stays as it is.
  ANSI_FG = 7;
  ANSI_BG = 0;
  ANSI_I = false;
  ANSI_B = false;
  ANSI_R = false;
}

void Ansi::TTY(char ch) {
  if (ANSI_C) {
    if (ANSI_I) ANSI_FG = static_cast<int16_t>(ANSI_FG | 8);
    if (ANSI_B) ANSI_FG = static_cast<int16_t>(ANSI_FG | 16);
    if (ANSI_R) std::swap(ANSI_FG, ANSI_BG);  // the swapped pair is what stays stored
    ANSI_C = false;
  }
  console_.TextColor(LowByte(ANSI_FG));
  console_.TextBackground(LowByte(ANSI_BG));
  switch (ch) {
    case kBel:
      console_.Sound(kBellHz);
      console_.Delay(kBellMs);
      console_.NoSound();
      break;
    case kBs:
      BACKSPACE();
      break;
    case kTab:
      TABULATE();
      break;
    case kLf:
      // A row scrolled in at the bottom is black, whatever the background in use.
      console_.TextBackground(0);
      console_.Write("\n");
      break;
    case kVt:
      MoveTo(1, 1);
      break;
    case kFf:
      console_.TextBackground(0);
      console_.ClrScr();
      break;
    case kCr:
      console_.TextBackground(0);
      console_.Write("\r");
      break;
    default:
      console_.Write(std::string_view(&ch, 1));
  }
}

void Ansi::ANSIWrite(std::string_view s) {
  for (char c : s)
    TTY(c);
}

void Ansi::TABULATE() {
  int c = Column();
  if (c < kColumns) {
    do {
      ++c;
    } while (c % 8 != 0);
  }
  if (c == kColumns) c = 1;
  MoveTo(c, Row());
  if (c == 1) console_.Write("\r\n");
}

void Ansi::BACKSPACE() {
  const int column = Column();
  const int row = Row();
  if (column > 1) {
    console_.Write("\b \b");
  } else if (row > 1) {
    // The space written in the last column wraps the cursor, so it is put back on that cell.
    MoveTo(kColumns, row - 1);
    console_.Write(" ");
    MoveTo(kColumns, row - 1);
  }
}

}  // namespace door
