/*
 * Feeds byte strings to door::Ansi on a TextConsole and compares what is left on the screen with
 * what is expected. Most checks are rows of one table, each run on a fresh console by a single
 * parameterised test that looks at all 25 rows, their attributes, the cursor, the window and the
 * sounds. The helpers turn both the expected and the actual rows into the same string form, glyphs
 * as UTF-8 and attributes as hex pairs, so that a failure can be read. Separate tests cover the
 * initial state, a sequence held between calls, and real art drawn above a status line.
 */
#include "door/ansi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/text_console.h"
#include "support/ansi_corpus.h"
#include "support/status_line.h"
#include "support/temp_dir.h"

namespace {

using platform::host::Cell;
using platform::host::Rect;
using platform::host::SoundEvent;
using platform::host::TextConsole;

// Left, top, right, bottom: one-based and inclusive.
constexpr Rect kFullScreen{1, 1, 80, 25};
constexpr Rect kStatusShown{1, 1, 80, 24};  // the window while the status line is on row 25

// Column first, then row, the other way round from the sequence that sets it: ESC [12;40H is
// expected to give {40, 12}.
struct Pos {
  int x, y;
  friend bool operator==(const Pos&, const Pos&) = default;
};

// A golden row: the text as UTF-8 glyphs, padded with blanks to 80 columns.
std::string Row(std::string_view glyphs) {
  std::string row(glyphs);
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a glyph such as ←, three
  // bytes long, counts as one column.
  const auto columns =
      std::count_if(row.begin(), row.end(), [](char c) { return (c & 0xC0) != 0x80; });
  // Without the max, a text wider than 80 columns would give a negative number, and the cast would
  // turn it into a huge count. "←[5x" is four columns and gets 76 blanks.
  row.append(static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, 80 - columns)), ' ');
  return row;
}

std::string Repeat(std::size_t n, char c) {
  return std::string(n, c);
}

// A golden attribute row as hex pairs: runs of (count, attribute), padded with 07.
std::string Attrs(std::initializer_list<std::pair<int, uint8_t>> runs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string row;
  for (const auto& [count, attr] : runs)
    for (int i = 0; i < count; ++i) {
      // High half first: background and blink, then the foreground. 0x17 becomes "17", light grey
      // on blue.
      row.push_back(kHex[attr >> 4]);
      row.push_back(kHex[attr & 0x0F]);
    }
  // 80 columns of two digits each. {{4, 0x07}, {1, 0x17}} gives "0707070717" and then 75 times
  // "07". Runs that add up to more than 80 are not cut, so such a row can match nothing.
  while (row.size() < 160)
    row += "07";
  return row;
}

// Through the CP437 table, so control codes that were shown as characters come back as their
// glyphs: code 27 as ←, code 1 as ☺.
std::string RowText(const TextConsole& c, int y) {
  return platform::host::Cp437ToUtf8(c.RowBytes(y));
}

// Must write the digits just as Attrs does, since the two strings are compared directly.
std::string RowAttrs(const TextConsole& c, int y) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string row;
  for (int x = 1; x <= 80; ++x) {
    row.push_back(kHex[c.At(x, y).attr >> 4]);
    row.push_back(kHex[c.At(x, y).attr & 0x0F]);
  }
  return row;
}

// Screen row y when the case starts: blank, or 80 copies of the row's letter (A for row 1
// to Y for row 25) so that erases show which rows they reached.
std::string StartRow(bool lettered, int y) {
  // Row 2 is all B and row 25 all Y. Row("") is 80 blanks, not an empty string.
  return lettered ? Repeat(80, static_cast<char>('A' + y - 1)) : Row("");
}

// The defaults describe a blank screen, the full window and the cursor at the top left, before and
// after. A case names only what differs. The designated initialisers have to follow the order of
// the members here, so moving a member can break the table.
struct Case {
  const char* name;
  std::vector<std::string> input;  // handed to ANSi_Write_Str one piece after the other
  Pos start{1, 1};                 // window coordinates
  bool status_window = false;      // the window covers rows 1 to 24
  bool lettered = false;
  // Expected. Rows not named keep what they started with; cleared rows are blank in 07.
  std::map<int, std::string> rows;
  // Looked up apart from rows: a row named in only one of the two maps keeps its default in the
  // other.
  std::map<int, std::string> attrs;
  // First and last row, both included. The default is an empty range, since no row is at least 0
  // and at most -1.
  std::pair<int, int> cleared{0, -1};
  Pos cursor{1, 1};            // screen coordinates
  // Needed where an erase changes the window: ESC [0J and ESC [1J are expected to leave rows 1 to
  // 25 even when the case began with 1 to 24.
  std::optional<Rect> window;  // default: the window the case started with
  // Left empty, it requires silence, so only the bell's case may make a sound.
  std::vector<SoundEvent> sounds;
  // Checked only when set, like fg_bg below.
  std::optional<uint8_t> text_attr;                  // the console's colours afterwards
  // The stored numbers, not the attribute made from them. After ESC [1;5;33m the foreground is 30,
  // that is 6 for brown plus 8 for bright plus 16 for blink, and the cell shows 0x8E.
  std::optional<std::pair<int16_t, int16_t>> fg_bg;  // ANSI_FG and ANSI_BG afterwards
  // Erased rows take the foreground but not the background: after ESC [31;44m they are expected in
  // 0x04, red on black.
  uint8_t cleared_attr = 0x07;
};

// GoogleTest prints a parameter through this operator, so a failure gives the case's name.
std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << c.name;
}

class AnsiCase : public testing::TestWithParam<Case> {};

// Prepares the console directly, before the interpreter exists, so that everything seen afterwards
// comes from the case's input or was there at the start.
TEST_P(AnsiCase, LeavesTheScreenAsExpected) {
  const Case& c = GetParam();
  TextConsole console;
  // Fills row 25 too, even when the window ends at row 24, so that an erase which leaves the
  // window or stops short of it can be seen.
  if (c.lettered)
    for (int y = 1; y <= 25; ++y)
      console.PokeText(1, y, StartRow(true, y));
  const Rect start_window = c.status_window ? kStatusShown : kFullScreen;
  // The window comes first because the start position is counted inside it. Both windows begin at
  // column 1, row 1, so here window and screen coordinates are the same.
  console.Window(start_window.x1, start_window.y1, start_window.x2, start_window.y2);
  console.GotoXY(c.start.x, c.start.y);
  // Stops the case if the start position was not taken, since the later results would mean
  // nothing. The extra parentheses keep the macro from splitting its arguments at the comma inside
  // the braces.
  ASSERT_EQ((Pos{console.WhereX(), console.WhereY()}), c.start);

  door::Ansi ansi(console);
  // All pieces go to the same interpreter, which has to join a sequence cut between them.
  for (const std::string& piece : c.input)
    ansi.ANSi_Write_Str(piece);

  for (int y = 1; y <= 25; ++y) {
    const bool cleared = y >= c.cleared.first && y <= c.cleared.second;
    // The expected text is settled in three steps, the later one winning: the row as it started,
    // blank if it lies in the cleared range, then the text the case names for it.
    std::string want_row = cleared ? Row("") : StartRow(c.lettered, y);
    if (auto it = c.rows.find(y); it != c.rows.end()) want_row = it->second;
    EXPECT_EQ(RowText(console, y), want_row) << "row " << y;
    // Lettered and blank rows alike start in 07. A cleared row has one attribute across all 80
    // columns.
    std::string want_attrs = cleared ? Attrs({{80, c.cleared_attr}}) : Attrs({});
    if (auto it = c.attrs.find(y); it != c.attrs.end()) want_attrs = it->second;
    EXPECT_EQ(RowAttrs(console, y), want_attrs) << "attributes of row " << y;
  }
  // Screen coordinates, because the input may have changed the window, and a position inside it
  // would then depend on which one is current.
  EXPECT_EQ((Pos{console.CursorScreenX(), console.CursorScreenY()}), c.cursor);
  EXPECT_EQ(console.CurrentWindow(), c.window.value_or(start_window));
  EXPECT_EQ(console.SoundEvents(), c.sounds);
  if (c.text_attr) {
    EXPECT_EQ(console.TextAttr(), *c.text_attr);
  }
  if (c.fg_bg) {
    EXPECT_EQ((std::pair{ansi.state().ANSI_FG, ansi.state().ANSI_BG}), *c.fg_bg);
  }
  // No case may therefore stop in the middle of a sequence. HoldsAnUnfinishedSequenceBetweenCalls
  // covers that.
  EXPECT_EQ(ansi.ANSI_St(), "") << "every case ends idle";
}

// Where a sequence is shown and not carried out, this byte appears in the expected rows as ←.
const std::string kEsc = "\x1B";

// Some expected numbers are worked out. ESC [100A at column 10 shows six glyphs, which brings the
// cursor to column 16, and then moves it up one row. 46 semicolons and "31" are 48 parameter
// characters and still set a colour. With 47 they are 49, and all is shown: ← and [ and 47
// semicolons and "31mA" fill 53 columns, so the cursor ends at 54. A tab goes to the next multiple
// of eight, from 8 to 16, but from column 72 on to the start of the next row.
std::vector<Case> Cases() {
  // The reverse case follows the stored pair. ESC [7m turns 7 on 0 into 0 on 7, and A is drawn in
  // 0x70. ESC [31m then puts 4 in the foreground, and the pair is exchanged once more, to 7 on 4,
  // so B is drawn in 0x47 and the fields end as 7 and 4.
  return {
      // Sequences in pieces.
      {.name = "ClearSplitAcrossTwoCalls",
       .input = {kEsc + "[", "2J"},
       .start = {10, 10},
       .lettered = true,
       .cleared = {1, 25}},
      {.name = "PositionSplitAcrossFourCalls",
       .input = {kEsc, "[1", "2;4", "0H"},
       .cursor = {40, 12}},

      // Erases.
      {.name = "ClearAllClearsOnlyTheWindowAndHomes",
       .input = {kEsc + "[2J"},
       .start = {10, 10},
       .status_window = true,
       .lettered = true,
       .cleared = {1, 24}},
      {.name = "EraseWithoutParameterDoesNothing",
       .input = {kEsc + "[J"},
       .start = {10, 10},
       .status_window = true,
       .lettered = true,
       .cursor = {10, 10}},
      {.name = "EraseDownClearsWholeRowsToRow25AndLeavesTheFullWindow",
       .input = {kEsc + "[0J"},
       .start = {5, 3},
       .status_window = true,
       .lettered = true,
       .cleared = {3, 25},
       .cursor = {5, 3},
       .window = kFullScreen},
      {.name = "EraseUpClearsWholeRowsToTheCursorsRow",
       .input = {kEsc + "[1J"},
       .start = {5, 3},
       .status_window = true,
       .lettered = true,
       .cleared = {1, 3},
       .cursor = {5, 3},
       .window = kFullScreen},
      {.name = "EraseWithAnotherModeDoesNothing",
       .input = {kEsc + "[3J"},
       .start = {5, 3},
       .lettered = true,
       .cursor = {5, 3}},
      {.name = "EraseUsesTheLastForegroundOnBlack",
       .input = {kEsc + "[31;44mA" + kEsc + "[2J"},
       .cleared = {1, 25},
       .cleared_attr = 0x04},
      {.name = "EraseLineBlanksFromTheCursorOnBlack",
       .input = {kEsc + "[44mA" + kEsc + "[K"},
       .start = {5, 2},
       .lettered = true,
       .rows = {{2, Row("BBBBA")}},
       .attrs = {{2, Attrs({{4, 0x07}, {1, 0x17}})}},
       .cursor = {6, 2}},
      {.name = "EraseLineReadsNoParameters",
       .input = {kEsc + "[1K"},
       .start = {5, 2},
       .lettered = true,
       .rows = {{2, Row("BBBB")}},
       .cursor = {5, 2}},

      // Cursor movement.
      {.name = "UpFiveFromRowThreeStopsAtRowOne",
       .input = {kEsc + "[5A"},
       .start = {7, 3},
       .cursor = {7, 1}},
      {.name = "UpZeroDoesNotMove", .input = {kEsc + "[0A"}, .start = {7, 3}, .cursor = {7, 3}},
      {.name = "UpWithoutParameterMovesOneRow",
       .input = {kEsc + "[A"},
       .start = {7, 3},
       .cursor = {7, 2}},
      {.name = "ThreeDigitParameterIsShownThenMovesOneRow",
       .input = {kEsc + "[100A"},
       .start = {10, 5},
       .rows = {{5, Row("         ←[100A")}},
       .cursor = {16, 4}},
      {.name = "ForwardStopsAtColumn80",
       .input = {kEsc + "[99C"},
       .start = {78, 2},
       .cursor = {80, 2}},
      {.name = "BackStopsAtColumn1", .input = {kEsc + "[5D"}, .start = {3, 2}, .cursor = {1, 2}},
      {.name = "DownWithinTheWindow",
       .input = {kEsc + "[3B"},
       .start = {4, 20},
       .status_window = true,
       .cursor = {4, 23}},
      {.name = "DownClampedToRow25OutsideTheWindowDoesNotMove",
       .input = {kEsc + "[10B"},
       .start = {4, 20},
       .status_window = true,
       .cursor = {4, 20}},

      // Positioning.
      {.name = "PositionWithoutParametersHomes",
       .input = {kEsc + "[H"},
       .start = {10, 10},
       .cursor = {1, 1}},
      {.name = "PositionWithoutRowGoesToRowOne", .input = {kEsc + "[;5H"}, .cursor = {5, 1}},
      {.name = "PositionWithoutColumnGoesToColumnOne", .input = {kEsc + "[5H"}, .cursor = {1, 5}},
      {.name = "PositionBeyondColumn80IsIgnored",
       .input = {kEsc + "[12;90H"},
       .start = {10, 10},
       .cursor = {10, 10}},
      {.name = "PositionWithLetterF", .input = {kEsc + "[2;3f"}, .cursor = {3, 2}},
      {.name = "PositionOnRow25UnderTheStatusLineIsIgnored",
       .input = {kEsc + "[25;1H"},
       .start = {4, 20},
       .status_window = true,
       .cursor = {4, 20}},

      // Colours.
      {.name = "ResetWithoutParameters",
       .input = {kEsc + "[1;31mA" + kEsc + "[mB"},
       .rows = {{1, Row("AB")}},
       .attrs = {{1, Attrs({{1, 0x0C}, {1, 0x07}})}},
       .cursor = {3, 1}},
      {.name = "OnlySemicolonsChangeNothing",
       .input = {kEsc + "[1;31mA" + kEsc + "[;mB"},
       .rows = {{1, Row("AB")}},
       .attrs = {{1, Attrs({{2, 0x0C}})}},
       .cursor = {3, 1}},
      {.name = "ResetThenBrightBlueAsSentForColourNine",
       .input = {kEsc + "[31mA" + kEsc + "[;1;34mB"},
       .rows = {{1, Row("AB")}},
       .attrs = {{1, Attrs({{1, 0x04}, {1, 0x09}})}},
       .cursor = {3, 1},
       .fg_bg = std::pair<int16_t, int16_t>{9, 0}},
      {.name = "ReverseExchangesTheStoredPairAgainAtTheNextChange",
       .input = {kEsc + "[0m" + kEsc + "[7mA" + kEsc + "[31mB"},
       .rows = {{1, Row("AB")}},
       .attrs = {{1, Attrs({{1, 0x70}, {1, 0x47}})}},
       .cursor = {3, 1},
       .fg_bg = std::pair<int16_t, int16_t>{7, 4}},
      {.name = "BrightAndBlinkAreOredIntoTheForeground",
       .input = {kEsc + "[1;5;33mA"},
       .rows = {{1, Row("A")}},
       .attrs = {{1, Attrs({{1, 0x8E}})}},
       .cursor = {2, 1},
       .fg_bg = std::pair<int16_t, int16_t>{30, 0}},
      {.name = "Background",
       .input = {kEsc + "[44mA"},
       .rows = {{1, Row("A")}},
       .attrs = {{1, Attrs({{1, 0x17}})}},
       .cursor = {2, 1}},
      {.name = "UnknownColourParameterSetsNothing",
       .input = {kEsc + "[38;39;22mA"},
       .rows = {{1, Row("A")}},
       .cursor = {2, 1},
       .fg_bg = std::pair<int16_t, int16_t>{7, 0}},

      // Save and restore.
      {.name = "RestoreWithoutSaveDoesNothing",
       .input = {kEsc + "[u"},
       .start = {10, 10},
       .cursor = {10, 10}},
      {.name = "RestoreReturnsToTheSavedPosition",
       .input = {kEsc + "[s" + kEsc + "[20;30H" + kEsc + "[u"},
       .start = {10, 10},
       .cursor = {10, 10}},
      {.name = "ASavedPositionIsUsedOnce",
       .input = {kEsc + "[s" + kEsc + "[u" + kEsc + "[5;5H" + kEsc + "[u"},
       .start = {10, 10},
       .cursor = {5, 5}},

      // What is shown literally.
      {.name = "EscEscShowsTwoGlyphs",
       .input = {kEsc + kEsc},
       .rows = {{1, Row("←←")}},
       .cursor = {3, 1}},
      {.name = "EscAndALetterShowBoth",
       .input = {kEsc + "c"},
       .rows = {{1, Row("←c")}},
       .cursor = {3, 1}},
      {.name = "EscInsideASequenceIsShownAndStartsNothing",
       .input = {kEsc + "[5" + kEsc + "[2J"},
       .rows = {{1, Row("←[5←[2J")}},
       .cursor = {8, 1}},
      {.name = "SecondBracketIsShown",
       .input = {kEsc + "[["},
       .rows = {{1, Row("←[[")}},
       .cursor = {4, 1}},
      {.name = "UnknownFinalIsShown",
       .input = {kEsc + "[5x"},
       .rows = {{1, Row("←[5x")}},
       .cursor = {5, 1}},
      {.name = "PrivateMarkerIsShown",
       .input = {kEsc + "[?33h"},
       .rows = {{1, Row("←[?33h")}},
       .cursor = {7, 1}},
      {.name = "ControlEndingAnUnknownSequenceStillActs",
       .input = {"ab" + kEsc + "[5\r"},
       .rows = {{1, Row("ab←[5")}},
       .cursor = {1, 1}},
      {.name = "FortyEightParameterCharactersAreCarriedOut",
       .input = {kEsc + "[" + Repeat(46, ';') + "31mA"},
       .rows = {{1, Row("A")}},
       .attrs = {{1, Attrs({{1, 0x04}})}},
       .cursor = {2, 1}},
      {.name = "FortyNineParameterCharactersAreShown",
       .input = {kEsc + "[" + Repeat(47, ';') + "31mA"},
       .rows = {{1, Row("←[" + Repeat(47, ';') + "31mA")}},
       .cursor = {54, 1}},

      // Control characters.
      {.name = "TabFromColumnOneGoesToEight", .input = {"\t"}, .cursor = {8, 1}},
      {.name = "TabFromEightGoesToSixteen", .input = {"\t"}, .start = {8, 1}, .cursor = {16, 1}},
      {.name = "TabFromSeventyOneGoesToSeventyTwo",
       .input = {"\t"},
       .start = {71, 3},
       .cursor = {72, 3}},
      {.name = "TabFromSeventyTwoGoesToTheNextRow",
       .input = {"\t"},
       .start = {72, 3},
       .cursor = {1, 4}},
      {.name = "TabFromColumn80GoesToTheNextRow",
       .input = {"\t"},
       .start = {80, 3},
       .cursor = {1, 4}},
      {.name = "BackspaceBlanksTheCellOnTheLeft",
       .input = {"\b"},
       .start = {5, 2},
       .lettered = true,
       .rows = {{2, "BBB " + Repeat(76, 'B')}},
       .cursor = {4, 2}},
      {.name = "BackspaceAtColumnOneBlanksTheEndOfTheRowAbove",
       .input = {"\b"},
       .start = {1, 5},
       .lettered = true,
       .rows = {{4, Repeat(79, 'D') + " "}},
       .cursor = {80, 4}},
      {.name = "BackspaceAtTheTopLeftDoesNothing",
       .input = {"\b"},
       .lettered = true,
       .cursor = {1, 1}},
      {.name = "BellSoundsAndMovesNothing",
       .input = {"\a"},
       .start = {5, 5},
       .cursor = {5, 5},
       .sounds = {{SoundEvent::Kind::Sound, 2000},
                  {SoundEvent::Kind::Delay, 75},
                  {SoundEvent::Kind::NoSound, 0}}},
      {.name = "VerticalTabHomesWithoutClearing",
       .input = {"\v"},
       .start = {10, 10},
       .lettered = true,
       .cursor = {1, 1}},
      {.name = "FormFeedClearsTheWindowBlack",
       .input = {kEsc + "[44mA\f"},
       .start = {3, 3},
       .lettered = true,
       .cleared = {1, 25},
       .cursor = {1, 1}},
      {.name = "LineFeedScrollsInABlackRow",
       .input = {kEsc + "[44mA\n"},
       .start = {1, 25},
       .rows = {{24, Row("A")}},
       .attrs = {{24, Attrs({{1, 0x17}})}},
       .cursor = {2, 25}},
      {.name = "CarriageReturnLeavesTheBackgroundBlack",
       .input = {kEsc + "[44mA\r"},
       .rows = {{1, Row("A")}},
       .attrs = {{1, Attrs({{1, 0x17}})}},
       .cursor = {1, 1},
       .text_attr = 0x07},
      {.name = "TheNextCharacterTakesTheBackgroundAgain",
       .input = {kEsc + "[44mA\rB"},
       .rows = {{1, Row("B")}},
       .attrs = {{1, Attrs({{1, 0x17}})}},
       .cursor = {2, 1}},
      {.name = "OtherControlCharactersShowTheirGlyphs",
       .input = {std::string("\x01\x0E\x1A\x7F", 4)},
       .rows = {{1, Row("☺♫→⌂")}},
       .cursor = {5, 1}},
  };
}

// Each case becomes a test of its own, named after the Case, so one can be run alone with a
// filter. Two cases with the same name would be refused by GoogleTest.
INSTANTIATE_TEST_SUITE_P(Edges, AnsiCase, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                           return param.param.name;
                         });

TEST(Ansi, StartsWithTheUnitsInitialValues) {
  TextConsole console;
  door::Ansi ansi(console);
  EXPECT_EQ(ansi.ANSI_St(), "");
  const door::Ansi::State& s = ansi.state();
  // -1 cannot be a real position, as rows and columns start at 1. RestoreWithoutSaveDoesNothing
  // shows what a restore does in this state.
  EXPECT_EQ(s.ANSI_SCPL, -1);
  EXPECT_EQ(s.ANSI_SCPC, -1);
  // 7 on 0 is the attribute 0x07, the one the table expects in cells that no case has touched.
  EXPECT_EQ(s.ANSI_FG, 7);
  EXPECT_EQ(s.ANSI_BG, 0);
  EXPECT_FALSE(s.ANSI_C || s.ANSI_I || s.ANSI_B || s.ANSI_R);
  EXPECT_EQ(s.p, 0);
  EXPECT_EQ(s.x, 0);
  EXPECT_EQ(s.y, 0);
}

TEST(Ansi, HoldsAnUnfinishedSequenceBetweenCalls) {
  TextConsole console;
  door::Ansi ansi(console);
  ansi.ANSi_Write_Str(kEsc + "[12;");
  EXPECT_EQ(std::string(ansi.ANSI_St()), kEsc + "[12;");
  EXPECT_EQ(console.RowBytes(1), std::string(80, ' ')) << "nothing is shown yet";
  // An empty string must neither end nor drop what is held.
  ansi.ANSi_Write_Str("");
  EXPECT_EQ(std::string(ansi.ANSI_St()), kEsc + "[12;");
  // Single characters finish what ANSi_Write_Str began, so both entry points have to share the
  // held text. The whole sequence is ESC [12;3H: row 12, column 3.
  ansi.Display_ANSI('3');
  ansi.Display_ANSI('H');
  EXPECT_EQ(ansi.ANSI_St(), "");
  EXPECT_EQ(console.WhereX(), 3);
  EXPECT_EQ(console.WhereY(), 12);
}

// Real ANSI art, as callers' screens got it, with the status line on row 25: nothing may crash,
// reach row 25 or take the cursor off the screen.
TEST(Ansi, RendersRealArtInsideTheWindow) {
  const std::vector<std::filesystem::path> files = testing_support::AnsiCorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus beside the tree";

  const std::string status = "Status line stays put";
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string art = testing_support::ReadFile(file);
    // An empty file would pass every check below without drawing anything.
    ASSERT_FALSE(art.empty());

    TextConsole console;
    testing_support::ShowStatusLine(console, status);
    // Taken after the status line is drawn and before the first byte of art, as the state that row
    // 25 must still have at the end.
    const std::string row25 = console.RowBytes(25);
    std::vector<Cell> row25_cells;
    for (int x = 1; x <= 80; ++x)
      row25_cells.push_back(console.At(x, 25));

    door::Ansi ansi(console);
    // Counted and checked once after the loop, so a file that goes wrong gives one failure and not
    // one for each byte.
    std::size_t off_window = 0;
    // One byte at a time, so that the cursor is looked at after each step and not only where the
    // art ends.
    for (char ch : art) {
      ansi.Display_ANSI(ch);
      // Read again for each byte, because erases such as ESC [0J can change the window while the
      // art is drawn.
      const Rect& w = console.CurrentWindow();
      const int cx = console.CursorScreenX(), cy = console.CursorScreenY();
      // The fixed limits are tested as well as the window's, so a window that itself reached
      // beyond the screen would not hide a cursor out there.
      if (cx < w.x1 || cx > w.x2 || cy < w.y1 || cy > w.y2 || cx < 1 || cx > 80 || cy < 1 ||
          cy > 25) {
        ++off_window;
      }
    }
    EXPECT_EQ(off_window, 0u);
    // The window has to be rows 1 to 24 when the art ends, whatever happened to it on the way.
    EXPECT_EQ(console.CurrentWindow(), kStatusShown);
    // Art may break off inside a sequence, so the held text need not be empty here, only within
    // its limit.
    EXPECT_LE(ansi.ANSI_St().size(), door::Ansi::kMaxSequence);
    std::vector<Cell> after;
    for (int x = 1; x <= 80; ++x)
      after.push_back(console.At(x, 25));
    EXPECT_EQ(console.RowBytes(25), row25);
    // The cells carry the attributes too. When the characters above match and this fails, the
    // difference is in the colours.
    EXPECT_TRUE(after == row25_cells) << "row 25 changed colour";
  }
}

}  // namespace
