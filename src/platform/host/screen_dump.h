// The local screen written out at exit: .txt (25 rows of 80 UTF-8 glyphs), .json (rows,
// attributes, cursor and window), .ans (CP437 bytes with SGR colours) or .png (the screen as
// a picture); "-" is .txt on standard output.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/text_console.h"

namespace platform::host {

enum class DumpFormat { Text, Json, Ansi, Png };

// The format a dump path asks for: by its extension, "-" as text; nullopt-like false when
// the extension is none of .txt, .json, .ans, .png.
bool DumpFormatFor(std::string_view path, DumpFormat* format);

std::string ScreenAsText(const TextConsole& console);
std::string ScreenAsJson(const TextConsole& console);
std::string ScreenAsAnsi(const TextConsole& console);

// Writes the dump; returns false (with errno set) when the file cannot be written.
bool WriteScreenDump(const TextConsole& console, const std::string& path);

// Writes all of data to path ("-" is standard output), replacing the file.
bool WriteWholeFile(const std::string& path, std::string_view data);

}  // namespace platform::host
