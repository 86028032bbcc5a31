// Lines the program prepares at once and opens when the session opens the port: what is
// checked at once, what waits for Connect, what a failed Connect comes to; and descriptors a line
// was handed keep their flags while the line runs, not only after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/line/endpoints.h"
#include "platform/line/lazy_line.h"
#include "platform/line/stream_line.h"
#include "support/line_peers.h"
#include "support/ports.h"
#include "support/recorded_lines.h"

namespace platform::line {
namespace {

using namespace std::chrono_literals;
using testing_support::ReadAtLeast;
using testing_support::ReceiveAtLeast;
using testing_support::SendAll;
using testing_support::UniqueFd;

class Prepared : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    settings_.diagnostics = &diagnostics_;
    settings_.listen_timeout = 200ms;
  }
  testing_support::RecordedLines diagnostics_;
  OpenSettings settings_;
};

TEST_F(Prepared, TcpConnectsOnlyWhenAskedTo) {
  uint16_t port = 0;
  const UniqueFd listener = testing_support::ListenLoopback(&port);
  std::unique_ptr<LazyLine> line;
  ASSERT_TRUE(PrepareEndpoint("tcp:127.0.0.1:" + std::to_string(port), 1, settings_, &line));
  pollfd p{listener.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 100), 0);  // nobody called yet
  EXPECT_TRUE(line->Lines(0).dcd);   // as a port handed over with its caller
  EXPECT_EQ(line->Connect(), Connection::Made);
  const UniqueFd caller = testing_support::AcceptWithin(listener.get());
  ASSERT_GE(caller.get(), 0);
  EXPECT_TRUE(line->connected());
  SendAll(*line, "hello");
  EXPECT_EQ(ReadAtLeast(caller.get(), 5), "hello");
  EXPECT_EQ(line->Connect(), Connection::Made);  // a second connect changes nothing
  EXPECT_TRUE(line->Lines(0).dcd);
  EXPECT_EQ(diagnostics_.str(), "");
}

TEST_F(Prepared, ARefusedConnectReportsAndFails) {
  const testing_support::ReservedPort reserved;  // nobody listens there
  const uint16_t port = reserved.port();
  std::unique_ptr<LazyLine> line;
  ASSERT_TRUE(PrepareEndpoint("tcp:127.0.0.1:" + std::to_string(port), 2, settings_, &line));
  EXPECT_EQ(line->Connect(), Connection::Failed);  // the program ends with its exit code
  EXPECT_EQ(diagnostics_.str(), "halcyone: COM2: cannot connect to 127.0.0.1:" +
                                    std::to_string(port) + ": Connection refused\n");
  EXPECT_FALSE(line->connected());
  EXPECT_FALSE(line->Lines(0).dcd);
}

TEST_F(Prepared, ListenBindsAtOnceAndTakesTheCallerWhenConnected) {
  const testing_support::ReservedPort reserved;  // nobody listens there
  const uint16_t port = reserved.port();
  std::unique_ptr<LazyLine> line;
  ASSERT_TRUE(PrepareEndpoint("listen:127.0.0.1:" + std::to_string(port), 1, settings_, &line));
  // The kernel takes the call before the door does.
  const UniqueFd caller = testing_support::ConnectLoopback(port);
  ASSERT_GE(caller.get(), 0);
  testing_support::WriteAll(caller.get(), "early");
  EXPECT_EQ(line->Connect(), Connection::Made);
  EXPECT_TRUE(line->connected());
  EXPECT_EQ(ReceiveAtLeast(*line, 5), "early");
  EXPECT_EQ(diagnostics_.str(), "halcyone: COM1: waiting up to 200 ms for a caller on 127.0.0.1:" +
                                    std::to_string(port) + "\n");
}

TEST_F(Prepared, ListenWithoutACallerIsALineWithoutCarrier) {
  const testing_support::ReservedPort reserved;  // nobody listens there
  const uint16_t port = reserved.port();
  std::unique_ptr<LazyLine> line;
  ASSERT_TRUE(PrepareEndpoint("listen:127.0.0.1:" + std::to_string(port), 3, settings_, &line));
  EXPECT_EQ(line->Connect(), Connection::NoCaller);  // the door ends it as a carrier loss
  EXPECT_EQ(line->Connect(), Connection::NoCaller);  // and again, without a second wait
  EXPECT_FALSE(line->connected());
  EXPECT_FALSE(line->Lines(0).dcd);
  const std::string where = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(diagnostics_.str(), "halcyone: COM3: waiting up to 200 ms for a caller on " + where +
                                    "\nhalcyone: COM3: no caller on " + where + " within 200 ms\n");
}

// What can be checked without a caller fails in PrepareEndpoint, with its one line.
TEST_F(Prepared, WhatNeedsNoCallerIsCheckedAtOnce) {
  uint16_t taken = 0;
  const UniqueFd listener = testing_support::ListenLoopback(&taken);
  const testing_support::TempDir dir;
  struct Case {
    std::string address;
    std::string line;
  };
  const Case cases[] = {
      {"listen:127.0.0.1:" + std::to_string(taken),
       "cannot listen on 127.0.0.1:" + std::to_string(taken) + ": Address already in use"},
      {"fd:901", "fd 901: Bad file descriptor"},
      {"tty:" + dir.Path("nothing"),
       "cannot open " + dir.Path("nothing") + ": No such file or directory"},
      {"capture:" + dir.Path("no/dir"),
       "cannot open capture file " + dir.Path("no/dir") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    diagnostics_.Clear();
    std::unique_ptr<LazyLine> line;
    EXPECT_FALSE(PrepareEndpoint(c.address, 4, settings_, &line));
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(diagnostics_.str(), "halcyone: COM4: " + c.line + "\n");
  }
  std::unique_ptr<LazyLine> none;
  EXPECT_TRUE(PrepareEndpoint("none", 1, settings_, &none));
  EXPECT_EQ(none, nullptr);
}

// The DTR and RTS and the frame the UART announces before the line is connected reach the
// line once it is.
TEST(LazyLine, WhatWasAnnouncedBeforeTheConnectIsPassedOn) {
  struct Recording : Endpoint {
    std::vector<std::string>* log;
    explicit Recording(std::vector<std::string>* l) : log(l) {}
    void Send(uint8_t, uint64_t) override {}
    std::optional<uint8_t> Receive(uint64_t) override { return std::nullopt; }
    ModemLines Lines(uint64_t) override { return {}; }
    void SetControl(bool dtr, bool rts) override {
      log->push_back(std::string("control ") + (dtr ? "DTR" : "-") + (rts ? "RTS" : "-"));
    }
    void SetFormat(const LineFormat& f) override {
      log->push_back("format " + std::to_string(f.bits_per_second));
    }
  };
  std::vector<std::string> log;
  testing_support::RecordedLines diagnostics;
  LazyLine line([&] { return OpenResult{std::make_unique<Recording>(&log)}; },
                LineReport(diagnostics, 1));
  line.SetControl(true, false);
  line.SetControl(true, true);
  line.SetFormat(LineFormat{2400});
  line.SetFormat(LineFormat{38400});
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(line.Connect(), Connection::Made);
  line.SetFormat(LineFormat{9600});
  EXPECT_EQ(log, (std::vector<std::string>{"control DTRRTS", "format 38400", "format 9600"}));
}

// A blocking socket and a blocking pipe handed to a line stay blocking the whole time the line
// uses them (a door killed mid-run leaves them as the BBS gave them), and still carry more than
// fits at once.
TEST(HandedDescriptors, KeepTheirFlagsWhileTheLineRuns) {
  ::signal(SIGPIPE, SIG_IGN);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const UniqueFd socket_ours(pair[0]);
  const UniqueFd socket_caller(pair[1]);
  int to_caller[2];
  int from_caller[2];
  ASSERT_EQ(::pipe2(to_caller, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_caller, O_CLOEXEC), 0);
  const UniqueFd pipe_caller_in(to_caller[0]);
  const UniqueFd pipe_ours_out(to_caller[1]);
  const UniqueFd pipe_ours_in(from_caller[0]);
  const UniqueFd pipe_caller_out(from_caller[1]);
  struct Case {
    const char* name;
    StreamFds fds;
    int caller_reads;
    int caller_writes;
  };
  const Case cases[] = {
      {"socket",
       {socket_ours.get(), socket_ours.get(), false},
       socket_caller.get(),
       socket_caller.get()},
      {"pipes",
       {pipe_ours_in.get(), pipe_ours_out.get(), false},
       pipe_caller_in.get(),
       pipe_caller_out.get()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int in_flags = ::fcntl(c.fds.in, F_GETFL);
    const int out_flags = ::fcntl(c.fds.out, F_GETFL);
    StreamLine line(c.fds, /*telnet=*/true);
    const std::string big(200 * 1024, 'z');
    std::string got;
    std::thread reader([&] { got = ReadAtLeast(c.caller_reads, big.size()); });
    SendAll(line, big);
    line.Drain(20'000'000);
    reader.join();
    EXPECT_EQ(got.size(), big.size());
    EXPECT_EQ(got.find_first_not_of('z'), std::string::npos);
    testing_support::WriteAll(c.caller_writes, "typed");
    EXPECT_EQ(ReceiveAtLeast(line, 5), "typed");
    EXPECT_EQ(::fcntl(c.fds.in, F_GETFL), in_flags);
    EXPECT_EQ(::fcntl(c.fds.out, F_GETFL), out_flags);
  }
}

}  // namespace
}  // namespace platform::line
