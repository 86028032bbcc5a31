// The door as each BBS package of the README's table starts it: that row's hand-off (an
// inherited socket, standard input and output on a pty, a TCP port the BBS opens, a listening
// port, a super-server's pty), that row's sample drop file, the row's command line under the
// bare name `halcyone`. Each run checks the restored name, the exit code and every byte the
// caller received. Then the BBS's side of a handed-over telnet connection: the door leaves the
// options and the descriptor as the BBS set them, also when it is killed.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/door_process.h"
#include "support/line_peers.h"
#include "support/ports.h"
#include "support/scenario.h"
#include "support/telnet_bytes.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DoorProcess;
using testing_support::kPatience;
using testing_support::ReadFile;
using testing_support::ReservedPort;
using testing_support::TempDir;
using testing_support::UniqueFd;
using namespace std::chrono_literals;
using namespace testing_support::telnet;

const fs::path kExamples = fs::path(HALCYONE_SOURCE_DIR) / "examples";
const std::string kRestore = "\x1B[;37m\x1B[0m\x1B[2J";
constexpr char kSavedName[] = "Wren Saltonstall";

// A node laid out as a BBS leaves it: DROP.INI and the old-name file in the directory the door
// starts in, the row's sample drop file in the node's drop-file directory.
struct BbsNode {
  TempDir dir;
  std::string sample_path;  // below examples/drops
  std::string sample;
  int node;
  BbsNode(const std::string& sample_relative, int node_number)
      : sample_path(sample_relative),
        sample(ReadFile(kExamples / "drops" / sample_relative)),
        node(node_number) {
    dir.Write("DROP.INI", ReadFile(kExamples / "DROP.INI"));
    dir.Write("drop/" + Name(), sample);
    dir.Write("oldname." + std::to_string(node), std::string(kSavedName) + "\r\n");
  }
  std::string Name() const { return fs::path(sample_path).filename().string(); }
  std::string DropDir() const { return dir.str() + "/drop"; }
  // The row's command line: node, port, drop-file directory, type, /! and COM1's endpoint.
  std::vector<std::string> Args(const std::string& type, const std::string& com1) const {
    return {"/N" + std::to_string(node),
            "/C1",
            "/P" + DropDir(),
            "/D" + type,
            "/!HALCYONE.CFG",
            "--com1=" + com1,
            "--console=headless",
            "--session-dump=" + dir.str() + "/session.json"};
  }
  // The sample with its name line replaced by the saved name, in its own line ends.
  std::string Restored(int name_line) const {
    const std::string eol = sample.find('\r') == std::string::npos ? "\n" : "\r\n";
    std::string out;
    std::size_t at = 0;
    for (int n = 1; at < sample.size(); ++n) {
      const std::size_t end = sample.find(eol, at);
      out += (n == name_line ? std::string(kSavedName) : sample.substr(at, end - at)) + eol;
      at = end + eol.size();
    }
    return out;
  }
  std::string DropFile() const { return dir.Read("drop/" + Name()); }
  bool OldNameGone() const { return !dir.Exists("oldname." + std::to_string(node)); }
};

// The door started as `halcyone` (found through PATH), in the node's directory.
DoorProcess StartDoor(const BbsNode& node, const std::vector<std::string>& args, int in = -1,
                      int out = -1) {
  return DoorProcess(args, node.dir.str(), in, out, "halcyone");
}

struct Outcome {
  int exit_code = -1;
  std::string received;
  std::string errors;
};

// Synchronet and WWIV 5: the BBS's own socket for the caller, inherited at its number and named
// on the command line (fd:%H). The BBS keeps its copy and gets it back after the door.
Outcome InheritedSocket(const BbsNode& node, const std::string& type) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
  UniqueFd caller(pair[0]);
  UniqueFd bbs(pair[1]);
  UniqueFd handle(::fcntl(bbs.get(), F_DUPFD, 10));  // inherited: no close-on-exec
  Outcome o;
  {
    DoorProcess door =
        StartDoor(node, node.Args(type, "fd:" + std::to_string(handle.get()) + ",telnet"));
    o.exit_code = door.Wait();
    o.errors = door.errors();
  }
  bbs.Reset();
  handle.Reset();  // the BBS closes the caller's connection
  o.received = testing_support::ReadToEnd(caller.get());
  return o;
}

// Mystic: the caller on the door's standard input and output, a pty the BBS holds.
Outcome StdioOnPty(const BbsNode& node, const std::string& type) {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  UniqueFd bbs(master);
  UniqueFd door_end(slave);
  Outcome o;
  DoorProcess door = StartDoor(node, node.Args(type, "stdio"), door_end.get(), door_end.get());
  door_end.Reset();
  o.exit_code = door.Wait();
  o.errors = door.errors();
  // What the door wrote is waiting at the BBS's end (a pty never ends by itself).
  o.received = testing_support::ReadAtLeast(bbs.get(), kRestore.size(), 2s);
  return o;
}

// ENiGMA½: the BBS listens on a port of its own for the door's connection ({srvPort}).
Outcome TcpPortOfTheBbs(const BbsNode& node, const std::string& type) {
  uint16_t port = 0;
  const UniqueFd listener = testing_support::ListenLoopback(&port);
  Outcome o;
  DoorProcess door = StartDoor(node, node.Args(type, "tcp:127.0.0.1:" + std::to_string(port)));
  const UniqueFd caller = testing_support::AcceptWithin(listener.get());
  if (caller.get() >= 0) o.received = testing_support::ReadToEnd(caller.get());
  o.exit_code = door.Wait();
  o.errors = door.errors();
  return o;
}

// Maximus-NG: the door listens on a loopback port and the BBS connects the caller to it.
Outcome ListeningPort(const BbsNode& node, const std::string& type) {
  const ReservedPort port;
  Outcome o;
  DoorProcess door = StartDoor(node, node.Args(type, "listen:127.0.0.1:" + port.str() + ",telnet"));
  const UniqueFd caller = testing_support::ConnectWhenListening(port.port());
  if (caller.get() < 0) return o;
  o.received = testing_support::ReadToEnd(caller.get());
  o.exit_code = door.Wait();
  o.errors = door.errors();
  return o;
}

// A super-server: socat, started in the BBS's directory, takes the call and runs the door,
// found through PATH, on a pty (the row's command, without fork); the exit code comes from the
// session dump, as socat does not pass it on.
Outcome SuperServer(const BbsNode& node, const std::string& type) {
  const ReservedPort port;
  std::string exec = "EXEC:halcyone";
  for (const std::string& a : node.Args(type, "stdio"))
    exec += " " + a;
  exec += ",pty,raw,echo=0";
  std::string bin_dir = fs::path(testing_support::DoorBinary()).parent_path().string();
  const std::vector<std::string> command =
      testing_support::CommandFor(testing_support::DoorBinary());
  if (command.size() > 1) {
    // A door built for another machine (a cross build's tests) is found through PATH as a
    // script that starts it under the emulator with the same invocation name.
    std::string script = "#!/bin/sh\nexec";
    for (std::size_t i = 0; i + 1 < command.size(); ++i)
      script += " '" + command[i] + "'";
    script += " -0 halcyone '" + command.back() + "' \"$@\"\n";
    node.dir.Write("bin/halcyone", script);
    fs::permissions(node.dir.Path("bin/halcyone"), fs::perms::owner_all);
    bin_dir = node.dir.Path("bin");
  }
  testing_support::Process socat(
      {"sh", "-c",
       "cd \"$0\" && PATH=\"$1:$PATH\" exec socat TCP-LISTEN:\"$2\",bind=127.0.0.1,"
       "reuseaddr \"$3\"",
       node.dir.str(), bin_dir, port.str(), exec},
      {.search_path = true, .new_session = false});
  Outcome o;
  const UniqueFd caller = testing_support::ConnectWhenListening(port.port());
  if (caller.get() < 0) return o;
  o.received = testing_support::ReadToEnd(caller.get());
  socat.Wait();
  const std::string session = node.dir.Exists("session.json") ? node.dir.Read("session.json") : "";
  const std::size_t at = session.find("\"exit_code\": ");
  if (at != std::string::npos) o.exit_code = std::stoi(session.substr(at + 13));
  return o;
}

struct Row {
  const char* bbs;
  std::string sample;  // below examples/drops
  std::string type;
  int name_line;
  int node;
  std::function<Outcome(const BbsNode&, const std::string&)> run;
  std::string received;  // what the caller gets
};

TEST(BbsTable, EachRowRestoresTheNameAndTheCallerGetsExactlyTheRestore) {
  const Row rows[] = {
      {"Synchronet", "synchronet/DOOR.SYS", "DOORSYS", 10, 3, InheritedSocket, kRestore},
      {"Mystic", "mystic/DOOR.SYS", "DOORSYS", 10, 2, StdioOnPty, kRestore},
      {"ENiGMA", "enigma/DOOR.SYS", "DOORSYS", 10, 4, TcpPortOfTheBbs, kRestore},
      {"WWIV 5", "wwiv/door.sys", "DOORSYS", 10, 1, InheritedSocket, kRestore},
      {"Maximus-NG", "maximus/DORINFO1.DEF", "DORINFO1", 7, 1, ListeningPort, kOffer + kRestore},
      {"super-server", "DOOR.SYS", "DOORSYS", 10, 1, SuperServer, kRestore},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bbs);
    const BbsNode node(row.sample, row.node);
    const Outcome o = row.run(node, row.type);
    EXPECT_EQ(o.exit_code, 0) << o.errors;
    EXPECT_EQ(o.received, row.received);
    EXPECT_EQ(node.DropFile(), node.Restored(row.name_line));
    EXPECT_TRUE(node.OldNameGone());
  }
}

// The BBS negotiated the telnet options with its caller (it echoes nothing and relies on the
// client's own echo) and hands the connection to the door. The door sends the restore and no
// option command, so the client's options are as the BBS left them, and the descriptor's flags
// are the BBS's: after a normal end and after the door was killed mid-run.
TEST(BbsTable, AHandedOverTelnetConnectionIsAsTheBbsLeftIt) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed" : "normal end");
    uint16_t port = 0;
    const UniqueFd listener = testing_support::ListenLoopback(&port);
    testing_support::TelnetClient client("127.0.0.1", port);
    UniqueFd bbs = testing_support::AcceptWithin(listener.get());
    ASSERT_GE(bbs.get(), 0);
    // The BBS's negotiation: it will not echo, and suppresses go-ahead.
    testing_support::WriteAll(bbs.get(), Cmd(WONT, ECHO_) + Cmd(WILL, SGA) + "Welcome\r\n");
    ASSERT_TRUE(client.ReadUntil("Welcome")) << client.output();
    // Whatever the client answered is the BBS's to read, before the door runs.
    testing_support::ReadAtLeast(bbs.get(), 1, 500ms);
    const int flags_before = ::fcntl(bbs.get(), F_GETFL);
    const std::size_t seen_before = client.output().size();

    BbsNode node("synchronet/DOOR.SYS", 3);
    UniqueFd handle(::fcntl(bbs.get(), F_DUPFD, 10));
    std::vector<std::string> args =
        node.Args("DOORSYS", "fd:" + std::to_string(handle.get()) + ",telnet,pace");
    if (kill) args.push_back("/B110");  // the restore then takes over a second on the line
    DoorProcess door = StartDoor(node, args);
    if (kill) {
      // Killed once the line is open and the restore is under way.
      ASSERT_TRUE(client.ReadUntil("\x1B")) << client.output();
      door.Signal(SIGKILL);
    }
    const int code = door.Wait();
    EXPECT_EQ(code, kill ? 128 + SIGKILL : 0) << door.errors();
    EXPECT_EQ(::fcntl(bbs.get(), F_GETFL), flags_before);

    // Back at the BBS: its prompt arrives, and what the caller types comes through.
    testing_support::WriteAll(bbs.get(), "Back at the BBS\r\n");
    ASSERT_TRUE(client.ReadUntil("Back at the BBS")) << client.output();
    const std::string during = client.output().substr(seen_before);
    EXPECT_EQ(during.find("RCVD"), std::string::npos) << during;  // no option command came
    EXPECT_EQ(during.find("SENT"), std::string::npos) << during;
    if (!kill) {
      EXPECT_NE(during.find(kRestore), std::string::npos) << during;
    }
    client.Type("hello\n");
    EXPECT_NE(testing_support::ReadAtLeast(bbs.get(), 5).find("hello"), std::string::npos);
    bbs.Reset();
    handle.Reset();
    client.Finish();
  }
}

// A caller who hangs up mid-run ends the run as carrier loss, exit code 0, with a line for the
// BBS's log saying so; the drop file stays as it was.
TEST(BbsTable, ACallerWhoHangsUpMidRunEndsZeroWithItsLine) {
  const BbsNode node("synchronet/DOOR.SYS", 3);
  uint16_t port = 0;
  const UniqueFd listener = testing_support::ListenLoopback(&port);
  DoorProcess door = StartDoor(
      node, node.Args("DOORSYS", "tcp:127.0.0.1:" + std::to_string(port) + ",dcd-after=1"));
  UniqueFd caller = testing_support::AcceptWithin(listener.get());
  EXPECT_EQ(testing_support::ReadToEnd(caller.get()), "\x1B");
  EXPECT_EQ(door.Wait(), 0) << door.errors();
  EXPECT_EQ(door.errors(), "halcyone: COM1: carrier lost: the caller hung up; nothing restored\n");
  EXPECT_EQ(node.DropFile(), node.sample);
  EXPECT_FALSE(node.OldNameGone());
}

// Ends the door's own messages would leave unexplained in a BBS's log get one line each.
TEST(BbsTable, EndsWithoutARestoreLeaveOneLineOnStandardError) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after the node's own
    std::string argv0;
    int code;
    std::string line;
  };
  const Case cases[] = {
      {"no /! option",
       {"/L"},
       "halcyone",
       66,
       "halcyone: started as 'halcyone' without a /! option, so the invocation-name check ended "
       "the run (give one, quoted for a shell: '/!HALCYONE.CFG')\n"},
      // The sample's caller is on COM2, which no --com2 wires.
      {"unplugged port",
       {},
       "",
       0,
       "halcyone: COM2: no carrier: nothing is wired to the port (--com2=none); nothing "
       "restored\n"},
      {"help screen",
       {"/?"},
       "",
       0,
       "halcyone: the help screen (/?) was shown on the local screen; nothing restored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("DROP.INI", ReadFile(kExamples / "DROP.INI"));
    dir.Write("door.sys", ReadFile(kExamples / "drops" / "DOOR.SYS"));
    dir.Write("oldname.1", "Wren Saltonstall\r\n");
    std::vector<std::string> args{"/N1", "/P" + dir.str(), "--console=headless"};
    if (c.code != 66) args.push_back("/!x");
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = testing_support::RunHalcyone(args, {.cwd = dir.str(), .argv0 = c.argv0});
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(dir.Read("door.sys"), ReadFile(kExamples / "drops" / "DOOR.SYS"));
  }
}

}  // namespace
