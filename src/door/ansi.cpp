#include "door/ansi.h"

#include <array>
#include <cstddef>
#include <utility>

#include "door/str.h"

namespace door {

namespace {

constexpr char kBel = 7, kBs = 8, kTab = 9, kLf = 10, kVt = 11, kFf = 12, kCr = 13;
constexpr uint16_t kBellHz = 2000;
constexpr uint16_t kBellMs = 75;
constexpr std::string_view kIntroducer = "\x1B[";

// PC colour of ANSI colour 0 to 7 (the same for foreground and background).
constexpr std::array<int16_t, 8> kPcColour{0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

void Ansi::ANSi_Write_Str(std::string_view s) {
  // The console's other users may have changed its colours since the last call.
  given_fg_ = kNotGiven;
  given_bg_ = kNotGiven;
  AnsiParser::Event event;
  while (parser_.Next(&s, &event)) {
    switch (event.kind) {
      case AnsiParser::Event::Kind::Text:
        Colours();
        console_.Write(event.text);
        break;
      case AnsiParser::Event::Kind::Control:
        Colours();
        Control(event.text[0]);
        break;
      case AnsiParser::Event::Kind::Literal:
        ANSIWrite(event.text);
        break;
      case AnsiParser::Event::Kind::Command:
        Command(*event.command);
        break;
    }
  }
}

void Ansi::ANSIWrite(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    Colours();
    std::size_t glyphs = at;
    while (glyphs < s.size() && !AnsiParser::IsControl(s[glyphs]))
      ++glyphs;
    if (glyphs > at) {
      console_.Write(s.substr(at, glyphs - at));
      at = glyphs;
      if (at == s.size()) break;
    }
    Control(s[at++]);
  }
}

void Ansi::Colours() {
  if (s_.ANSI_C) {
    if (s_.ANSI_I) s_.ANSI_FG = static_cast<int16_t>(s_.ANSI_FG | 8);
    if (s_.ANSI_B) s_.ANSI_FG = static_cast<int16_t>(s_.ANSI_FG | 16);
    if (s_.ANSI_R) std::swap(s_.ANSI_FG, s_.ANSI_BG);  // the swapped pair is what stays stored
    s_.ANSI_C = false;
  }
  const uint8_t fg = LowByte(s_.ANSI_FG);
  const uint8_t bg = LowByte(s_.ANSI_BG);
  if (fg != given_fg_) {
    console_.TextColor(fg);
    given_fg_ = fg;
  }
  if (bg != given_bg_) {
    console_.TextBackground(bg);
    given_bg_ = bg;
  }
}

void Ansi::BlackBackground() {
  console_.TextBackground(0);
  given_bg_ = 0;
}

void Ansi::Control(char ch) {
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
      BlackBackground();
      console_.Write("\n");
      break;
    case kVt:
      MoveTo(1, 1);
      break;
    case kFf:
      BlackBackground();
      console_.ClrScr();
      break;
    case kCr:
      BlackBackground();
      console_.Write("\r");
      break;
    default:
      break;
  }
}

int16_t Ansi::Param() {
  if (taken_ < command_->count) return command_->values[taken_++];
  if (command_->too_long_at != AnsiCommand::kNone && !too_long_shown_) {
    // What is left of the sequence is shown as it came, and nothing is left after it.
    too_long_shown_ = true;
    ANSIWrite(kIntroducer);
    ANSIWrite(command_->parameters.substr(command_->too_long_at));
    ANSIWrite(std::string_view(&command_->letter, 1));
  }
  return -1;
}

void Ansi::Command(const AnsiCommand& command) {
  command_ = &command;
  taken_ = 0;
  too_long_shown_ = false;
  // Positions are read after the parameters are taken: a parameter that is too long is shown
  // literally first, which moves the cursor.
  switch (command.letter) {
    case 'A':
      s_.p = Param();
      if (s_.p == -1) s_.p = 1;
      MoveTo(Column(), Row() - s_.p < 1 ? 1 : Row() - s_.p);
      break;
    case 'B':
      s_.p = Param();
      if (s_.p == -1) s_.p = 1;
      MoveTo(Column(), Row() + s_.p > kRows ? kRows : Row() + s_.p);
      break;
    case 'C':
      s_.p = Param();
      if (s_.p == -1) s_.p = 1;
      MoveTo(Column() + s_.p > kColumns ? kColumns : Column() + s_.p, Row());
      break;
    case 'D':
      s_.p = Param();
      if (s_.p == -1) s_.p = 1;
      MoveTo(Column() - s_.p < 1 ? 1 : Column() - s_.p, Row());
      break;
    case 'H':
    case 'f':
      s_.y = Param();
      s_.x = Param();
      if (s_.y < 1) s_.y = 1;
      if (s_.x < 1) s_.x = 1;
      if (s_.x <= kColumns && s_.y <= kRows) MoveTo(s_.x, s_.y);
      break;
    case 'J':
      s_.p = Param();
      if (s_.p == 2) {
        BlackBackground();
        console_.ClrScr();
      } else if (s_.p == 0 || s_.p == 1) {
        // Whole rows are cleared, the cursor's own row included, and the window is left at
        // the whole screen.
        s_.x = static_cast<int16_t>(Column());
        s_.y = static_cast<int16_t>(Row());
        if (s_.p == 0) {
          console_.Window(1, s_.y, kColumns, kRows);
        } else {
          console_.Window(1, 1, kColumns, s_.y);
        }
        BlackBackground();
        console_.ClrScr();
        console_.Window(1, 1, kColumns, kRows);
        MoveTo(s_.x, s_.y);
      }
      break;
    case 'K':
      BlackBackground();
      console_.ClrEol();
      break;
    case 'm':
      if (command.parameters.empty()) ResetColours();  // ESC "[" "m"
      // Every parameter in turn, until none is left.
      for (std::size_t i = 0; i < command.count; ++i)
        Colour(command.values[i]);
      taken_ = command.count;
      s_.p = Param();
      break;
    case 's':
      s_.ANSI_SCPL = static_cast<int16_t>(Row());
      s_.ANSI_SCPC = static_cast<int16_t>(Column());
      break;
    case 'u':
      if (s_.ANSI_SCPL > -1) MoveTo(s_.ANSI_SCPC, s_.ANSI_SCPL);
      s_.ANSI_SCPL = -1;  // a saved position is used once
      s_.ANSI_SCPC = -1;
      break;
    default:
      break;
  }
  command_ = nullptr;
}

void Ansi::Colour(uint8_t p) {
  if (p == 0) {
    ResetColours();
  } else if (p == 1) {
    s_.ANSI_I = true;
  } else if (p == 5) {
    s_.ANSI_B = true;
  } else if (p == 7) {
    s_.ANSI_R = true;
  } else if (p >= 30 && p <= 37) {
    s_.ANSI_FG = kPcColour[p - 30];
  } else if (p >= 40 && p <= 47) {
    s_.ANSI_BG = kPcColour[p - 40];
  }
  // 38 and 39 count as a change too, though they set nothing.
  if (p == 1 || p == 5 || p == 7 || (p >= 30 && p <= 47)) s_.ANSI_C = true;
}

void Ansi::ResetColours() {
  // The pending-change mark stays as it is.
  s_.ANSI_FG = 7;
  s_.ANSI_BG = 0;
  s_.ANSI_I = false;
  s_.ANSI_B = false;
  s_.ANSI_R = false;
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
