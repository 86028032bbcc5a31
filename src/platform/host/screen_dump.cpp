#include "platform/host/screen_dump.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/diagnostics.h"
#include "platform/host/cp437.h"
#include "platform/host/file_policy.h"
#include "platform/host/png_dump.h"

namespace platform::host {

namespace {

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// ANSI colour numbers for PC colours 0 to 7.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string Sgr(uint8_t attr) {
  std::string s = "\x1B[0";
  if ((attr & 0x08) != 0) s += ";1";
  if ((attr & 0x80) != 0) s += ";5";
  s += ";3" + std::to_string(kAnsiColour[attr & 0x07]);
  s += ";4" + std::to_string(kAnsiColour[(attr >> 4) & 0x07]) + "m";
  return s;
}

// The byte a cell of the .ans dump is written as. A code that a terminal showing the file or an
// art viewer acts on instead of showing it (NUL; ENQ, which makes a terminal answer back; BEL;
// the cursor moves BS, HT, LF, VT, FF and CR; SO and SI, which shift the character set; CAN;
// SUB, the end of a picture; ESC, which starts a sequence; DEL) is written as a blank in the
// cell's colours, so the picture keeps its layout and colours and nothing written on the screen
// can act on whoever looks at the dump. The other codes below 32 show their glyphs in an art
// viewer and are ignored by terminals; the .txt, .json and .png dumps keep every glyph.
char AnsiCellByte(uint8_t ch) {
  switch (ch) {
    case 0x00:
    case 0x05:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x18:
    case 0x1A:
    case 0x1B:
    case 0x7F:
      return ' ';
    default:
      return static_cast<char>(ch);
  }
}

}  // namespace

bool DumpFormatFor(std::string_view path, DumpFormat* format) {
  if (path == "-" || EndsWith(path, ".txt")) {
    *format = DumpFormat::Text;
  } else if (EndsWith(path, ".json")) {
    *format = DumpFormat::Json;
  } else if (EndsWith(path, ".ans")) {
    *format = DumpFormat::Ansi;
  } else if (EndsWith(path, ".png")) {
    *format = DumpFormat::Png;
  } else {
    return false;
  }
  return true;
}

std::string ScreenAsText(const TextConsole& console) {
  std::string out;
  for (int y = 1; y <= kScreenRows; ++y) {
    out += Cp437ToUtf8(console.RowBytes(y));
    out += '\n';
  }
  return out;
}

std::string ScreenAsJson(const TextConsole& console) {
  nlohmann::json rows = nlohmann::json::array();
  nlohmann::json attrs = nlohmann::json::array();
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int y = 1; y <= kScreenRows; ++y) {
    rows.push_back(Cp437ToUtf8(console.RowBytes(y)));
    std::string a;
    for (int x = 1; x <= kScreenColumns; ++x) {
      const uint8_t v = console.At(x, y).attr;
      a.push_back(kHex[v >> 4]);
      a.push_back(kHex[v & 0x0F]);
    }
    attrs.push_back(a);
  }
  const Rect& w = console.CurrentWindow();
  nlohmann::json j;
  j["rows"] = rows;
  j["attrs"] = attrs;
  j["cursor"] = {console.CursorScreenX(), console.CursorScreenY()};
  j["window"] = {w.x1, w.y1, w.x2, w.y2};
  return j.dump() + "\n";
}

std::string ScreenAsAnsi(const TextConsole& console) {
  // Each row is placed absolutely, so no terminal's wrapping rule can shift it.
  std::string out = "\x1B[0m\x1B[2J";
  for (int y = 1; y <= kScreenRows; ++y) {
    out += "\x1B[" + std::to_string(y) + ";1H";
    int last = -1;
    for (int x = 1; x <= kScreenColumns; ++x) {
      const Cell& c = console.At(x, y);
      if (c.attr != last) {
        out += Sgr(c.attr);
        last = c.attr;
      }
      out.push_back(AnsiCellByte(c.ch));
    }
  }
  out += "\x1B[0m\x1B[" + std::to_string(console.CursorScreenY()) + ";" +
         std::to_string(console.CursorScreenX()) + "H";
  return out;
}

bool WriteWholeFile(const std::string& path, std::string_view data, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  if (path == "-") {
    if (!platform::WriteWhole(STDOUT_FILENO, data)) return fail(std::strerror(errno));
    return true;
  }
  const FilePolicy policy(SystemFileCalls());
  FileFailure failure;
  std::unique_ptr<Replacement> out = Replacement::Begin(policy, path, &failure);
  if (!out || !out->Write(data, &failure) || !out->Commit(&failure))
    return fail(failure.path + ": " + failure.reason);
  return true;
}

bool WriteScreenDump(const TextConsole& console, const std::string& path, std::string* why) {
  DumpFormat format = DumpFormat::Text;
  DumpFormatFor(path, &format);
  switch (format) {
    case DumpFormat::Json:
      return WriteWholeFile(path, ScreenAsJson(console), why);
    case DumpFormat::Ansi:
      return WriteWholeFile(path, ScreenAsAnsi(console), why);
    case DumpFormat::Png: {
      const std::string png = ScreenAsPng(console, why);
      if (png.empty()) return false;
      return WriteWholeFile(path, png, why);
    }
    case DumpFormat::Text:
      break;
  }
  return WriteWholeFile(path, ScreenAsText(console), why);
}

}  // namespace platform::host
