/*
 * Shared groundwork for the fuzz targets: it slices the fuzzer's bytes into pieces, gives plain
 * reference readings of DOS text lines and numbers, and reports a mismatch by ending the process.
 * Results come back as strings or values for a target to compare with the code under test.
 * Sessions are compared through text: each field is rendered by a Show overload, and the two
 * renderings are then matched position by position. Quote serves both the session rendering and
 * the failure messages.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Aborting makes the fuzzer see a crash and keep the input that led to it. The flush comes first
// because abort need not write out buffered streams.
void Fail(const char* condition, const char* file, int line, const std::string& detail) {
  std::fprintf(stderr, "\n%s:%d: invariant broken: %s\n%s\n", file, line, condition,
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string Quote(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    // Where char is signed, a byte such as 0x80 would be negative, fail the range test's intent
    // and print sign-extended; as unsigned it gives \x80.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u >= 32 && u < 127) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    }
  }
  return out + "\"";
}

std::string_view Input::Take(std::size_t n) {
  const std::size_t k = std::min(n, remaining());
  const std::string_view out = data_.substr(pos_, k);
  pos_ += k;
  return out;
}

// The end character is consumed but not returned, so "ab\0\0c" cut at NUL yields "ab", an empty
// piece, then "c". With no end character left, the rest is the piece.
std::string_view Input::Until(char end) {
  const std::size_t stop = data_.find(end, pos_);
  if (stop == std::string_view::npos) return Rest();
  const std::string_view out = data_.substr(pos_, stop - pos_);
  pos_ = stop + 1;
  return out;
}

// Only CR ends a line, and one LF right after it is swallowed; any other LF stays in the text.
// "A\r\nB\n\rC" gives "A", "B\n" and "C". Characters past capacity are dropped, not carried into
// the next line, and a closing CR adds no empty line.
std::vector<std::string> DosLines(std::string_view data, std::size_t capacity) {
  const std::size_t z = data.find('\x1A');
  if (z != std::string_view::npos) data = data.substr(0, z);
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t end = data.find('\r', i);
    if (end == std::string_view::npos) end = data.size();
    lines.emplace_back(data.substr(i, std::min(end - i, capacity)));
    i = end + 1;
    if (i < data.size() && data[i] == '\n') ++i;
  }
  return lines;
}

std::string AsciiUpper(std::string_view s) {
  std::string out;
  for (char c : s)
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return out;
}

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A text of zeros alone becomes empty, which both callers then sum to 0.
std::string_view WithoutLeadingZeros(std::string_view digits) {
  while (!digits.empty() && digits.front() == '0')
    digits.remove_prefix(1);
  return digits;
}

}  // namespace

Number ReferenceNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ')
    ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string_view rest = s.substr(i);
  if (rest.empty()) return {};

  if (rest.front() == '$') {
    const std::string_view digits = rest.substr(1);
    if (digits.empty()) return {};
    for (char c : digits)
      if (!IsHexDigit(c)) return {};
    // Any number of leading zeros, then at most 32 bits' worth of digits.
    const std::string_view significant = WithoutLeadingZeros(digits);
    if (significant.size() > 8) return {};
    uint64_t magnitude = 0;
    for (char c : significant)
      magnitude =
          magnitude * 16 + static_cast<uint64_t>(IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    // The 32 bits are a signed value; a minus sign negates it modulo 2^32.
    const uint64_t bits = negative ? (0x100000000ull - magnitude) & 0xFFFFFFFFull : magnitude;
    // "$FFFFFFFF" is 4294967295, less 2^32 gives -1; "-$FFFFFFFF" gives 1. The mask above keeps
    // "-$0" at 0 instead of 2^32.
    const int64_t value = bits >= 0x80000000ull ? static_cast<int64_t>(bits) - 0x100000000ll
                                                : static_cast<int64_t>(bits);
    return {true, static_cast<int32_t>(value)};
  }

  for (char c : rest)
    if (!IsDigit(c)) return {};
  const std::string_view significant = WithoutLeadingZeros(rest);
  // Compare digit strings of equal length as texts: the Longint range is -2147483648 to
  // 2147483647.
  const std::string_view limit = negative ? "2147483648" : "2147483647";
  // Text order matches numeric order only at equal length without leading zeros. Refusing here
  // also keeps the sum below from overflowing on long input.
  if (significant.size() > limit.size() ||
      (significant.size() == limit.size() && significant > limit))
    return {};
  int64_t magnitude = 0;
  for (char c : significant)
    magnitude = magnitude * 10 + (c - '0');
  return {true, static_cast<int32_t>(negative ? -magnitude : magnitude)};
}

namespace {

template <std::size_t N>
std::string Show(const door::ShortString<N>& v) {
  return Quote(v.view());
}
std::string Show(bool v) {
  return v ? "true" : "false";
}
std::string Show(door::AsyncIoTypes v) {
  return v == door::AsyncIoTypes::Fossil ? "Fossil" : "Internal";
}
// Catches the plain numeric fields; bool and AsyncIoTypes match their own non-template overloads
// first.
template <typename T>
std::string Show(T v) {
  return std::to_string(v);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SessionFields(const door::Session& s) {
  std::vector<std::pair<std::string, std::string>> fields;
  door::ForEachField(s,
                     [&](const char* name, const auto& v) { fields.emplace_back(name, Show(v)); });
  return fields;
}

// Pairing by index relies on ForEachField visiting the same fields in the same order for both
// sessions. An empty result means no field differs.
std::string SessionDifference(const door::Session& got, const door::Session& want) {
  const auto a = SessionFields(got);
  const auto b = SessionFields(want);
  std::string out;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].second != b[i].second)
      out += "  " + a[i].first + ": got " + a[i].second + ", want " + b[i].second + "\n";
  return out;
}

}  // namespace fuzz
