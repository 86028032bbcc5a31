// The interpreter's parser alone: bytes in, the events it hands over out, as text.
#include "door/ansi_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace door {
namespace {

// Kept as a std::string so that kEsc + "c" joins two strings. Written as one literal, "\x1Bc"
// would take the c as a further hex digit.
const std::string kEsc = "\x1B";

// An event as text: "text:ab", "control:13", "literal:<ESC>c" and "m(1,31)" or, with a
// parameter too long, "A(;too long at 0)".
std::string Show(const AnsiParser::Event& e) {
  std::string out;
  // Only ESC is rewritten. Other bytes stay raw, so the expected text for a sequence ended by a
  // carriage return still holds a real \r.
  const auto readable = [](std::string_view s) {
    std::string r;
    for (char c : s)
      r += c == 27 ? std::string("<ESC>") : std::string(1, c);
    return r;
  };
  // Three kinds return at once from e.text. Only a command falls out of the switch to be written
  // with its letter and values.
  switch (e.kind) {
    case AnsiParser::Event::Kind::Text:
      return "text:" + readable(e.text);
    case AnsiParser::Event::Kind::Control:
      // Reads the first byte alone, so a control event must carry at least one. It is shown as its
      // code: a carriage return gives "control:13".
      return "control:" + std::to_string(static_cast<int>(e.text[0]));
    case AnsiParser::Event::Kind::Literal:
      return "literal:" + readable(e.text);
    case AnsiParser::Event::Kind::Command:
      break;
  }
  // Reached for commands only, so command is not dereferenced for the other kinds.
  const AnsiCommand& c = *e.command;
  out = std::string(1, c.letter) + "(";
  // Only the first count values are shown. Empty parameters at the end are not in count: ESC [5;;m
  // is expected as "m(5)".
  for (std::size_t i = 0; i < c.count; ++i)
    out += (i > 0 ? "," : "") + std::to_string(c.values[i]);
  // The expected places fit a character offset into the parameters, not a parameter's index: in
  // ESC [1;1234;5H the long one is the second parameter, but it starts at offset 2.
  if (c.too_long_at != AnsiCommand::kNone) out += ";too long at " + std::to_string(c.too_long_at);
  return out + ")";
}

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct Case {
  const char* name;
  std::vector<std::string> pieces;  // handed to Next one after the other
  std::vector<std::string> events;
  // Left empty, it still checks something: that the parser holds nothing once the pieces are used
  // up.
  std::string pending = "";  // held at the end
};

std::vector<Case> Cases() {
  // The longest parameter run that is still a command. With a 49th character the whole run comes
  // out as a literal, and the m after it is plain text.
  const std::string semicolons48(48, ';');
  return {
      {"TextAndControls",
       {"ab\r\ncd\a\b\t\v\f"},
       {"text:ab", "control:13", "control:10", "text:cd", "control:7", "control:8", "control:9",
        "control:11", "control:12"}},
      {"OtherControlCharactersAreText", {"\x01\x0E\x1A\x7F\xFF"}, {"text:\x01\x0E\x1A\x7F\xFF"}},
      {"LongTextIsOneRun",
       {std::string(100, 'x') + "\r"},
       {"text:" + std::string(100, 'x'), "control:13"}},
      {"Colours", {kEsc + "[1;31mX"}, {"m(1,31)", "text:X"}},
      {"NoParameters", {kEsc + "[m"}, {"m()"}},
      {"OnlySemicolonsHaveNoParameters", {kEsc + "[;;m"}, {"m()"}},
      {"AnEmptyParameterIsZero", {kEsc + "[;1;34m"}, {"m(0,1,34)"}},
      {"EmptyParametersBetween", {kEsc + "[5;;;3m"}, {"m(5,0,0,3)"}},
      {"EmptyParametersAtTheEndDoNotCount", {kEsc + "[5;;m"}, {"m(5)"}},
      {"LeadingZero", {kEsc + "[05C"}, {"C(5)"}},
      {"TwoDigits", {kEsc + "[99;80H"}, {"H(99,80)"}},
      {"ThreeDigitsAreTooLong", {kEsc + "[100A"}, {"A(;too long at 0)"}},
      {"NothingAfterATooLongParameterCounts", {kEsc + "[1;1234;5H"}, {"H(1;too long at 2)"}},
      {"EmptyParametersBeforeATooLongOne", {kEsc + "[;;123m"}, {"m(0,0;too long at 2)"}},
      {"EveryCommandLetter",
       {kEsc + "[A" + kEsc + "[B" + kEsc + "[C" + kEsc + "[D" + kEsc + "[H" + kEsc + "[J" + kEsc +
        "[K" + kEsc + "[f" + kEsc + "[m" + kEsc + "[s" + kEsc + "[u"},
       {"A()", "B()", "C()", "D()", "H()", "J()", "K()", "f()", "m()", "s()", "u()"}},
      {"EscAndALetter", {kEsc + "c"}, {"literal:<ESC>c"}},
      {"EscEsc", {kEsc + kEsc + "x"}, {"literal:<ESC><ESC>", "text:x"}},
      {"EscInsideASequenceStartsNothing",
       {kEsc + "[5" + kEsc + "[2J"},
       {"literal:<ESC>[5<ESC>", "text:[2J"}},
      {"SecondBracket", {kEsc + "[["}, {"literal:<ESC>[["}},
      {"UnknownFinal", {kEsc + "[5x"}, {"literal:<ESC>[5x"}},
      {"PrivateMarker", {kEsc + "[?33h"}, {"literal:<ESC>[?", "text:33h"}},
      {"ControlEndingASequence", {kEsc + "[5\r"}, {"literal:<ESC>[5\r"}},
      {"LowerCaseLettersOtherThanFAreUnknown", {kEsc + "[2h"}, {"literal:<ESC>[2h"}},
      {"FortyEightParameterCharacters", {kEsc + "[" + semicolons48 + "m"}, {"m()"}},
      {"FortyNineParameterCharactersAreShown",
       {kEsc + "[" + semicolons48 + ";m"},
       {"literal:<ESC>[" + semicolons48 + ";", "text:m"}},

      // In pieces.
      {"SplitEverywhere", {kEsc, "[1", "2;4", "0H"}, {"H(12,40)"}},
      {"SplitBeforeTheLetter", {kEsc + "[1;31", "mA"}, {"m(1,31)", "text:A"}},
      {"SplitThenUnknown", {kEsc + "[12", "x"}, {"literal:<ESC>[12x"}},
      {"SplitEscThenLetter", {kEsc, "c"}, {"literal:<ESC>c"}},
      {"SplitOverflow",
       {kEsc + "[" + std::string(30, ';'), std::string(19, ';') + "m"},
       {"literal:<ESC>[" + std::string(49, ';'), "text:m"}},
      {"EmptyPiecesChangeNothing", {kEsc + "[2", "", "J"}, {"J(2)"}},
      {"HeldAtTheEnd", {"ab" + kEsc + "[12;"}, {"text:ab"}, kEsc + "[12;"},
      {"EscHeldAtTheEnd", {"ab" + kEsc}, {"text:ab"}, kEsc},
  };
}

class AnsiParserCase : public testing::TestWithParam<Case> {};

// One parser takes all the pieces of a case, so a sequence cut between two of them must be carried
// over inside it.
TEST_P(AnsiParserCase, HandsOverTheEvents) {
  const Case& c = GetParam();
  AnsiParser parser;
  std::vector<std::string> events;
  for (const std::string& piece : c.pieces) {
    std::string_view in = piece;
    AnsiParser::Event e;
    // Next shortens the view from the front and returns false when it has no further event. An
    // unfinished sequence is used up without giving one. Show copies each event into a string
    // before the next call.
    while (parser.Next(&in, &e))
      events.push_back(Show(e));
    EXPECT_TRUE(in.empty()) << "every piece is taken whole";
  }
  EXPECT_EQ(events, c.events);
  // Held text includes the ESC and the bracket, as in ESC [12; at the end of a piece.
  EXPECT_EQ(parser.pending(), c.pending);
}

INSTANTIATE_TEST_SUITE_P(Sequences, AnsiParserCase, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                           return param.param.name;
                         });

// A command's parameter characters are handed over as they came, also when they arrived in
// pieces.
TEST(AnsiParser, HandsOverTheParameterCharactersAsTheyCame) {
  // The same bytes whole and in three pieces must give the same single result.
  for (const std::vector<std::string>& pieces :
       {std::vector<std::string>{kEsc + "[;1;234;m"}, {kEsc + "[;1", ";234;", "m"}}) {
    AnsiParser parser;
    AnsiParser::Event e;
    std::vector<std::string> got;
    for (const std::string& piece : pieces) {
      std::string_view in = piece;
      // Reads command without looking at the kind, so the input here may hold nothing but
      // commands.
      while (parser.Next(&in, &e))
        got.emplace_back(e.command->parameters);
    }
    // The last semicolon is kept, and so is 234, although it is too long to count as a value.
    EXPECT_EQ(got, std::vector<std::string>{";1;234;"});
  }
}

}  // namespace
}  // namespace door
