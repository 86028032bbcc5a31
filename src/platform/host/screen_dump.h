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

// Writes the dump; returns false, with *why (when given) saying why, when the file cannot be
// written.
bool WriteScreenDump(const TextConsole& console, const std::string& path,
                     std::string* why = nullptr);

// Writes all of data to path ("-" is standard output). A file is replaced as the door replaces
// every file: through a temporary file in its directory, renamed over it only once all is
// written, so a failed dump leaves the previous file or none; a link is followed by the door's
// link rule, only a regular file is replaced (never a FIFO or a device), the old file's owner,
// group and mode are kept, and a new file has no group or other access (it holds the caller's
// session).
bool WriteWholeFile(const std::string& path, std::string_view data, std::string* why = nullptr);

}  // namespace platform::host
