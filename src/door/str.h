// Bounded texts and the shared text helpers.
//
// A text of capacity N keeps only the first N characters of anything assigned to it.
// Characters are single bytes (code page 437 on the local screen).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace door {

template <std::size_t N>
class ShortString {
  static_assert(N >= 1 && N <= 255, "a bounded text holds 1 to 255 characters");

 public:
  static constexpr std::size_t kCapacity = N;

  ShortString() = default;
  ShortString(std::string_view s) : s_(s.substr(0, N)) {}  // NOLINT: implicit on purpose
  ShortString(const char* s) : ShortString(std::string_view(s)) {}
  ShortString(const std::string& s) : ShortString(std::string_view(s)) {}
  template <std::size_t M>
  ShortString(const ShortString<M>& other) : ShortString(other.view()) {}

  std::string_view view() const { return s_; }
  const std::string& str() const { return s_; }
  operator std::string_view() const { return s_; }  // NOLINT: implicit on purpose
  const char* c_str() const { return s_.c_str(); }

  std::size_t size() const { return s_.size(); }
  std::size_t length() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  // 0-based.
  char operator[](std::size_t i) const { return s_[i]; }
  char back() const { return s_.back(); }

  // Appends what fits; the rest is lost.
  ShortString& operator+=(std::string_view more) {
    s_.append(more.substr(0, N - s_.size()));
    return *this;
  }
  ShortString& operator+=(char c) {
    if (s_.size() < N) s_.push_back(c);
    return *this;
  }

  friend bool operator==(const ShortString& a, const ShortString& b) { return a.s_ == b.s_; }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortString& a, const char* b) {
    return a.view() == std::string_view(b);
  }
  friend bool operator==(const ShortString& a, const std::string& b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const ShortString& a) { return os << a.s_; }

 private:
  std::string s_;
};

using String = ShortString<255>;

// The decimal text of l, with "-" for negative values and no blanks.
String Int_To_Str(int32_t l);

// Reads a number: leading spaces (32 only), an optional sign, then decimal digits or "$" and
// hexadecimal digits; nothing may follow. Decimal must fit a Longint; hexadecimal may use all
// 32 bits and is taken as signed. An invalid text gives -1.
int32_t Str_To_Int(std::string_view s);

// A copy with a to z upper-cased; every other byte stays.
String Upper(std::string_view s);

// The low bits of a Longint stored into a narrower field.
inline uint8_t LowByte(int32_t v) {
  return static_cast<uint8_t>(v & 0xFF);
}
inline uint16_t LowWord(int32_t v) {
  return static_cast<uint16_t>(v & 0xFFFF);
}
inline int16_t LowInteger(int32_t v) {
  return static_cast<int16_t>(static_cast<uint16_t>(v));
}

}  // namespace door
