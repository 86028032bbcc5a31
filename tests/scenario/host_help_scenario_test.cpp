// --help and --version: the host's own texts on standard output, exit code 0, before anything
// else happens (no file of the node is read or written); the DOS /? stays the door's screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

using testing_support::RunHalcyone;
using testing_support::TempDir;

TEST(HostHelp, HelpAndVersionGoToStandardOutputWithExitZeroAndTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string starts_with;
  };
  const Case cases[] = {
      {{"--help"}, "usage: halcyone "},
      {{"/N1", "--help", "--com1=stdio"}, "usage: halcyone "},
      {{"--version"}, "halcyone 1.0.0\n"},
  };
  for (const Case& c : cases) {
    TempDir node;
    node.Write("door.sys", "COM1:\r\n");
    node.Write("oldname.1", "Saved Name\r\n");
    const auto r = RunHalcyone(c.args, {.cwd = node.str(), .argv0 = "halcyone"});
    EXPECT_EQ(r.exit_code, 0) << c.args[0];
    EXPECT_EQ(r.out.rfind(c.starts_with, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(node.Read("door.sys"), "COM1:\r\n");
    EXPECT_EQ(node.Read("oldname.1"), "Saved Name\r\n");
  }
}

TEST(HostHelp, HelpNamesEveryHostOptionAndEndpoint) {
  const auto r = RunHalcyone({"--help"});
  for (const char* word :
       {"--comN=", "--drive-X=", "--console=", "--screen-dump=", "--session-dump=", "--os=",
        "--fossil=", "--heap=", "--version", "capture:", "tcp:", "listen:", "fd:", "stdio",
        "tty:", "telnet", "dcd-after=", "pace", " 69 "}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}

TEST(HostHelp, AValueOnHelpIsABadOption) {
  const auto r = RunHalcyone({"--help=all"});
  EXPECT_EQ(r.exit_code, 64);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "halcyone: --help takes no value\n");
}

}  // namespace
