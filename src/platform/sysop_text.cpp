#include "platform/sysop_text.h"

#include <cstdint>

namespace platform {

namespace {

void AppendEscaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    out += "\\x";
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
}

// The length of the valid UTF-8 sequence at the start of s (shortest form, no surrogates, at
// most U+10FFFF) and its code point; 0 when s starts with none.
std::size_t Utf8Sequence(std::string_view s, uint32_t* code_point) {
  const auto lead = static_cast<uint8_t>(s[0]);
  std::size_t length = 0;
  uint32_t cp = 0;
  uint32_t lowest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(s[i]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *code_point = cp;
  return length;
}

// Code points beyond ASCII that a terminal acts on or that change how the line reads.
bool Harmful(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) ||      // C1 controls
         (cp >= 0x202A && cp <= 0x202E) ||  // bidirectional embeddings and overrides
         (cp >= 0x2066 && cp <= 0x2069);    // bidirectional isolates
}

}  // namespace

std::string SysopText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto b = static_cast<uint8_t>(text[0]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) {
        AppendEscaped(out, text.substr(0, 1));
      } else {
        out.push_back(text[0]);
      }
      text.remove_prefix(1);
      continue;
    }
    uint32_t cp = 0;
    const std::size_t length = Utf8Sequence(text, &cp);
    if (length == 0) {
      AppendEscaped(out, text.substr(0, 1));
      text.remove_prefix(1);
      continue;
    }
    if (Harmful(cp)) {
      AppendEscaped(out, text.substr(0, length));
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace platform
