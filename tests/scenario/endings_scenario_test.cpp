// How a run that restores nothing ends, through the built door: for each ending and each
// set-up mistake, the exit code, the one line a BBS's log gets on standard error, and both
// node files as they were (the drop file unchanged, the old-name file still there).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadExample;
using testing_support::RunHalcyone;
using testing_support::TempDir;

// A node: DROP.INI (unless left out) and the old-name file in the directory the door starts
// in, the sample DOOR.SYS (COM2, 38400 bit/s, a caller's name on line 10) in drop/.
struct Node {
  TempDir dir;
  std::string sample = ReadExample("drops/DOOR.SYS");

  explicit Node(bool with_drop_ini = true, bool with_drop_file = true) {
    if (with_drop_ini) dir.Write("DROP.INI", ReadExample("DROP.INI"));
    if (with_drop_file) dir.Write("drop/DOOR.SYS", sample);
    dir.Write("oldname.1", "Wren Saltonstall\r\n");
  }
  std::string DropDir() const { return dir.str() + "/drop"; }
  // The directory the door starts in, as the door finds it (links resolved).
  std::string StartDir() const { return fs::canonical(dir.path()).string(); }
  // Neither file touched: the drop file as it was (or still absent), the saved name kept.
  void ExpectUntouched(bool with_drop_file = true) const {
    if (with_drop_file) {
      EXPECT_EQ(dir.Read("drop/DOOR.SYS"), sample);
    } else {
      EXPECT_FALSE(dir.Exists("drop/DOOR.SYS"));
    }
    EXPECT_EQ(dir.Read("oldname.1"), "Wren Saltonstall\r\n");
  }
};

const std::string kTypes =
    "' has no name line to restore (the types are DOORSYS, DORINFO1 and TRIBBS, in capitals); "
    "oldname.1 kept, nothing written\n";

// A BBS type the restore has no name line for: nothing read from standard input or written to
// standard output, nothing changed, and a line naming the type.
TEST(Endings, AMisspeltBbsTypeKeepsTheSavedNameAndSaysWhichTypesThereAre) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string control_file;  // HALCYONE.CTL; empty for none
    std::string type;
  };
  const Case cases[] = {
      {"/D in lower case", {"/Ddoorsys"}, "", "doorsys"},
      {"/D of a type nobody has", {"/DFOO"}, "", "FOO"},
      {"the control file in lower case", {}, "BBSType doorsys\r\n", "doorsys"},
      {"the control file with a trailing blank", {}, "BBSType DOORSYS \r\n", "DOORSYS "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    if (!c.control_file.empty()) node.dir.Write("HALCYONE.CTL", c.control_file);
    std::vector<std::string> args{"/N1", "/P" + node.DropDir(), "/!x", "--console=headless"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r =
        RunHalcyone(args, {.cwd = node.dir.str(), .stdin_data = "one\r\ntwo\r\nthree\r\n"});
    EXPECT_EQ(r.exit_code, 78);
    EXPECT_EQ(r.err, "halcyone: BBS type '" + c.type + kTypes);
    EXPECT_EQ(r.out, "") << "standard input is not copied";
    node.ExpectUntouched();
  }
}

// Carrier loss, each cause said from where it was found; the exit code stays 0.
TEST(Endings, EachCarrierLossSaysItsCause) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string speed;  // DOOR.SYS line 2
    std::string line;
  };
  const Case cases[] = {
      {"no FOSSIL driver",
       {"/F", "--fossil=absent", "--com2=capture:caller.bin"},
       "38400",
       "halcyone: COM2: no carrier: no FOSSIL driver answered for the port (/F or the control "
       "file's FOSSIL asks for one); nothing restored\n"},
      {"a speed of -5 and nothing wired",
       {"/C1", "--com1=none"},
       "-5",
       "halcyone: COM1: no carrier: nothing is wired to the port (--com1=none); nothing "
       "restored\n"},
      {"a port the door does not have",
       {"/C5"},
       "38400",
       "halcyone: COM5: no carrier: there is no such port (the door has COM1 to COM4); nothing "
       "restored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    node.sample.replace(node.sample.find("\r\n") + 2, 5, c.speed);
    node.dir.Write("drop/DOOR.SYS", node.sample);
    std::vector<std::string> args{"/N1", "/P" + node.DropDir(), "/!x", "--console=headless"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunHalcyone(args, {.cwd = node.dir.str()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, c.line);
    node.ExpectUntouched();
  }
}

// The invocation-name line shows the words as the door got them: a quote that no shell took
// away is there to see.
TEST(Endings, TheInvocationNameLineShowsTheWordsTheDoorGot) {
  Node node;
  const std::string drop = "/P" + node.DropDir();
  const auto r = RunHalcyone(
      {"/N1", drop, "'/!HALCYONE.CFG'", "--console=headless", "--com2=capture:caller.bin"},
      {.cwd = node.dir.str(), .argv0 = "halcyone"});
  EXPECT_EQ(r.exit_code, 66);
  EXPECT_EQ(r.err,
            "halcyone: started as halcyone with no /! option among the 5 words it got: "
            "[/N1] [" +
                drop +
                "] ['/!HALCYONE.CFG'] [--console=headless] [--com2=capture:caller.bin]; the "
                "invocation-name check ended the run\n");
  node.ExpectUntouched();
}

// A line wired for a caller, but the door started where it finds no caller's details: it ends
// at once, naming what is missing where, and asks nobody at the local keyboard.
TEST(Endings, ALineWiredForACallerWithoutTheCallersDetailsEndsAtOnce) {
  const std::string tail =
      ", so the door knows no caller, yet --com2=capture:caller.bin wires a line for one: it ends "
      "rather than ask the local keyboard for a name (start it where DROP.INI is, or give /L "
      "for a local logon)\n";
  struct Case {
    const char* what;
    bool drop_ini, drop_file;
    bool in_drop_dir;  // where the door looked: drop/ as /P names it, or where it started
    std::string line;  // before the directory and the tail
  };
  const Case cases[] = {
      {"no DROP.INI", false, true, false, "no DROP.INI in "},
      {"no drop file", true, false, true, "no drop file DOOR.SYS in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node(c.drop_ini, c.drop_file);
    const std::vector<std::string> args{"/N1", "/P" + node.DropDir(), "/!x", "--console=headless",
                                        "--com2=capture:caller.bin"};
    // A keyboard that would answer, were it asked.
    const auto r = RunHalcyone(args, {.cwd = node.dir.str(), .stdin_data = "Ann Lee\r\n"});
    EXPECT_EQ(r.exit_code, 78);
    const std::string where = c.in_drop_dir ? node.DropDir() : node.StartDir();
    EXPECT_EQ(r.err, "halcyone: " + c.line + where + tail);
    EXPECT_EQ(node.dir.Read("caller.bin"), "") << "the caller's line got nothing";
    node.ExpectUntouched(c.drop_file);
  }

  // A type DROP.INI has no section for leaves the door as ignorant of its caller.
  Node node;
  const auto r = RunHalcyone({"/N1", "/P" + node.DropDir(), "/!x", "/DFOO", "--console=headless",
                              "--com2=capture:caller.bin"},
                             {.cwd = node.dir.str()});
  EXPECT_EQ(r.exit_code, 78);
  EXPECT_EQ(r.err, "halcyone: DROP.INI in " + node.StartDir() +
                       " has no section for BBS type 'FOO' naming the caller's lines" + tail);
  node.ExpectUntouched();
}

// /L asks for a local session on purpose: the local logon asks, and the name is restored.
TEST(Endings, ALocalLogonAskedForStillLogsOnWithoutTheCallersDetails) {
  Node node(false, true);
  const auto r = RunHalcyone({"/N1", "/P" + node.DropDir(), "/!x", "/L", "--console=headless",
                              "--com2=capture:caller.bin"},
                             {.cwd = node.dir.str(), .stdin_data = "Ann Lee\r\n"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(node.dir.Read("drop/DOOR.SYS").find("\r\nWren Saltonstall\r\n"), std::string::npos);
  EXPECT_FALSE(node.dir.Exists("oldname.1"));
}

}  // namespace
