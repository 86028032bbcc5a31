/*
 * Checks how a DROP.INI layout and a BBS drop file turn into session fields, and how the drop
 * file's lines are held in memory. The ReadDropFiles tests write the files to a ConfigNode, run
 * readdropfiles over a Session and compare what it left there, as a Record or field by field, with
 * the expected values. The DropFile tests call ReadDrop, the getters and deletedroplist directly,
 * without a DROP.INI. DropIni and DropFile work on the node's files and heap, so the node is
 * created first and outlives them.
 */
#include "door/drop_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "support/config_node.h"
#include "support/stop_number.h"
#include "support/temp_dir.h"

namespace door {
namespace {

using testing_support::ConfigNode;
using testing_support::StopNumber;

// The session fields the drop-file step writes.
struct Record {
  // The order of these fields matters: Of, Full and the case tables fill a Record by position, so
  // a field put in the middle shifts every value after it. A new field also has to be added to Of
  // and to the printer.
  std::string BBSType;
  std::string dropfilepath;
  std::string user_first_name;
  std::string user_last_name;
  std::string user_citystate;
  int32_t baud_rate = 0;
  int user_access_level = 0;
  int bbs_time_left = 0;
  int32_t lockedbaud = 0;
  int Com_port = 0;
  int Node_Num = 0;
  bool Local = false;
  int graphics = 0;
  friend bool operator==(const Record&, const Record&) = default;
  friend std::ostream& operator<<(std::ostream& o, const Record& r) {
    return o << "{BBSType=\"" << r.BBSType << "\" dropfilepath=\"" << r.dropfilepath << "\" name=\""
             << r.user_first_name << "\"/\"" << r.user_last_name << "\" city=\"" << r.user_citystate
             << "\" baud_rate=" << r.baud_rate << " access=" << r.user_access_level
             << " time_left=" << r.bbs_time_left << " lockedbaud=" << r.lockedbaud
             << " Com_port=" << r.Com_port << " Node_Num=" << r.Node_Num << " Local=" << r.Local
             << " graphics=" << r.graphics << "}";
  }
};

Record Of(const Session& s) {
  return {s.BBSType.str(),
          s.dropfilepath.str(),
          s.user_first_name.str(),
          s.user_last_name.str(),
          s.user_citystate.str(),
          s.baud_rate,
          s.user_access_level,
          s.bbs_time_left,
          s.lockedbaud,
          s.Com_port,
          s.Node_Num,
          s.Local,
          s.graphics};
}

// A DROP.INI section for the test's own layout: every item on a line of its own.
constexpr const char* kTestIni =
    "[DOORSYS]\r\nDosName=door.sys\r\nFirstName=1\r\nLastName=2\r\nCityState=3\r\n"
    "BaudRate=4\r\nAccessLevel=5\r\nAnsi=6\r\nMinutesLeft=7\r\nLockedBaud=8\r\nComPort=9\r\n"
    "Node=10\r\n"
    "[ONELINE]\r\nDosName=door.sys\r\nFirstName=1\r\nLastName=1\r\nBaudRate=4\r\nComPort=9\r\n"
    "[NUMERIC]\r\nDosName=door.sys\r\nBaudRate=4\r\nComPort=9\r\n";

// The drop file of kTestIni's layout with one line replaced.
std::string DropFileWith(int line, const std::string& text) {
  // Entry i - 1 is line i of the file, in the order of the [DOORSYS] line numbers: FirstName=1
  // finds JOHN, ComPort=9 finds COM2:.
  const char* lines[] = {"JOHN", "SMITH", "Dover, DE", "38400", "30",
                         "GR",   "45",    "57600",     "COM2:", "3"};
  std::string out;
  for (int i = 1; i <= 10; ++i)
    out += (i == line ? text : std::string(lines[i - 1])) + "\r\n";
  return out;
}

// What kTestIni and DropFileWith(0, "") give a fresh session.
Record Full() {
  // The single backslash is what an empty dropfilepath becomes when the missing final backslash is
  // added. The port is 2 from COM2:, and Local stays false because both the speed and the port are
  // other than 0.
  return {"DOORSYS", "\\", "JOHN", "SMITH", "Dover, DE", 38400, 30, 45, 57600, 2, 3, false, ANSI};
}

struct Inputs {
  std::string ini = kTestIni;  // empty: no DROP.INI
  std::string drop;            // empty: no door.sys
  std::function<void(Session&)> before = [](Session&) {};
};

// Plays one whole run on a node of its own. The files have to be written and the session prepared
// before readdropfiles, which loads DROP.INI itself: nothing here calls LoadINI.
Record RunReader(const Inputs& setup) {
  ConfigNode node;
  if (!setup.ini.empty()) node.Write("DROP.INI", setup.ini);
  if (!setup.drop.empty()) node.Write("DOOR.SYS", setup.drop);
  Session s;
  setup.before(s);
  DropIni ini(node.files, node.heap);
  DropFile drop(s, node.files, node.heap, ini);
  drop.readdropfiles();
  return Of(s);
}

// A case states its difference from Full(), so a field it does not name is still checked against
// the full result.
TEST(ReadDropFiles, FillsTheCallersRecord) {
  struct Case {
    std::string what;
    Inputs setup;
    std::function<void(Record&)> change;  // from Full()
  };
  const auto type = [](const char* t) { return [t](Session& s) { s.BBSType = t; }; };
  const Case cases[] = {
      {"every item", {.drop = DropFileWith(0, "")}, [](Record&) {}},
      {"a BaudRate with a unit",
       {.drop = DropFileWith(4, "38400 BPS")},
       [](Record& r) {
         // Text after the digits makes the line no number, so the speed reads as 0. A speed of 0
         // makes the session local, although the port is still 2.
         r.baud_rate = 0;
         r.Local = true;
       }},
      {"a BaudRate with a trailing blank",
       {.drop = DropFileWith(4, "38400 ")},
       [](Record& r) {
         r.baud_rate = 0;
         r.Local = true;
       }},
      {"an AccessLevel past a Word",
       {.drop = DropFileWith(5, "65537")},
       [](Record& r) { r.user_access_level = 1; }},
      {"a MinutesLeft of -1",
       {.drop = DropFileWith(7, "-1")},
       [](Record& r) { r.bbs_time_left = 0; }},
      {"a 100-character city",
       {.drop = DropFileWith(3, std::string(100, 'c'))},
       [](Record& r) { r.user_citystate = std::string(30, 'c'); }},
      {"lockedbaud set before",
       {.drop = DropFileWith(0, ""), .before = [](Session& s) { s.lockedbaud = 2400; }},
       [](Record& r) { r.lockedbaud = 2400; }},
      {"lockedbaud -1 from a bad /B",
       {.drop = DropFileWith(0, ""), .before = [](Session& s) { s.lockedbaud = -1; }},
       [](Record& r) { r.lockedbaud = -1; }},
      {"Com_port set before",
       {.drop = DropFileWith(0, ""), .before = [](Session& s) { s.Com_port = 4; }},
       [](Record& r) { r.Com_port = 4; }},
      {"Node_Num set before",
       {.drop = DropFileWith(0, ""), .before = [](Session& s) { s.Node_Num = 1; }},
       [](Record& r) { r.Node_Num = 1; }},
      {"Local set before stays",
       {.drop = DropFileWith(0, ""), .before = [](Session& s) { s.Local = true; }},
       [](Record& r) { r.Local = true; }},
      {"a display mode set before is replaced",
       {.drop = DropFileWith(6, "NG"), .before = [](Session& s) { s.graphics = RIP; }},
       [](Record& r) { r.graphics = ASCII; }},
      {"dropfilepath without a backslash",
       {.drop = "", .before = [](Session& s) { s.dropfilepath = "C:\\BBS"; }},
       [](Record& r) {
         // Without a drop file the DOORSYS port rule finds no digit and gives 255, while the speed
         // of 0 makes the session local. The path gets exactly one backslash.
         r = Record{"DOORSYS", "C:\\BBS\\", "", "", "", 0, 0, 0, 0, 255, 0, true, ASCII};
       }},
      {"dropfilepath with a backslash",
       {.drop = "", .before = [](Session& s) { s.dropfilepath = "C:\\BBS\\"; }},
       [](Record& r) {
         r = Record{"DOORSYS", "C:\\BBS\\", "", "", "", 0, 0, 0, 0, 255, 0, true, ASCII};
       }},
      {"a full 60-character dropfilepath",
       {.drop = "", .before = [](Session& s) { s.dropfilepath = std::string(60, 'p'); }},
       [](Record& r) {
         // The field is full at 60 characters, so the backslash that would be added has no room
         // and the path stays as it was.
         r = Record{"DOORSYS", std::string(60, 'p'), "", "", "", 0, 0, 0, 0, 255, 0, true, ASCII};
       }},
      {"BBSType doorsys finds the section but takes the numeric port rule",
       {.drop = DropFileWith(0, ""), .before = type("doorsys")},
       [](Record& r) {
         // The section lookup ignores case, but the port rule compares BBSType exactly. In lower
         // case the port line is read as a plain number; COM2: is none, so the port is 0, and a
         // port of 0 also makes the session local.
         r.BBSType = "doorsys";
         r.Com_port = 0;
         r.Local = true;
       }},
      {"a numeric port",
       {.drop = DropFileWith(9, "2"), .before = type("NUMERIC")},
       [](Record& r) {
         r = Record{"NUMERIC", "\\", "", "", "", 38400, 0, 0, 0, 2, 0, false, ASCII};
       }},
      {"a numeric port past a Byte",
       {.drop = DropFileWith(9, "258"), .before = type("NUMERIC")},
       [](Record& r) {
         // Only the low byte is kept: 258 - 256 = 2. The AccessLevel case above does the same with
         // 16 bits, where 65537 - 65536 = 1.
         r = Record{"NUMERIC", "\\", "", "", "", 38400, 0, 0, 0, 2, 0, false, ASCII};
       }},
      {"no section for the type",
       {.drop = DropFileWith(0, ""), .before = type("NOSUCH")},
       [](Record& r) { r = Record{"NOSUCH", "\\", "", "", "", 0, 0, 0, 0, 0, 0, true, ASCII}; }},
      {"no DROP.INI",
       {.ini = "", .drop = DropFileWith(0, "")},
       [](Record& r) { r = Record{"DOORSYS", "\\", "", "", "", 0, 0, 0, 0, 255, 0, true, ASCII}; }},
      {"no drop file",
       {.drop = ""},
       [](Record& r) { r = Record{"DOORSYS", "\\", "", "", "", 0, 0, 0, 0, 255, 0, true, ASCII}; }},
  };
  for (const Case& c : cases) {
    Record want = Full();
    c.change(want);
    EXPECT_EQ(RunReader(c.setup), want) << c.what;
  }
}

TEST(ReadDropFiles, TheAnsiLine) {
  struct Case {
    std::string line;
    int graphics;
  };
  // The words match in either case but must fill the line exactly, so GR with a blank before or
  // after it fails. A number above 0 also counts, with $1 read as hexadecimal, while 0 and
  // negative numbers do not. 7E is neither a word nor a number.
  const Case cases[] = {
      {"GR", ANSI}, {"gr", ANSI},  {"Y", ANSI},      {"yes", ANSI},  {"TRUE", ANSI},
      {"On", ANSI}, {"1", ANSI},   {"2", ANSI},      {"$1", ANSI},   {"NG", ASCII},
      {"0", ASCII}, {"N", ASCII},  {"GR ", ASCII},   {" GR", ASCII}, {"-2", ASCII},
      {"", ASCII},  {"7E", ASCII}, {"FALSE", ASCII},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RunReader({.drop = DropFileWith(6, c.line)}).graphics, c.graphics)
        << '"' << c.line << '"';
  // A missing line: the drop file ends before it.
  EXPECT_EQ(RunReader({.drop = "JOHN\r\nSMITH\r\n"}).graphics, ASCII);
}

TEST(ReadDropFiles, TheDevicePortLine) {
  struct Case {
    std::string line;
    int Com_port;
    bool Local;
  };
  // The digit comes right after a capital M, and just one is taken, so COM10 gives 1 and com2
  // gives 255. A line that is a number by itself, such as 2, is used as that number. The speed
  // stays 38400 here, so port 255 is not local, but port 0 is.
  const Case cases[] = {
      {"COM1:", 1, false},     {"COM0:", 0, true},    {"COM10", 1, false}, {"2", 2, false},
      {"com2", 255, false},    {"COMX:", 255, false}, {"COM", 255, false}, {"", 255, false},
      {"MODEM 3", 255, false},  // the character after the M is O
  };
  for (const Case& c : cases) {
    for (const char* type : {"DOORSYS", "DORINFO"}) {
      std::string ini = kTestIni;
      ini += std::string("[DORINFO]\r\nDosName=door.sys\r\nBaudRate=4\r\nComPort=9\r\n");
      const Record r =
          RunReader({.ini = ini, .drop = DropFileWith(9, c.line), .before = [type](Session& s) {
                       s.BBSType = type;
                     }});
      EXPECT_EQ(r.Com_port, c.Com_port) << type << " \"" << c.line << '"';
      EXPECT_EQ(r.Local, c.Local) << type << " \"" << c.line << '"';
    }
  }
}

TEST(ReadDropFiles, TheNameOnOneLine) {
  struct Case {
    std::string line;
    std::string first;
    std::string last;
  };
  // FirstName and LastName name the same line in [ONELINE], so it is split at the first blank.
  // Without a blank the whole line is the last name. The 40 letters before SMITH show that the cut
  // to 30 characters comes before the split: no blank is left, so the result is like that of CHER.
  const Case cases[] = {
      {"JOHN SMITH", "JOHN", "SMITH"},
      {"JOHN Q SMITH", "JOHN", "Q SMITH"},
      {"CHER", "", "CHER"},
      {" JOHN", "", "JOHN"},
      {std::string(40, 'A') + " SMITH", "", std::string(30, 'A')},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const Record r = RunReader(
        {.drop = DropFileWith(1, c.line), .before = [](Session& s) { s.BBSType = "ONELINE"; }});
    EXPECT_EQ(r.user_first_name, c.first) << '"' << c.line << '"';
    EXPECT_EQ(r.user_last_name, c.last) << '"' << c.line << '"';
  }
}

TEST(ReadDropFiles, LineNumbersThatNameNoLine) {
  // A FirstName that is not a number is -1, which names no line; a missing LastName is 0,
  // which differs from -1, so the last name is read on its own (from line 0: empty).
  const std::string ini = "[DOORSYS]\r\nFirstName=one\r\nBaudRate=4\r\n";
  const Record r = RunReader({.ini = ini, .drop = DropFileWith(0, "")});
  EXPECT_EQ(r.user_first_name, "");
  EXPECT_EQ(r.user_last_name, "");
  // The section has no DosName, so this value also shows that the reader falls back to DOOR.SYS as
  // the file name.
  EXPECT_EQ(r.baud_rate, 38400);
}

TEST(DropFile, LinesByNumber) {
  ConfigNode node;
  // Six lines, the third longer than the 80 characters that are kept of a line. The name is
  // written in capitals and opened in lower case below, as DOS names ignore case.
  node.Write("DROP.TXT", "COM1:\r\n-1\r\n" + std::string(100, 'x') + "\r\n 7\r\nGR\r\n12 \r\n");
  Session s;
  DropIni ini(node.files, node.heap);
  DropFile drop(s, node.files, node.heap, ini);
  EXPECT_EQ(drop.DropString(1), "");  // nothing loaded yet
  drop.ReadDrop("drop.txt");
  EXPECT_EQ(drop.DropString(0), "");
  EXPECT_EQ(drop.DropString(1), "COM1:");
  EXPECT_EQ(drop.DropString(3).str(), std::string(80, 'x'));
  EXPECT_EQ(drop.DropString(7), "");
  EXPECT_EQ(drop.DropInteger(1), 0);  // not a number
  EXPECT_EQ(drop.DropInteger(2), 0);  // -1 reads as 0
  EXPECT_EQ(drop.DropInteger(4), 7);  // leading blanks are skipped
  EXPECT_EQ(drop.DropInteger(6), 0);  // a trailing blank is not
  EXPECT_EQ(drop.DropInteger(9), 0);
  EXPECT_TRUE(drop.DropBoolean(5));
  EXPECT_TRUE(drop.DropBoolean(4));
  EXPECT_FALSE(drop.DropBoolean(2));
  EXPECT_FALSE(drop.DropBoolean(9));

  // Loaded once: a further ReadDrop reads nothing.
  node.Write("OTHER.TXT", "other\r\n");
  drop.ReadDrop("OTHER.TXT");
  EXPECT_EQ(drop.DropString(1), "COM1:");
}

TEST(DropFile, EachLineTakesABlockUntilTheListIsDeleted) {
  ConfigNode node(1024);
  node.Write("DOOR.SYS", "a\r\nb\r\n\r\nd");
  Session s;
  DropIni ini(node.files, node.heap);
  DropFile drop(s, node.files, node.heap, ini);
  drop.ReadDrop("DOOR.SYS");
  EXPECT_EQ(DropFile::kLineBytes, 85u);
  // Each line costs 85 bytes, rounded up to the heap's 16-byte steps: 96. The empty line and the
  // last one, which has no line end, count too, so 4 * 96 = 384 bytes are gone and 640 are left.
  EXPECT_EQ(node.heap.MemAvail(), 1024u - 4 * 96);
  drop.deletedroplist();
  EXPECT_EQ(node.heap.MemAvail(), 1024u);
  EXPECT_EQ(drop.DropString(1), "");
  drop.ReadDrop("DOOR.SYS");  // empty again, so it loads
  EXPECT_EQ(drop.DropString(4), "d");
}

TEST(DropFile, NoRoomForALineIsStop203) {
  // Room for three lines and one byte short of a fourth: 3 * 96 + 95 = 383, while four need 384.
  ConfigNode node(3 * 96 + 95);
  node.Write("DOOR.SYS", "1\r\n2\r\n3\r\n4\r\n");
  Session s;
  DropIni ini(node.files, node.heap);
  DropFile drop(s, node.files, node.heap, ini);
  EXPECT_EQ(StopNumber([&] { drop.ReadDrop("DOOR.SYS"); }), platform::kHeapOverflow);
}

// The standard DROP.INI with the example drop file of each of its sections.
TEST(ReadDropFiles, TheExamplesThroughTheStandardDropIni) {
  struct Case {
    std::string type;
    std::string file;
    Record want;
  };
  const Case cases[] = {
      {"DOORSYS",
       "DOOR.SYS",
       {"DOORSYS", "C:\\NODE\\", "Mara", "Ellingsworth", "Tidewater Falls, ME", 38400, 30, 45,
        57600, 2, 2, false, ANSI}},
      // The speed line is no number, so these are local; DORINFO1 reads COM1 as a number too.
      {"DORINFO1",
       "DORINFO1.DEF",
       {"DORINFO1", "C:\\NODE\\", "TOBIAS", "VANTERPOOL", "Saltmarsh Cove, NS", 0, 40, 52, 0, 0, 0,
        true, ANSI}},
      {"DORINFO",
       "DORINFO1.DEF",
       {"DORINFO", "C:\\NODE\\", "TOBIAS", "VANTERPOOL", "Saltmarsh Cove, NS", 0, 40, 52, 0, 1, 0,
        true, ANSI}},
      {"TRIBBS",
       "TRIBBS.SYS",
       {"TRIBBS", "C:\\NODE\\", "Priya", "Lindqvist-Okafor", "Brackwater, WA", 19200, 25, 38, 38400,
        1, 3, false, ANSI}},
      // No port line: local unless the port was given before.
      {"DOOR32",
       "DOOR32.SYS",
       {"DOOR32", "C:\\NODE\\", "Desmond", "Achterberg", "", 115200, 50, 58, 0, 0, 4, true, ANSI}},
      {"SFDOORS",
       "SFDOORS.DAT",
       {"SFDOORS", "C:\\NODE\\", "Wendeline", "Marsh", "Gullhaven, OR", 14400, 20, 33, 38400, 2, 2,
        false, ASCII}},
  };
  for (const Case& c : cases) {
    ConfigNode node;
    node.Write("DROP.INI", testing_support::ReadExample("DROP.INI"));
    node.Write("node/" + c.file, testing_support::ReadExample("drops/" + c.file));
    Session s;
    s.BBSType = c.type;
    s.dropfilepath = "C:\\NODE";
    DropIni ini(node.files, node.heap);
    DropFile drop(s, node.files, node.heap, ini);
    drop.readdropfiles();
    EXPECT_EQ(Of(s), c.want) << c.type;
  }
  // The node's own copy describes the same layouts.
  EXPECT_EQ(testing_support::ReadExample("node1/DROP.INI"),
            testing_support::ReadExample("DROP.INI"));
}

}  // namespace
}  // namespace door
