/*
 * Checks the session record's start values and the units that work on it: the time arithmetic, the
 * status line on row 25 and the start-up's choice between asking for a name and ending the run.
 * The status tests set clock.now by hand, draw, and read the row back from the emulated console.
 * Where the door ends the session, the tests catch platform::Halt and compare its reason.
 */
#include "door/session.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/halt.h"
#include "support/door_fixture.h"

namespace door {
namespace {

using testing_support::DoorFixture;

template <std::size_t N>
std::string Show(const ShortString<N>& v) {
  // The quotes make an empty text or a trailing blank visible in a failure message.
  return "\"" + v.str() + "\"";
}
std::string Show(AsyncIoTypes v) {
  return v == AsyncIoTypes::Fossil ? "Fossil" : "Internal";
}
std::string Show(bool v) {
  return v ? "true" : "false";
}
// Takes the numeric fields; the overloads above win for texts, bool and AsyncIoTypes.
// std::to_string prints a uint8_t as a number, where a stream would write it as a character.
template <typename T>
std::string Show(T v) {
  return std::to_string(v);
}

// Every field of the record with its value, in the record's order.
std::string Fields(const Session& s) {
  std::ostringstream out;
  ForEachField(s, [&](const char* name, const auto& v) { out << name << "=" << Show(v) << "\n"; });
  return out.str();
}

TEST(SessionRecord, StartsWithTheProgramsStartValues) {
  // The fields whose start value is not 0, false or empty; every other one must be.
  const std::map<std::string, std::string> set = {
      {"programname", "\"Halcyone Name Restore Door 1.0\""},
      {"ctlfile", "\"HALCYONE.CTL\""},
      {"AsyncType", "Internal"},
      {"textf", "7"},
  };
  const Session fresh;
  std::string want;
  // Walking the record itself, instead of a list of names, means that a newly added field is
  // checked too: it must start as T{} unless it is entered in the map.
  ForEachField(fresh, [&](const char* name, const auto& v) {
    using T = std::decay_t<decltype(v)>;
    const auto it = set.find(name);
    want += std::string(name) + "=" + (it != set.end() ? it->second : Show(T{})) + "\n";
  });
  EXPECT_EQ(Fields(fresh), want);
}

TEST(SessionRecord, BuildingTheUnitsChangesNoField) {
  DoorFixture f;
  EXPECT_EQ(Fields(f.s), Fields(Session{}));
}

TEST(Elapsed, SplitsTheTimeBetweenTwoClockReadings) {
  struct Case {
    int32_t h1, m1, s1, h2, m2, s2;
    Elapsed e;
  };
  // The first three numbers are the later reading. 0:00:10 after 23:59:30 gives 40 seconds, so a
  // day is added there; with equal hours none is, and five seconds backwards is -5, kept in 16
  // bits as 65536 - 5 = 65531.
  const Case cases[] = {
      {0, 0, 10, 23, 59, 30, {0, 0, 40}},  // across midnight
      {11, 30, 15, 10, 0, 0, {1, 30, 15}}, {10, 0, 0, 10, 0, 0, {0, 0, 0}},
      {10, 0, 0, 10, 0, 5, {0, 0, 65531}},  // clock set back: the negative rest, 16 bits
      {10, 0, 0, 10, 2, 5, {0, 0, 65531}},  // -125 keeps its remainder by 60, -5
  };
  for (const Case& c : cases) {
    EXPECT_EQ(elapsed(c.h1, c.m1, c.s1, c.h2, c.m2, c.s2), c.e)
        << c.h1 << ":" << c.m1 << ":" << c.s1;
  }
}

// A caller who logged on at 12:00 with 60 minutes, seen at 12:00:00 exactly, so each test starts
// with the full time and moves the clock from there.
struct StatusFixture : DoorFixture {
  StatusFixture() {
    s.programname = "Halcyone Name Restore Door 1.0";
    s.user_first_name = "John";
    s.user_last_name = "Smith";
    s.Node_Num = 1;
    s.baud_rate = 2400;
    s.bbs_time_left = 60;
    s.st_hr = 12;
    clock.now = {12, 0, 0, 0};
    s.Local = true;
  }
  std::string Row25() const { return console.RowBytes(25); }
};

TEST(StatusLine, ShowsCallerTitleAndTime) {
  StatusFixture f;
  f.unit.displaystatus();
  // Offsets in the string count from 0 and screen columns from 1, so offset 12 is column 13. Each
  // replacement is as long as the part it replaces, which keeps the row at 80.
  std::string expected(80, ' ');
  expected.replace(0, 10, "John Smith");
  expected.replace(12, 45, "Halcyone Name Restore Door 1.0 Node: 1 (2400)");
  // The minutes shown are one less than those left and the seconds are 60 minus the clock's, so a
  // full hour reads 59:60. At 12:01:55 there are 59 minutes left, which gives 58 and 60 - 55 = 05.
  expected.replace(73, 5, "59:60");
  EXPECT_EQ(f.Row25(), expected);
  for (int x = 1; x <= 80; ++x)
    EXPECT_EQ(f.console.At(x, 25).attr, 0x1F) << x;
  // The window ends at row 24 again, so ordinary output scrolls above the status line and leaves
  // it in place.
  EXPECT_EQ(f.console.CurrentWindow(), (platform::host::Rect{1, 1, 80, 24}));
  EXPECT_EQ(f.s.save_sc, 60);

  f.clock.now = {12, 1, 1, 0};
  f.unit.displaystatus();
  EXPECT_EQ(f.Row25().substr(73), "58:59  ");
  f.clock.now = {12, 1, 55, 0};
  f.unit.displaystatus();
  EXPECT_EQ(f.Row25().substr(73), "58:05  ");
}

TEST(StatusLine, CentresTheTitleAndKeepsTheCursor) {
  StatusFixture f;
  f.s.programname = "";
  f.s.baud_rate = 0;
  f.s.user_first_name = "";
  f.s.user_last_name = "Cher";
  f.console.GotoXY(5, 7);
  f.unit.displaystatus();
  // The blank between the two names stays even when the first name is empty.
  EXPECT_EQ(f.Row25().substr(0, 5), " Cher");
  EXPECT_EQ(f.Row25().substr(43, 12), " Node: 1 (0)") << "the centred text starts at column 44";
  EXPECT_EQ(f.console.WhereX(), 5);
  EXPECT_EQ(f.console.WhereY(), 7);
  EXPECT_EQ(f.console.TextAttr(), 0x07) << "ordinary output colours come back";
}

TEST(StatusLine, ALargeMinutesFieldNeverScrollsTheScreen) {
  StatusFixture f;
  // No minutes left less one wraps to 65535, and "65535:60" is eight characters where only columns
  // 74 to 80 are free. The last is cut; writing on past the corner would scroll the screen and
  // move "top row".
  f.s.bbs_time_left = 0;  // the minutes field wraps to 65535
  f.console.GotoXY(1, 1);
  f.console.Write("top row");
  f.unit.displaystatus();
  EXPECT_EQ(f.Row25().substr(73), "65535:6");
  EXPECT_EQ(f.console.RowBytes(1).substr(0, 7), "top row");
}

TEST(StatusLine, FunctionKeyLineAndNothingNew) {
  StatusFixture f;
  f.s.f1toggle = 1;
  f.unit.displaystatus();
  EXPECT_EQ(f.Row25().substr(0, 60),
            " F2=Chat \xB3 F3=Chat Window \xB3 F7=+5Min \xB3 F8=-5Min \xB3 F10=Eject\xB3");
  f.s.f1toggle = 2;
  // Row 25 lies outside the usual window, so the window is opened to the full screen to plant the
  // text and then closed again.
  f.console.Window(1, 1, 80, 25);
  f.console.GotoXY(1, 25);
  f.console.Write("keep");
  f.console.Window(1, 1, 80, 24);
  // One second later the time differs, so 59:59 shows that the time is redrawn while "keep" shows
  // that the rest of the row is left alone.
  f.clock.now = {12, 0, 1, 0};
  f.unit.displaystatus();
  EXPECT_EQ(f.Row25().substr(0, 4), "keep");
  EXPECT_EQ(f.Row25().substr(73), "59:59  ");
}

TEST(StatusLine, EndsTheSessionBelowTheMinimumTime) {
  StatusFixture f;
  // One more than the 60 minutes left, the nearest value that ends the session.
  f.s.mintime = 61;
  try {
    f.unit.displaystatus();
    FAIL() << "the time check ends the session";
  } catch (const platform::Halt& h) {
    EXPECT_EQ(h.code, 0);
    EXPECT_EQ(h.why, "the caller's time ran out (the time limit); nothing restored");
  }
  f.s.mintime = 0;
  f.s.bbs_time_left = 0;  // used up, but minutes left are unsigned
  EXPECT_NO_THROW(f.unit.displaystatus());
}

TEST(TimeLeft, CountsDownInSixteenBits) {
  StatusFixture f;
  EXPECT_EQ(f.unit.time_left(), 60);
  f.clock.now = {13, 30, 0, 0};
  EXPECT_EQ(f.unit.time_left(), 65506);  // 60 - 90 wraps
  // The credit is added in the same 16 bits, so the wrap undoes itself: 65506 + 40 = 65546, less
  // 65536 is 10.
  f.s.time_credit = 40;
  EXPECT_EQ(f.unit.time_left(), 10);
}

// A start-up that finds no caller's details: whether it asks the local keyboard or ends,
// by what is missing, what the host wires and whether /L asked for a local session.
TEST(StartUp, AMissingDropIniOrDropFileWithALineWiredForACallerEndsTheRun) {
  const std::string ini = "[DOORSYS]\r\nDosName=DOOR.SYS\r\nFirstName=10\r\nLastName=10\r\n";
  const std::string tail =
      ", so the door knows no caller, yet --com1=wired wires a line for one: it ends rather than "
      "ask the local keyboard for a name (start it where DROP.INI is, or give /L for a local "
      "logon)";
  struct Case {
    const char* what;
    std::vector<std::string> params;
    std::string drop_ini;  // empty: none
    bool drop_file;
    platform::LineState com1;
    std::string why;  // empty: the local login asks, and the start-up goes on
  };
  // The first three rows end the run, each for a different missing piece. The last three change
  // one thing each from the first row, and that alone lets the start-up go on: /L, no wired line,
  // or a host that does not say.
  const Case cases[] = {
      {"no DROP.INI", {}, "", true, platform::LineState::NoCaller, "no DROP.INI in /host/" + tail},
      {"no drop file",
       {},
       ini,
       false,
       platform::LineState::NoCaller,
       "no drop file DOOR.SYS in /host/\\" + tail},
      {"no section for the type",
       {"/DFOO"},
       ini,
       true,
       platform::LineState::NoCaller,
       "DROP.INI in /host/ has no section for BBS type 'FOO' naming the caller's lines" + tail},
      {"/L asks for a local session", {"/L"}, "", true, platform::LineState::NoCaller, ""},
      {"nothing wired", {}, "", true, platform::LineState::Unwired, ""},
      {"a host that does not say", {}, "", true, platform::LineState::Unknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorFixture f;
    f.cmd.params = c.params;
    f.notes.lines[0] = c.com1;
    if (!c.drop_ini.empty()) f.files.Add("DROP.INI", c.drop_ini);
    if (c.drop_file) f.files.Add("DOOR.SYS", "COM1:\r\n0\r\n");
    // Both ways out are checked: going on is right only when no reason is expected, and a Halt
    // must carry exactly the expected one. The user's name tells whether the local login ran.
    try {
      f.unit.startup();
      EXPECT_EQ(c.why, "") << "the start-up went on";
      EXPECT_EQ(f.s.user_first_name, "Joe") << "the local login asked";
    } catch (const platform::Halt& h) {
      EXPECT_EQ(h.code, platform::kSetUpWrongExit);
      EXPECT_EQ(h.why, c.why);
      EXPECT_EQ(f.s.user_first_name, "") << "no local login";
    }
  }
}

}  // namespace
}  // namespace door
