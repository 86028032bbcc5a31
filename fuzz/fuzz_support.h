// What the fuzz targets share: checked invariants that stop with a readable report, a reader
// that draws typed values from the fuzzer's bytes, and the slow, obviously-right helpers the
// reference models are built from. The file-based targets keep their files in memory, on the
// tests' MemoryFiles: nothing touches the disk or the working directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "door/session_state.h"

namespace fuzz {

// Reports a broken invariant and aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const char* condition, const char* file, int line,
                       const std::string& detail);

// The condition must hold; detail (a std::string expression) is built only on failure.
#define FUZZ_CHECK(condition, detail)                                         \
  do {                                                                        \
    if (!(condition)) ::fuzz::Fail(#condition, __FILE__, __LINE__, (detail)); \
  } while (0)

// Bytes shown as a C string literal, for reports.
std::string Quote(std::string_view bytes);

// Draws values from the front of the fuzzer's data; past the end every value is 0 or empty.
class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : data_(reinterpret_cast<const char*>(data), size) {}
  explicit Input(std::string_view data) : data_(data) {}

  bool empty() const { return pos_ >= data_.size(); }
  std::size_t remaining() const { return data_.size() - pos_; }
  uint8_t Byte() { return empty() ? 0 : static_cast<uint8_t>(data_[pos_++]); }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  bool Bool() { return (Byte() & 1) != 0; }
  // A value from 0 to bound - 1.
  std::size_t Below(std::size_t bound) { return bound == 0 ? 0 : Word() % bound; }
  std::string_view Take(std::size_t n);
  // Up to the next byte `end` (not included; it is consumed), or to the end of the data.
  std::string_view Until(char end);
  std::string_view Rest() { return Take(remaining()); }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Reference helpers, written from the rules of the format rather than from the units' code.

// The lines of a text file: the data ends at its first Ctrl-Z; a line ends at CR, which takes
// one LF right after it along; a bare LF is part of the line; a line longer than capacity keeps
// its first capacity characters.
std::vector<std::string> DosLines(std::string_view data, std::size_t capacity);

// a to z upper-cased, nothing else.
std::string AsciiUpper(std::string_view s);

// The number rules of the system, by arbitrary-precision digit strings. ok is false for a text
// that is not a number (the units then answer -1).
struct Number {
  bool ok = false;
  int32_t value = 0;
};
Number ReferenceNumber(std::string_view s);

// What the units answer for s: the value, or -1 when s is not a number.
inline int32_t ReferenceStrToInt(std::string_view s) {
  const Number n = ReferenceNumber(s);
  return n.ok ? n.value : -1;
}

// Every field of a session record as (name, printed value), in declaration order, so that two
// records compare as a whole and a difference names its field.
std::vector<std::pair<std::string, std::string>> SessionFields(const door::Session& s);
// The fields in which two records differ, or "" when they agree.
std::string SessionDifference(const door::Session& got, const door::Session& want);

}  // namespace fuzz
