/*
 * Checks how command-line words become session fields, and the local logon that takes a name from
 * the keyboard. The fixture builds Start over a bare session, console and command line, with no
 * serial port, so a test sets the words, makes one call and reads the fields. Help and a bad node
 * number leave checkparameters by exception, and the tests then look at which words had already
 * taken effect.
 */
#include "door/start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/halt.h"
#include "platform/host/text_console.h"
#include "support/door_fixture.h"

namespace door {
namespace {

using testing_support::TypedKeyboard;

// start is declared last because it is built from the three members above it. The words are filled
// in afterwards, in the constructor body, and so must be there before a test calls
// checkparameters.
struct Fixture {
  Session s;
  platform::host::TextConsole console;
  platform::CommandLine cmd;
  Start start{s, console, cmd};

  explicit Fixture(std::vector<std::string> params) {
    cmd.params = std::move(params);
    s.ctlfile = "HALCYONE.CTL";
  }
};

TEST(CheckParameters, AppliesEachOptionInOrder) {
  // The first character of a word is not looked at ("-c2" and "xI5" work like "/C2" and "/I5") and
  // the letter's case does not matter. An unknown letter or a word of one character is passed
  // over.
  Fixture f({"/B19200", "-c2", "xI5", "/f", "/l", "/N7", "/PC:\\BBS\\NODE1", "/Ddoorsys",
             "/Kmy.ctl", "/!cfg", "/R", "/M", "/A", "/Z", "x"});
  f.start.checkparameters();
  EXPECT_EQ(f.s.lockedbaud, 19200);
  EXPECT_EQ(f.s.Com_port, 2);
  EXPECT_EQ(f.s.NonSIrq, 5);
  EXPECT_TRUE(f.s.usefossil);
  EXPECT_TRUE(f.s.Local);
  EXPECT_EQ(f.s.Node_Num, 7);
  EXPECT_EQ(f.s.dropfilepath, "C:\\BBS\\NODE1");
  EXPECT_EQ(f.s.BBSType, "doorsys");
  EXPECT_EQ(f.s.ctlfile, "my.ctl");
  EXPECT_TRUE(f.s.NEEDED);
  EXPECT_EQ(f.s.cfgfile, "cfg");
  EXPECT_EQ(f.s.graphics, MAX);
}

TEST(CheckParameters, BadNumbersAndDefaults) {
  struct Case {
    std::vector<std::string> params;
    int32_t lockedbaud;
    uint8_t com;
    int16_t irq;
    uint16_t node;
    std::string ctlfile;
  };
  // A missing or unreadable number counts as -1, which each field keeps in its own width: 255 in 8
  // bits, 65535 in 16. Too large a port or IRQ keeps its low bits, 258 - 256 = 2 and 70000 - 65536
  // = 4464. "$" starts a hexadecimal number, node 0 becomes 1, a bare /K means DOOR.CTL, and a
  // repeated option takes the last value.
  const Case cases[] = {
      {{}, 0, 0, 0, 1, "HALCYONE.CTL"},
      {{"/B", "/C", "/I", "/N"}, -1, 255, -1, 65535, "HALCYONE.CTL"},
      {{"/Bxyz", "/Cx", "/N0", "/K"}, -1, 255, 0, 1, "DOOR.CTL"},
      {{"/B-1", "/C258", "/I70000", "/N65535"}, -1, 2, 4464, 65535, "HALCYONE.CTL"},
      {{"/N$FFFF", "/N-1"}, 0, 0, 0, 65535, "HALCYONE.CTL"},
      {{"/N$FFFFFFFF"}, 0, 0, 0, 65535, "HALCYONE.CTL"},
      {{"/N3", "/N4", "/Kone.ctl", "/K"}, 0, 0, 0, 4, "DOOR.CTL"},
  };
  for (const Case& c : cases) {
    Fixture f(c.params);
    f.start.checkparameters();
    EXPECT_EQ(f.s.lockedbaud, c.lockedbaud);
    EXPECT_EQ(f.s.Com_port, c.com);
    EXPECT_EQ(f.s.NonSIrq, c.irq);
    EXPECT_EQ(f.s.Node_Num, c.node);
    EXPECT_EQ(f.s.ctlfile, c.ctlfile);
  }
}

// A node number beyond the field would keep its low bits, another node's number (65537 is
// node 1, whose files the restore would read and delete): the run stops at once with a range
// check, saying why, and nothing after it is read.
TEST(CheckParameters, ANodeNumberThatDoesNotFitStopsTheRun) {
  // -1 is missing here because it is accepted as 65535; -2 is the first negative number refused.
  // -65535 and $10001 would both keep 1 in their low 16 bits.
  for (const char* node : {"/N65536", "/N65537", "/N70001", "/N-2", "/N-65535", "/N$10001",
                           "/N2147483647", "/N$80000000"}) {
    Fixture f({"/L", node, "/F"});
    try {
      f.start.checkparameters();
      FAIL() << node << " was taken as node " << f.s.Node_Num;
    } catch (const platform::RunError& e) {
      EXPECT_EQ(e.number, platform::kRangeCheckError) << node;
      EXPECT_EQ(e.place, node);
      EXPECT_EQ(e.reason, std::string("the node number in ") + node +
                              " does not fit a node number (0 to 65535); it would name another "
                              "node's files, so nothing was read or changed");
    }
    // Still 0, not the default 1: the run stops before a node number is stored or the default is
    // filled in. /L stood before the bad word and holds, /F after it was not reached.
    EXPECT_EQ(f.s.Node_Num, 0) << node;
    EXPECT_TRUE(f.s.Local);
    EXPECT_FALSE(f.s.usefossil) << node;
  }
}

TEST(CheckParameters, CutsTextsToTheirFields) {
  // Each text is longer than its field, which keeps the front part: 60 of 70, 13 of 20 and 80 of
  // 90 characters.
  Fixture f(
      {"/P" + std::string(70, 'p'), "/D" + std::string(20, 'd'), "/!" + std::string(90, 'c')});
  f.start.checkparameters();
  EXPECT_EQ(f.s.dropfilepath, std::string(60, 'p'));
  EXPECT_EQ(f.s.BBSType, std::string(13, 'd'));
  EXPECT_EQ(f.s.cfgfile, std::string(80, 'c'));
}

TEST(CheckParameters, HelpEndsBeforeTheRestIsRead) {
  Fixture f({"/L", "/?", "/F"});
  f.s.programname = "Title";
  try {
    f.start.checkparameters();
    FAIL() << "the help screen ends the program";
  } catch (const platform::Halt& h) {
    EXPECT_EQ(h.code, 0);
    EXPECT_EQ(h.why, "the help screen (/?) was shown on the local screen; nothing restored");
    EXPECT_TRUE(h.shown_on_local_screen);
  }
  // Words are applied as they are read, so /L before the help option has taken effect and /F after
  // it has not.
  EXPECT_TRUE(f.s.Local);
  EXPECT_FALSE(f.s.usefossil);
  EXPECT_EQ(f.console.RowBytes(1).substr(0, 29), "Title Command Line Parameters");
  EXPECT_EQ(f.console.RowBytes(13).substr(0, 43), "/N<Node>       {Set the Node Number}       ");
  EXPECT_EQ(f.console.CursorScreenY(), 18);
}

// The words as the door got them, so a quote a shell should have taken away shows.
TEST(InvocationName, TheReasonShowsEveryWordTheDoorGot) {
  struct Case {
    std::vector<std::string> params;
    std::string why;
  };
  // The brackets show where each word begins and ends, so the blank inside "/Pnode 1" is not taken
  // for a gap between two words. In the second row the quote pushes "/!" one place along, so the
  // word does not count as the option.
  const Case cases[] = {
      {{},
       "started as halcyone with no /! option among the words it got (none); the "
       "invocation-name check ended the run"},
      {{"'/!HALCYONE.CFG'"},
       "started as halcyone with no /! option among the 1 word it got: ['/!HALCYONE.CFG']; the "
       "invocation-name check ended the run"},
      {{"/N1", "/Pnode 1", "--com1=fd:3"},
       "started as halcyone with no /! option among the 3 words it got: [/N1] [/Pnode 1] "
       "[--com1=fd:3]; the invocation-name check ended the run"},
  };
  for (const Case& c : cases) {
    Fixture f(c.params);
    f.cmd.invocation_name = "halcyone";
    EXPECT_EQ(f.start.WhyNoConfig(), c.why);
  }
}

TEST(LocalLogin, DrawsTheBoxAndSplitsTheReply) {
  struct Case {
    std::string typed;
    std::string first, last;
  };
  // The reply is split at its first blank, and without one the whole of it is the last name. Three
  // backspaces turn "Jhon" into "J" before "ohn" is typed. An empty reply takes the sysop's names,
  // and 70 characters end up as the 30 that the last name holds.
  const Case cases[] = {
      {"John Smith\r", "John", "Smith"},
      {"Mary Ann Smith\r", "Mary", "Ann Smith"},
      {"Cher\r", "", "Cher"},
      {" Bob\r", "", "Bob"},
      {"\r", "Joe", "Sysop"},
      {"", "Joe", "Sysop"},  // the keyboard input ended: the sysop logs on
      {"Jhon\b\b\bohn Smith\n", "John", "Smith"},
      {std::string(70, 'x') + "\r", "", std::string(30, 'x')},
  };
  for (const Case& c : cases) {
    Fixture f({});
    // Set before the login, which both offers this name in its prompt and falls back on it.
    f.s.sysop_first_name = "Joe";
    f.s.sysop_last_name = "Sysop";
    TypedKeyboard keys(c.typed);
    f.console.SetKeyboard(&keys);
    f.start.local_login();
    EXPECT_EQ(f.s.user_first_name, c.first) << c.typed;
    EXPECT_EQ(f.s.user_last_name, c.last) << c.typed;
    // A local logon has no drop file to read these from, so it gets fixed values whatever name was
    // typed.
    EXPECT_EQ(f.s.graphics, ANSI);
    EXPECT_EQ(f.s.bbs_time_left, 120);
    EXPECT_EQ(f.s.user_access_level, 255);
    EXPECT_EQ(f.console.RowBytes(2).substr(0, 33), "\xDA" + std::string(31, '\xC4') + "\xBF");
    EXPECT_EQ(f.console.RowBytes(3).substr(0, 33), "\xB3          Local Logon          \xB3");
    EXPECT_EQ(f.console.RowBytes(4).substr(0, 33), "\xC0" + std::string(31, '\xC4') + "\xD9");
    EXPECT_EQ(f.console.RowBytes(6).substr(0, 69),
              "Please enter your name below (or leave blank for Joe Sysop):         ");
    EXPECT_EQ(f.console.RowBytes(7)[0], '>');
  }
}

}  // namespace
}  // namespace door
