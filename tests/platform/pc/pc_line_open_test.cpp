// The emulated PC asks its host to connect a port's line at the program's first touch of that
// port (a register of its UART, or a FOSSIL call naming it), once, and only that port's line.
// What a failed connect means is the host's to say: a stop it asks for meanwhile ends the
// program with the host's code before the access goes on.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "platform/halt.h"
#include "platform/host_control.h"
#include "platform/line/scripted_peer.h"
#include "platform/machine.h"
#include "platform/pc/pc.h"

namespace platform::pc {
namespace {

// A host that records what it was asked to connect, and can ask for a stop when it is.
class ConnectingHost final : public HostControl {
 public:
  std::optional<int> StopRequested() const override { return stop_; }
  void GiveUpSlice() override {}
  void ConnectLine(std::size_t port) override {
    connected.push_back(port);
    stop_ = stop_on_connect;
  }
  std::vector<std::size_t> connected;
  std::optional<int> stop_on_connect;

 private:
  std::optional<int> stop_;
};

TEST(PcLineOpen, ThePortFirstTouchedHasItsLineConnectedOnce) {
  std::array<line::ScriptedPeer, 4> lines;
  ConnectingHost host;
  PcConfig config;
  config.host = &host;
  for (std::size_t i = 0; i < lines.size(); ++i)
    config.lines[i] = &lines[i];
  Pc pc(config);
  pc.RunFor(50'000'000);  // time passing, the UARTs sampling their lines: nothing connects
  EXPECT_TRUE(host.connected.empty());

  pc.inb(0x2F8 + 5);  // COM2's line status
  pc.outb(0x2F8 + 3, 0x03);
  EXPECT_EQ(host.connected, std::vector<std::size_t>{1});

  Registers regs;
  regs.ax = 0x0400;  // FOSSIL initialise, port 3 (COM4)
  regs.dx = 3;
  pc.intr(0x14, regs);
  pc.intr(0x14, regs);
  pc.inb(0x21);  // the interrupt controller is no port's
  EXPECT_EQ(host.connected, (std::vector<std::size_t>{1, 3}));
}

TEST(PcLineOpen, APortWithNothingWiredConnectsNothing) {
  ConnectingHost host;
  PcConfig config;
  config.host = &host;
  Pc pc(config);
  pc.inb(0x3F8 + 5);
  EXPECT_TRUE(host.connected.empty());
}

// The host asks for a stop while it connects (a line it cannot connect, a signal during the
// wait): the program ends with the host's code before the access reaches the UART.
TEST(PcLineOpen, AStopTheHostAsksForWhileConnectingEndsTheProgram) {
  line::ScriptedPeer line;
  ConnectingHost host;
  host.stop_on_connect = 75;
  PcConfig config;
  config.host = &host;
  config.lines[0] = &line;
  Pc pc(config);
  std::vector<TraceEntry> trace;
  pc.set_trace(&trace);
  try {
    pc.outb(0x3F8 + 4, 0x0B);
    ADD_FAILURE() << "the program went on";
  } catch (const Halt& h) {
    EXPECT_EQ(h.code, 75);
  }
  EXPECT_EQ(host.connected, std::vector<std::size_t>{0});
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(pc.inb(0x3F8 + 4), Pc::kHandedOverMcr);  // the write never reached the UART
}

}  // namespace
}  // namespace platform::pc
