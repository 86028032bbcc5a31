#include "platform/host/usage.h"

#include <cctype>

namespace platform::host {

namespace {

constexpr std::size_t kIndent = 2;
constexpr std::size_t kNameColumn = 20;  // where the meaning starts
constexpr std::size_t kWidth = 96;

// The option's name up to its '=' (the word on the command line that selects it).
std::string_view Key(std::string_view option) {
  return option.substr(0, option.find('='));
}

// One entry: the name, then the text wrapped beside it (below it when the name is too long).
void AppendEntry(std::string& out, std::string_view name, std::string_view text) {
  std::string line(kIndent, ' ');
  line += name;
  if (line.size() + 1 > kNameColumn) {
    out += line + "\n";
    line.clear();
  }
  line.resize(kNameColumn, ' ');
  std::size_t at = 0;
  bool first_word = true;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    if (!first_word && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n";
      line.assign(kNameColumn, ' ');
      first_word = true;
    }
    if (!first_word) line += ' ';
    line += word;
    first_word = false;
    at = end + 1;
  }
  out += line + "\n";
}

}  // namespace

bool IsListedOption(std::string_view program, std::string_view name) {
  name = Key(name);
  for (const UsageOption& option : UsageOptions()) {
    if (option.program != program) continue;
    const std::string_view key = Key(option.name);
    if (key == name) return true;
    // One upper-case letter at the end of the key stands for a number or a drive letter.
    if (key.size() == name.size() && !key.empty() &&
        key.substr(0, key.size() - 1) == name.substr(0, name.size() - 1)) {
      const char stand_in = key.back();
      const auto c = static_cast<unsigned char>(name.back());
      if (stand_in == 'N' && c >= '1' && c <= '4') return true;
      if (stand_in == 'X' && std::isalpha(c) != 0) return true;
    }
  }
  return false;
}

std::string OptionsHelp(std::string_view program) {
  std::string out;
  for (const UsageOption& option : UsageOptions()) {
    if (option.program != program) continue;
    std::string text(option.meaning);
    if (!option.default_value.empty())
      text += " (default " + std::string(option.default_value) + ")";
    AppendEntry(out, option.name, text);
  }
  return out;
}

std::string ExitCodesHelp(std::string_view program) {
  std::string out;
  for (const UsageExit& exit : UsageExits()) {
    if (exit.program == program) AppendEntry(out, exit.code, exit.meaning);
  }
  return out;
}

}  // namespace platform::host
