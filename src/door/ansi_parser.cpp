#include "door/ansi_parser.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace door {

namespace {

constexpr char kEsc = 27;
constexpr std::size_t kIntroducer = 2;  // ESC "["

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsParameterCharacter(char c) {
  return IsDigit(c) || c == ';';
}

// Where a run of text stops, ESC or a control character, among eight bytes at once: a mark in
// the top bit of each such byte. Each byte is tested on its own, with no carry between bytes.
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kTops = 0x8080808080808080u;
// Bytes below n (n at most 128).
constexpr uint64_t Below(uint64_t x, unsigned n) {
  return ~(((x & ~kTops) + (0x80 - n) * kOnes) | x) & kTops;
}
constexpr uint64_t TextEnds(uint64_t x) {
  return (Below(x, AnsiParser::kLastControl + 1) & ~Below(x, AnsiParser::kFirstControl)) |
         Below(x ^ (static_cast<uint8_t>(kEsc) * kOnes), 1);
}

// How many bytes from the start of s are text.
std::size_t TextLength(std::string_view s) {
  std::size_t n = 0;
  for (; n + sizeof(uint64_t) <= s.size(); n += sizeof(uint64_t)) {
    uint64_t x;
    std::memcpy(&x, s.data() + n, sizeof x);
    if (const uint64_t ends = TextEnds(x); ends != 0) {
      // The first byte in memory order is the lowest one on a little-endian machine.
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(ends)
                                                                 : std::countl_zero(ends);
      return n + static_cast<std::size_t>(bit) / 8;
    }
  }
  while (n < s.size() && !AnsiParser::IsControl(s[n]) && s[n] != kEsc)
    ++n;
  return n;
}

// The command letters: A B C D H J K f m s u (case matters).
constexpr std::array<bool, 256> kCommandLetters = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view("ABCDHJKfmsu"))
    t[static_cast<unsigned char>(c)] = true;
  return t;
}();

bool IsCommandLetter(char c) {
  return kCommandLetters[static_cast<unsigned char>(c)];
}

// The first n bytes of s, n known to be in range (no check on the hot path).
std::string_view Front(std::string_view s, std::size_t n) {
  return std::string_view(s.data(), n);
}

std::size_t Literal(std::string_view text, AnsiParser::Event* event) {
  event->kind = AnsiParser::Event::Kind::Literal;
  event->text = text;
  return text.size();
}

}  // namespace

bool AnsiParser::Next(std::string_view* in, Event* event) {
  if (held_size_ == 0) {
    if (in->empty()) return false;
    const char first = (*in)[0];
    if (first != kEsc) {
      std::size_t n = 1;
      if (IsControl(first)) {
        event->kind = Event::Kind::Control;
      } else {
        event->kind = Event::Kind::Text;
        n = TextLength(*in);
      }
      event->text = Front(*in, n);
      in->remove_prefix(n);
      return true;
    }
    // A sequence that begins here is scanned where it stands, and held only when the input
    // ends before it does.
    const std::size_t n = Scan(*in, event);
    if (n == 0) {
      std::copy(in->begin(), in->end(), held_.begin());
      held_size_ = in->size();
      in->remove_prefix(in->size());
      return false;
    }
    in->remove_prefix(n);
    return true;
  }
  // The rest of a held sequence: its characters are added until one could end it.
  while (!in->empty()) {
    const char c = (*in)[0];
    in->remove_prefix(1);
    held_[held_size_++] = c;
    const bool collecting = held_size_ == kIntroducer
                                ? c == '['
                                : IsParameterCharacter(c) && held_size_ <= kMaxSequence;
    if (!collecting) break;
  }
  if (Scan(pending(), event) == 0) return false;
  held_size_ = 0;  // what the event points to stays in place until the next call
  return true;
}

std::size_t AnsiParser::Scan(std::string_view s, Event* event) {
  if (s.size() < kIntroducer) return 0;
  if (s[1] != '[') return Literal(Front(s, kIntroducer), event);  // a second ESC included

  // The parameters are read as they come: a run of digits is one, and a third digit makes it
  // too long, after which nothing counts; ";" after a run separates, any other ";" is an empty
  // parameter, which counts once a digit follows. The 49th parameter character ends the
  // sequence: it is shown literally.
  const std::string_view held = Front(s, std::min(s.size(), kMaxSequence + 1));
  const std::size_t n = held.size();
  AnsiCommand& command = command_;
  command.count = 0;
  command.too_long_at = AnsiCommand::kNone;
  std::size_t empty = 0;  // empty parameters not yet counted
  std::size_t at = kIntroducer;
  while (at < n) {
    if (held[at] == ';') {
      ++empty;
      ++at;
      continue;
    }
    if (!IsDigit(held[at])) break;
    for (; empty > 0; --empty)
      command.values[command.count++] = 0;
    const std::size_t run = at;
    auto value = static_cast<uint8_t>(held[at++] - '0');
    if (at < n && IsDigit(held[at])) {
      value = static_cast<uint8_t>(value * 10 + (held[at++] - '0'));
      if (at < n && IsDigit(held[at])) {
        command.too_long_at = run - kIntroducer;
        while (at < n && IsParameterCharacter(held[at]))
          ++at;
        break;
      }
    }
    command.values[command.count++] = value;
    if (at < n && held[at] == ';') ++at;
  }
  if (at == n) return n > kMaxSequence ? Literal(held, event) : 0;
  const char letter = s[at];
  if (!IsCommandLetter(letter)) {
    return Literal(Front(s, at + 1), event);  // ESC, a second "[" or any other character
  }
  command.letter = letter;
  command.parameters = std::string_view(s.data() + kIntroducer, at - kIntroducer);
  event->kind = Event::Kind::Command;
  event->command = &command;
  return at + 1;
}

}  // namespace door
