// Whole runs of the door with a caller on the line: what the caller receives, what the local
// screen shows, and the ways a session ends early.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/ports.h"
#include "support/scenario.h"
#include "support/sockets.h"
#include "support/vterm_screen.h"

namespace {

using testing_support::ReadExample;
using testing_support::RunHalcyone;
using testing_support::RunResult;
using testing_support::TempDir;

constexpr char kAnsiReset[] = "\x1B[;37m\x1B[0m\x1B[2J";

// A 52-line DOOR.SYS for a caller on COM1 at the given speed and graphics flag.
std::string DoorSys(const std::string& speed, const std::string& graphics,
                    const std::string& port = "COM1:") {
  std::string s;
  for (int i = 1; i <= 52; ++i) {
    std::string line = "x" + std::to_string(i);
    if (i == 1) line = port;
    if (i == 2) line = speed;
    if (i == 4) line = "1";
    if (i == 5) line = "0";
    if (i == 10) line = "THE WANDERER";
    if (i == 19) line = "45";
    if (i == 20) line = graphics;
    s += line + "\r\n";
  }
  return s;
}

struct Node {
  TempDir dir;
  explicit Node(const std::string& door_sys) {
    dir.Write("DROP.INI", ReadExample("DROP.INI"));
    dir.Write("door.sys", door_sys);
    dir.Write("oldname.1", "John Smith\r\n");
  }
  RunResult Run(std::vector<std::string> extra, const std::string& stdin_data = "") const {
    std::vector<std::string> args{"/N1", "/P" + dir.str(), "/!x", "--screen-dump=screen.json",
                                  "--session-dump=session.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunHalcyone(args, {.cwd = dir.str(), .stdin_data = stdin_data});
  }
  nlohmann::json Screen() const { return nlohmann::json::parse(dir.Read("screen.json")); }
  nlohmann::json Session() const { return nlohmann::json::parse(dir.Read("session.json")); }
  bool Restored() const {
    return dir.Read("door.sys").find("\r\nJohn Smith\r\n") != std::string::npos &&
           !dir.Exists("oldname.1");
  }
  bool Untouched(const std::string& door_sys) const {
    return dir.Read("door.sys") == door_sys && dir.Exists("oldname.1");
  }
};

TEST(WholeSession, AnAnsiCallerGetsTheColourResetAndTheClear) {
  const std::string door_sys = DoorSys("38400", "GR");
  Node node(door_sys);
  const RunResult r = node.Run({"--com1=capture:caller.bin"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(node.dir.Read("caller.bin"), kAnsiReset);
  EXPECT_TRUE(node.Restored());
  EXPECT_EQ(node.Session()["graphics"], 2);
  EXPECT_EQ(node.Session()["Com_port"], 1);
  EXPECT_EQ(node.Session()["baud_rate"], 38400);
}

TEST(WholeSession, AnAsciiCallerGetsOneFormFeed) {
  Node node(DoorSys("2400", "NG"));
  const RunResult r = node.Run({"--com1=capture:caller.bin"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(node.dir.Read("caller.bin"), "\x0C");
  EXPECT_TRUE(node.Restored());
  // Locally the form feed is a glyph, not a clear.
  const auto screen = node.Screen();
  EXPECT_NE(screen["rows"][0].get<std::string>().find("\u2640"), std::string::npos);
}

TEST(WholeSession, TheStatusLineShowsCallerTitleAndTime) {
  Node node(DoorSys("38400", "GR"));
  ASSERT_EQ(node.Run({"--com1=capture:caller.bin"}).exit_code, 0);
  const auto screen = node.Screen();
  const std::string row = screen["rows"][24];
  // "THE WANDERER" is split at its first blank; the centred title (column 12) covers its end.
  EXPECT_EQ(row.substr(0, 11), "THE WANDERE");
  EXPECT_EQ(row.substr(11, 46), "Halcyone Name Restore Door 1.0 Node: 1 (38400)");
  // 45 minutes left less the minute begun: 44:60 while the clock's second has not turned since
  // the start (the seconds count down from 60), a few less when it turned during the run,
  // which takes longer under an emulator. The run takes well under half a minute.
  EXPECT_EQ(row.substr(73, 3), "44:");
  const int seconds = std::stoi(row.substr(76, 2));
  EXPECT_LE(seconds, 60) << row;
  EXPECT_GE(seconds, 30) << row;
  std::string white_on_blue;
  for (int i = 0; i < 80; ++i)
    white_on_blue += "1F";
  EXPECT_EQ(screen["attrs"][24], white_on_blue);
  EXPECT_EQ(screen["window"], nlohmann::json({1, 1, 80, 24}));
}

TEST(WholeSession, NoCarrierAtTheStartEndsWithTheDropMessage) {
  const std::string door_sys = DoorSys("38400", "GR");
  Node node(door_sys);
  const RunResult r = node.Run({"--com1=none"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(node.Untouched(door_sys));
  const auto screen = node.Screen();
  bool shown = false;
  for (const auto& row : screen["rows"]) {
    shown = shown ||
            row.get<std::string>().rfind("User Has Dropped Carrier - Returning to BBS", 0) == 0;
  }
  EXPECT_TRUE(shown);
}

TEST(WholeSession, CarrierLostInTheMiddleOfTheOutput) {
  // Each piece of output asks for the carrier first; a character leaves the wire each time the
  // door gives its time slice away. A caller gone after the last question is not noticed.
  struct Case {
    int after;
    bool noticed;
  };
  for (const Case& c : {Case{1, true}, Case{2, true}, Case{8, false}}) {
    const std::string door_sys = DoorSys("38400", "GR");
    Node node(door_sys);
    const RunResult r =
        node.Run({"--com1=capture:caller.bin,dcd-after=" + std::to_string(c.after)});
    SCOPED_TRACE("dcd-after=" + std::to_string(c.after));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(node.dir.Read("caller.bin"), std::string(kAnsiReset).substr(0, c.after));
    EXPECT_EQ(node.Untouched(door_sys), c.noticed);
    EXPECT_EQ(node.Restored(), !c.noticed);
    const bool message =
        node.dir.Read("screen.json").find("User Has Dropped Carrier - Returning to BBS") !=
        std::string::npos;
    EXPECT_EQ(message, c.noticed);
  }
}

TEST(WholeSession, ALocalSessionAsksForTheNameAtTheKeyboard) {
  struct Case {
    std::string typed, caller_line;
  };
  const Case cases[] = {
      {"John Smith\n", "John Smith"},
      {"Cher\n", " Cher"},
      {"", "Ada Quill"},
  };
  for (const Case& c : cases) {
    TempDir node;
    node.Write("door.sys", DoorSys("0", "NG", "COM0:"));  // no name on line 10
    std::string drop = node.Read("door.sys");
    drop.replace(drop.find("THE WANDERER"), 12, "");
    node.Write("door.sys", drop);
    node.Write("DROP.INI", ReadExample("DROP.INI"));
    node.Write("HALCYONE.CTL", "SysopFirst Ada\r\nSysopLast Quill\r\n");
    node.Write("oldname.1", "John Smith\r\n");
    const RunResult r = RunHalcyone({"/N1", "/P" + node.str(), "/!x", "--screen-dump=screen.json"},
                                    {.cwd = node.str(), .stdin_data = c.typed});
    ASSERT_EQ(r.exit_code, 0) << c.typed;
    const auto screen = nlohmann::json::parse(node.Read("screen.json"));
    const std::string row = screen["rows"][24];
    EXPECT_EQ(row.substr(0, c.caller_line.size() + 1), c.caller_line + " ") << c.typed;
    EXPECT_NE(node.Read("door.sys").find("\r\nJohn Smith\r\n"), std::string::npos);
  }
}

#ifdef HALCYONE_HAVE_VTERM

// A caller connected over TCP to the door's listening port, with libvterm as its terminal.
TEST(WholeSession, TheCallersTerminalIsClearedWithColoursReset) {
  const std::string door_sys = DoorSys("38400", "GR");
  Node node(door_sys);

  const testing_support::ReservedPort port;
  std::string received;
  std::thread caller([&] {
    const testing_support::UniqueFd fd = testing_support::ConnectWhenListening(port.port());
    if (fd.get() >= 0) received = testing_support::ReadToEnd(fd.get());
  });
  const RunResult r = node.Run({"--com1=listen:127.0.0.1:" + port.str()});
  caller.join();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(received, kAnsiReset);
  EXPECT_TRUE(node.Restored());

  testing_support::CallerTerminal terminal;
  terminal.Feed("\x1B[1;31;44mold screen contents\r\n");
  terminal.Feed(received);
  EXPECT_TRUE(terminal.Blank());
  EXPECT_TRUE(terminal.PenIsDefault());
}

#endif

}  // namespace
