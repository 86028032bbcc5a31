// The door as each BBS package of the README's table starts it: the row's command read from
// the README itself and started the way that package starts it (split at blanks and executed,
// an argument array on a pty, `bash -c`, a super-server's own line), on that package's
// hand-off (a pass-through socket the BBS speaks telnet on, the caller's own socket, a TCP port
// the BBS opens, a pty, a listening port), with that row's sample drop file. Each run checks the
// restored name, the exit code, every byte the caller received, and where the door's
// `halcyone:` lines and stop text went. Then the BBS's side of a handed-over telnet
// connection: the door leaves the options and the descriptor as the BBS set them, also when it
// is killed.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/line/endpoints.h"
#include "support/door_process.h"
#include "support/endpoint_lines.h"
#include "support/line_peers.h"
#include "support/ports.h"
#include "support/scenario.h"
#include "support/telnet_bytes.h"
#include "support/text_lines.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DoorProcess;
using testing_support::kPatience;
using testing_support::ReadExample;
using testing_support::ReadFile;
using testing_support::ReservedPort;
using testing_support::TempDir;
using testing_support::UniqueFd;
using testing_support::WithLine;
using namespace std::chrono_literals;
using namespace testing_support::telnet;

const fs::path kSource = HALCYONE_SOURCE_DIR;
const std::string kRestore = "\x1B[;37m\x1B[0m\x1B[2J";
constexpr char kSavedName[] = "Wren Saltonstall";

// The door command of a README table row (its last cell), as printed.
std::string ReadmeCommand(const std::string& bbs) {
  std::istringstream readme(ReadFile(kSource / "README.md"));
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("| " + bbs + " |", 0) != 0) continue;
    const std::size_t end = line.rfind('`');
    const std::size_t start = line.rfind('`', end - 1);
    return line.substr(start + 1, end - start - 1);
  }
  ADD_FAILURE() << "no README row for " << bbs;
  return "";
}

// Every place holder of the row replaced by its value.
std::string Fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    for (std::size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

// A command line split at blanks, as a BBS without a shell does: a quote stays in its word.
std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// The strings of a JSON-style argument array: ["a", "b"].
std::vector<std::string> ArgumentArray(const std::string& text) {
  std::vector<std::string> words;
  for (std::size_t at = text.find('"'); at != std::string::npos;) {
    const std::size_t end = text.find('"', at + 1);
    words.push_back(text.substr(at + 1, end - at - 1));
    at = text.find('"', end + 1);
  }
  return words;
}

// A directory holding `halcyone` for a BBS to find through PATH: the built door, or in a cross
// build a script that starts it under the emulator with the same invocation name.
std::string DoorOnPath(const TempDir& dir) {
  const std::vector<std::string> command =
      testing_support::CommandFor(testing_support::DoorBinary());
  if (command.size() > 1) {
    // The test's preload reaches the door alone, not the host's programs on the way.
    std::string script = "#!/bin/sh\nexec";
    for (std::size_t i = 0; i + 1 < command.size(); ++i)
      script += " '" + command[i] + "'";
    script += " ${HALCYONE_TEST_PRELOAD:+-E \"LD_PRELOAD=$HALCYONE_TEST_PRELOAD\"}";
    script += " -0 halcyone '" + command.back() + "' \"$@\"\n";
    dir.Write("bin/halcyone", script);
    fs::permissions(dir.Path("bin/halcyone"), fs::perms::owner_all);
  } else {
    fs::create_directories(dir.Path("bin"));
    fs::create_symlink(testing_support::DoorBinary(), dir.Path("bin/halcyone"));
  }
  return dir.Path("bin");
}

// The door's environment with PATH leading to the door, for the programs that start it. Under
// an emulator the test's preload travels under another name to the door's script.
std::vector<std::string> EnvironmentWithDoor(const std::string& bin_dir) {
  std::vector<std::string> env = testing_support::DoorEnvironment();
  const bool emulated = testing_support::CommandFor(testing_support::DoorBinary()).size() > 1;
  const char* path = std::getenv("PATH");
  for (auto e = env.begin(); e != env.end();) {
    if (emulated && e->rfind("LD_PRELOAD=", 0) == 0) *e = "HALCYONE_TEST_PRELOAD=" + e->substr(11);
    e = e->rfind("PATH=", 0) == 0 ? env.erase(e) : e + 1;
  }
  env.push_back("PATH=" + bin_dir + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  return env;
}

// A node laid out as a BBS leaves it: DROP.INI and the old-name file in the directory the door
// starts in, the row's sample drop file in the node's drop-file directory.
struct BbsNode {
  TempDir dir;
  std::string sample_path;  // below examples/drops
  std::string sample;
  int node;
  BbsNode(const std::string& sample_relative, int node_number, bool with_old_name = true)
      : sample_path(sample_relative),
        sample(ReadExample("drops/" + sample_relative)),
        node(node_number) {
    dir.Write("DROP.INI", ReadExample("DROP.INI"));
    dir.Write("drop/" + Name(), sample);
    if (with_old_name) dir.Write(OldName(), std::string(kSavedName) + "\r\n");
  }
  std::string Name() const { return fs::path(sample_path).filename().string(); }
  std::string OldName() const { return "oldname." + std::to_string(node); }
  std::string DropDir() const { return dir.str() + "/drop"; }
  // A command line of the tests': node, port, drop-file directory, type, /! and COM1's endpoint.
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
  std::string Restored(int name_line) const { return WithLine(sample, name_line, kSavedName); }
  std::string DropFile() const { return dir.Read("drop/" + Name()); }
  bool OldNameGone() const { return !dir.Exists(OldName()); }
};

// The door started as `halcyone` (found through PATH), in the node's directory.
DoorProcess StartDoor(const BbsNode& node, const std::vector<std::string>& args, int in = -1,
                      int out = -1) {
  return DoorProcess(args, node.dir.str(), in, out, "halcyone");
}

// The log line of the run-time error stop; the line with the file and the reason follows it.
const std::string& StopLine(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->find("Runtime error ") != std::string::npos) return *it;
  return lines.back();
}

// The stop text of a run that found no old-name file.
bool IsNoOldNameStop(const std::string& text, const std::string& old_name) {
  return text.find("Runtime error 2 at ") != std::string::npos &&
         text.find(old_name) != std::string::npos;
}

// Opens the row's endpoint in this process, as the program does, and sends one 0xFF through it:
// what reaches the other end shows whether the endpoint doubles it.
std::string OneFfThrough(const std::string& endpoint, const std::function<std::string()>& read) {
  std::unique_ptr<platform::line::Endpoint> line =
      testing_support::ConnectedLine(endpoint, 1, platform::line::OpenSettings{});
  if (!line) return "not opened";
  testing_support::SendAll(*line, "\xFF");
  line->Drain(5'000'000);
  line.reset();
  return read();
}

// What the BBS side of Synchronet's pass-through socket does with the door's bytes: it speaks
// telnet to the caller, so it doubles every 0xFF.
std::string SynchronetToCaller(const std::string& from_door) {
  std::string out;
  for (char c : from_door) {
    out.push_back(c);
    if (c == '\xFF') out.push_back(c);
  }
  return out;
}

// The --com1 endpoint of a command line.
std::string EndpointOf(const std::string& command) {
  for (const std::string& w : SplitAtBlanks(command))
    if (w.rfind("--com1=", 0) == 0) return w.substr(7);
  return "";
}

// The door's messages among what came to the system log.
std::vector<std::string> HalcyoneLines(const std::vector<std::string>& messages) {
  std::vector<std::string> lines;
  for (const std::string& m : messages)
    if (m.find(" halcyone[") != std::string::npos) lines.push_back(m);
  return lines;
}

struct Outcome {
  int exit_code = -1;
  std::string received;  // what the caller got
  std::string errors;    // the door's standard error
};

// Synchronet: the row split at blanks and executed (no shell) in the start-up directory, with
// standard input and output on /dev/null, standard error to the BBS's log, and the node's
// pass-through socket at %H. Synchronet relays what the door sends to the caller as telnet.
Outcome Synchronet(const BbsNode& node, const std::string& row, std::string* ff_check) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
  UniqueFd bbs(pair[0]);
  UniqueFd door_end(pair[1]);
  UniqueFd handle(::fcntl(door_end.get(), F_DUPFD, 10));  // inherited: no close-on-exec
  const std::string command = Fill(row, {{"%#", std::to_string(node.node)},
                                         {"%n", node.DropDir() + "/"},
                                         {"%H", std::to_string(handle.get())}});
  std::vector<std::string> words = SplitAtBlanks(command);
  words.push_back("--session-dump=" + node.dir.str() + "/session.json");
  Outcome o;
  {
    const std::string program = words.front();
    words.erase(words.begin());
    DoorProcess door(words, node.dir.str(), -1, -1, program);
    o.exit_code = door.Wait();
    o.errors = door.errors();
  }
  o.received = SynchronetToCaller(testing_support::ReadAtLeast(bbs.get(), kRestore.size(), 2s));
  if (ff_check != nullptr) {
    // The same endpoint word, with one 0xFF from a screen of the door's.
    *ff_check = OneFfThrough(EndpointOf(command), [&] {
      return SynchronetToCaller(testing_support::ReadAtLeast(bbs.get(), 1, 2s));
    });
  }
  door_end.Reset();
  handle.Reset();
  o.received += SynchronetToCaller(testing_support::ReadToEnd(bbs.get()));
  return o;
}

TEST(BbsRows, SynchronetRowAsSynchronetRunsIt) {
  const std::string row = ReadmeCommand("Synchronet");
  EXPECT_EQ(row.find('\''), std::string::npos) << row;  // no shell takes quotes away
  EXPECT_LE(row.size(), 100u) << "Synchronet's command field holds 100 characters";
  {
    const BbsNode node("synchronet/DOOR.SYS", 3);
    std::string ff;
    const Outcome o = Synchronet(node, row, &ff);
    EXPECT_EQ(o.exit_code, 0) << o.errors;
    EXPECT_EQ(o.received, kRestore);
    EXPECT_EQ(o.errors, "");
    EXPECT_EQ(node.DropFile(), node.Restored(10));
    EXPECT_TRUE(node.OldNameGone());
    // One 0xFF from the door is one escaped 0xFF at the caller, not two.
    EXPECT_EQ(ff, "\xFF\xFF");
  }
  {
    SCOPED_TRACE("no old-name file: the stop reaches Synchronet's log, standard error");
    const BbsNode node("synchronet/DOOR.SYS", 3, false);
    const Outcome o = Synchronet(node, row, nullptr);
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(node.DropFile(), node.sample);
    EXPECT_EQ(o.received, kRestore);
  }
  {
    SCOPED_TRACE("shell quotes where no shell runs: a line in Synchronet's log, exit 66");
    const BbsNode node("synchronet/DOOR.SYS", 3);
    std::string quoted = row;
    quoted.replace(quoted.find("/!HALCYONE.CFG"), 14, "'/!HALCYONE.CFG'");
    const Outcome o = Synchronet(node, quoted, nullptr);
    EXPECT_EQ(o.exit_code, 66);
    EXPECT_EQ(o.errors.rfind("halcyone: ", 0), 0u) << o.errors;
    EXPECT_EQ(node.DropFile(), node.sample);
    EXPECT_FALSE(node.OldNameGone());
  }
}

// WWIV 5: the chain's command through `bash -c` in the BBS's root directory, the caller's own
// socket at %H (WWIV does no telnet while the door runs), %I the node's temporary directory
// with its trailing slash; the door's lines to the system log.
Outcome Wwiv(const BbsNode& node, const std::string& row, testing_support::TestSyslog& log,
             std::vector<std::string>* lines, std::string* ff_check) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
  UniqueFd caller(pair[0]);
  UniqueFd bbs(pair[1]);
  UniqueFd handle(::fcntl(bbs.get(), F_DUPFD, 10));
  const std::string command = Fill(row, {{"%N", std::to_string(node.node)},
                                         {"%I", node.DropDir() + "/"},
                                         {"%H", std::to_string(handle.get())}}) +
                              " --session-dump=" + node.dir.str() + "/session.json";
  Outcome o;
  {
    testing_support::Process door({"/bin/bash", "-c", command},
                                  {.cwd = node.dir.str(),
                                   .pipe_err = true,
                                   .environment = EnvironmentWithDoor(DoorOnPath(node.dir))});
    o.exit_code = door.Wait();
    o.errors = door.errors();
  }
  *lines = HalcyoneLines(log.Take(o.exit_code == 0 ? 0ms : 2s));
  o.received = testing_support::ReadAtLeast(caller.get(), kRestore.size(), 2s);
  if (ff_check != nullptr) {
    *ff_check = OneFfThrough(EndpointOf(command),
                             [&] { return testing_support::ReadAtLeast(caller.get(), 2, 2s); });
  }
  bbs.Reset();
  handle.Reset();
  o.received += testing_support::ReadToEnd(caller.get());
  return o;
}

TEST(BbsRows, WwivRowAsWwivRunsIt) {
  const std::string row = ReadmeCommand("WWIV 5");
  {
    const BbsNode node("wwiv/door.sys", 1);
    testing_support::TestSyslog log(node.dir);
    std::vector<std::string> lines;
    std::string ff;
    const Outcome o = Wwiv(node, row, log, &lines, &ff);
    EXPECT_EQ(o.exit_code, 0) << o.errors;
    EXPECT_EQ(o.received, kRestore);
    EXPECT_EQ(o.errors, "");
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(node.DropFile(), node.Restored(10));
    EXPECT_TRUE(node.OldNameGone());
    // On the caller's own telnet socket the door escapes a 0xFF once.
    EXPECT_EQ(ff, "\xFF\xFF");
  }
  {
    SCOPED_TRACE("no old-name file: the stop text in the system log, tagged with the node");
    const BbsNode node("wwiv/door.sys", 4, false);
    testing_support::TestSyslog log(node.dir);
    std::vector<std::string> lines;
    const Outcome o = Wwiv(node, row, log, &lines, nullptr);
    EXPECT_EQ(o.exit_code, 2);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(StopLine(lines).rfind("<29>", 0), 0u) << StopLine(lines);  // daemon, notice
    EXPECT_NE(StopLine(lines).find(" halcyone["), std::string::npos) << StopLine(lines);
    EXPECT_NE(StopLine(lines).find("]: node 4: "), std::string::npos) << StopLine(lines);
    EXPECT_TRUE(IsNoOldNameStop(StopLine(lines), node.OldName())) << StopLine(lines);
    EXPECT_EQ(o.errors, "");  // wwivd's own standard error stays clean
    EXPECT_EQ(o.received, kRestore);
    EXPECT_EQ(node.DropFile(), node.sample);
  }
}

// ENiGMA½: the entry's argument array started (through PATH, no shell) on a pty in the entry's
// cwd; the door connects to the port the BBS opened ({srvPort}); the door's output on the pty
// is discarded, its lines go to the system log. Without a cwd in the entry, ENiGMA½ starts the
// door in the command's own directory (no_cwd).
Outcome Enigma(const BbsNode& node, const std::vector<std::string>& args,
               testing_support::TestSyslog& log, std::vector<std::string>* lines,
               bool no_cwd = false) {
  uint16_t port = 0;
  const UniqueFd listener = testing_support::ListenLoopback(&port);
  // node-pty finds the command through PATH and gives it as argv[0].
  const std::string bin_dir = DoorOnPath(node.dir);
  std::vector<std::string> argv{bin_dir + "/halcyone"};
  for (const std::string& a : args)
    argv.push_back(Fill(a, {{"{node}", std::to_string(node.node)},
                            {"{dropFileDir}", node.DropDir()},
                            {"{srvPort}", std::to_string(port)}}));
  argv.push_back("--session-dump=" + node.dir.str() + "/session.json");
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  UniqueFd bbs(master);
  UniqueFd door_end(slave);
  Outcome o;
  testing_support::Process door(argv, {.cwd = no_cwd ? bin_dir : node.dir.str(),
                                       .argv0 = "halcyone",
                                       .in = door_end.get(),
                                       .out = door_end.get(),
                                       .err_to_out = true,
                                       .environment = EnvironmentWithDoor(bin_dir)});
  door_end.Reset();
  const UniqueFd caller = testing_support::AcceptWithin(listener.get());
  if (caller.get() >= 0) o.received = testing_support::ReadToEnd(caller.get());
  o.exit_code = door.Wait();
  *lines = HalcyoneLines(log.Take(o.exit_code == 0 ? 0ms : 2s));
  return o;
}

TEST(BbsRows, EnigmaEntryAsEnigmaRunsIt) {
  const std::string row = ReadmeCommand("ENiGMA½");
  const std::vector<std::string> args = ArgumentArray(row);
  ASSERT_FALSE(args.empty()) << row;
  for (const std::string& a : args)
    EXPECT_EQ(a.find('\''), std::string::npos) << a;
  // The README's entry spells the drop-file type ENiGMA½ takes.
  EXPECT_NE(ReadFile(kSource / "README.md").find("dropFileType: DOOR\n"), std::string::npos);
  {
    const BbsNode node("enigma/DOOR.SYS", 2);
    testing_support::TestSyslog log(node.dir);
    std::vector<std::string> lines;
    const Outcome o = Enigma(node, args, log, &lines);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.received, kRestore);
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(node.DropFile(), node.Restored(10));
    EXPECT_TRUE(node.OldNameGone());
  }
  {
    SCOPED_TRACE("no old-name file: the stop text in the system log");
    const BbsNode node("enigma/DOOR.SYS", 2, false);
    testing_support::TestSyslog log(node.dir);
    std::vector<std::string> lines;
    const Outcome o = Enigma(node, args, log, &lines);
    EXPECT_EQ(o.exit_code, 2);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(StopLine(lines).find("]: node 2: "), std::string::npos) << StopLine(lines);
    EXPECT_TRUE(IsNoOldNameStop(StopLine(lines), node.OldName())) << StopLine(lines);
    EXPECT_EQ(node.DropFile(), node.sample);
  }
  {
    SCOPED_TRACE("no cwd: no DROP.INI where the door starts, so it ends at once with its line");
    const BbsNode node("enigma/DOOR.SYS", 2);
    testing_support::TestSyslog log(node.dir);
    std::vector<std::string> lines;
    const Outcome o = Enigma(node, args, log, &lines, true);
    EXPECT_EQ(o.exit_code, 78);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.back().find("]: node 2: no DROP.INI in " +
                                fs::canonical(node.dir.path() / "bin").string() +
                                ", so the door knows no caller, yet --com1=tcp:"),
              std::string::npos)
        << lines.back();
    EXPECT_EQ(o.received, "") << "the caller is not kept waiting on a blank screen";
    EXPECT_EQ(node.DropFile(), node.sample);
    EXPECT_FALSE(node.OldNameGone());
  }
}

// Mystic: the caller on the door's standard input and output, a pty the BBS holds.
TEST(BbsRows, MysticRowOnThePtyMysticHolds) {
  const BbsNode node("mystic/DOOR.SYS", 2);
  std::vector<std::string> words =
      SplitAtBlanks(Fill(ReadmeCommand("Mystic"), {{"%N", "2"}, {"%P", node.DropDir()}}));
  words.erase(words.begin());
  words.push_back("--session-dump=" + node.dir.str() + "/session.json");
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  UniqueFd bbs(master);
  UniqueFd door_end(slave);
  DoorProcess door = StartDoor(node, words, door_end.get(), door_end.get());
  door_end.Reset();
  EXPECT_EQ(door.Wait(), 0) << door.errors();
  // What the door wrote is waiting at the BBS's end (a pty never ends by itself).
  EXPECT_EQ(testing_support::ReadAtLeast(bbs.get(), kRestore.size(), 2s), kRestore);
  EXPECT_EQ(door.errors(), "");
  EXPECT_EQ(node.DropFile(), node.Restored(10));
  EXPECT_TRUE(node.OldNameGone());
}

// Maximus-NG: the door listens on a loopback port and the BBS connects the caller to it.
TEST(BbsRows, MaximusRowOnTheDoorsListeningPort) {
  const BbsNode node("maximus/DORINFO1.DEF", 1);
  const ReservedPort port;
  std::vector<std::string> words = SplitAtBlanks(Fill(
      ReadmeCommand("Maximus-NG"), {{"/var/max/node1", node.DropDir()}, {"2323", port.str()}}));
  words.erase(words.begin());
  DoorProcess door = StartDoor(node, words);
  const UniqueFd caller = testing_support::ConnectWhenListening(port.port());
  ASSERT_GE(caller.get(), 0);
  EXPECT_EQ(testing_support::ReadToEnd(caller.get()), kOffer + kRestore);
  EXPECT_EQ(door.Wait(), 0) << door.errors();
  EXPECT_EQ(door.errors(), "halcyone: COM1: waiting up to 60 seconds for a caller on 127.0.0.1:" +
                               port.str() + "\n");
  EXPECT_EQ(node.DropFile(), node.Restored(7));
  EXPECT_TRUE(node.OldNameGone());
}

// The README's start-up script is the one in examples/, word for word.
TEST(BbsRows, TheReadmeShowsTheStartUpScriptInFull) {
  const std::string readme = ReadFile(kSource / "README.md");
  std::istringstream script(ReadExample("halcyone-call"));
  std::string indented;
  for (std::string line; std::getline(script, line);)
    indented += "    " + line + "\n";
  EXPECT_NE(readme.find(indented), std::string::npos) << indented;
}

// What a real telnet client shows of a call, to the end of the connection.
std::string CallerSees(uint16_t port) {
  testing_support::TelnetClient client("127.0.0.1", port);
  EXPECT_TRUE(client.ReadUntil("Connection closed")) << client.output();
  return client.Finish();
}

// DOOR.SYS of examples/drops with the saved name on its line 10.
std::string RestoredSample() {
  return WithLine(ReadExample("drops/DOOR.SYS"), 10, kSavedName);
}

// The super-servers' caller: a base directory as the socat row's script and the inetd and
// systemd rows expect it, /srv/bbs standing for it.
struct SuperServerSite {
  TempDir base;
  std::string bin_dir = DoorOnPath(base);
  explicit SuperServerSite(bool with_old_name = true) {
    base.Write("DROP.INI", ReadExample("DROP.INI"));
    base.Write("node1/door.sys", ReadExample("drops/DOOR.SYS"));
    if (with_old_name) base.Write("oldname.1", std::string(kSavedName) + "\r\n");
  }
};

// One call through a super-server listening on port: a real telnet client sees the restore
// and nothing of the door's own lines; the server is stopped once the door has ended (its
// session dump is there). Returns the server's standard error.
std::string CallThrough(testing_support::Process& server, uint16_t port,
                        const SuperServerSite& site) {
  EXPECT_TRUE(testing_support::Eventually([&] { return testing_support::Listening(port); }))
      << server.errors();
  const std::string seen = CallerSees(port);
  EXPECT_NE(seen.find(kRestore), std::string::npos) << seen;
  EXPECT_EQ(seen.find("halcyone"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Runtime error"), std::string::npos) << seen;
  EXPECT_TRUE(testing_support::Eventually([&] { return site.base.Exists("session.json"); }));
  server.Signal(SIGTERM);
  server.Wait();
  return server.errors();
}

// The node's drop file and the door's exit code after a super-server's call.
void ExpectSuperServerEnd(const SuperServerSite& site, bool restored) {
  const std::string code = restored ? "\"exit_code\": 0" : "\"exit_code\": 2";
  EXPECT_TRUE(testing_support::Eventually(
      [&] { return site.base.Read("session.json").find(code) != std::string::npos; }));
  EXPECT_EQ(site.base.Read("node1/door.sys"),
            restored ? RestoredSample() : ReadExample("drops/DOOR.SYS"));
  EXPECT_FALSE(site.base.Exists("oldname.1"));
}

// socat: the row as printed (no shell runs it), the start-up script beside the calls; the caller
// a real telnet client.
TEST(BbsRows, SocatRowWithItsStartUpScript) {
  for (const bool with_old_name : {true, false}) {
    SCOPED_TRACE(with_old_name ? "restore" : "no old-name file: the stop in the call's log");
    TempDir base;
    base.Write("halcyone-call", ReadExample("halcyone-call"));
    fs::permissions(base.Path("halcyone-call"), fs::perms::owner_all);
    base.Write("template/DROP.INI", ReadExample("DROP.INI"));
    base.Write("template/door.sys", ReadExample("drops/DOOR.SYS"));
    if (with_old_name) base.Write("template/oldname.1", std::string(kSavedName) + "\r\n");
    fs::create_directories(base.Path("calls"));
    const ReservedPort port;
    std::vector<std::string> words = SplitAtBlanks(
        Fill(ReadmeCommand("socat"), {{"/srv/bbs", base.str()}, {"2323", port.str()}}));
    words[1] += ",bind=127.0.0.1";  // the test's only change: loopback alone
    testing_support::Process socat(words, {.search_path = true,
                                           .new_session = false,
                                           .environment = EnvironmentWithDoor(DoorOnPath(base))});
    ASSERT_TRUE(
        testing_support::Eventually([&] { return testing_support::Listening(port.port()); }));
    const std::string seen = CallerSees(port.port());
    // socat passes on what is still in the pty only while the door runs: a door that stops
    // at once after the screen's clear may lose its tail there.
    if (with_old_name) {
      EXPECT_NE(seen.find(kRestore), std::string::npos) << seen;
    }
    EXPECT_EQ(seen.find("halcyone"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Runtime error"), std::string::npos) << seen;
    std::vector<fs::path> calls;
    for (const auto& e : fs::directory_iterator(base.Path("calls")))
      calls.push_back(e.path());
    ASSERT_EQ(calls.size(), 1u);
    const std::string sample = ReadExample("drops/DOOR.SYS");
    const std::string log = ReadFile(calls[0] / "halcyone.log");
    if (with_old_name) {
      EXPECT_EQ(ReadFile(calls[0] / "door.sys"), RestoredSample());
      EXPECT_FALSE(fs::exists(calls[0] / "oldname.1"));
      EXPECT_EQ(log, "");
    } else {
      EXPECT_EQ(ReadFile(calls[0] / "door.sys"), sample);
      EXPECT_TRUE(IsNoOldNameStop(log, "oldname.1")) << log;
      EXPECT_NE(log.find(" halcyone["), std::string::npos) << log;
    }
  }
}

// inetd (Debian's openbsd-inetd) in the foreground with a configuration of the test's own: the
// row as printed, on a loopback port, the caller a real telnet client. Standard error is the
// caller's socket, so the door's lines go to the system log.
TEST(BbsRows, InetdRowUnderInetd) {
  const char* inetd = "/usr/sbin/inetd";  // scripts/install-deps.sh --test installs it
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  for (const bool with_old_name : {true, false}) {
    SCOPED_TRACE(with_old_name ? "restore" : "no old-name file: the stop in the system log");
    SuperServerSite site(with_old_name);
    testing_support::TestSyslog log(site.base);
    const ReservedPort port;
    std::string line =
        Fill(ReadmeCommand("inetd"), {{"/srv/bbs", site.base.str()},
                                      {"/usr/local/bin/halcyone", site.bin_dir + "/halcyone"},
                                      {" bbs ", " " + std::string(user->pw_name) + " "}});
    line = "127.0.0.1:" + Fill(line, {{"2323", port.str()}}) +
           " --session-dump=" + site.base.str() + "/session.json\n";
    site.base.Write("inetd.conf", line);
    // inetd notes its process id in /run; what was there before is put back.
    const std::string pid_file = "/run/inetd.pid";
    const bool had_pid_file = fs::exists(pid_file);
    const std::string old_pid = ReadFile(pid_file);
    {
      testing_support::Process server(
          {inetd, "-i", "-E", site.base.Path("inetd.conf")},
          {.pipe_err = true, .environment = EnvironmentWithDoor(site.bin_dir)});
      CallThrough(server, port.port(), site);
    }
    if (had_pid_file) {
      std::ofstream(pid_file, std::ios::trunc) << old_pid;
    } else {
      fs::remove(pid_file);
      fs::remove("/var/run/inetd.pid");
    }
    const std::vector<std::string> lines = HalcyoneLines(log.Take(with_old_name ? 0ms : 2s));
    ExpectSuperServerEnd(site, with_old_name);
    if (with_old_name) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(IsNoOldNameStop(StopLine(lines), "oldname.1")) << StopLine(lines);
    }
  }
}

// systemd's socket activation (Accept=yes, StandardInput=socket) as systemd-socket-activate
// does it: the ExecStart line split as systemd splits it, the socket as standard input and
// output, standard error the service's own (the journal). The caller a real telnet client.
TEST(BbsRows, SystemdRowUnderSocketActivation) {
  const std::string row = ReadmeCommand("systemd");
  ASSERT_EQ(row.rfind("ExecStart=", 0), 0u) << row;
  for (const bool with_old_name : {true, false}) {
    SCOPED_TRACE(with_old_name ? "restore" : "no old-name file: the stop in the journal");
    SuperServerSite site(with_old_name);
    const ReservedPort port;
    std::vector<std::string> words = SplitAtBlanks(Fill(
        row.substr(10),
        {{"/srv/bbs", site.base.str()}, {"/usr/local/bin/halcyone", site.bin_dir + "/halcyone"}}));
    words.push_back("--session-dump=" + site.base.str() + "/session.json");
    std::vector<std::string> argv{"systemd-socket-activate", "-l", "127.0.0.1:" + port.str(), "-a",
                                  "--inetd"};
    for (const std::string& e : testing_support::DoorEnvironment()) {
      if (e.rfind("ASAN_", 0) == 0 || e.rfind("UBSAN_", 0) == 0 || e.rfind("LSAN_", 0) == 0)
        argv.insert(argv.begin() + 1, {"-E", e});
    }
    argv.insert(argv.end(), words.begin(), words.end());
    testing_support::Process server(argv, {.pipe_err = true, .search_path = true});
    const std::string journal = CallThrough(server, port.port(), site);
    ExpectSuperServerEnd(site, with_old_name);
    if (with_old_name) {
      EXPECT_EQ(journal.find("halcyone: "), std::string::npos) << journal;
    } else {
      EXPECT_TRUE(IsNoOldNameStop(journal, "oldname.1")) << journal;
    }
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
       "halcyone: started as halcyone with no /! option among the 4 words it got: [/N1] "
       "[/PNODE] [--console=headless] [/L]; the invocation-name check ended the run\n"},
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
    dir.Write("DROP.INI", ReadExample("DROP.INI"));
    dir.Write("door.sys", ReadExample("drops/DOOR.SYS"));
    dir.Write("oldname.1", "Wren Saltonstall\r\n");
    std::vector<std::string> args{"/N1", "/P" + dir.str(), "--console=headless"};
    if (c.code != 66) args.push_back("/!x");
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = testing_support::RunHalcyone(args, {.cwd = dir.str(), .argv0 = c.argv0});
    EXPECT_EQ(r.exit_code, c.code);
    std::string line = c.line;
    if (const std::size_t at = line.find("NODE"); at != std::string::npos)
      line.replace(at, 4, dir.str());
    EXPECT_EQ(r.err, line);
    EXPECT_EQ(dir.Read("door.sys"), ReadExample("drops/DOOR.SYS"));
  }
}

// A start directory or a log file the door cannot use ends the run before anything else, with
// its line and exit code 64; the drop file and the old-name file stay as they were, and a link
// planted where the log goes is not followed.
TEST(BbsTable, AStartDirectoryOrLogFileThatCannotBeUsedEndsBeforeAnything) {
  const BbsNode node("synchronet/DOOR.SYS", 3);
  node.dir.Write("elsewhere", "not a log\n");
  struct Case {
    std::string option;
    std::string line;  // the start of the one line on stderr
  };
  std::vector<Case> cases = {
      {"--dir=" + node.dir.str() + "/missing", "halcyone: --dir: cannot change to " +
                                                   node.dir.str() +
                                                   "/missing: No such file or directory\n"},
  };
  // A link another user planted where the log goes (as root the test can plant one).
  if (::geteuid() == 0) {
    std::filesystem::create_symlink(node.dir.Path("elsewhere"), node.dir.Path("planted.log"));
    ASSERT_EQ(::lchown(node.dir.Path("planted.log").c_str(), 65534, 65534), 0);
    cases.push_back({"--log=planted.log",
                     "halcyone: --log: cannot append to planted.log: the link planted.log -> " +
                         node.dir.Path("elsewhere") + " belongs to user 65534"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    std::vector<std::string> args = node.Args("DOORSYS", "none");
    args.push_back(c.option);
    const auto r = testing_support::RunHalcyone(args, {.cwd = node.dir.str()});
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_EQ(r.err.substr(0, c.line.size()), c.line) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(node.DropFile(), node.sample);
    EXPECT_FALSE(node.OldNameGone());
    EXPECT_EQ(node.dir.Read("elsewhere"), "not a log\n");
  }
}

}  // namespace
