// Code page 437 as Unicode, for showing the local screen on a host terminal and in dumps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::host {

char32_t Cp437ToUnicode(uint8_t byte);
void AppendUtf8(std::string& out, char32_t code_point);
// Every byte as its glyph, in UTF-8.
std::string Cp437ToUtf8(std::string_view bytes);

// Whether a character set's name (as nl_langinfo gives it) is UTF-8's.
bool IsUtf8Codeset(std::string_view codeset);
// The code whose glyph is the character cp, or -1 when code page 437 has none. The control
// range's pictures are not given back (a picture typed is not a control key).
int Cp437FromUnicode(char32_t cp);
// A plain ASCII character that stands for the glyph: a letter without its accent, a box's
// corners and joins as '+', its lines as '-', '=' and '|', shades and blocks as '#'.
char Cp437AsciiStandIn(uint8_t byte);
// Every code as the bytes that show its glyph in the character set codeset (as nl_langinfo
// names it): UTF-8 itself, else what iconv can give in that set, else the ASCII stand-in.
// Never a control byte, and never a byte above 127 that the set does not define as the glyph.
std::array<std::string, 256> Cp437GlyphsIn(std::string_view codeset);

}  // namespace platform::host
