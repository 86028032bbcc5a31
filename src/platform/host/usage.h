// The long options and exit codes of the programs, as their --help shows them. The table is
// made at build time from docs/man/usage.txt, the one list that the manual pages are made from
// too (cmake/usage.cmake), so the help and the pages cannot drift apart.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace platform::host {

inline constexpr std::string_view kDoorProgram = "halcyone";
inline constexpr std::string_view kPreviewProgram = "halcyone-ansi";

struct UsageOption {
  std::string_view program;        // "halcyone" or "halcyone-ansi"
  std::string_view name;           // as written: --comN=ENDPOINT
  std::string_view example;        // a use of it the program accepts: --com1=none
  std::string_view meaning;        // one line of plain text
  std::string_view default_value;  // empty when none is shown
};

struct UsageExit {
  std::string_view program;
  std::string_view code;  // a number, or 128+N
  std::string_view meaning;
};

// Every entry of the list, both programs', in its order.
std::span<const UsageOption> UsageOptions();
std::span<const UsageExit> UsageExits();

// The option names a program accepts (--comN=ENDPOINT gives --com1 to --com4, --drive-X=DIR
// the drive letters): true when name (up to its '=') is one of them.
bool IsListedOption(std::string_view program, std::string_view name);

// A program's options and exit codes as --help prints them: a name column, the meaning
// beside it, wrapped to the width of a terminal.
std::string OptionsHelp(std::string_view program);
std::string ExitCodesHelp(std::string_view program);

}  // namespace platform::host
