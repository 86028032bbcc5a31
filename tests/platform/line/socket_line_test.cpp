// tcp: and listen: with a real TCP peer on the loopback interface.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <stdexcept>
#include <thread>

#include "platform/line/endpoints.h"
#include "platform/line/listen_line.h"
#include "platform/line/stream_line.h"
#include "support/endpoint_lines.h"
#include "support/line_peers.h"
#include "support/ports.h"
#include "support/recorded_lines.h"

namespace platform::line {
namespace {

using testing_support::AcceptWithin;
using testing_support::ConnectLoopback;
using testing_support::ListenLoopback;
using testing_support::ReadAtLeast;
using testing_support::ReceiveAtLeast;
using testing_support::ReservedPort;
using testing_support::SendAll;
using testing_support::UniqueFd;
using testing_support::WaitForCarrierLoss;
using namespace std::chrono_literals;

class SocketLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // as the program does
    settings_.diagnostics = &diagnostics_;
  }
  testing_support::RecordedLines diagnostics_;
  OpenSettings settings_;
};

// The byte values 0 to 255, twice: every value makes it through unchanged.
std::string EveryByte() {
  std::string s;
  for (int round = 0; round < 2; ++round)
    for (int b = 0; b < 256; ++b)
      s.push_back(static_cast<char>(b));
  return s;
}

TEST_F(SocketLine, TcpCarriesBytesBothWaysAndNoticesTheHangUp) {
  uint16_t port = 0;
  const UniqueFd listener = ListenLoopback(&port);
  const std::unique_ptr<Endpoint> line =
      testing_support::ConnectedLine("tcp:127.0.0.1:" + std::to_string(port), 2, settings_);
  const UniqueFd peer = AcceptWithin(listener.get());
  ASSERT_GE(peer.get(), 0);
  EXPECT_EQ(diagnostics_.str(), "");
  EXPECT_TRUE(line->Lines(0).dcd);

  SendAll(*line, EveryByte());
  EXPECT_EQ(ReadAtLeast(peer.get(), 512), EveryByte());

  testing_support::WriteAll(peer.get(), "from the caller");
  EXPECT_EQ(ReceiveAtLeast(*line, 15), "from the caller");
  EXPECT_EQ(line->Receive(0), std::nullopt);

  testing_support::WriteAll(peer.get(), "last words");
  ::shutdown(peer.get(), SHUT_RDWR);
  ASSERT_TRUE(WaitForCarrierLoss(*line));
  // What came before the hang-up can still be taken; the carrier stays down.
  EXPECT_EQ(ReceiveAtLeast(*line, 10, 1s), "last words");
  line->Send('x', 0);
  line->Wait(10'000);
  EXPECT_FALSE(line->Lines(0).dcd);
  EXPECT_EQ(line->Failure(), "");  // a hang-up is no failure of the line
}

// A TCP caller that half-closes (shutdown for writing, as a script's client does when its input
// ends) has no carrier from then on, but what the door sends before it returns reaches it whole:
// closing the line drains it. Bytes queued behind a slow start are not dropped at the end of
// file either.
TEST_F(SocketLine, AHalfClosedCallerGetsEveryByteSentBeforeTheLineCloses) {
  uint16_t port = 0;
  const UniqueFd listener = ListenLoopback(&port);
  std::unique_ptr<Endpoint> line =
      testing_support::ConnectedLine("tcp:127.0.0.1:" + std::to_string(port), 1, settings_);
  const UniqueFd peer = AcceptWithin(listener.get());
  ASSERT_GE(peer.get(), 0);
  ::shutdown(peer.get(), SHUT_WR);
  ASSERT_TRUE(WaitForCarrierLoss(*line));
  const std::string restore = "\x1B[;37m\x1B[0m\x1B[2J";
  SendAll(*line, restore);
  SendAll(*line, EveryByte());
  line.reset();
  EXPECT_EQ(testing_support::ReadToEnd(peer.get()), restore + EveryByte());
  EXPECT_EQ(diagnostics_.str(), "");
}

TEST_F(SocketLine, RefusedConnectionIsReportedAndIsALineWithoutCarrier) {
  const ReservedPort reserved;  // bound, never listening: a connection to it is refused
  const uint16_t port = reserved.port();
  Connection connection = Connection::Made;
  const std::unique_ptr<Endpoint> line = testing_support::ConnectedLine(
      "tcp:127.0.0.1:" + std::to_string(port) + ",telnet", 2, settings_, &connection);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(connection, Connection::Failed);  // the program ends with its exit code
  EXPECT_EQ(diagnostics_.str(), "halcyone: COM2: cannot connect to 127.0.0.1:" +
                                    std::to_string(port) + ": Connection refused\n");
  EXPECT_FALSE(line->Lines(0).dcd);
  line->Send('x', 0);
  EXPECT_EQ(line->Receive(0), std::nullopt);
}

TEST_F(SocketLine, UnknownHostIsReported) {
  Connection connection = Connection::Made;
  const std::unique_ptr<Endpoint> line =
      testing_support::ConnectedLine("tcp:no-such-host.invalid:23", 4, settings_, &connection);
  EXPECT_EQ(connection, Connection::Failed);
  EXPECT_EQ(diagnostics_.str().rfind("halcyone: COM4: cannot resolve no-such-host.invalid: ", 0),
            0u)
      << diagnostics_.str();
  EXPECT_FALSE(line->Lines(0).dcd);
}

TEST_F(SocketLine, ASlowReaderGetsEveryByteInOrder) {
  uint16_t port = 0;
  const UniqueFd listener = ListenLoopback(&port);
  const int small = 16 * 1024;  // a small window, inherited by the accepted socket
  ::setsockopt(listener.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::unique_ptr<Endpoint> line =
      testing_support::ConnectedLine("tcp:127.0.0.1:" + std::to_string(port), 1, settings_);
  UniqueFd peer = AcceptWithin(listener.get());
  ASSERT_GE(peer.get(), 0);

  // Far more than the socket buffers and the line's own buffer hold: Send has to wait.
  std::string sent;
  for (std::size_t i = 0; i < 512 * 1024; ++i)
    sent.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(200ms);  // the reader starts late
    got = testing_support::ReadToEnd(peer.get());
  });
  SendAll(*line, sent);
  line->Drain(20'000'000);
  line.reset();  // closing ends the reader's stream
  reader.join();
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

TEST_F(SocketLine, ACallerTypingFarAheadOfTheDoorStillHangsUpVisibly) {
  uint16_t port = 0;
  const UniqueFd listener = ListenLoopback(&port);
  const std::unique_ptr<Endpoint> line =
      testing_support::ConnectedLine("tcp:127.0.0.1:" + std::to_string(port), 1, settings_);
  UniqueFd peer = AcceptWithin(listener.get());
  ASSERT_GE(peer.get(), 0);
  std::string typed;
  for (std::size_t i = 0; i < 3 * StreamLine::kMaxUnread; ++i)
    typed.push_back(static_cast<char>('a' + i % 26));
  std::thread typist([&] {
    testing_support::WriteAll(peer.get(), typed);
    peer.Reset();
  });
  // The door reads nothing, yet the hang-up behind all that input is seen.
  EXPECT_TRUE(WaitForCarrierLoss(*line));
  typist.join();
  // What it could not hold is lost, as in a UART's overrun; the start of it is all there.
  std::string kept;
  while (const std::optional<uint8_t> byte = line->Receive(0))
    kept.push_back(static_cast<char>(*byte));
  EXPECT_EQ(kept.size(), StreamLine::kMaxUnread);
  EXPECT_TRUE(kept == typed.substr(0, StreamLine::kMaxUnread));
}

TEST_F(SocketLine, TcpAndListenTakeBracketedIpv6Addresses) {
  uint16_t port = 0;
  UniqueFd listener;
  try {
    listener = ListenLoopback(&port, AF_INET6);
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  const std::unique_ptr<Endpoint> out =
      testing_support::ConnectedLine("tcp:[::1]:" + std::to_string(port), 1, settings_);
  const UniqueFd peer = AcceptWithin(listener.get());
  ASSERT_GE(peer.get(), 0) << diagnostics_.str();
  SendAll(*out, "over six");
  EXPECT_EQ(ReadAtLeast(peer.get(), 8), "over six");

  const ReservedPort free_port(AF_INET6);
  UniqueFd caller;
  settings_.on_listening = [&](uint16_t listening) {
    caller = ConnectLoopback(listening, AF_INET6);
  };
  const std::unique_ptr<Endpoint> in =
      testing_support::ConnectedLine("listen:[::1]:" + free_port.str(), 2, settings_);
  ASSERT_GE(caller.get(), 0) << diagnostics_.str();
  SendAll(*in, "welcome");
  EXPECT_EQ(ReadAtLeast(caller.get(), 7), "welcome");
  EXPECT_EQ(diagnostics_.str(), "halcyone: COM2: waiting up to 60 seconds for a caller on [::1]:" +
                                    free_port.str() + "\n");
}

TEST_F(SocketLine, ListenTakesOneCaller) {
  const ReservedPort reserved;
  const uint16_t port = reserved.port();
  UniqueFd caller;
  settings_.on_listening = [&](uint16_t listening) {
    EXPECT_EQ(listening, port);
    caller = ConnectLoopback(listening);  // the kernel completes it before we accept
  };
  const std::unique_ptr<Endpoint> line =
      testing_support::ConnectedLine("listen:127.0.0.1:" + std::to_string(port), 1, settings_);
  ASSERT_GE(caller.get(), 0);
  EXPECT_EQ(diagnostics_.str(),
            "halcyone: COM1: waiting up to 60 seconds for a caller on 127.0.0.1:" +
                std::to_string(port) + "\n");
  EXPECT_TRUE(line->Lines(0).dcd);

  SendAll(*line, "Welcome\r\n");
  EXPECT_EQ(ReadAtLeast(caller.get(), 9), "Welcome\r\n");
  testing_support::WriteAll(caller.get(), "y");
  EXPECT_EQ(ReceiveAtLeast(*line, 1), "y");

  caller.Reset();
  EXPECT_TRUE(WaitForCarrierLoss(*line));
}

TEST_F(SocketLine, ListenWithoutHostTakesALoopbackCaller) {
  const ReservedPort reserved;
  UniqueFd caller;
  settings_.on_listening = [&](uint16_t port) { caller = ConnectLoopback(port); };
  const std::unique_ptr<Endpoint> line =
      testing_support::ConnectedLine("listen:" + std::to_string(reserved.port()), 1, settings_);
  ASSERT_NE(line, nullptr) << diagnostics_.str();
  SendAll(*line, "ok");
  EXPECT_EQ(ReadAtLeast(caller.get(), 2), "ok");
}

TEST_F(SocketLine, NoCallerInTimeIsReportedAndIsALineWithoutCarrier) {
  const ReservedPort reserved;
  const uint16_t port = reserved.port();
  settings_.listen_timeout = 200ms;
  const auto start = std::chrono::steady_clock::now();
  Connection connection = Connection::Made;
  const std::unique_ptr<Endpoint> line = testing_support::ConnectedLine(
      "listen:127.0.0.1:" + std::to_string(port), 3, settings_, &connection);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
  EXPECT_EQ(connection, Connection::NoCaller);  // the door ends it as a carrier loss
  EXPECT_EQ(
      diagnostics_.str(),
      "halcyone: COM3: waiting up to 200 ms for a caller on 127.0.0.1:" + std::to_string(port) +
          "\nhalcyone: COM3: no caller on 127.0.0.1:" + std::to_string(port) + " within 200 ms\n");
  EXPECT_FALSE(line->Lines(0).dcd);
}

TEST_F(SocketLine, APortInUseIsReported) {
  uint16_t port = 0;
  const UniqueFd taken = ListenLoopback(&port);
  // Found before the door starts: the program ends with its exit code at once.
  EXPECT_EQ(
      testing_support::ConnectedLine("listen:127.0.0.1:" + std::to_string(port), 1, settings_),
      nullptr);
  EXPECT_EQ(diagnostics_.str(), "halcyone: COM1: cannot listen on 127.0.0.1:" +
                                    std::to_string(port) + ": Address already in use\n");
}

TEST_F(SocketLine, WaitReturnsWhenABytesArrivesAndOtherwiseAtTheTimeout) {
  uint16_t port = 0;
  const UniqueFd listener = ListenLoopback(&port);
  const std::unique_ptr<Endpoint> line =
      testing_support::ConnectedLine("tcp:127.0.0.1:" + std::to_string(port), 1, settings_);
  const UniqueFd peer = AcceptWithin(listener.get());

  auto start = std::chrono::steady_clock::now();
  line->Wait(100'000);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 95ms);

  std::thread typist([&] {
    std::this_thread::sleep_for(50ms);
    testing_support::WriteAll(peer.get(), "k");
  });
  line->Wait(static_cast<uint64_t>(testing_support::kPatience.count()) * 1000);
  typist.join();
  EXPECT_EQ(line->Receive(0), std::optional<uint8_t>('k'));
}

}  // namespace
}  // namespace platform::line
