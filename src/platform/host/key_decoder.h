// The keys a terminal sends, as the keys a DOS program reads.
//
// A terminal sends a cursor key, a function key or an Alt+letter as a short escape sequence;
// the PC keyboard BIOS reports such a key as an extended key, a NUL followed by the key's scan
// code, and an ordinary key as its character. The decoder turns the one into the other, a
// byte at a time, so the line input and everything above it see only what a DOS program saw.
//
// It knows the sequences of the terminal's own description (terminfo) and, beside them, the
// ones xterm, the Linux console, tmux and screen send in either cursor-key mode, with
// xterm's modifier parameters. A sequence it does not know is dropped whole: none of its
// bytes ever reach the line as text. A lone ESC stays pending until the input pauses (the
// keyboard waits a short while for more), and is then the ESC key.
//
// References: IBM PC/AT Technical Reference, keyboard BIOS scan codes (INT 16h); xterm's
// ctlseqs ("PC-Style Function Keys"); console_codes(4); terminfo(5).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

// DOS scan codes of the extended keys the decoder produces.
namespace scan {
inline constexpr uint8_t kShiftTab = 0x0F;
inline constexpr uint8_t kF1 = 0x3B;  // F1 to F10 are 3Bh to 44h
inline constexpr uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D;
inline constexpr uint8_t kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;
inline constexpr uint8_t kF11 = 0x85, kF12 = 0x86;
}  // namespace scan

// One key of the terminal's description: the bytes it sends and the DOS scan code it is.
struct TerminalKey {
  std::string bytes;
  uint8_t scan = 0;
};

class KeyDecoder {
 public:
  // Bound of a sequence being collected; a longer one is not a key and is dropped.
  static constexpr std::size_t kMaxSequence = 32;

  // codeset: the terminal's character set as nl_langinfo names it; empty for code page 437.
  explicit KeyDecoder(std::vector<TerminalKey> terminal_keys = {}, std::string_view codeset = {});

  // Takes one byte from the terminal; the keys it completes are appended to *keys, each as
  // its character or as a NUL and its scan code.
  void Feed(uint8_t byte, std::string* keys);
  // The input paused while a sequence was pending: a lone ESC is the ESC key; an unfinished
  // sequence is dropped.
  void Pause(std::string* keys);
  // A sequence has begun and is not finished yet.
  bool Pending() const { return !pending_.empty() || skipping_; }

 private:
  // pending_ holds a whole sequence (ESC first): its key, if it is one, goes to *keys.
  void Finish(std::string* keys);
  // A byte of text above 127, in the terminal's character set.
  void FeedHighByte(uint8_t byte, std::string* keys);

  std::vector<TerminalKey> terminal_keys_;
  std::string pending_;
  bool skipping_ = false;  // inside a sequence too long to be a key, until its final byte
  enum class Charset { Cp437, Utf8, SingleByte } charset_ = Charset::Cp437;
  std::array<int16_t, 128> high_{};  // SingleByte: the CP437 code of 80h to FFh, or -1
  char32_t utf8_cp_ = 0;             // Utf8: the character being put together
  int utf8_left_ = 0;                // ... and how many bytes it still lacks
};

// The DOS key of a whole escape sequence: a NUL and a scan code, one character (the keypad's
// keys in application mode), or nothing when the sequence is no key the PC has. Exposed for
// the tests.
std::string DosKeyOfSequence(const std::string& sequence);

}  // namespace platform::host
