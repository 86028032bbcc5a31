// The telnet modifier: against a peer that speaks the protocol by hand, and against the real
// telnet client.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/line/endpoints.h"
#include "support/endpoint_lines.h"
#include "support/line_peers.h"
#include "support/ports.h"
#include "support/recorded_lines.h"
#include "support/telnet_bytes.h"

namespace platform::line {
namespace {

using testing_support::ReadAtLeast;
using testing_support::ReceiveAtLeast;
using testing_support::SendAll;
using testing_support::UniqueFd;
using namespace std::chrono_literals;
using namespace testing_support::telnet;

// Each test gets one outgoing telnet line (`line_`) joined over loopback to a plain socket
// (`peer_`). The test reads and writes raw protocol bytes on the socket and looks at the decoded
// data on the line.
class TelnetLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    settings_.diagnostics = &diagnostics_;
    uint16_t port = 0;
    // The listener exists before the line connects, so the connection finds the port open and
    // `AcceptWithin` can pick it up afterwards. It closes when `SetUp` returns; the accepted
    // socket lives on in `peer_`.
    const UniqueFd listener = testing_support::ListenLoopback(&port);
    line_ = testing_support::ConnectedLine("tcp:127.0.0.1:" + std::to_string(port) + ",telnet", 1,
                                           settings_);
    peer_ = testing_support::AcceptWithin(listener.get());
    ASSERT_GE(peer_.get(), 0);
  }
  // `settings_` holds a pointer to this recorder, so it is declared ahead of `line_`: members are
  // destroyed in reverse order, and the recorder outlives the line.
  testing_support::RecordedLines diagnostics_;
  OpenSettings settings_;
  std::unique_ptr<Endpoint> line_;
  UniqueFd peer_;
};

TEST_F(TelnetLine, OffersItsOptionsFirstAndDoublesIac) {
  // Three data bytes go in and four come out after the offer: `a`, IAC, IAC, `b`. A single IAC in
  // the data would read as the start of a command.
  SendAll(*line_, std::string("a") + IAC + "b");
  EXPECT_EQ(ReadAtLeast(peer_.get(), kOffer.size() + 4), kOffer + "a" + IAC + IAC + "b");
}

TEST_F(TelnetLine, TakesTheCallersCommandsOutOfTheData) {
  // The offer has to be read off the socket first, or it would stand in front of the refusals
  // compared below.
  ASSERT_EQ(ReadAtLeast(peer_.get(), kOffer.size()), kOffer);
  // Agreement to what we offered needs no answer; NAWS and TTYPE we refuse.
  const std::string agree = Cmd(DO, BINARY) + Cmd(WILL, BINARY) + Cmd(DO, ECHO_) + Cmd(DO, SGA);
  // Of this stream only x, one IAC, y and z are data, which makes the four bytes expected below.
  // The doubled IAC shrinks to one, and NOP and the option commands vanish even between data
  // bytes.
  testing_support::WriteAll(peer_.get(), agree + "x" + IAC + IAC + "y" + IAC + NOP +
                                             Cmd(WILL, NAWS) + "z" + Cmd(DO, TTYPE));
  EXPECT_EQ(ReceiveAtLeast(*line_, 4), std::string("x") + IAC + "yz");
  // A WILL is refused with DONT and a DO with WONT, in order of arrival. An answer to the earlier
  // agreements would come ahead of these bytes and fail the comparison.
  const std::string refusals = Cmd(DONT, NAWS) + Cmd(WONT, TTYPE);
  EXPECT_EQ(ReadAtLeast(peer_.get(), refusals.size()), refusals);
  EXPECT_EQ(line_->Receive(0), std::nullopt);
}

TEST_F(TelnetLine, DropsTheNulAfterCrOnlyOutsideBinaryMode) {
  ASSERT_EQ(ReadAtLeast(peer_.get(), kOffer.size()), kOffer);
  // The explicit length keeps the NUL, which would otherwise end the literal. Four bytes are sent
  // and three arrive, because the peer has not yet announced binary mode.
  testing_support::WriteAll(peer_.get(), std::string("p\r\0q", 4));
  EXPECT_EQ(ReceiveAtLeast(*line_, 3), "p\rq");
  // WILL BINARY travels ahead of the data in the same write, so it already governs the CR NUL
  // behind it and all four bytes arrive.
  testing_support::WriteAll(peer_.get(), Cmd(WILL, BINARY) + std::string("r\r\0s", 4));
  EXPECT_EQ(ReceiveAtLeast(*line_, 4), std::string("r\r\0s", 4));
}

TEST_F(TelnetLine, CallerHangingUpDropsTheCarrier) {
  peer_.Reset();
  EXPECT_TRUE(testing_support::WaitForCarrierLoss(*line_));
}

// The real client: it shows the options as it negotiates them ("toggle options") and prints
// what it receives.
TEST(TelnetClient, NegotiatesWithListenAndShowsTheBytesSent) {
  ::signal(SIGPIPE, SIG_IGN);
  testing_support::RecordedLines diagnostics;
  OpenSettings settings;
  settings.diagnostics = &diagnostics;
  std::unique_ptr<testing_support::TelnetClient> client;
  // Starting the client from this callback means that it connects only once the port is known to
  // be listening. `client` is captured by reference, so it must stay in scope while the line can
  // still call back.
  settings.on_listening = [&](uint16_t port) {
    client = std::make_unique<testing_support::TelnetClient>("127.0.0.1", port);
  };
  const testing_support::ReservedPort port;
  std::unique_ptr<Endpoint> line =
      testing_support::ConnectedLine("listen:127.0.0.1:" + port.str() + ",telnet", 1, settings);
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(
      diagnostics.str(),
      "halcyone: COM1: waiting up to 60 seconds for a caller on 127.0.0.1:" + port.str() + "\n");
  ASSERT_TRUE(line->Lines(0).dcd);

  const std::string text = std::string("Hello ") + IAC + " there\r\n";
  SendAll(*line, text);
  line->Drain(5'000'000);
  ASSERT_TRUE(client->ReadUntil(text)) << client->output();

  // What the client types arrives as plain data.
  client->Type("hi");
  EXPECT_EQ(ReceiveAtLeast(*line, 2), "hi");

  // The line must go before `Finish`: the client prints its closing message, checked below, only
  // when the connection ends.
  line.reset();  // hang up
  const std::string& out = client->Finish();
  for (const char* shown :
       {"RCVD WILL BINARY", "SENT DO BINARY", "RCVD DO BINARY", "SENT WILL BINARY",
        "RCVD WILL ECHO", "SENT DO ECHO", "RCVD WILL SUPPRESS GO AHEAD",
        "SENT DO SUPPRESS GO AHEAD", "Connection closed by foreign host."}) {
    // RCVD and SENT are from the client's side, so "RCVD WILL ECHO" is the line's own offer and
    // "SENT DO ECHO" is the client's agreement to it.
    EXPECT_NE(out.find(shown), std::string::npos) << shown << " in:\n" << out;
  }
  // The doubled IAC reached the client's screen as the one byte that was sent.
  EXPECT_EQ(out.find(std::string(2, IAC)), std::string::npos);
  EXPECT_EQ(client->Reap(), 0);
}

}  // namespace
}  // namespace platform::line
