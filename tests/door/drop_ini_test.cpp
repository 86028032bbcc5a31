#include "door/drop_ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/config_node.h"
#include "support/stop_number.h"

namespace door {
namespace {

using testing_support::ConfigNode;
using testing_support::StopNumber;

constexpr const char* kNone = "<none>";

struct Lookup {
  std::string section;
  std::string entry;
  std::string value;  // "<NONE>", the default upper-cased, when there is no such entry
};

TEST(DropIni, LinesAndWhatTheyStore) {
  const std::string k40(40, 'K');
  struct Case {
    std::string text;
    std::vector<Lookup> lookups;
  };
  const Case cases[] = {
      {"[doorsys]\r\nDosName=door.sys\r\n", {{"DOORSYS", "DOSNAME", "door.sys"}}},
      {"  [DORINFO]\r\nX=1\r\n", {{"DORINFO", "X", "1"}}},
      {"[DOORSYS] \r\nX=1\r\n", {{"DOORSYS]", "X", "1"}, {"DOORSYS", "X", "<NONE>"}}},
      {"[DOORSYS] ; drop file of one BBS\r\nX=1\r\n",
       {{"DOORSYS] ; DROP FILE OF ONE BB", "X", "1"}}},
      {"[DOORSYS\r\nX=1\r\n", {{"DOORSY", "X", "1"}}},
      {"[]\r\nX=1\r\n", {{"", "X", "1"}}},
      {"[DOORSYS]\r\n[\r\nX=1\r\n", {{"", "X", "1"}, {"DOORSYS", "X", "<NONE>"}}},
      {"[DOORSYS]\r\n\r\n   \r\nX=1\r\n", {{"DOORSYS", "X", "1"}}},
      {"[DOORSYS]\r\n; X=1\r\n# X=2\r\n",
       {{"DOORSYS", "X", "<NONE>"}, {"DOORSYS", "; X", "<NONE>"}}},
      {"[DOORSYS]\r\nDosName = DOOR.SYS\t\r\n", {{"DOORSYS", "DosName", "DOOR.SYS"}}},
      {"[DOORSYS]\r\n\t  FirstName=10\r\n",
       {{"DOORSYS", "FirstName", "<NONE>"}, {"DOORSYS", "  FIRSTNAME", "10"}}},
      {"[DOORSYS]\r\n \tFirstName=10\r\n", {{"DOORSYS", "FirstName", "10"}}},
      {"[DOORSYS]\r\nFirstName \t=10\r\n",
       {{"DOORSYS", "FirstName", "<NONE>"}, {"DOORSYS", "FIRSTNAME ", "10"}}},
      {"[DOORSYS]\r\nFirstName=10 ; name line\r\n", {{"DOORSYS", "FirstName", "10 ; name line"}}},
      {"[DOORSYS]\r\nAnsi=1=2\r\n", {{"DOORSYS", "Ansi", "1=2"}}},
      // Value trimming is one pass each: blanks, TABs on the left, then blanks, TABs on the right.
      {"[DOORSYS]\r\nNode=  \t 5 \t \r\n", {{"DOORSYS", "Node", " 5 "}}},
      {"[DOORSYS]\r\nNode\r\nComPort=\r\n=5\r\n",
       {{"DOORSYS", "Node", "<NONE>"},
        {"DOORSYS", "ComPort", "<NONE>"},
        {"DOORSYS", "", "<NONE>"}}},
      {"[DOORSYS]\r\nFirstName=10\r\nFirstName=7\r\n", {{"DOORSYS", "FirstName", "7"}}},
      {"[DOORSYS]\r\n" + k40 + "=1\r\n",
       {{"DOORSYS", k40, "<NONE>"}, {"DOORSYS", k40.substr(0, 32), "<NONE>"}}},
      {"[" + std::string(33, 'S') + "]\r\nX=1\r\n", {{std::string(33, 'S'), "X", "<NONE>"}}},
      // Entries before the first header belong to the empty section.
      {"X=1\r\n[S]\r\nY=2\r\n", {{"", "X", "1"}, {"S", "X", "<NONE>"}, {"s", "y", "2"}}},
      // Lookups ignore case on both sides; values keep theirs.
      {"[DoorSys]\r\ndosname=Door.Sys\r\n", {{"doorsys", "DOSNAME", "Door.Sys"}}},
      // A file without any CR is read by its LFs; one that holds a CR by the DOS rules.
      {"[DOORSYS]\nNode=4\n", {{"DOORSYS", "Node", "4"}}},
      {"[DOORSYS]\r\nNode=4\nAnsi=20\r\n", {{"DOORSYS", "Node", "4\nAnsi=20"}}},
  };
  for (const Case& c : cases) {
    ConfigNode node;
    node.Write("DROP.INI", c.text);
    DropIni ini(node.files, node.heap);
    EXPECT_EQ(ini.LoadINI("DROP.INI"), 0) << c.text;
    for (const Lookup& l : c.lookups)
      EXPECT_EQ(ini.GetEntry(l.section, l.entry, kNone).str(), l.value)
          << '"' << c.text << "\" [" << l.section << "] " << l.entry;
  }
}

TEST(DropIni, NumberLookups) {
  ConfigNode node;
  node.Write("DROP.INI", "[TRIBBS]\r\nNode=11\r\nAnsi=abc\r\nBaud=$10\r\nTime=9 \r\n");
  DropIni ini(node.files, node.heap);
  ASSERT_EQ(ini.LoadINI("DROP.INI"), 0);
  EXPECT_EQ(ini.GetEntryI("tribbs", "node", 0), 11);
  EXPECT_EQ(ini.GetEntryI("TRIBBS", "Ansi", 0), -1);  // not a number: -1, not the default
  EXPECT_EQ(ini.GetEntryI("TRIBBS", "Baud", 0), 16);
  EXPECT_EQ(ini.GetEntryI("TRIBBS", "Time", 0), 9);  // the trailing blank went with the trim
  EXPECT_EQ(ini.GetEntryI("TRIBBS", "Missing", 42), 42);
  EXPECT_EQ(ini.GetEntryI("OTHER", "Node", 42), 42);
}

TEST(DropIni, WithoutAFileLookupsGiveTheirDefaults) {
  ConfigNode node;
  DropIni ini(node.files, node.heap);
  EXPECT_EQ(ini.LoadINI("DROP.INI"), 1);
  EXPECT_EQ(ini.GetEntry("DOORSYS", "DosName", "door.sys"), "DOOR.SYS");
  EXPECT_EQ(ini.GetEntryI("DOORSYS", "FirstName", 7), 7);
}

TEST(DropIni, LoadsAddToTheListAndFreeINIEmptiesIt) {
  ConfigNode node;
  node.Write("A.INI", "[A]\r\nX=1\r\n");
  node.Write("B.INI", "Y=2\r\n[B]\r\nX=3\r\n");
  DropIni ini(node.files, node.heap);
  ASSERT_EQ(ini.LoadINI("A.INI"), 0);
  ASSERT_EQ(ini.LoadINI("B.INI"), 0);
  EXPECT_EQ(ini.GetEntry("A", "X", kNone), "1");
  EXPECT_EQ(ini.GetEntry("B", "X", kNone), "3");
  // The current section carries over from one file to the next.
  EXPECT_EQ(ini.GetEntry("A", "Y", kNone), "2");

  ini.FreeINI();
  EXPECT_EQ(node.heap.MemAvail(), 393216u);
  EXPECT_EQ(ini.GetEntry("A", "X", kNone), "<NONE>");
  ASSERT_EQ(ini.LoadINI("A.INI"), 0);
  EXPECT_EQ(ini.GetEntry("A", "X", kNone), "1");
}

TEST(DropIni, AnEntryTakesARecordAndThreeExactTexts) {
  struct Case {
    std::string text;
    std::size_t charged;
  };
  const Case cases[] = {
      // record 32, DOSNAME 8 bytes, DOOR.SYS 9, DOORSYS 8: 16 each.
      {"[DOORSYS]\r\nDosName=DOOR.SYS\r\n", 32 + 16 + 16 + 16},
      // A value of 40 characters takes 41 bytes, charged 48; the empty section 1 byte.
      {"Note=" + std::string(40, 'v') + "\r\n", 32 + 16 + 48 + 16},
      // Skipped lines cost nothing.
      {"; c\r\n[S]\r\nNode\r\n=1\r\nX=\r\n", 0},
  };
  for (const Case& c : cases) {
    ConfigNode node;
    node.Write("DROP.INI", c.text);
    DropIni ini(node.files, node.heap);
    ASSERT_EQ(ini.LoadINI("DROP.INI"), 0);
    EXPECT_EQ(node.heap.MemAvail(), 393216u - c.charged) << c.text;
  }
}

TEST(DropIni, MemUsedRoundsDownAndAddsAGranule) {
  EXPECT_EQ(DropIni::MemUsed(1), 16);
  EXPECT_EQ(DropIni::MemUsed(15), 16);
  EXPECT_EQ(DropIni::MemUsed(16), 32);
  EXPECT_EQ(DropIni::MemUsed(17), 32);
  EXPECT_EQ(DropIni::MemUsed(256), 272);
}

// Entries K1=1 ... in section [S] cost 80 bytes each; the guard wants 64 once fewer than 300
// bytes are free.
std::string Entries(int n, const std::string& tail = "") {
  std::string text = "[S]\r\n";
  for (int i = 1; i <= n; ++i)
    text += "K" + std::to_string(i) + "=1\r\n";
  return text + tail;
}

TEST(DropIni, TheMemoryGuardStopsWithTwoAndKeepsWhatWasRead) {
  struct Case {
    std::size_t heap;
    std::string text;
    int16_t result;
    int kept;  // K1 .. Kkept are found, the next one is not
  };
  const Case cases[] = {
      {393216, Entries(8), 0, 8},
      {400, Entries(8), 2, 5},               // 400, 320 unguarded; 240 160 80 pass; 0 stops
      {303, Entries(8), 2, 3},               // 63 bytes left are short of 64
      {303, Entries(3), 0, 3},               // the file ends first
      {303, Entries(3, "Node\r\n"), 2, 3},   // the guard runs before a line is skipped
      {303, Entries(3, "; end\r\n"), 0, 3},  // but not for a comment
  };
  for (const Case& c : cases) {
    ConfigNode node(c.heap);
    node.Write("DROP.INI", c.text);
    DropIni ini(node.files, node.heap);
    EXPECT_EQ(ini.LoadINI("DROP.INI"), c.result) << c.heap << " " << c.text;
    for (int i = 1; i <= c.kept + 1; ++i) {
      const std::string key = "K" + std::to_string(i);
      EXPECT_EQ(ini.GetEntry("S", key, kNone), i <= c.kept ? "1" : "<NONE>")
          << c.heap << " " << key;
    }
  }
}

TEST(DropIni, MemoryRunningOutInSpiteOfTheGuardIsStop203) {
  struct Case {
    std::size_t heap;
    std::string text;
  };
  const Case cases[] = {
      // 100 bytes pass the guard's 64, but the section's 101-byte copy does not fit.
      {100, "[" + std::string(100, 'S') + "]\r\nK=1\r\n"},
      // With 300 bytes or more free nothing is checked: the guard would have said 2 for this
      // entry, which takes 336 bytes of the 310.
      {310, "[S]\r\n" + std::string(127, 'K') + "=" + std::string(127, 'v') + "\r\n"},
  };
  for (const Case& c : cases) {
    ConfigNode node(c.heap);
    node.Write("DROP.INI", c.text);
    DropIni ini(node.files, node.heap);
    EXPECT_EQ(StopNumber([&] { ini.LoadINI("DROP.INI"); }), platform::kHeapOverflow) << c.heap;
  }
}

}  // namespace
}  // namespace door
