/*
 * Checks how ControlFile turns a text file of keys and values into session settings. readall
 * stores the lines as records on the heap, the Resource lookups search them with a default for a
 * missing or unusable value, and initdoordriver does both and fills the session. The table test
 * starts from a session as the command line leaves it and compares eleven fields; later tests
 * cover the drop file path, the lookups themselves and the heap cost of the records.
 */
#include "door/control_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "support/config_node.h"
#include "support/stop_number.h"

namespace door {
namespace {

using testing_support::ConfigNode;
using testing_support::StopNumber;

// The eleven session fields the control file sets.
struct Targets {
  std::string dropfilepath;
  int32_t lockedbaud;
  std::string sysop_first_name;
  std::string sysop_last_name;
  std::string BBSType;
  // An int, although the session holds a byte, so that a failed comparison prints a number and not
  // a character.
  int Com_port;
  bool usefossil;
  std::string NonSport;
  int NonSIrq;
  int maxtime;
  std::string board_name;
  friend bool operator==(const Targets&, const Targets&) = default;
  // GoogleTest prints a mismatch through this operator; the quotes make trailing blanks in a value
  // visible.
  friend std::ostream& operator<<(std::ostream& o, const Targets& t) {
    return o << "{dropfilepath=\"" << t.dropfilepath << "\" lockedbaud=" << t.lockedbaud
             << " sysop=\"" << t.sysop_first_name << "\"/\"" << t.sysop_last_name << "\" BBSType=\""
             << t.BBSType << "\" Com_port=" << t.Com_port << " usefossil=" << t.usefossil
             << " NonSport=\"" << t.NonSport << "\" NonSIrq=" << t.NonSIrq
             << " maxtime=" << t.maxtime << " board_name=\"" << t.board_name << "\"}";
  }
};

// The initializers are positional: their order must follow the fields of Targets, or values of
// like type would be swapped without a compile error.
Targets Of(const Session& s) {
  return {s.dropfilepath.str(),
          s.lockedbaud,
          s.sysop_first_name.str(),
          s.sysop_last_name.str(),
          s.BBSType.str(),
          s.Com_port,
          s.usefossil,
          s.NonSport.str(),
          s.NonSIrq,
          s.maxtime,
          s.board_name.str()};
}

// What the command line left before the control file is read, as /PC:\BBS /B19200 /DCMDLINE
// /C4 /I5 would; maxtime holds a stray value to show that its default is fixed.
Session CommandLineSession(bool fossil) {
  Session s;
  s.dropfilepath = "C:\\BBS";
  s.lockedbaud = 19200;
  s.BBSType = "CMDLINE";
  s.Com_port = 4;
  s.usefossil = fossil;
  s.NonSIrq = 5;
  s.maxtime = 99;
  return s;
}

// With no setting in the file: the command line's six values and the five fixed defaults.
Targets Unchanged(bool fossil) {
  return {"C:\\BBS", 19200, "Joe", "Sysop", "CMDLINE", 4, fossil, "0", 5, 0, "Joes BBS!"};
}

// Uses a new node, session and ControlFile per call, because a loaded list is not replaced by a
// later file. The result holds copies, so it outlives all three.
Targets RunControlFile(const std::string& text, bool fossil) {
  ConfigNode node;
  node.Write("HALCYONE.CTL", text);
  Session s = CommandLineSession(fossil);
  ControlFile ctl(s, node.files, node.heap);
  ctl.initdoordriver("HALCYONE.CTL");
  return Of(s);
}

// A comma or tab ends the key but stays in the value: "SysopFirst,John" gives ",John", and
// "ComPort,2" leaves ",2", which is no number. Only blanks before the value are skipped; a
// trailing one stays, so "ComPort 2 " is no number either. A value that cannot be read leaves the
// setting as it was. A bare key empties a string but leaves a number or a boolean alone.
TEST(ControlFile, SettingLinesAndTheirEffect) {
  const std::string x100(100, 'x');
  const std::string k45(45, 'K');
  struct Case {
    std::string text;
    std::function<void(Targets&)> change;  // from Unchanged(fossil)
    // Rows that expect false, or no change, from a FOSSIL line mostly start from true, since a
    // start from false could not show the difference.
    bool fossil = false;
  };
  const auto none = [](Targets&) {};
  // Numbers are cut to the width of their field: ComPort 258 is 102h and keeps 2, MaxTime 70000 -
  // 65536 = 4464, and Irq 40000 - 65536 = -25536. A "$" marks hexadecimal, so $1C200 is 115200.
  // Strings are cut too: 30 characters for the sysop's first name, 13 for BBSType, 4 for Port.
  const Case cases[] = {
      {"ComPort 2\r\n", [](Targets& t) { t.Com_port = 2; }},
      {"comport 2\r\n", [](Targets& t) { t.Com_port = 2; }},
      {"COMPORT     2\r\n", [](Targets& t) { t.Com_port = 2; }},
      {"ComPort=2\r\n", none},
      {"ComPort,2\r\n", none},
      {"ComPort\t2\r\n", none},
      {"ComPort 2 \r\n", none},
      {"ComPort -1\r\n", none},
      {"ComPort $3\r\n", [](Targets& t) { t.Com_port = 3; }},
      {"ComPort 258\r\n", [](Targets& t) { t.Com_port = 2; }},
      {"ComPort 1\r\nComPort 3\r\n", [](Targets& t) { t.Com_port = 3; }},
      {" ComPort 2\r\n", none},
      {";ComPort 2\r\n#ComPort 2\r\n%ComPort 2\r\n", none},
      {" ;ComPort 2\r\n", none},
      {"\r\n\r\nComPort 2", [](Targets& t) { t.Com_port = 2; }},  // no line end at the end
      {"SysopFirst John Q\r\n", [](Targets& t) { t.sysop_first_name = "John Q"; }},
      {"SysopFirst,John\r\n", [](Targets& t) { t.sysop_first_name = ",John"; }},
      {"SysopFirst\tAda\r\n", [](Targets& t) { t.sysop_first_name = "\tAda"; }},
      {"SysopFirst\r\n", [](Targets& t) { t.sysop_first_name = ""; }},
      {"SysopFirst " + x100 + "\r\n",
       [](Targets& t) { t.sysop_first_name = std::string(30, 'x'); }},
      {"SysopLast Quill  \r\n", [](Targets& t) { t.sysop_last_name = "Quill  "; }},
      {"BBSName Joe's Place, Inc.\r\n", [](Targets& t) { t.board_name = "Joe's Place, Inc."; }},
      {"FOSSIL yes\r\n", [](Targets& t) { t.usefossil = true; }},
      {"FOSSIL on\r\n", [](Targets& t) { t.usefossil = true; }},
      {"FOSSIL 1\r\n", [](Targets& t) { t.usefossil = true; }},
      {"fossil T\r\n", [](Targets& t) { t.usefossil = true; }},
      {"FOSSIL 7\r\n", [](Targets& t) { t.usefossil = true; }},
      {"FOSSIL no\r\n", [](Targets& t) { t.usefossil = false; }, true},
      {"FOSSIL Off\r\n", [](Targets& t) { t.usefossil = false; }, true},
      {"FOSSIL 0\r\n", [](Targets& t) { t.usefossil = false; }, true},
      {"FOSSIL maybe\r\n", none, true},
      {"FOSSIL -3\r\n", none, true},
      {"FOSSIL YES \r\n", none},
      {"FOSSIL\r\n", none, true},
      {"MaxTime\r\n", none},
      {"MaxTime 70000\r\n", [](Targets& t) { t.maxtime = 4464; }},
      {"MaxTime 45 min\r\n", none},
      {"Irq 7\r\n", [](Targets& t) { t.NonSIrq = 7; }},
      {"Irq 40000\r\n", [](Targets& t) { t.NonSIrq = -25536; }},
      {"Port 3F8h\r\n", [](Targets& t) { t.NonSport = "3F8h"; }},
      {"Port 0x02F8\r\n", [](Targets& t) { t.NonSport = "0x02"; }},
      {"LockedBaud 38400\r\n", [](Targets& t) { t.lockedbaud = 38400; }},
      {"LockedBaud 38400 BPS\r\n", none},
      {"LockedBaud $1C200\r\n", [](Targets& t) { t.lockedbaud = 115200; }},
      {"DropFile C:\\BBS\\NODE2\r\n", [](Targets& t) { t.dropfilepath = "C:\\BBS\\NODE2"; }},
      {"DropFile " + std::string(59, 'x') + "\r\n",
       [](Targets& t) { t.dropfilepath = std::string(59, 'x'); }},
      {"BBSType doorsys\r\n", [](Targets& t) { t.BBSType = "doorsys"; }},
      {"BBSType DORINFO1-EXTENDED\r\n", [](Targets& t) { t.BBSType = "DORINFO1-EXTE"; }},
      // A key longer than 40 characters keeps 40; its value starts after the whole word.
      {k45 + " 5\r\n", none},
      // Line rules: Ctrl-Z ends the file; the rest of an overlong line is skipped.
      {"ComPort 2\x1A\r\nComPort 3\r\n", [](Targets& t) { t.Com_port = 2; }},
      {"SysopFirst " + std::string(300, 'y') + "\r\nComPort 2\r\n",
       [](Targets& t) {
         // Both changes matter: the name is cut to 30, and ComPort is still read as a line of its
         // own.
         t.sysop_first_name = std::string(30, 'y');
         t.Com_port = 2;
       }},
      // A file without any CR (made on the host) is read by its LFs ...
      {"ComPort 1\nSysopFirst Ada\n",
       [](Targets& t) {
         t.Com_port = 1;
         t.sysop_first_name = "Ada";
       }},
      // ... but in a file that holds a CR, a bare LF stays part of the line.
      {"SysopFirst Ada\nComPort 3\r\n", [](Targets& t) { t.sysop_first_name = "Ada\nComPort 3"; }},
  };
  for (const Case& c : cases) {
    Targets want = Unchanged(c.fossil);
    c.change(want);
    EXPECT_EQ(RunControlFile(c.text, c.fossil), want) << '"' << c.text << '"';
  }
}

TEST(ControlFile, ADropFilePathThatDoesNotFitIsStop3) {
  // Cut to 60 it would name another directory; a full 60 has no room for the closing "\".
  struct Case {
    std::string command_line, file;
    int stop;
  };
  // Exactly 60 characters with the "\" already in place, so nothing has to be added and it fits.
  const std::string p60 = std::string(59, 'p') + "\\";
  // The path that counts is the one left after the file is read: a fitting DropFile line rescues a
  // 70-character command line, and a 75-character one stops the door although the command line's
  // path was good.
  const Case cases[] = {
      {std::string(61, 'p'), "", 3},
      {std::string(60, 'p'), "", 3},
      {p60, "", 0},
      {std::string(59, 'p'), "", 0},
      {std::string(70, 'p'), "DropFile C:\\NODE1\r\n", 0},
      {"C:\\NODE1\\", "DropFile " + std::string(75, 'd') + "\r\n", 3},
  };
  for (const Case& c : cases) {
    ConfigNode node;
    if (!c.file.empty()) node.Write("HALCYONE.CTL", c.file);
    Session s;
    s.dropfilepath = c.command_line;
    // Stands in for the command line reader: the full text is kept only when the 60-character
    // field could not hold it.
    s.dropfilepath_cut = c.command_line.size() > 60 ? c.command_line : "";
    ControlFile ctl(s, node.files, node.heap);
    EXPECT_EQ(StopNumber([&] { ctl.initdoordriver("HALCYONE.CTL"); }), c.stop) << c.command_line;
    // The exit state differs from the entry state in two rows. With 60 p's the field starts empty
    // and must be filled by the stop; with 70 p's and a good DropFile line it starts filled and
    // must be cleared.
    EXPECT_EQ(s.dropfilepath_cut.empty(), c.stop == 0) << c.command_line;
  }
}

TEST(ControlFile, WithoutAFileEverySettingTakesItsDefault) {
  ConfigNode node;
  Session s = CommandLineSession(true);
  ControlFile ctl(s, node.files, node.heap);
  ctl.initdoordriver("HALCYONE.CTL");
  EXPECT_EQ(Of(s), Unchanged(true));
  // The whole budget is free, so a missing file costs no record.
  EXPECT_EQ(node.heap.MemAvail(), 393216u);
}

TEST(ControlFile, LookupsFollowTheList) {
  ConfigNode node;
  node.Write("door.ctl",
             "Name Ada\r\n" + std::string(45, 'K') + " long\r\nname Quill\r\nTen 10\r\n");
  Session s;
  ControlFile ctl(s, node.files, node.heap);
  EXPECT_EQ(ctl.ResourceString("Name", "none"), "none");  // nothing loaded yet

  ctl.readall("DOOR.CTL");  // the name is matched without regard to case
  EXPECT_EQ(ctl.ResourceString("NAME", "none"), "Quill");  // the later line wins
  // The stored key was cut to 40 characters but the key asked for is not, so 45 fail to match
  // where 40 succeed, in either case of letters.
  EXPECT_EQ(ctl.ResourceString(std::string(45, 'K'), "none"), "none");
  EXPECT_EQ(ctl.ResourceString(std::string(40, 'k'), "none"), "long");
  EXPECT_EQ(ctl.ResourceString("Missing", "Def Kept"), "Def Kept");
  EXPECT_EQ(ctl.ResourceInteger("ten", 3), 10);
  // The key exists, but "Quill" is no number, so the default is returned.
  EXPECT_EQ(ctl.ResourceInteger("name", 3), 3);
  // The value 10 counts as true because it is a number other than 0.
  EXPECT_TRUE(ctl.ResourceBoolean("ten", false));
  EXPECT_FALSE(ctl.ResourceBoolean("missing", false));
  EXPECT_TRUE(ctl.ResourceBoolean("missing", true));

  // Loaded once: a further readall reads nothing, even for another file.
  node.Write("OTHER.CTL", "Name Other\r\n");
  ctl.readall("OTHER.CTL");
  EXPECT_EQ(ctl.ResourceString("Name", "none"), "Quill");
}

TEST(ControlFile, AMissingFileLeavesTheListOpenToALaterOne) {
  ConfigNode node;
  node.Write("HALCYONE.CTL", "ComPort 2\r\n");
  Session s;
  ControlFile ctl(s, node.files, node.heap);
  // A missing file neither stops the program nor counts as the one load, so the next call still
  // reads.
  ctl.readall("NOSUCH.CTL");
  ctl.readall("HALCYONE.CTL");
  EXPECT_EQ(ctl.ResourceInteger("ComPort", 0), 2);
}

TEST(ControlFile, EveryLineButACommentTakesARecordOnTheHeap) {
  // Comments cost nothing; blank and keyless lines take a record like any other.
  const std::string text = "; site settings\r\nComPort 2\r\n\r\n BBSName x\r\n#\r\nMaxTime 60\r\n";
  ConfigNode node;
  node.Write("HALCYONE.CTL", text);
  Session s;
  ControlFile ctl(s, node.files, node.heap);
  ctl.readall("HALCYONE.CTL");
  EXPECT_EQ(ControlFile::kRecordBytes, 126u);
  // Four records are charged: ComPort, the empty line, the line with a leading blank, and MaxTime.
  // The heap rounds 126 bytes up to 128, so 512 bytes are gone.
  EXPECT_EQ(node.heap.MemAvail(), 393216u - 4 * 128);
}

TEST(ControlFile, NoRoomForARecordIsStop203) {
  // Three records take 384 of the 484 bytes. The 100 left are fewer than the 126 a record needs,
  // so the fourth line causes the stop.
  ConfigNode node(3 * 128 + 100);
  node.Write("HALCYONE.CTL", "A 1\r\nB 2\r\nC 3\r\nD 4\r\n");
  Session s;
  ControlFile ctl(s, node.files, node.heap);
  EXPECT_EQ(StopNumber([&] { ctl.readall("HALCYONE.CTL"); }), platform::kHeapOverflow);
}

}  // namespace
}  // namespace door
