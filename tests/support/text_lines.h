// Line-wise edits of a text file's bytes, for tests that expect one line of a file changed.
#pragma once

#include <string>

namespace testing_support {

// The text with line `line` (from 1) replaced, keeping the file's own line end: CR LF when the
// text has a CR, else LF.
inline std::string WithLine(const std::string& text, int line, const std::string& replacement) {
  const std::string eol = text.find('\r') == std::string::npos ? "\n" : "\r\n";
  std::string out;
  std::size_t at = 0;
  for (int n = 1; at < text.size(); ++n) {
    const std::size_t end = text.find(eol, at);
    out += n == line ? replacement : text.substr(at, end - at);
    if (end == std::string::npos) break;  // a last line without its end keeps none
    out += eol;
    at = end + eol.size();
  }
  return out;
}

}  // namespace testing_support
