// The one list of long options and exit codes (docs/man/usage.txt): every entry is an option
// the program accepts, and is in its --help, its manual page and the README; both programs
// answer --help and --version on standard output with exit code 0.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/usage.h"
#include "support/scenario.h"

#ifdef HALCYONE_ANSI_BIN

namespace {

using platform::host::kDoorProgram;
using platform::host::kPreviewProgram;
using platform::host::UsageExit;
using platform::host::UsageExits;
using platform::host::UsageOption;
using platform::host::UsageOptions;
using testing_support::ReadFile;
using testing_support::RunHalcyone;
using testing_support::RunResult;
using testing_support::TempDir;

RunResult RunProgram(std::string_view program, const std::vector<std::string>& args,
                     const std::string& cwd = "") {
  return RunHalcyone(
      args, {.cwd = cwd, .binary = program == kDoorProgram ? HALCYONE_BIN : HALCYONE_ANSI_BIN});
}

// The lines of text from the one that starts with heading up to the next heading of the same
// or a higher level.
std::string Section(const std::string& text, const std::string& heading) {
  const std::size_t start = text.find("\n" + heading + "\n");
  if (start == std::string::npos) return "";
  const std::string level = heading.substr(0, heading.find(' ') + 1);
  std::size_t end = start + heading.size() + 2;
  while (true) {
    end = text.find("\n#", end);
    if (end == std::string::npos) break;
    const std::size_t hashes = text.find_first_not_of('#', end + 1) - (end + 1);
    if (hashes <= level.size() - 1) break;
    ++end;
  }
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Whether code stands in text as a word of its own (12 is not in 128, 5 not in 101).
bool HasCode(const std::string& text, std::string_view code) {
  for (std::size_t at = text.find(code); at != std::string::npos; at = text.find(code, at + 1)) {
    auto part_of_number = [&](std::size_t i) {
      const auto c = static_cast<unsigned char>(text[i]);
      return std::isdigit(c) != 0 || c == '+';
    };
    const bool before = at > 0 && part_of_number(at - 1);
    const bool after = at + code.size() < text.size() && part_of_number(at + code.size());
    if (!before && !after) return true;
  }
  return false;
}

// The manual page as text, its font changes dropped and its minus signs plain.
std::string PageText(std::string_view program) {
  std::string page =
      ReadFile(std::filesystem::path(HALCYONE_MAN_DIR) / (std::string(program) + ".1"));
  std::string text;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page.compare(i, 3, "\\fB") == 0 || page.compare(i, 3, "\\fI") == 0 ||
        page.compare(i, 3, "\\fP") == 0 || page.compare(i, 3, "\\fR") == 0) {
      i += 2;
    } else if (page.compare(i, 2, "\\-") == 0) {
      text += '-';
      ++i;
    } else {
      text += page[i];
    }
  }
  return text;
}

std::string MarkdownCode(std::string_view name) {
  std::string code = "`";
  for (char c : name) {
    if (c == '|') code += '\\';
    code += c;
  }
  return code + "`";
}

TEST(Usage, EveryListedOptionIsOneTheProgramAccepts) {
  for (const UsageOption& option : UsageOptions()) {
    TempDir dir;
    dir.Write("x.ans", "hello");
    std::vector<std::string> args = {std::string(option.example)};
    // The preview needs its file; the door shows its help screen (/?), which ends the run
    // before any file of a node is read.
    args.insert(args.begin(), option.program == kPreviewProgram ? "x.ans" : "/?");
    const RunResult r = RunProgram(option.program, args, dir.str());
    EXPECT_NE(r.exit_code, 64) << option.program << " " << option.example << ": " << r.err;
  }
  // And a name the list does not hold is no option.
  for (std::string_view program : {kDoorProgram, kPreviewProgram}) {
    TempDir dir;
    dir.Write("x.ans", "hello");
    const RunResult r =
        RunProgram(program, {program == kPreviewProgram ? "x.ans" : "/?", "--unlisted"}, dir.str());
    EXPECT_EQ(r.exit_code, 64) << program;
  }
}

TEST(Usage, HelpAndVersionOfBothProgramsGoToStandardOutputWithExitZero) {
  for (std::string_view program : {kDoorProgram, kPreviewProgram}) {
    const RunResult help = RunProgram(program, {"--help"});
    EXPECT_EQ(help.exit_code, 0) << program;
    EXPECT_EQ(help.err, "") << program;
    EXPECT_EQ(help.out.rfind("usage: " + std::string(program) + " ", 0), 0u) << help.out;
    // Every line fits a terminal of 100 columns, however long an entry's meaning.
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_LE(line.size(), 96u) << program << ": " << line;
    const RunResult version = RunProgram(program, {"--version"});
    EXPECT_EQ(version.exit_code, 0) << program;
    EXPECT_EQ(version.out, std::string(program) + " 1.0.0\n");
  }
}

TEST(Usage, EveryOptionAndExitCodeIsInTheHelpThePageAndTheReadme) {
  const std::string readme = ReadFile(std::filesystem::path(HALCYONE_SOURCE_DIR) / "README.md");
  struct Where {
    std::string_view program;
    std::string readme_options;  // the README section that lists the options
    std::string readme_exits;    // and the one that lists the exit codes
  };
  const std::string preview = Section(readme, "## Previewing a screen: halcyone-ansi");
  const Where programs[] = {
      {kDoorProgram, Section(readme, "## Host options"), Section(readme, "### Exit codes")},
      {kPreviewProgram, preview, preview},
  };
  for (const Where& where : programs) {
    ASSERT_FALSE(where.readme_options.empty()) << where.program;
    ASSERT_FALSE(where.readme_exits.empty()) << where.program;
    const std::string help = RunProgram(where.program, {"--help"}).out;
    const std::string page = PageText(where.program);
    const std::string page_options =
        page.substr(page.find(".SH OPTIONS") != std::string::npos ? page.find(".SH OPTIONS")
                                                                  : page.find(".SH HOST OPTIONS"));
    const std::string page_exits = page.substr(page.find(".SH EXIT STATUS"));
    for (const UsageOption& option : UsageOptions()) {
      if (option.program != where.program) continue;
      EXPECT_NE(help.find("  " + std::string(option.name)), std::string::npos)
          << where.program << " --help lacks " << option.name;
      EXPECT_NE(page_options.find("\n" + std::string(option.name) + "\n"), std::string::npos)
          << where.program << "(1) lacks " << option.name;
      const std::string in_readme =
          where.program == kDoorProgram ? MarkdownCode(option.name) : std::string(option.name);
      EXPECT_NE(where.readme_options.find(in_readme), std::string::npos)
          << "the README lacks " << where.program << " " << in_readme;
    }
    for (const UsageExit& exit : UsageExits()) {
      if (exit.program != where.program) continue;
      EXPECT_NE(help.find("\n  " + std::string(exit.code) + " "), std::string::npos)
          << where.program << " --help lacks exit code " << exit.code;
      EXPECT_NE(page_exits.find("\n.B " + std::string(exit.code) + "\n"), std::string::npos)
          << where.program << "(1) lacks exit code " << exit.code;
      EXPECT_TRUE(HasCode(where.readme_exits, exit.code))
          << "the README lacks " << where.program << "'s exit code " << exit.code;
    }
  }
}

}  // namespace

#endif  // HALCYONE_ANSI_BIN
