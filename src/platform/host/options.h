// The host's long options. They share the command line with the door's own DOS options: a
// parameter starting "--" has the option letter "-", which the door ignores.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"

namespace platform::host {

enum class ConsoleMode { Auto, Terminal, Headless };
enum class OsKind { Dos, Os2, Windows, DesqView };
enum class LogKind { Stderr, Syslog, File };

struct HostOptions {
  std::array<std::string, platform::kComPorts> com{"none", "none", "none", "none"};  // COM1..COM4
  std::vector<std::pair<char, std::string>> drives;  // --drive-X=DIR
  ConsoleMode console = ConsoleMode::Auto;
  std::string screen_dump;   // empty: none
  std::string session_dump;  // empty: none
  OsKind os = OsKind::Dos;
  bool fossil_resident = true;
  std::size_t heap_bytes = 393216;
  // --log: where the program's own "halcyone: " lines and the stop text go.
  LogKind log = LogKind::Stderr;
  std::string log_file;  // with LogKind::File
  // --dir: the directory the door runs in (DOS paths, DROP.INI, the old-name file); empty:
  // the one it was started in.
  std::string dir;
  // --help and --version: the program prints HostHelpText() or HostVersionText() on standard
  // output and ends with exit code 0, before anything else happens.
  bool help = false;
  bool version = false;
};

inline constexpr std::size_t kMinHeapBytes = 16;
inline constexpr std::size_t kMaxHeapBytes = 64u << 20;

// Reads every parameter that starts with "--"; the others are the door's. On a bad option the
// result is empty and *error says what is wrong (without the "halcyone: " prefix).
std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& args,
                                            std::string* error);

// What --help prints: the host options and the endpoints. The door's own options are on its
// help screen (/?).
std::string HostHelpText();
// What --version prints: one line, "halcyone " and the version.
std::string HostVersionText();

}  // namespace platform::host
