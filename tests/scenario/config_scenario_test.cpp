// The configuration sources seen from outside: control file, DROP.INI and the drop file in a
// node directory, the session dump, and the drop file the name restore leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

using testing_support::ReadExample;
using testing_support::RunHalcyone;
using testing_support::RunResult;
using testing_support::TempDir;

// Runs the door in the node directory, which is also drive C:, with a session dump.
RunResult RunInNode(const TempDir& node, std::vector<std::string> args) {
  args.push_back("--console=headless");
  args.push_back("--drive-c=" + node.str());
  args.push_back("--session-dump=" + (node.path() / "session.json").string());
  return RunHalcyone(args, {.cwd = node.str()});
}

nlohmann::json SessionDump(const TempDir& node) {
  return nlohmann::json::parse(node.Read("session.json"));
}

// examples/node1/door.sys with line 10, the name line, replaced.
std::string DoorSysWithName(const std::string& name) {
  const std::string original = ReadExample("node1/door.sys");
  std::string out;
  std::size_t pos = 0;
  for (int line = 1; pos < original.size(); ++line) {
    const std::size_t end = original.find("\r\n", pos) + 2;
    out += line == 10 ? name + "\r\n" : original.substr(pos, end - pos);
    pos = end;
  }
  return out;
}

TEST(ConfigScenario, TheControlFilesComPortWinsOverTheDropFiles) {
  struct Case {
    std::string control_file;
    std::vector<std::string> args;
    int Com_port;
  };
  // /L keeps the port closed, so the start-up ends and the name restore runs.
  const Case cases[] = {
      {"ComPort 2\r\n", {"/L"}, 2},
      // No ComPort: door.sys line 1 reads COM1:.
      {"SysopFirst Ada\r\n", {"/L"}, 1},
      // The control file wins over the command line.
      {"ComPort 2\r\n", {"/L", "/C3"}, 2},
      {"SysopFirst Ada\r\n", {"/L", "/C3"}, 3},
  };
  for (const Case& c : cases) {
    TempDir node;
    node.Write("DROP.INI", ReadExample("DROP.INI"));
    node.Write("HALCYONE.CTL", c.control_file);
    node.Write("door.sys", ReadExample("node1/door.sys"));
    node.Write("oldname.1", "Quinn Harrow\r\n");
    const RunResult r = RunInNode(node, c.args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const nlohmann::json dump = SessionDump(node);
    EXPECT_EQ(dump["Com_port"], c.Com_port) << c.control_file;
    EXPECT_EQ(dump["user_first_name"], "The");
    EXPECT_EQ(dump["user_last_name"], "Wanderer");
    EXPECT_EQ(dump["baud_rate"], 38400);
    EXPECT_EQ(dump["lockedbaud"], 38400);
    EXPECT_EQ(dump["graphics"], 2);
    EXPECT_EQ(node.Read("door.sys"), DoorSysWithName("Quinn Harrow"));
    EXPECT_FALSE(node.Exists("oldname.1"));
  }
}

TEST(ConfigScenario, ADorinfoNodeNamedByTheControlFile) {
  TempDir node;
  node.Write("DROP.INI", ReadExample("DROP.INI"));
  node.Write("HALCYONE.CTL", "BBSType DORINFO1\r\nDropFile C:\\BBS\\NODE1\r\n");
  // On disk in lower case: DROP.INI's DosName DORINFO1.DEF finds it all the same.
  const std::string dorinfo = ReadExample("drops/DORINFO1.DEF");
  node.Write("bbs/node1/dorinfo1.def", dorinfo);
  node.Write("oldname.1", "Wren\r\n");

  // The speed line "38400 BAUD,N,8,1" is no number, so the session is local and the
  // restore runs.
  const RunResult r = RunInNode(node, {});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const nlohmann::json dump = SessionDump(node);
  EXPECT_EQ(dump["BBSType"], "DORINFO1");
  EXPECT_EQ(dump["dropfilepath"], "C:\\BBS\\NODE1\\");
  EXPECT_EQ(dump["user_first_name"], "TOBIAS");
  EXPECT_EQ(dump["user_last_name"], "VANTERPOOL");
  EXPECT_EQ(dump["user_citystate"], "Saltmarsh Cove, NS");
  EXPECT_EQ(dump["user_access_level"], 40);
  EXPECT_EQ(dump["bbs_time_left"], 52);
  EXPECT_EQ(dump["baud_rate"], 0);
  EXPECT_EQ(dump["Local"], true);
  EXPECT_EQ(dump["graphics"], 2);

  std::string want = dorinfo;
  const std::size_t line7 = want.find("TOBIAS\r\n");
  want.replace(line7, 6, "Wren");
  EXPECT_EQ(node.Read("bbs/node1/dorinfo1.def"), want);
  EXPECT_FALSE(node.Exists("oldname.1"));
}

TEST(ConfigScenario, WithoutDropIniTheSessionIsLocal) {
  TempDir node;
  node.Write("door.sys", ReadExample("node1/door.sys"));
  node.Write("oldname.1", "Quinn Harrow\r\n");
  const RunResult r = RunInNode(node, {});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const nlohmann::json dump = SessionDump(node);
  EXPECT_EQ(dump["Local"], true);
  EXPECT_EQ(dump["baud_rate"], 0);
  EXPECT_EQ(dump["Com_port"], 255);  // the device rule read an empty line
  // No name came from the drop file, so the local login ran; its empty reply (standard
  // input is empty) logs on as the sysop, and it sets ANSI over the reader's ASCII.
  EXPECT_EQ(dump["user_first_name"], "Joe");
  EXPECT_EQ(dump["user_last_name"], "Sysop");
  EXPECT_EQ(dump["bbs_time_left"], 120);
  EXPECT_EQ(dump["graphics"], 2);
  EXPECT_EQ(node.Read("door.sys"), DoorSysWithName("Quinn Harrow"));
}

TEST(ConfigScenario, WithoutADropFileTheSessionIsLocalAndTheRestoreFindsNoFile) {
  TempDir node;
  node.Write("DROP.INI", ReadExample("DROP.INI"));
  node.Write("oldname.1", "Quinn Harrow\r\n");
  const RunResult r = RunInNode(node, {});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("Runtime error 2 at "), std::string::npos) << r.out;
  const nlohmann::json dump = SessionDump(node);
  EXPECT_EQ(dump["Local"], true);
  EXPECT_EQ(dump["baud_rate"], 0);
  EXPECT_EQ(dump["user_first_name"], "Joe");
  EXPECT_EQ(dump["exit_code"], 2);
  EXPECT_TRUE(node.Exists("oldname.1"));
}

TEST(ConfigScenario, AHeapTooSmallForTheDropFileIsStop203) {
  TempDir node;
  node.Write("DROP.INI", ReadExample("DROP.INI"));
  node.Write("door.sys", ReadExample("node1/door.sys"));
  node.Write("oldname.1", "Quinn Harrow\r\n");
  // DROP.INI fills most of 2048 bytes (its guard stops it short); the 52 lines of door.sys
  // at 96 bytes each do not fit what is left.
  const RunResult r = RunInNode(node, {"/L", "--heap=2048"});
  EXPECT_EQ(r.exit_code, 203) << r.out << r.err;
  EXPECT_NE(r.out.find("Runtime error 203 at "), std::string::npos) << r.out;
  EXPECT_EQ(SessionDump(node)["exit_code"], 203);
  EXPECT_EQ(node.Read("door.sys"), ReadExample("node1/door.sys"));
  EXPECT_TRUE(node.Exists("oldname.1"));
}

}  // namespace
