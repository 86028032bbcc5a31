// The first layer of the local ANSI interpreter: bytes to events. It collects a control
// sequence (ESC, "[" and the parameter characters, bounded) and hands over one thing at a time:
// a run of text, a control character, a finished command with its parameters, or a text to be
// shown literally because it is not a sequence the interpreter knows or breaks its limits. It
// never draws; what it holds from one call to the next is the sequence being collected, so a
// sequence may arrive in pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace door {

// A recognised sequence, ESC "[" parameters and a command letter, as the parser hands it over.
struct AnsiCommand {
  // 48 parameter characters hold no more parameters than that.
  static constexpr std::size_t kMaxParameters = 48;
  static constexpr std::size_t kNone = std::string_view::npos;

  char letter = 0;              // one of A B C D H J K f m s u
  std::string_view parameters;  // the parameter characters as they came: digits and ";"
  // The parameters in order, each 0 to 99; an empty one is 0, but empty ones after the last
  // digit do not count, so a sequence of ";" alone has none.
  std::array<uint8_t, kMaxParameters> values{};
  std::size_t count = 0;
  // Where in `parameters` a parameter of three or more digits begins: it ends the list, and
  // whoever takes it shows the rest of the sequence literally. kNone when there is none.
  std::size_t too_long_at = kNone;
};

class AnsiParser {
 public:
  // ESC "[" and at most 48 parameter characters are held between calls.
  static constexpr std::size_t kMaxSequence = 50;

  struct Event {
    enum class Kind {
      Text,     // glyphs: no ESC and no control character among them
      Control,  // one of BEL, BS, TAB, LF, VT, FF and CR, the characters that act
      Literal,  // a sequence that is not carried out, ESC first, as it came, to show as text
      Command,  // a finished command
    };
    Kind kind = Kind::Text;
    std::string_view text;  // Text, Control, Literal
    const AnsiCommand* command = nullptr;
  };

  // Takes bytes from the front of *in up to the end of the next event and gives it; false when
  // the input ran out with nothing to hand over (what was taken is held). What an event points
  // to stays valid until the next call; a text may point into the input.
  bool Next(std::string_view* in, Event* event);

  // The characters that act, BEL to CR (BEL, BS, TAB, LF, VT, FF and CR); every other
  // character is a glyph.
  static constexpr char kFirstControl = 7, kLastControl = 13;
  static bool IsControl(char c) {
    return static_cast<unsigned char>(c - kFirstControl) <= kLastControl - kFirstControl;
  }

  // The sequence being collected: empty, ESC alone, or ESC "[" and parameter characters.
  std::string_view pending() const { return std::string_view(held_.data(), held_size_); }

 private:
  // The sequence at the start of s (ESC first): how many bytes it takes, with its event; 0 when
  // s ends before the sequence does.
  std::size_t Scan(std::string_view s, Event* event);

  // What is held, and the character that ended it before it is scanned.
  std::array<char, kMaxSequence + 1> held_{};
  std::size_t held_size_ = 0;
  AnsiCommand command_;
};

}  // namespace door
