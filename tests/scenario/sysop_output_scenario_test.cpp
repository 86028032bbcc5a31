// What the sysop's terminal and the BBS's log get from a run whose names hold control bytes,
// and a node number that does not fit: the built door in a temporary node.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

using testing_support::RunHalcyone;
using testing_support::RunResult;
using testing_support::TempDir;

// A title change, a bell and red text, as a planted control-file value would hold them.
constexpr char kPlanted[] = "\x1B]2;owned\x07\x1B[31m";
constexpr char kPlantedShown[] = "\\x1b]2;owned\\x07\\x1b[31m";

bool HasControlBytes(const std::string& text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\n') || b == 0x7F) return true;
  }
  return false;
}

TEST(SysopOutput, ControlBytesInADropFilePathAreShownEscaped) {
  struct Case {
    std::string drop_file;  // the control file's DropFile value
    std::string out;        // the stop text on standard output
    std::string err;        // what standard error holds, or how its one line starts
  };
  const std::string long_tail(70, 'x');
  const Case cases[] = {
      {kPlanted, std::string("Runtime error 3 at OPEN ") + kPlantedShown + "\\door.sys.\n",
       std::string("halcyone: ") + kPlantedShown + ": No such file or directory\n"},
      {std::string("C:\\") + kPlanted + long_tail, "Runtime error 3 at DROPFILE.\n",
       std::string("halcyone: the drop-file path C:\\") + kPlantedShown + "xxxxxxxxxx"},
  };
  for (const Case& c : cases) {
    TempDir node;
    node.Write("HALCYONE.CTL", "BBSType DOORSYS\r\nDropFile " + c.drop_file + "\r\n");
    node.Write("oldname.1", "John Smith\r\n");
    const RunResult r = RunHalcyone(
        {"/N1", "/!x", "--console=headless", "--screen-dump=screen.ans"}, {.cwd = node.str()});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(HasControlBytes(r.out + r.err)) << r.out << r.err;
    // The whole of standard error, or the start of its one line.
    EXPECT_EQ(r.err.substr(0, c.err.empty() ? std::string::npos : c.err.size()), c.err);
    // The stop text is on the local screen too; the .ans dump holds no ESC but its own
    // sequences, and no BEL.
    const std::string ans = node.Read("screen.ans");
    const std::string cells =
        std::regex_replace(ans, std::regex("\x1B\\[[0-9;]*[mHJ]"), std::string());
    EXPECT_EQ(cells.size(), 25u * 80u);
    EXPECT_FALSE(HasControlBytes(cells));
    EXPECT_EQ(node.Read("oldname.1"), "John Smith\r\n");
  }
}

// A line's own report (an endpoint that cannot be opened) and a bad host option show their
// control bytes escaped too.
TEST(SysopOutput, ControlBytesInAnEndpointOrAnOptionAreShownEscaped) {
  TempDir node;
  const RunResult missing = RunHalcyone(
      {"/N1", "/!x", "--console=headless", "--com1=capture:" + node.str() + "/no/" + kPlanted},
      {.cwd = node.str()});
  EXPECT_EQ(missing.exit_code, 69);
  EXPECT_EQ(missing.err, "halcyone: COM1: cannot open capture file " + node.str() + "/no/" +
                             kPlantedShown + ": No such file or directory\n");
  const RunResult option = RunHalcyone({"--os=" + std::string(kPlanted)}, {.cwd = node.str()});
  EXPECT_EQ(option.exit_code, 64);
  EXPECT_FALSE(HasControlBytes(option.err)) << option.err;
  EXPECT_NE(option.err.find(kPlantedShown), std::string::npos) << option.err;
}

// A node number past 65535 would keep its low bits: /N65537 would be node 1, and its
// old-name file would be read and deleted and its drop file rewritten. The run stops first.
TEST(SysopOutput, ANodeNumberThatDoesNotFitTouchesNoFile) {
  for (const std::string node_option : {"/N65537", "/N-2", "/N$10001"}) {
    TempDir node;
    const std::string door_sys = "COM0:\r\n0\r\n8\r\n1\r\n0\r\nY\r\nY\r\nY\r\nY\r\nOTHER NODE\r\n";
    node.Write("door.sys", door_sys);
    node.Write("oldname.1", "Node One's Caller\r\n");
    const RunResult r = RunHalcyone(
        {"/DDOORSYS", "/P" + node.str(), node_option, "/L", "/!x", "--console=headless"},
        {.cwd = node.str()});
    EXPECT_EQ(r.exit_code, 201) << node_option << r.out << r.err;
    EXPECT_EQ(r.out, "Runtime error 201 at " + node_option + ".\n");
    EXPECT_EQ(r.err, "halcyone: the node number in " + node_option +
                         " does not fit a node number (0 to 65535); it would name another "
                         "node's files, so nothing was read or changed\n");
    EXPECT_EQ(node.Read("door.sys"), door_sys) << node_option;
    EXPECT_EQ(node.Read("oldname.1"), "Node One's Caller\r\n") << node_option;
  }
  // The largest node is still a node: its own files, no one else's.
  TempDir node;
  node.Write("door.sys", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\nOLD\r\n");
  node.Write("oldname.1", "Node One's Caller\r\n");
  node.Write("oldname.65535", "Last Node\r\n");
  const RunResult r =
      RunHalcyone({"/DDOORSYS", "/P" + node.str(), "/N65535", "/L", "/!x", "--console=headless"},
                  {.cwd = node.str()});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(node.Read("door.sys"), "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\nLast Node\r\n");
  EXPECT_EQ(node.Read("oldname.1"), "Node One's Caller\r\n");
  EXPECT_FALSE(node.Exists("oldname.65535"));
}

}  // namespace
