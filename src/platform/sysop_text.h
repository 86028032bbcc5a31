// Text for the sysop's terminal and the BBS's log: what the host prints about a run (the
// "halcyone: " lines, the run-time error stop's text) can hold names that came from files and
// from the caller, and none of their bytes may act on the terminal that shows it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// text with every byte a terminal could act on written as \xNN (two lower-case hex digits):
// the C0 controls (TAB and LF included: the text stays one line), DEL, the C1 controls both as
// raw bytes and encoded as UTF-8, the bidirectional overrides and isolates (which reorder what
// the line shows), and every byte that is not part of valid UTF-8. All other UTF-8, a host
// path in it included, passes as it is; so does the backslash of a DOS path.
std::string SysopText(std::string_view text);

}  // namespace platform
