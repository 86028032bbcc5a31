/*
 * Turns the "--" arguments of the command line into a HostOptions, and builds the help and version
 * texts. The parse goes through the arguments once, in order: each is split into name and value,
 * the name is looked up in the list of options, and the branch for that name checks the value and
 * stores it. The first argument that fails ends the parse with a message and no options at all.
 */
#include "platform/host/options.h"

#include <charconv>
#include <string_view>

#include "platform/host/screen_dump.h"
#include "platform/host/usage.h"

namespace platform::host {

namespace {

// substr cuts its count to what is there, so an s shorter than the prefix compares unequal and
// nothing is read past its end.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

// *error is written only on failure. An option given twice keeps its last value, except --drive-X,
// which adds an entry each time.
std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& args,
                                            std::string* error) {
  HostOptions o;
  for (const std::string& arg : args) {
    // Arguments such as /N2 are passed over here without an error.
    if (!StartsWith(arg, "--")) continue;
    const std::size_t eq = arg.find('=');
    // Without a '=', eq is npos and substr takes the whole argument. Only the first '=' splits:
    // "--log=a=b" has the value "a=b".
    const std::string name = arg.substr(0, eq);
    const bool has_value = eq != std::string::npos;
    const std::string value = has_value ? arg.substr(eq + 1) : std::string();
    auto bad = [&](const std::string& why) -> std::optional<HostOptions> {
      *error = why;
      return std::nullopt;
    };
    // False for both "--dir" and "--dir=".
    auto need_value = [&]() { return has_value && !value.empty(); };
    // Only what the list of options (usage.h) names is an option: the help and the pages are
    // made from the same list.
    if (!IsListedOption(kDoorProgram, name)) return bad("unknown option '" + name + "'");

    // The length is tested first, so name[5] exists. "--com3" fills index 2; the endpoint's own
    // syntax is not checked here.
    if (name.size() == 6 && StartsWith(name, "--com") && name[5] >= '1' && name[5] <= '4') {
      if (!need_value()) return bad(name + " needs an endpoint, for example " + name + "=none");
      o.com[static_cast<std::size_t>(name[5] - '1')] = value;
    } else if (name.size() == 9 && StartsWith(name, "--drive-") &&
               ((name[8] >= 'A' && name[8] <= 'Z') || (name[8] >= 'a' && name[8] <= 'z'))) {
      if (!need_value()) return bad(name + " needs a host directory");
      char letter = name[8];
      // Lower case is folded, so --drive-c and --drive-C both give 'C'.
      if (letter >= 'a') letter = static_cast<char>(letter - 'a' + 'A');
      o.drives.emplace_back(letter, value);
    } else if (name == "--console") {
      if (value == "terminal") {
        o.console = ConsoleMode::Terminal;
      } else if (value == "headless") {
        o.console = ConsoleMode::Headless;
      } else {
        return bad("--console must be terminal or headless, not '" + value + "'");
      }
    } else if (name == "--screen-dump") {
      if (!need_value()) return bad("--screen-dump needs a file name or -");
      // Only whether a format exists for the name matters here; the format itself is not kept.
      DumpFormat format;
      if (!DumpFormatFor(value, &format)) {
        return bad("--screen-dump file must end in .txt, .json, .ans or .png, or be -");
      }
      o.screen_dump = value;
    } else if (name == "--session-dump") {
      if (!need_value()) return bad("--session-dump needs a file name or -");
      o.session_dump = value;
    } else if (name == "--os") {
      if (value == "dos") {
        o.os = OsKind::Dos;
      } else if (value == "os2") {
        o.os = OsKind::Os2;
      } else if (value == "windows") {
        o.os = OsKind::Windows;
      } else if (value == "desqview") {
        o.os = OsKind::DesqView;
      } else {
        return bad("--os must be dos, os2, windows or desqview, not '" + value + "'");
      }
    } else if (name == "--fossil") {
      if (value == "resident") {
        o.fossil_resident = true;
      } else if (value == "absent") {
        o.fossil_resident = false;
      } else {
        return bad("--fossil must be resident or absent, not '" + value + "'");
      }
    } else if (name == "--heap") {
      std::size_t bytes = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), bytes);
      // from_chars takes no sign or leading space for an unsigned number and reports overflow in
      // ec. The end test refuses trailing text: "65536k" stops at the 'k'. Both bounds are allowed
      // values.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
          bytes < kMinHeapBytes || bytes > kMaxHeapBytes) {
        return bad("--heap must be a number of bytes from " + std::to_string(kMinHeapBytes) +
                   " to " + std::to_string(kMaxHeapBytes) + ", not '" + value + "'");
      }
      o.heap_bytes = bytes;
    } else if (name == "--log") {
      if (value == "stderr") {
        o.log = LogKind::Stderr;
      } else if (value == "syslog") {
        // The two words are matched before file names, so a file called syslog has to be given as
        // ./syslog.
        o.log = LogKind::Syslog;
      } else if (need_value()) {
        o.log = LogKind::File;
        o.log_file = value;
      } else {
        return bad("--log must be stderr, syslog or a file name");
      }
    } else if (name == "--dir") {
      if (!need_value()) return bad("--dir needs a directory");
      o.dir = value;
    } else if (name == "--help" || name == "--version") {
      // Even "--help=" is refused. The loop goes on after either flag, so a bad argument later
      // still fails the parse.
      if (has_value) return bad(name + " takes no value");
      (name == "--help" ? o.help : o.version) = true;
    } else {
      // Reached by a name that is listed but has no branch above, which is refused rather than
      // ignored.
      return bad("unknown option '" + name + "'");
    }
  }
  return o;
}

std::string HostHelpText() {
  // Line breaks and spaces inside the raw strings are printed as they stand.
  return R"(usage: halcyone [DOS OPTIONS] [HOST OPTIONS]

The door's own options are DOS ones (/N2 /P/srv/bbs/node2 /!HALCYONE.CFG ...); /? shows them
on the local screen. Host options:

)" + OptionsHelp(kDoorProgram) +
         R"(
ENDPOINT:
  none              nothing wired: no carrier
  capture:PATH      every byte sent is appended to PATH; carrier present
  tcp:HOST:PORT     the door connects out when the session opens the port
  listen:[HOST:]PORT
                    the door waits up to 60 seconds for one caller when the session opens
                    the port
  fd:N              an inherited connected socket or terminal (left open, flags unchanged)
  stdio             the caller on standard input and output
  tty:PATH          a serial device or pty; speed from the programmed divisor
Modifiers after a comma: telnet (the telnet protocol; on fd: and stdio the BBS has already
negotiated, so the door starts no negotiation), dcd-after=N (the carrier drops after N bytes;
for tests), pace (real-time pacing at the programmed speed).

Exit codes:
)" + ExitCodesHelp(kDoorProgram) +
         "\nSee halcyone(1).\n";
}

std::string HostVersionText() {
  // The literals are joined at compile time, so HALCYONE_VERSION must be a quoted string.
  return "halcyone " HALCYONE_VERSION "\n";
}

}  // namespace platform::host
