// The caller on each kind of real endpoint, through the whole door: the built binary in a
// temporary node whose drop file puts the caller on COM1 at 38400 with ANSI, COM1 wired to a
// socket, a pty, an inherited descriptor or the door's own standard streams, and the test at
// the caller's end checking byte for byte what arrived, the exit code and the drop file.
//
// The calls hold the door at a gate early in its start-up (the open of its control file, held
// by a preloaded gate): its first carrier check has not come yet. A line opens when the session
// opens its port, after the gate, but every kind except tcp: already has its caller there (a
// listen: is bound at once, and the caller's connection waits in the kernel's queue), so what the
// caller does there (answer the telnet offer, hang up) is ordered against the door's start-up
// without relying on timing. A tcp: caller is called only after the gate; it gets no such cases.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/door_process.h"
#include "support/full_disk.h"
#include "support/line_peers.h"
#include "support/ports.h"
#include "support/scenario.h"
#include "support/telnet_bytes.h"

namespace {

using testing_support::DoorProcess;
using testing_support::kPatience;
using testing_support::Listening;
using testing_support::ReservedPort;
using testing_support::TempDir;
using testing_support::UniqueFd;
using namespace std::chrono_literals;

// What the name restore sends an ANSI caller: light grey, attributes reset, screen cleared.
const std::string kRestore = "\x1B[;37m\x1B[0m\x1B[2J";
constexpr char kDropMessage[] = "User Has Dropped Carrier - Returning to BBS";
// The door's stderr line for a caller who hung up.
constexpr char kHungUp[] = "halcyone: COM1: carrier lost: the caller hung up; nothing restored\n";

using namespace testing_support::telnet;

// A 52-line DOOR.SYS for a caller on COM1 at 38400 with ANSI graphics.
std::string DoorSys() {
  std::string s;
  for (int i = 1; i <= 52; ++i) {
    std::string line = "x" + std::to_string(i);
    if (i == 1) line = "COM1:";
    if (i == 2) line = "38400";
    if (i == 4) line = "1";
    if (i == 5) line = "0";
    if (i == 10) line = "THE WANDERER";
    if (i == 19) line = "45";
    if (i == 20) line = "GR";
    s += line + "\r\n";
  }
  return s;
}

// A gate on the door's control file (an empty regular file). The door opens it before it opens
// its port and looks at the carrier, and waits in the open until the test comes.
class StartUpGate : public testing_support::DoorGate {
 public:
  explicit StartUpGate(const TempDir& dir) : DoorGate(dir) { dir.Write("HALCYONE.CTL", ""); }
};

struct Node {
  TempDir dir;
  Node() {
    dir.Write("DROP.INI", testing_support::ReadExample("DROP.INI"));
    dir.Write("door.sys", DoorSys());
    dir.Write("oldname.1", "John Smith\r\n");
  }
  std::vector<std::string> Args(const std::string& com1,
                                const std::vector<std::string>& extra) const {
    std::vector<std::string> args{"/N1",
                                  "/P" + dir.str(),
                                  "/!x",
                                  "--console=headless",
                                  "--screen-dump=screen.json",
                                  "--session-dump=session.json",
                                  "--com1=" + com1};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  bool Restored() const {
    std::string want = DoorSys();
    want.replace(want.find("THE WANDERER"), 12, "John Smith");
    return dir.Read("door.sys") == want && !dir.Exists("oldname.1");
  }
  bool Untouched() const {
    return dir.Read("door.sys") == DoorSys() && dir.Read("oldname.1") == "John Smith\r\n";
  }
  bool ScreenShows(const std::string& text) const {
    if (!dir.Exists("screen.json")) return false;
    const nlohmann::json screen = nlohmann::json::parse(dir.Read("screen.json"));
    for (const auto& row : screen["rows"]) {
      if (row.get<std::string>().rfind(text, 0) == 0) return true;
    }
    return false;
  }
  // The session record at exit, less what comes from the host's clock (the start time and the
  // seconds shown) and with the node's own directory named alike in every run.
  std::string SessionWithoutClock() const {
    if (!dir.Exists("session.json")) return "(no session dump)";
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(dir.Read("session.json"));
    for (const char* clock_field : {"st_hr", "st_mn", "st_sc", "save_sc"})
      j.erase(clock_field);
    std::string text = j.dump(2);
    for (std::size_t at; (at = text.find(dir.str())) != std::string::npos;)
      text.replace(at, dir.str().size(), "NODE");
    return text;
  }
};

// One call: the endpoint's modifiers, the door's other arguments, and what the caller does
// while the door waits at the gate.
struct Call {
  std::string modifiers;           // e.g. ",telnet"
  std::vector<std::string> extra;  // e.g. /F for the FOSSIL driver
  std::string send_at_gate;        // bytes the caller sends there
  bool flood_at_gate = false;      // then types as much as the line takes without waiting
  bool hang_up_at_gate = false;    // the caller is gone before the carrier check
  std::size_t expect = 0;          // bytes a pty caller waits for (a pty never ends by itself)
};

struct Outcome {
  int exit_code = -1;
  std::string errors;    // the door's standard error
  std::string received;  // what reached the caller
};

// Writes to fd until it takes no more without waiting.
void Flood(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string typing(4096, 'a');
  while (::write(fd, typing.data(), typing.size()) > 0) {
  }
  ::fcntl(fd, F_SETFL, flags);
}

// What the caller sends at the gate, on the descriptor it writes to.
void SendAtGate(const Call& call, int fd) {
  if (!call.send_at_gate.empty()) testing_support::WriteAll(fd, call.send_at_gate);
  if (call.flood_at_gate) Flood(fd);
}

// The caller's part at the gate on a socket or a pipe; the descriptor is closed for a hang-up.
void AtGate(const Call& call, UniqueFd& caller) {
  SendAtGate(call, caller.get());
  if (call.hang_up_at_gate) caller.Reset();
}

// tcp: the door calls out to a socket the test listens on.
Outcome OverTcp(const Node& node, const Call& call) {
  Outcome o;
  uint16_t port = 0;
  const UniqueFd listener = testing_support::ListenLoopback(&port);
  StartUpGate gate(node.dir);
  DoorProcess door(node.Args("tcp:127.0.0.1:" + std::to_string(port) + call.modifiers, call.extra),
                   node.dir.str());
  if (!gate.Holding()) {
    ADD_FAILURE() << "the door never reached the gate";
    return o;
  }
  gate.Release();  // the door calls when the session opens the port, after the gate
  UniqueFd caller = testing_support::AcceptWithin(listener.get());
  if (caller.get() < 0) {
    ADD_FAILURE() << "the door never called";
    return o;
  }
  AtGate(call, caller);
  if (caller.get() >= 0) o.received = testing_support::ReadToEnd(caller.get());
  o.exit_code = door.Wait();
  o.errors = door.errors();
  return o;
}

// listen: the door waits for the test to call it.
Outcome OverListen(const Node& node, const Call& call) {
  Outcome o;
  const ReservedPort port;
  StartUpGate gate(node.dir);
  DoorProcess door(node.Args("listen:127.0.0.1:" + port.str() + call.modifiers, call.extra),
                   node.dir.str());
  UniqueFd caller = testing_support::ConnectWhenListening(port.port());
  if (caller.get() < 0) {
    ADD_FAILURE() << "the door never listened on port " << port.str();
    return o;
  }
  if (!gate.Holding()) {
    ADD_FAILURE() << "the door never reached the gate";
    return o;
  }
  AtGate(call, caller);
  gate.Release();
  if (caller.get() >= 0) o.received = testing_support::ReadToEnd(caller.get());
  o.exit_code = door.Wait();
  // Said once the wait for the caller begins; the rest is what any line says.
  const std::string waiting =
      "halcyone: COM1: waiting up to 60 seconds for a caller on 127.0.0.1:" + port.str() + "\n";
  o.errors = door.errors();
  EXPECT_EQ(o.errors.substr(0, waiting.size()), waiting);
  if (o.errors.rfind(waiting, 0) == 0) o.errors.erase(0, waiting.size());
  return o;
}

// fd:N: one end of a socket pair, inherited by the door at its own number.
Outcome OverFd(const Node& node, const Call& call) {
  Outcome o;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    ADD_FAILURE() << "socketpair failed";
    return o;
  }
  UniqueFd caller(pair[0]);
  UniqueFd door_end(pair[1]);
  ::fcntl(door_end.get(), F_SETFD, 0);  // kept across exec
  StartUpGate gate(node.dir);
  DoorProcess door(node.Args("fd:" + std::to_string(door_end.get()) + call.modifiers, call.extra),
                   node.dir.str());
  door_end.Reset();  // only the door holds its end now, so its exit ends the stream
  if (!gate.Holding()) {
    ADD_FAILURE() << "the door never reached the gate";
    return o;
  }
  AtGate(call, caller);
  gate.Release();
  if (caller.get() >= 0) o.received = testing_support::ReadToEnd(caller.get());
  o.exit_code = door.Wait();
  o.errors = door.errors();
  return o;
}

// stdio: the caller on the door's standard input and output, both pipes. Standard input stays
// open until the door has ended, unless the caller hangs up: its end is the hang-up.
Outcome OverStdio(const Node& node, const Call& call) {
  Outcome o;
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return o;
  }
  UniqueFd door_in(in[0]);
  UniqueFd caller_out(in[1]);
  UniqueFd caller_in(out[0]);
  UniqueFd door_out(out[1]);
  StartUpGate gate(node.dir);
  DoorProcess door(node.Args("stdio" + call.modifiers, call.extra), node.dir.str(), door_in.get(),
                   door_out.get());
  door_in.Reset();
  door_out.Reset();
  if (!gate.Holding()) {
    ADD_FAILURE() << "the door never reached the gate";
    return o;
  }
  AtGate(call, caller_out);
  gate.Release();
  o.received = testing_support::ReadToEnd(caller_in.get());
  o.exit_code = door.Wait();
  o.errors = door.errors();
  return o;
}

// stdio with both standard streams one socket, as a super-server starts a program for the
// connection it took.
Outcome OverStdioSocket(const Node& node, const Call& call) {
  Outcome o;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    ADD_FAILURE() << "socketpair failed";
    return o;
  }
  UniqueFd caller(pair[0]);
  UniqueFd door_end(pair[1]);
  StartUpGate gate(node.dir);
  DoorProcess door(node.Args("stdio" + call.modifiers, call.extra), node.dir.str(), door_end.get(),
                   door_end.get());
  door_end.Reset();
  if (!gate.Holding()) {
    ADD_FAILURE() << "the door never reached the gate";
    return o;
  }
  AtGate(call, caller);
  gate.Release();
  if (caller.get() >= 0) o.received = testing_support::ReadToEnd(caller.get());
  o.exit_code = door.Wait();
  o.errors = door.errors();
  return o;
}

// Bytes waiting to be read at a terminal.
std::size_t Waiting(const std::string& tty) {
  const UniqueFd fd(::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  int count = 0;
  if (fd.get() < 0 || ::ioctl(fd.get(), FIONREAD, &count) != 0) return 0;
  return static_cast<std::size_t>(count);
}

// Terminal settings a BBS might leave on its line: cooked, 9600 bit/s.
void SetCooked(int fd, bool hang_up_on_close) {
  termios t{};
  ::tcgetattr(fd, &t);
  t.c_iflag |= ICRNL;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ICANON | ECHO | ISIG;
  if (hang_up_on_close) {
    t.c_cflag |= HUPCL;
  } else {
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  }
  ::cfsetspeed(&t, B9600);
  ::tcsetattr(fd, TCSANOW, &t);
}

// Terminal settings and file status flags in one comparable text.
std::string SettingsOf(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return "(not a terminal)";
  std::ostringstream text;
  text << std::hex << "iflag " << t.c_iflag << " oflag " << t.c_oflag << " cflag " << t.c_cflag
       << " lflag " << t.c_lflag << " speed " << ::cfgetospeed(&t) << "/" << ::cfgetispeed(&t)
       << " cc";
  for (const cc_t c : t.c_cc)
    text << " " << static_cast<int>(c);
  text << " fl " << ::fcntl(fd, F_GETFL);
  return text.str();
}

// A pty pair made by socat as the cable, the door on the near end (tty:PATH, or the test's own
// descriptor for it inherited as fd:N), the caller on the far end; hanging up is pulling the
// cable. socat passes bytes on in its own time, so what the caller sends at the gate is waited
// for at the door's end before the door goes on. The door hands the terminal back as it found
// it, except that closing it no longer hangs up (the caller goes back to the BBS).
Outcome OverPty(const Node& node, const Call& call, bool inherited) {
  Outcome o;
  const testing_support::TempDir scratch;
  testing_support::PtyPair cable(scratch);
  UniqueFd near(::open(cable.near().c_str(), O_RDWR | O_NOCTTY));  // inherited by the door
  SetCooked(near.get(), false);
  const std::string expected_settings = SettingsOf(near.get());
  SetCooked(near.get(), true);
  const std::string com1 = inherited ? "fd:" + std::to_string(near.get()) : "tty:" + cable.near();
  StartUpGate gate(node.dir);
  DoorProcess door(node.Args(com1 + call.modifiers, call.extra), node.dir.str());
  if (!gate.Holding()) {
    ADD_FAILURE() << "the door never reached the gate";
    return o;
  }
  SendAtGate(call, cable.far());
  if (!call.send_at_gate.empty() && !call.flood_at_gate && !testing_support::Eventually([&] {
        return Waiting(cable.near()) >= call.send_at_gate.size();
      })) {
    ADD_FAILURE() << "socat never passed the caller's bytes on";
  }
  if (call.hang_up_at_gate) cable.Unplug();
  gate.Release();
  if (!call.hang_up_at_gate) o.received = testing_support::ReadAtLeast(cable.far(), call.expect);
  o.exit_code = door.Wait();
  o.errors = door.errors();
  if (!call.hang_up_at_gate) {
    EXPECT_EQ(SettingsOf(near.get()), expected_settings);
    // Anything beyond what was expected shows up here, once the cable is pulled.
    cable.Unplug();
    o.received += testing_support::ReadToEnd(cable.far());
  }
  return o;
}

Outcome OverTty(const Node& node, const Call& call) {
  return OverPty(node, call, false);
}

Outcome OverFdTty(const Node& node, const Call& call) {
  return OverPty(node, call, true);
}

using Scenario = Outcome (*)(const Node&, const Call&);

struct Kind {
  const char* name;
  Scenario run;
  bool caller_at_gate;  // the caller is there while the door waits at the gate
  bool negotiates;      // with telnet: the door made the connection, so it offers its options
};

const Kind kKinds[] = {{"tcp", &OverTcp, false, true},
                       {"listen", &OverListen, true, true},
                       {"fd", &OverFd, true, false},
                       {"stdio", &OverStdio, true, false},
                       {"stdio on a socket", &OverStdioSocket, true, false},
                       {"tty", &OverTty, true, true},
                       {"fd on a tty", &OverFdTty, true, false}};

struct Driver {
  const char* name;
  std::vector<std::string> args;
};

const Driver kDrivers[] = {{"UART", {}}, {"FOSSIL", {"/F"}}};

class PeersScenario : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(PeersScenario, TheCallerGetsExactlyTheRestoreOnEveryKindOfLine) {
  for (const Kind& kind : kKinds) {
    for (const Driver& driver : kDrivers) {
      SCOPED_TRACE(std::string(kind.name) + " through " + driver.name);
      Node node;
      const Outcome o = kind.run(node, {.extra = driver.args, .expect = kRestore.size()});
      EXPECT_EQ(o.exit_code, 0) << o.errors;
      EXPECT_EQ(o.received, kRestore);
      EXPECT_EQ(o.errors, "");
      EXPECT_TRUE(node.Restored());
    }
  }
}

TEST_F(PeersScenario, ATelnetCallerGetsTheOfferTheAnswersAndTheRestore) {
  // Agreement to what the door offered needs no answer; a request for an option it does not
  // have gets a refusal, before the restore since the caller asked before the carrier check.
  // Data with a doubled IAC in it is the caller typing, which the door leaves unread.
  const std::string agree = Cmd(DO, BINARY) + Cmd(WILL, BINARY) + Cmd(DO, ECHO_) + Cmd(DO, SGA);
  const std::string ask = Cmd(WILL, NAWS) + "x" + IAC + IAC + "y" + Cmd(DO, TTYPE);
  const std::string refusals = Cmd(DONT, NAWS) + Cmd(WONT, TTYPE);
  struct Case {
    const char* caller;
    std::string sends, expected;
  };
  // On a connection the door was handed, the BBS has negotiated: the door offers nothing and
  // only answers.
  // Asked for them, it agrees to the options it has: the same bytes as its own offer.
  const std::string agreement = kOffer;
  const Case cases[] = {
      {"silent", "", kRestore},
      {"agreeing", agree, agreement + kRestore},
      {"asking", agree + ask, agreement + refusals + kRestore},
  };
  for (const Kind& kind : kKinds) {
    for (Case c : cases) {
      // Where the door offers first, the caller's agreement needs no answer.
      if (kind.negotiates)
        c.expected = kOffer + c.expected.substr(c.sends.empty() ? 0 : agreement.size());
      // A caller called after the gate asks too late to be answered before the restore.
      if (!kind.caller_at_gate && c.sends.find(NAWS) != std::string::npos) continue;
      for (const Driver& driver : kDrivers) {
        SCOPED_TRACE(std::string(kind.name) + ",telnet, " + c.caller + " caller, " + driver.name);
        Node node;
        const Outcome o = kind.run(node, {.modifiers = ",telnet",
                                          .extra = driver.args,
                                          .send_at_gate = c.sends,
                                          .expect = c.expected.size()});
        EXPECT_EQ(o.exit_code, 0) << o.errors;
        EXPECT_EQ(o.received, c.expected);
        EXPECT_EQ(o.errors, "");
        EXPECT_TRUE(node.Restored());
      }
    }
  }
}

// The real client (inetutils telnet) on pipes, showing the options as it negotiates them.
TEST_F(PeersScenario, TheRealTelnetClientGetsTheRestoreThroughListen) {
  Node node;
  const ReservedPort port;
  DoorProcess door(node.Args("listen:127.0.0.1:" + port.str() + ",telnet", {}), node.dir.str());
  ASSERT_TRUE(testing_support::Eventually([&] { return Listening(port.port()); }));
  testing_support::TelnetClient client("127.0.0.1", port.port());
  const std::string closed = "Connection closed by foreign host.";
  ASSERT_TRUE(client.ReadUntil(closed)) << client.output();
  EXPECT_EQ(door.Wait(), 0) << door.errors();
  EXPECT_EQ(door.errors(), "halcyone: COM1: waiting up to 60 seconds for a caller on 127.0.0.1:" +
                               port.str() + "\n");
  EXPECT_TRUE(node.Restored());

  const std::string& out = client.Finish();
  for (const char* shown : {"RCVD WILL BINARY", "SENT DO BINARY", "RCVD DO BINARY",
                            "SENT WILL BINARY", "RCVD WILL ECHO", "SENT DO ECHO",
                            "RCVD WILL SUPPRESS GO AHEAD", "SENT DO SUPPRESS GO AHEAD"}) {
    EXPECT_NE(out.find(shown), std::string::npos) << shown << " in:\n" << out;
  }
  // The restore reached the client's screen whole, and it was the only thing the door sent
  // besides its options.
  const std::size_t at = out.find(kRestore + closed);
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find('\x1B'), at) << out;
  EXPECT_EQ(client.Reap(), 0);
}

// A caller gone before the door first looks at the carrier (also one that typed as much as the
// line takes first: what is unread cannot hide the hang-up), or a carrier that drops after the
// first byte: the door ends normally with the drop message, and the drop file and the old-name
// file stay as they were.
TEST_F(PeersScenario, AHangUpIsCarrierLossAndLeavesTheNodeFilesAlone) {
  for (const Kind& kind : kKinds) {
    if (!kind.caller_at_gate) continue;  // tcp: the carrier drops after a byte, below
    for (const bool flood : {false, true}) {
      for (const Driver& driver : kDrivers) {
        SCOPED_TRACE(std::string(kind.name) + (flood ? " flooded and" : "") + " hung up, " +
                     driver.name);
        Node node;
        const Outcome o =
            kind.run(node, {.extra = driver.args, .flood_at_gate = flood, .hang_up_at_gate = true});
        EXPECT_EQ(o.exit_code, 0) << o.errors;
        EXPECT_EQ(o.received, "");  // stdio: nothing at all reached standard output
        EXPECT_EQ(o.errors, kHungUp);
        EXPECT_TRUE(node.ScreenShows(kDropMessage));
        EXPECT_TRUE(node.Untouched());
      }
    }
  }
  struct Case {
    const char* modifiers;
    std::string expected;
  };
  const Case dropping[] = {{",dcd-after=1", "\x1B"}, {",telnet,dcd-after=1", kOffer + "\x1B"}};
  for (const Case& c : dropping) {
    for (const Driver& driver : kDrivers) {
      SCOPED_TRACE(std::string("tcp") + c.modifiers + ", " + driver.name);
      Node node;
      const Outcome o = OverTcp(node, {.modifiers = c.modifiers, .extra = driver.args});
      EXPECT_EQ(o.exit_code, 0) << o.errors;
      EXPECT_EQ(o.received, c.expected);
      EXPECT_EQ(o.errors, kHungUp);
      EXPECT_TRUE(node.ScreenShows(kDropMessage));
      EXPECT_TRUE(node.Untouched());
    }
  }
}

// A caller who half-closes the connection (shutdown for writing, as a script's client does once
// its input ends) after the first byte: the door takes the end of its input for the carrier
// loss it cannot tell from a hang-up, but every byte it sent before it returned reaches the
// caller. So the caller has the restore whole when the name was restored, and otherwise what the
// door's writes before it saw the loss gave, whole.
TEST_F(PeersScenario, AHalfClosedCallerGetsEverythingTheDoorSent) {
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Node node;
    const ReservedPort port;
    DoorProcess door(node.Args("listen:127.0.0.1:" + port.str(), {}), node.dir.str());
    const UniqueFd caller = testing_support::ConnectWhenListening(port.port());
    ASSERT_GE(caller.get(), 0);
    std::string received = testing_support::ReadAtLeast(caller.get(), 1);
    ASSERT_EQ(::shutdown(caller.get(), SHUT_WR), 0);
    received += testing_support::ReadToEnd(caller.get());
    EXPECT_EQ(door.Wait(), 0) << door.errors();
    if (node.Restored()) {
      EXPECT_EQ(received, kRestore);
    } else {
      EXPECT_TRUE(node.Untouched());
      EXPECT_TRUE(received == kRestore.substr(0, 6) || received == kRestore.substr(0, 10))
          << testing::PrintToString(received);
      EXPECT_NE(door.errors().find(kHungUp), std::string::npos) << door.errors();
    }
  }
}

// A line the door can no longer write is a failure, not a caller who hung up: a capture file on
// a full disk, or standard output there. One line says which and what came of the restore, and
// the run ends with 74; the session dump has the same code.
TEST_F(PeersScenario, ALineThatFailsOnAWriteEndsWith74) {
  const testing_support::FullDisk disk;
  const std::string full = ": No space left on device; ";
  for (const bool stdio : {false, true}) {
    SCOPED_TRACE(stdio ? "stdio" : "capture");
    Node node;
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    UniqueFd door_in(in[0]);
    const UniqueFd caller_types(in[1]);  // open until the door ends: the caller is there
    const UniqueFd out(::open(disk.path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(out.get(), 0);
    DoorProcess door(node.Args(stdio ? "stdio" : "capture:" + disk.path(), {}), node.dir.str(),
                     door_in.get(), stdio ? out.get() : -1);
    door_in.Reset();
    EXPECT_EQ(door.Wait(), 74) << door.errors();
    const std::string line = "halcyone: COM1: " +
                             (stdio ? std::string("cannot write to the caller's line")
                                    : "cannot write capture file " + disk.path()) +
                             full;
    if (node.Restored()) {
      EXPECT_EQ(door.errors(), line + "the name was restored\n");
    } else {
      EXPECT_TRUE(node.Untouched());
      EXPECT_EQ(door.errors(), line + "nothing restored\n");
    }
    const nlohmann::json session = nlohmann::json::parse(node.dir.Read("session.json"));
    EXPECT_EQ(session["exit_code"], 74);
  }
}

// A line that cannot be opened says why in one line and ends the run with exit code 69, the
// node's files untouched: at once for what needs no caller, when the session opens the port for
// a tcp: connect (after the start-up began, but before the restore).
TEST_F(PeersScenario, ALineThatCannotBeOpenedEndsWith69AndTouchesNothing) {
  struct Case {
    std::string com1;  // NODE stands for the node's directory
    std::string complaint;
  };
  const ReservedPort reserved;  // nobody listens there
  const std::string port = reserved.str();
  const Case cases[] = {
      {"tcp:127.0.0.1:" + port, "cannot connect to 127.0.0.1:" + port + ": Connection refused"},
      {"tcp:127.0.0.1:" + port + ",telnet",
       "cannot connect to 127.0.0.1:" + port + ": Connection refused"},
      {"tty:NODE/ttyS9", "cannot open NODE/ttyS9: No such file or directory"},
      {"tty:NODE/door.sys", "NODE/door.sys: not a terminal: Inappropriate ioctl for device"},
      {"fd:900", "fd 900: Bad file descriptor"},
      {"capture:NODE/no/such/dir/caller.bin",
       "cannot open capture file NODE/no/such/dir/caller.bin: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.com1);
    Node node;
    const auto in_node = [&](std::string text) {
      for (std::size_t at; (at = text.find("NODE")) != std::string::npos;)
        text.replace(at, 4, node.dir.str());
      return text;
    };
    const testing_support::RunResult r =
        testing_support::RunHalcyone(node.Args(in_node(c.com1), {}), {.cwd = node.dir.str()});
    EXPECT_EQ(r.exit_code, 69) << r.err;
    EXPECT_EQ(r.err, "halcyone: COM1: " + in_node(c.complaint) + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(node.ScreenShows(kDropMessage));
    EXPECT_TRUE(node.Untouched());
  }
}

// Ports the session does not open are not opened: only COM1 is, the other lines never connect
// or wait, and what they would have needed is checked all the same.
TEST_F(PeersScenario, OnlyThePortTheSessionOpensIsOpened) {
  const ReservedPort unused_listen;
  uint16_t unused_tcp = 0;
  const UniqueFd unused_listener = testing_support::ListenLoopback(&unused_tcp);
  Node node;
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = OverFd(
      node, {.extra = {"--com2=listen:127.0.0.1:" + unused_listen.str(),
                       "--com3=tcp:127.0.0.1:" + std::to_string(unused_tcp), "--com4=stdio"}});
  EXPECT_EQ(o.exit_code, 0) << o.errors;
  EXPECT_EQ(o.received, kRestore);
  EXPECT_EQ(o.errors, "");  // no listen waited
  EXPECT_TRUE(node.Restored());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // Nobody called the unused tcp: peer.
  pollfd p{unused_listener.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  // A listen: that cannot be bound fails at once even on a port the session would not open.
  const Node other;
  const testing_support::RunResult r = testing_support::RunHalcyone(
      other.Args("none", {"--com2=listen:127.0.0.1:" + std::to_string(unused_tcp)}),
      {.cwd = other.dir.str()});
  EXPECT_EQ(r.exit_code, 69);
  EXPECT_EQ(r.err, "halcyone: COM2: cannot listen on 127.0.0.1:" + std::to_string(unused_tcp) +
                       ": Address already in use\n");
  EXPECT_TRUE(other.Untouched());
}

// Stopped while it waits for its caller, the door ends as a signal ends it, not as a session
// whose caller dropped carrier: a BBS that stops a node must not read the run as a normal end.
TEST_F(PeersScenario, ASignalWhileWaitingForTheCallerEndsTheRunAsASignalDoes) {
  Node node;
  const ReservedPort port;
  DoorProcess door(node.Args("listen:127.0.0.1:" + port.str(), {}), node.dir.str());
  const std::string waiting =
      "halcyone: COM1: waiting up to 60 seconds for a caller on 127.0.0.1:" + port.str() + "\n";
  ASSERT_TRUE(door.ErrorsShow(waiting));
  door.Signal(SIGTERM);
  EXPECT_EQ(door.Wait(), 128 + SIGTERM);
  EXPECT_EQ(door.errors(), waiting +
                               "halcyone: COM1: interrupted while waiting for a caller on "
                               "127.0.0.1:" +
                               port.str() + "\n");
  EXPECT_FALSE(node.ScreenShows(kDropMessage));
  EXPECT_TRUE(node.Untouched());
}

// The emulated PC runs on virtual time, so the same call gives the same bytes and the same
// session record every time, whatever the host's timing.
TEST_F(PeersScenario, TheSameCallTwiceGivesTheSameBytesAndTheSameSession) {
  const std::string answers = Cmd(DO, BINARY) + Cmd(WILL, NAWS) + Cmd(DO, TTYPE);
  struct Case {
    const char* name;
    Scenario run;
    Call call;
  };
  const Case cases[] = {
      {"listen,telnet", &OverListen, {.modifiers = ",telnet", .send_at_gate = answers}},
      {"tcp,telnet", &OverTcp, {.modifiers = ",telnet"}},
      {"tty, FOSSIL", &OverTty, {.extra = {"/F"}, .expect = kRestore.size()}},
      {"stdio", &OverStdio, {}},
      {"fd hung up", &OverFd, {.hang_up_at_gate = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node first_node;
    Node second_node;
    const Outcome first = c.run(first_node, c.call);
    const Outcome second = c.run(second_node, c.call);
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(second.exit_code, first.exit_code);
    EXPECT_EQ(second.received, first.received);
    EXPECT_EQ(second_node.SessionWithoutClock(), first_node.SessionWithoutClock());
  }
}

}  // namespace
