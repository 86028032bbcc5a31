// The command line: the fuzzer's bytes are the command tail. checkparameters must leave the
// session exactly as the option table says, and the help option must show the help screen and
// end the run with exit code 0 before any later parameter is looked at.
#include <cstdint>
#include <string>
#include <vector>

#include "door/session_state.h"
#include "door/start.h"
#include "fuzz_support.h"
#include "platform/halt.h"
#include "platform/host/text_console.h"
#include "platform/process.h"

namespace {

// The tail split at runs of characters 0 to 32; no quoting.
std::vector<std::string> Words(std::string_view tail) {
  std::vector<std::string> words;
  std::string word;
  for (char c : tail) {
    if (static_cast<unsigned char>(c) <= 32) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

struct Outcome {
  door::Session session;
  bool help = false;
  // The word whose node number does not fit a node (below -1 or above 65535): the run stops
  // there with the range-check error, the record as the words before it left it.
  std::string range_stop;
};

// The option table, applied word by word to a copy of the starting record.
Outcome Reference(door::Session s, const std::vector<std::string>& words) {
  for (const std::string& whole : words) {
    // A parameter is a STRING.
    const std::string word = whole.substr(0, 255);
    if (word.size() < 2) continue;
    const std::string letter = fuzz::AsciiUpper(word.substr(1, 1));
    const std::string value = word.substr(2);
    const int32_t number = fuzz::ReferenceStrToInt(value);
    switch (letter[0]) {
      case 'B':
        s.lockedbaud = number;
        break;
      case 'C':
        s.Com_port = static_cast<uint8_t>(number & 0xFF);
        break;
      case 'I':
        s.NonSIrq = static_cast<int16_t>(number & 0xFFFF);
        break;
      case 'F':
        s.usefossil = true;
        break;
      case 'L':
        s.Local = true;
        break;
      case 'N':
        if (number < -1 || number > 65535) return {s, false, word};
        s.Node_Num = static_cast<uint16_t>(number & 0xFFFF);
        break;
      case 'R':
        s.graphics = 4;
        break;
      case 'M':
        s.graphics = 5;
        break;
      case 'P':
        s.dropfilepath = value.substr(0, 60);
        break;
      case 'D':
        s.BBSType = value.substr(0, 13);
        break;
      case 'K':
        s.ctlfile = value.substr(0, 13);
        break;
      case '!':
        s.NEEDED = true;
        s.cfgfile = value.substr(0, 80);
        break;
      case '?':
        return {s, true, ""};
      default:
        break;
    }
  }
  if (s.ctlfile.empty()) s.ctlfile = "DOOR.CTL";
  if (s.Node_Num == 0) s.Node_Num = 1;
  return {s, false, ""};
}

std::string Trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ')
    row.pop_back();
  return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string tail(reinterpret_cast<const char*>(data), size);
  platform::CommandLine cmd;
  cmd.params = Words(tail);

  // The record as the start-up hands it to the command line.
  door::Session start_values;
  start_values.ctlfile = "HALCYONE.CTL";
  start_values.programname = door::kProductTitle;
  const Outcome want = Reference(start_values, cmd.params);

  door::Session s = start_values;
  platform::host::TextConsole console;
  door::Start start(s, console, cmd);
  bool halted = false;
  std::string stopped_at;
  try {
    start.checkparameters();
  } catch (const platform::Halt& h) {
    halted = true;
    FUZZ_CHECK(h.code == 0, "the help screen ended with exit code " + std::to_string(h.code));
  } catch (const platform::RunError& e) {
    FUZZ_CHECK(e.number == platform::kRangeCheckError,
               fuzz::Quote(tail) + ": run-time error " + std::to_string(e.number));
    stopped_at = e.place;
  }
  FUZZ_CHECK(stopped_at == want.range_stop, fuzz::Quote(tail) + ": range check at " +
                                                fuzz::Quote(stopped_at) + ", want " +
                                                fuzz::Quote(want.range_stop));
  FUZZ_CHECK(halted == want.help,
             fuzz::Quote(tail) + (want.help ? ": no help screen" : ": an unexpected end"));
  const std::string difference = fuzz::SessionDifference(s, want.session);
  FUZZ_CHECK(difference.empty(), "command tail " + fuzz::Quote(tail) + "\n" + difference);

  if (want.help) {
    const std::string title = std::string(s.programname.view()) + " Command Line Parameters";
    FUZZ_CHECK(Trimmed(console.RowBytes(1)) == title, "help row 1: " + console.RowBytes(1));
    FUZZ_CHECK(Trimmed(console.RowBytes(13)) == "/N<Node>       {Set the Node Number}",
               "help row 13: " + console.RowBytes(13));
    FUZZ_CHECK(Trimmed(console.RowBytes(17)) == "/?             {Show this Screen}",
               "help row 17: " + console.RowBytes(17));
  } else {
    FUZZ_CHECK(console.RowBytes(1) == std::string(80, ' ') && console.CursorScreenX() == 1 &&
                   console.CursorScreenY() == 1,
               "the command line wrote to the console: " + console.RowBytes(1));
  }
  return 0;
}
