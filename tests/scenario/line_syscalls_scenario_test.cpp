// What a screen costs in system calls on a real line, counted by strace: the bytes the UART
// puts on the line go to the host in blocks, and the host is not asked for news between every
// two of them. A screen of 16 KiB through the door's UART driver at 115200 bit/s, over an
// inherited socket (fd:), a connection the door makes (tcp:) and standard output (stdio).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/scenario.h"
#include "support/sockets.h"
#include "support/temp_dir.h"

namespace {

using testing_support::Process;
using testing_support::ProcessOptions;
using testing_support::TempDir;
using testing_support::UniqueFd;

constexpr std::size_t kScreenBytes = 16 * 1024;

struct Calls {
  std::size_t writes = 0;      // write, writev, sendto, sendmsg to the line
  std::size_t zero_polls = 0;  // poll and ppoll that do not wait
};

// line_fd: the line's descriptor, or -1 for the one the first socket call made (the program's
// own writes elsewhere, a sanitizer's say, do not count).
Calls CountCalls(const std::string& trace_path, int line_fd) {
  static const std::regex write_call(R"(^\d+\s+(write|writev|sendto|sendmsg)\((\d+),)");
  static const std::regex socket_call(R"(^\d+\s+socket\(.*\) = (\d+))");
  static const std::regex zero_ppoll(R"(^\d+\s+ppoll\(.*\{tv_sec=0, tv_nsec=0\})");
  static const std::regex zero_poll(R"(^\d+\s+poll\(.*\], \d+, 0\))");
  Calls calls;
  std::ifstream trace(trace_path);
  std::string line;
  std::smatch m;
  while (std::getline(trace, line)) {
    if (line_fd < 0 && std::regex_search(line, m, socket_call)) line_fd = std::stoi(m[1]);
    if (std::regex_search(line, m, write_call) && std::stoi(m[2]) == line_fd) ++calls.writes;
    if (std::regex_search(line, zero_ppoll) || std::regex_search(line, zero_poll))
      ++calls.zero_polls;
  }
  return calls;
}

bool StraceWorks() {
  Process probe({"strace", "-qq", "-o", "/dev/null", "true"}, ProcessOptions{.search_path = true});
  return probe.Wait() == 0;
}

std::vector<std::string> Traced(const std::string& trace, const std::string& endpoint) {
  // A cross build's sender runs under the emulator, which passes the calls on one for one.
  std::vector<std::string> argv = {"strace",
                                   "-f",
                                   "-qq",
                                   "-o",
                                   trace,
                                   "-e",
                                   "trace=socket,write,writev,sendto,sendmsg,poll,ppoll"};
  for (const std::string& word : testing_support::CommandFor(HALCYONE_SCREEN_SENDER_BIN))
    argv.push_back(word);
  argv.push_back(endpoint);
  argv.push_back(std::to_string(kScreenBytes));
  return argv;
}

// The leak checker of a sanitizer build cannot run under ptrace; the rest of it can.
constexpr const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

struct Sent {
  int exit_code = -1;
  std::string received;
  int line_fd = -1;  // the line's descriptor in the sender, -1 for its socket
};

Sent OverFd(const std::string& trace) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
  UniqueFd caller(pair[0]);
  UniqueFd ours(pair[1]);
  ::fcntl(ours.get(), F_SETFD, 0);  // kept across exec
  Process sender(Traced(trace, "fd:" + std::to_string(ours.get())),
                 ProcessOptions{.search_path = true, .env = {kNoLeakCheck}});
  Sent sent;
  sent.line_fd = ours.get();
  ours.Reset();
  sent.received = testing_support::ReadAtLeast(caller.get(), kScreenBytes);
  sent.exit_code = sender.Wait();
  return sent;
}

Sent OverTcp(const std::string& trace) {
  uint16_t port = 0;
  const UniqueFd listener = testing_support::ListenLoopback(&port);
  Process sender(Traced(trace, "tcp:127.0.0.1:" + std::to_string(port)),
                 ProcessOptions{.search_path = true, .env = {kNoLeakCheck}});
  const UniqueFd caller = testing_support::AcceptWithin(listener.get());
  Sent sent;
  if (caller.get() >= 0) sent.received = testing_support::ReadToEnd(caller.get());
  sent.exit_code = sender.Wait();
  return sent;
}

Sent OverStdio(const std::string& trace) {
  // The caller's input stays open (its end would drop the carrier); the output is read.
  Process sender(
      Traced(trace, "stdio"),
      ProcessOptions{
          .pipe_in = true, .pipe_out = true, .search_path = true, .env = {kNoLeakCheck}});
  Sent sent;
  sent.line_fd = STDOUT_FILENO;
  sent.exit_code = sender.Wait();
  sent.received = sender.output();
  return sent;
}

TEST(LineSystemCalls, AScreenGoesInBlocksWithoutAPollPerByte) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const TempDir dir;
  struct Case {
    const char* name;
    Sent (*send)(const std::string& trace);
  };
  const Case cases[] = {{"fd", &OverFd}, {"tcp", &OverTcp}, {"stdio", &OverStdio}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string trace = dir.Path(std::string(c.name) + ".trace");
    const Sent sent = c.send(trace);
    ASSERT_EQ(sent.exit_code, 0);
    EXPECT_EQ(sent.received.size(), kScreenBytes);
    EXPECT_EQ(sent.received.find_first_not_of("x\r\n"), std::string::npos);
    const Calls calls = CountCalls(trace, sent.line_fd);
    // At most one write per 256 bytes, and the host asked for news far less often than once a
    // byte (about once a millisecond of sending: a loaded machine takes longer per byte).
    EXPECT_LE(calls.writes, kScreenBytes / 256) << calls.writes << " writes";
    EXPECT_LE(calls.zero_polls, kScreenBytes / 32) << calls.zero_polls << " polls";
    std::cout << c.name << ": " << kScreenBytes << " bytes, " << calls.writes << " writes, "
              << calls.zero_polls << " polls that do not wait\n";
  }
}

}  // namespace
