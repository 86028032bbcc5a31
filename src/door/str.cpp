/*
 * Converts between numbers and text and upper-cases text for the bounded string type. Str_To_Int
 * reports failure inside its own result range, so a caller cannot tell a bad text from a real -1.
 */
#include "door/str.h"

namespace door {

String Int_To_Str(int32_t l) {
  return String(std::to_string(l));
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32_t Str_To_Int(std::string_view s) {
  constexpr int32_t kInvalid = -1;
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ')
    ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i >= s.size()) return kInvalid;

  if (s[i] == '$') {
    ++i;
    if (i >= s.size()) return kInvalid;
    uint32_t value = 0;
    for (; i < s.size(); ++i) {
      int d = HexValue(s[i]);
      // Above 0x0FFFFFFF another digit would push bits out of the 32: $FFFFFFFF passes and becomes
      // -1, $100000000 is refused at its ninth digit.
      if (d < 0 || value > 0x0FFFFFFFu) return kInvalid;
      value = value * 16 + static_cast<uint32_t>(d);
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
  }

  // Accumulate the magnitude in 64 bits; the bound keeps it from growing past the Longint range.
  int64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return kInvalid;
    magnitude = magnitude * 10 + (s[i] - '0');
    // Lets through one more than the largest positive value, because -2147483648 needs that
    // magnitude; without a minus sign the check after the loop refuses it.
    if (magnitude > 2147483648LL) return kInvalid;
  }
  if (negative) return static_cast<int32_t>(-magnitude);
  if (magnitude > 2147483647LL) return kInvalid;
  return static_cast<int32_t>(magnitude);
}

String Upper(std::string_view s) {
  std::string out(s.substr(0, String::kCapacity));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return String(out);
}

}  // namespace door
