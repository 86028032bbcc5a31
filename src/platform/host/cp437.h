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

}  // namespace platform::host
