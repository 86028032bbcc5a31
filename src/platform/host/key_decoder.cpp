#include "platform/host/key_decoder.h"

#include <iconv.h>

#include <array>
#include <string_view>

#include "platform/host/cp437.h"

namespace platform::host {

namespace {

constexpr uint8_t kEsc = 0x1B, kBs = 0x08, kDel = 0x7F;

bool IsFinal(uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}
bool IsParameterOrIntermediate(uint8_t b) {
  return b >= 0x20 && b <= 0x3F;
}

// The keys that have extended codes, and what DOS reports for each alone and with Shift,
// Ctrl or Alt held (the cursor keys report the same code with Shift as without).
enum class Key { Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del };
struct Codes {
  uint8_t plain, shift, ctrl, alt;
};
constexpr std::array<Codes, 10> kEditKeys{{
    {scan::kUp, scan::kUp, 0x8D, 0x98},
    {scan::kDown, scan::kDown, 0x91, 0xA0},
    {scan::kLeft, scan::kLeft, 0x73, 0x9B},
    {scan::kRight, scan::kRight, 0x74, 0x9D},
    {scan::kHome, scan::kHome, 0x77, 0x97},
    {scan::kEnd, scan::kEnd, 0x75, 0x9F},
    {scan::kPgUp, scan::kPgUp, 0x84, 0x99},
    {scan::kPgDn, scan::kPgDn, 0x76, 0xA1},
    {scan::kIns, scan::kIns, 0x92, 0xA2},
    {scan::kDel, scan::kDel, 0x93, 0xA3},
}};

// Function key n (1 to 12) under the modifiers.
Codes FunctionKey(int n) {
  if (n == 11) return {scan::kF11, 0x87, 0x89, 0x8B};
  if (n == 12) return {scan::kF12, 0x88, 0x8A, 0x8C};
  const auto i = static_cast<uint8_t>(n - 1);
  return {static_cast<uint8_t>(scan::kF1 + i), static_cast<uint8_t>(0x54 + i),
          static_cast<uint8_t>(0x5E + i), static_cast<uint8_t>(0x68 + i)};
}

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4); Alt wins, as in the BIOS.
std::string Extended(const Codes& c, int modifier) {
  if (modifier < 1 || modifier > 16) return {};
  const int bits = modifier - 1;
  const uint8_t code = (bits & 2) != 0   ? c.alt
                       : (bits & 4) != 0 ? c.ctrl
                       : (bits & 1) != 0 ? c.shift
                                         : c.plain;
  return std::string{'\0', static_cast<char>(code)};
}

// The scan code of Alt with a letter, digit, '-' or '=', or 0.
uint8_t AltScan(uint8_t ch) {
  static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr uint8_t kRowStart[] = {0x10, 0x1E, 0x2C};
  if (ch >= 'A' && ch <= 'Z') ch = static_cast<uint8_t>(ch - 'A' + 'a');
  for (int r = 0; r < 3; ++r) {
    const std::size_t at = kRows[r].find(static_cast<char>(ch));
    if (at != std::string_view::npos) return static_cast<uint8_t>(kRowStart[r] + at);
  }
  if (ch >= '1' && ch <= '9') return static_cast<uint8_t>(0x78 + (ch - '1'));
  if (ch == '0') return 0x81;
  if (ch == '-') return 0x82;
  if (ch == '=') return 0x83;
  return 0;
}

// The key of a final letter, in the CSI or the SS3 form; false for a letter that is none.
bool LetterKey(char final, Codes* codes) {
  switch (final) {
    case 'A':
      *codes = kEditKeys[static_cast<int>(Key::Up)];
      return true;
    case 'B':
      *codes = kEditKeys[static_cast<int>(Key::Down)];
      return true;
    case 'C':
      *codes = kEditKeys[static_cast<int>(Key::Right)];
      return true;
    case 'D':
      *codes = kEditKeys[static_cast<int>(Key::Left)];
      return true;
    case 'H':
      *codes = kEditKeys[static_cast<int>(Key::Home)];
      return true;
    case 'F':
      *codes = kEditKeys[static_cast<int>(Key::End)];
      return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      *codes = FunctionKey(final - 'P' + 1);
      return true;
    default:
      return false;
  }
}

// The key of "CSI n ~": the VT220 editing keys and function keys as xterm, the Linux console,
// rxvt, screen and tmux number them.
bool TildeKey(int n, Codes* codes) {
  auto edit = [&](Key k) {
    *codes = kEditKeys[static_cast<int>(k)];
    return true;
  };
  switch (n) {
    case 1:
    case 7:
      return edit(Key::Home);
    case 2:
      return edit(Key::Ins);
    case 3:
      return edit(Key::Del);
    case 4:
    case 8:
      return edit(Key::End);
    case 5:
      return edit(Key::PgUp);
    case 6:
      return edit(Key::PgDn);
    default:
      break;
  }
  static constexpr int kFunctionNumbers[12] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  for (int i = 0; i < 12; ++i) {
    if (kFunctionNumbers[i] == n) {
      *codes = FunctionKey(i + 1);
      return true;
    }
  }
  return false;
}

// Up to two decimal parameters separated by ';'; false when there is anything else (a private
// marker, an intermediate byte, more parameters), which no key sends.
bool Parameters(std::string_view params, int* p1, int* p2) {
  int values[2] = {-1, -1};
  int n = 0;
  int value = -1;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      if (value > 999) return false;
      value = (value < 0 ? 0 : value * 10) + (c - '0');
    } else if (c == ';' && n < 1) {
      values[n++] = value;
      value = -1;
    } else {
      return false;
    }
  }
  values[n] = value;
  *p1 = values[0];
  *p2 = values[1];
  return true;
}

// The application keypad's keys (SS3 and a letter), as the characters they stand for.
char KeypadChar(char final) {
  if (final >= 'p' && final <= 'y') return static_cast<char>('0' + (final - 'p'));
  switch (final) {
    case 'M':
      return '\r';
    case 'X':
      return '=';
    case 'j':
      return '*';
    case 'k':
      return '+';
    case 'l':
      return ',';
    case 'm':
      return '-';
    case 'n':
      return '.';
    case 'o':
      return '/';
    default:
      return 0;
  }
}

}  // namespace

std::string DosKeyOfSequence(const std::string& seq) {
  if (seq.size() < 2 || static_cast<uint8_t>(seq[0]) != kEsc) return {};
  const char kind = seq[1];
  if (seq.size() == 2) {
    const uint8_t scan_code = AltScan(static_cast<uint8_t>(kind));
    return scan_code != 0 ? std::string{'\0', static_cast<char>(scan_code)} : std::string();
  }
  const char final = seq.back();
  const std::string_view params = std::string_view(seq).substr(2, seq.size() - 3);
  if (kind == '[' && seq.size() == 4 && seq[2] == '[') {
    // The Linux console's F1 to F5.
    if (final >= 'A' && final <= 'E') return Extended(FunctionKey(final - 'A' + 1), 1);
    return {};
  }
  int p1 = -1, p2 = -1;
  if ((kind != '[' && kind != 'O') || !Parameters(params, &p1, &p2)) return {};
  Codes codes{};
  if (kind == 'O') {
    // SS3 final, with an old xterm's modifier as its only parameter.
    if (p2 >= 0) return {};
    const int modifier = p1 < 0 ? 1 : p1;
    if (LetterKey(final, &codes)) return Extended(codes, modifier);
    const char ch = KeypadChar(final);
    return ch != 0 && modifier == 1 ? std::string(1, ch) : std::string();
  }
  if (final == '~') {
    if (!TildeKey(p1, &codes)) return {};
    return Extended(codes, p2 < 0 ? 1 : p2);
  }
  if (final == 'Z' && p1 < 0) return std::string{'\0', static_cast<char>(scan::kShiftTab)};
  // A letter key carries no parameter, or "1;modifier" (a cursor position report, "row;col",
  // is not a key).
  if (p2 >= 0 ? p1 != 1 : p1 >= 0) return {};
  if (!LetterKey(final, &codes)) return {};
  return Extended(codes, p2 < 0 ? 1 : p2);
}

KeyDecoder::KeyDecoder(std::vector<TerminalKey> terminal_keys, std::string_view codeset)
    : terminal_keys_(std::move(terminal_keys)) {
  if (codeset.empty()) return;
  if (IsUtf8Codeset(codeset)) {
    charset_ = Charset::Utf8;
    return;
  }
  // A single-byte set: each byte above 127 through Unicode to the code page.
  charset_ = Charset::SingleByte;
  high_.fill(-1);
  const std::string from(codeset);
  iconv_t cd = ::iconv_open("UTF-32LE", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return;
  for (int b = 0x80; b < 0x100; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[4] = {};
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(out);
    std::size_t inleft = 1, outleft = sizeof out;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1) ||
        outleft != 0) {
      continue;
    }
    const char32_t cp =
        out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24);
    const int code = Cp437FromUnicode(cp);
    if (code >= 0x80) high_[b - 0x80] = static_cast<int16_t>(code);
  }
  ::iconv_close(cd);
}

void KeyDecoder::FeedHighByte(uint8_t byte, std::string* keys) {
  switch (charset_) {
    case Charset::Cp437:
      keys->push_back(static_cast<char>(byte));
      return;
    case Charset::SingleByte:
      if (high_[byte - 0x80] >= 0) keys->push_back(static_cast<char>(high_[byte - 0x80]));
      return;
    case Charset::Utf8:
      break;
  }
  if ((byte & 0xC0) == 0x80) {
    // A continuation byte; one without a lead byte is dropped.
    if (utf8_left_ == 0) return;
    utf8_cp_ = (utf8_cp_ << 6) | (byte & 0x3F);
    if (--utf8_left_ == 0) {
      const int code = Cp437FromUnicode(utf8_cp_);
      if (code >= 0x80) keys->push_back(static_cast<char>(code));
    }
    return;
  }
  utf8_left_ = (byte & 0xE0) == 0xC0   ? 1
               : (byte & 0xF0) == 0xE0 ? 2
               : (byte & 0xF8) == 0xF0 ? 3
                                       : 0;
  utf8_cp_ = byte & (0x3F >> utf8_left_);
}

void KeyDecoder::Finish(std::string* keys) {
  for (const TerminalKey& key : terminal_keys_) {
    if (key.bytes == pending_) {
      keys->push_back('\0');
      keys->push_back(static_cast<char>(key.scan));
      pending_.clear();
      return;
    }
  }
  keys->append(DosKeyOfSequence(pending_));
  pending_.clear();
}

void KeyDecoder::Feed(uint8_t byte, std::string* keys) {
  if (skipping_) {
    // The rest of a sequence too long to be a key.
    if (IsParameterOrIntermediate(byte)) return;
    skipping_ = false;
    if (IsFinal(byte)) return;
  }
  if (byte < 0x80 || (byte & 0xC0) != 0x80) utf8_left_ = 0;  // a character cut short
  if (pending_.empty()) {
    if (byte == kEsc) {
      pending_.push_back(static_cast<char>(byte));
    } else if (byte >= 0x80) {
      FeedHighByte(byte, keys);
    } else {
      // The PC's Backspace key is BS; a terminal's is often DEL.
      keys->push_back(static_cast<char>(byte == kDel ? kBs : byte));
    }
    return;
  }
  const auto kind = static_cast<uint8_t>(pending_.size() >= 2 ? pending_[1] : 0);
  if (pending_.size() == 1) {
    if (byte == kEsc) {
      keys->push_back(static_cast<char>(kEsc));  // the first of two is the ESC key
      return;
    }
    pending_.push_back(static_cast<char>(byte));
    if (byte == '[' || byte == 'O') return;
    // ESC and one more byte: Alt with that key, when the PC has such a key; otherwise the ESC
    // key followed by the byte.
    if (AltScan(byte) != 0) {
      Finish(keys);
    } else {
      pending_.clear();
      keys->push_back(static_cast<char>(kEsc));
      Feed(byte, keys);
    }
    return;
  }
  if (kind == '[' && pending_.size() == 2 && byte == '[') {
    pending_.push_back(static_cast<char>(byte));  // the Linux console's "ESC [ [ letter"
    return;
  }
  if (kind == '[' && pending_.size() == 3 && pending_[2] == '[') {
    pending_.push_back(static_cast<char>(byte));
    Finish(keys);
    return;
  }
  if (IsFinal(byte)) {
    pending_.push_back(static_cast<char>(byte));
    Finish(keys);
    return;
  }
  if (IsParameterOrIntermediate(byte)) {
    if (pending_.size() >= kMaxSequence) {
      pending_.clear();
      skipping_ = true;
    } else {
      pending_.push_back(static_cast<char>(byte));
    }
    return;
  }
  // A control byte breaks the sequence off; it is a key of its own.
  pending_.clear();
  Feed(byte, keys);
}

void KeyDecoder::Pause(std::string* keys) {
  if (pending_ == "\x1B") keys->push_back(static_cast<char>(kEsc));
  pending_.clear();
  skipping_ = false;
}

}  // namespace platform::host
