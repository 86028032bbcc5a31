// The serial line seen from the caller's end: the built door on a node whose drop file puts
// the caller on COM2 at 38400, with COM2 wired to a capture file or to a TCP caller, through
// the door's own UART driver and through the FOSSIL driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/ports.h"
#include "support/scenario.h"
#include "support/sockets.h"

namespace {

using testing_support::ReadExample;
using testing_support::ReadFile;
using testing_support::RunHalcyone;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

// What the name restore sends an ANSI caller: light grey, attributes reset, screen cleared.
const std::string kRestoreBytes = "\x1B[;37m\x1B[0m\x1B[2J";

// The example door.sys with the port, the speeds and the name line the test wants.
std::string DoorSys(const std::string& port, const std::string& speed, const std::string& name) {
  const std::string original = ReadExample("node1/door.sys");
  std::string out;
  std::size_t pos = 0;
  for (int line = 1; pos < original.size(); ++line) {
    const std::size_t end = original.find("\r\n", pos) + 2;
    std::string text = original.substr(pos, end - pos);
    if (line == 1) text = port + "\r\n";
    if (line == 2 || line == 5) text = speed + "\r\n";
    if (line == 10) text = name + "\r\n";
    out += text;
    pos = end;
  }
  return out;
}

// A node for a caller on COM2 at 38400 (also the locked speed), ANSI.
struct Node {
  Node() {
    dir.Write("DROP.INI", ReadExample("DROP.INI"));
    dir.Write("door.sys", DoorSys("COM2:", "38400", "Quinn Harrow"));
    dir.Write("oldname.1", "The Wanderer\r\n");
  }
  std::string Capture() const { return (dir.path() / "caller.cap").string(); }
  std::vector<std::string> Args(const std::string& com2, std::vector<std::string> extra) const {
    std::vector<std::string> args = {"/!x", "--console=headless", "--drive-c=" + dir.str(),
                                     "--com2=" + com2};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  RunResult Run(const std::string& com2, std::vector<std::string> extra = {},
                RunOptions options = {}) const {
    options.cwd = dir.str();
    return RunHalcyone(Args(com2, std::move(extra)), options);
  }
  bool Restored() const {
    return dir.Read("door.sys") == DoorSys("COM2:", "38400", "The Wanderer") &&
           !dir.Exists("oldname.1");
  }

  TempDir dir;
};

std::string Captured(const Node& node) {
  return std::filesystem::exists(node.Capture()) ? ReadFile(node.Capture()) : std::string();
}

TEST(SerialScenario, TheCallerGetsExactlyWhatTheDoorWritesThroughEachDriver) {
  struct Case {
    const char* driver;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"UART", {}}, {"FOSSIL", {"/F"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    Node node;
    const RunResult r = node.Run("capture:" + node.Capture(), c.args);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(Captured(node), kRestoreBytes);
    EXPECT_TRUE(node.Restored());
    EXPECT_EQ(r.err, "");
  }
}

// Nothing on COM2 means no carrier: the start-up opens the port, finds no caller and ends
// the program before the restore.
TEST(SerialScenario, NoCarrierAtStartUpEndsWithExitCodeZeroBeforeTheRestore) {
  for (const char* driver : {"UART", "FOSSIL"}) {
    SCOPED_TRACE(driver);
    Node node;
    std::vector<std::string> extra;
    if (std::string(driver) == "FOSSIL") extra.push_back("/F");
    const RunResult r = node.Run("none", extra);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(node.dir.Read("door.sys"), DoorSys("COM2:", "38400", "Quinn Harrow"));
    EXPECT_TRUE(node.dir.Exists("oldname.1"));
  }
}

// The invocation-name check writes more than the 32-byte output ring holds and ends the
// program at once: the release at exit lets the rest of the ring reach the caller.
TEST(SerialScenario, TextLongerThanTheOutputRingReachesTheCallerWholeAtExit) {
  const std::string expected = std::string("\x1B[2J\x1B[1;1f") +
                               "ERROR! Sysop did not specify config file with /!<CONFIG> "
                               "PARAMETER" +
                               " \n\r";
  for (const char* driver : {"UART", "FOSSIL"}) {
    SCOPED_TRACE(driver);
    Node node;
    std::vector<std::string> args = {"--console=headless", "--drive-c=" + node.dir.str(),
                                     "--com2=capture:" + node.Capture()};
    if (std::string(driver) == "FOSSIL") args.push_back("/F");
    const RunResult r = RunHalcyone(args, {.cwd = node.dir.str(), .argv0 = "HALCYONE"});
    EXPECT_EQ(r.exit_code, 66) << r.out << r.err;
    EXPECT_EQ(Captured(node), expected);
  }
}

// Calls the door once it listens, and reads until it hangs up.
std::string CallAndListen(uint16_t port) {
  const testing_support::UniqueFd caller = testing_support::ConnectWhenListening(port);
  if (caller.get() < 0) return "(no connection)";
  return testing_support::ReadToEnd(caller.get());
}

TEST(SerialScenario, ATcpCallerGetsExactlyWhatTheDoorWritesThroughEachDriver) {
  struct Case {
    const char* driver;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"UART", {}}, {"FOSSIL", {"/F"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    Node node;
    const testing_support::ReservedPort port;
    RunResult r;
    std::thread door(
        [&] { r = node.Run("listen:127.0.0.1:" + port.str(), c.args, {.timeout_seconds = 60}); });
    const std::string got = CallAndListen(port.port());
    door.join();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(got, kRestoreBytes);
    EXPECT_TRUE(node.Restored());
  }
}

// /I5 moves COM2 to IRQ 5 while its UART still signals on IRQ 3: the handler never runs and
// the output never drains. The waits give up within their bound and the door ends normally.
TEST(SerialScenario, AWrongIrqEndsWithinTheBoundedWaitInsteadOfHanging) {
  Node node;
  const RunResult r = node.Run("capture:" + node.Capture(), {"/I5"}, {.timeout_seconds = 60});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(node.Restored());
  EXPECT_EQ(Captured(node), "");  // nothing ever reached the transmitter
}

}  // namespace
