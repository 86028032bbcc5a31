// The host's stop (a signal) while the PC has output in hand: the line's wait ends early, the
// device finishes its update, the program ends at the next busy-wait step, and what the UART
// still holds goes out at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "platform/halt.h"
#include "platform/host/signals.h"
#include "platform/host_control.h"
#include "platform/line/endpoints.h"
#include "platform/line/scripted_peer.h"
#include "support/emulated_pc.h"
#include "support/endpoint_lines.h"
#include "support/recorded_lines.h"
#include "support/temp_dir.h"

namespace platform::pc {
namespace {

using testing_support::kCom1;
using testing_support::kLsr;
using testing_support::Program;

constexpr uint8_t kFcrFifosOn = 0x07;  // enable, both FIFOs reset
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kLsrTemt = 0x40;
constexpr uint16_t kDivisor300 = 384;
constexpr int kStopCode = 128 + SIGTERM;
constexpr char kText[] = "0123456789ABCDEF";  // fills the 16-byte transmit FIFO

// A host whose stop a test throws the switch on.
class SwitchedHost final : public HostControl {
 public:
  std::optional<int> StopRequested() const override {
    if (stopped_) return kStopCode;
    return std::nullopt;
  }
  void GiveUpSlice() override {}
  void Stop() { stopped_ = true; }

 private:
  bool stopped_ = false;
};

// A peer that receives like a scripted one, but whose nth byte arrives with the host's stop:
// the signal that comes while Send is waiting for a slow caller.
class StoppingPeer final : public line::ScriptedPeer {
 public:
  StoppingPeer(SwitchedHost& host, std::size_t nth) : host_(host), nth_(nth) {}
  void Send(uint8_t byte, uint64_t at_us) override {
    ScriptedPeer::Send(byte, at_us);
    if (sent().size() == nth_) host_.Stop();
  }

 private:
  SwitchedHost& host_;
  std::size_t nth_;
};

// Busy-waits as a driver does until the program is stopped; the exit code it stopped with.
int RelaxUntilStopped(Pc& pc) {
  try {
    for (int i = 0; i < 100'000; ++i)
      pc.relax();
  } catch (const Halt& h) {
    return h.code;
  }
  return -1;
}

// Writes the whole text into COM1's FIFO at 300 bit/s, as a driver's burst, and busy-waits
// until the program is stopped; the exit code it stopped with.
int WriteAndWaitForTheStop(Pc& pc) {
  Program(pc, kCom1, kDivisor300);
  pc.outb(kCom1 + testing_support::kFcr, kFcrFifosOn);
  for (const char* c = kText; *c != '\0'; ++c)
    pc.outb(kCom1, static_cast<uint8_t>(*c));
  return RelaxUntilStopped(pc);
}

// COM1 wired to a peer whose third byte comes with the stop.
struct StopOnTheThirdByte : ::testing::Test {
  SwitchedHost host;
  StoppingPeer peer{host, 3};
  Pc pc{testing_support::LineOn(1, &peer, {.host = &host})};
};

TEST_F(StopOnTheThirdByte, ASignalDuringAUartSendStopsTheProgramWithTheTransmitterWhole) {
  ASSERT_EQ(WriteAndWaitForTheStop(pc), kStopCode);
  // The byte whose Send saw the stop was delivered, and the stop came only after the UART had
  // finished that update: the next byte is already on its way out of the shift register.
  EXPECT_EQ(peer.sent_text(), "012");
  EXPECT_EQ(pc.uart(0).PeekLsr() & (kLsrThre | kLsrTemt), 0) << "the FIFO and the shift register";
  EXPECT_FALSE(pc.uart(0).transmitter_idle());

  // What the UART still held goes out at the end, in order, nothing lost or doubled.
  pc.FinishOutput();
  EXPECT_EQ(peer.sent_text(), kText);
  EXPECT_TRUE(pc.uart(0).transmitter_idle());
  EXPECT_EQ(pc.inb(kCom1 + kLsr) & (kLsrThre | kLsrTemt), kLsrThre | kLsrTemt);
}

TEST_F(StopOnTheThirdByte, ASignalDuringAFossilSendLeavesTheRestOfItsBufferForTheEnd) {
  Registers r;
  r.set_ah(0x04);  // initialise FOSSIL port 0, COM1
  r.dx = 0;
  pc.intr(0x14, r);
  r = Registers{};
  r.set_ah(0x00);
  r.set_al(0x43);  // 300 bit/s, 8N1
  pc.intr(0x14, r);
  const std::string text = kText;
  r = Registers{};
  r.set_ah(0x19);  // write a block
  r.cx = static_cast<uint16_t>(text.size());
  r.es_di = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  pc.intr(0x14, r);
  ASSERT_EQ(r.ax, text.size());

  EXPECT_EQ(RelaxUntilStopped(pc), kStopCode);
  EXPECT_EQ(peer.sent_text(), "012");
  EXPECT_FALSE(pc.fossil()->drained());
  pc.FinishOutput();
  EXPECT_EQ(peer.sent_text(), kText);
  EXPECT_TRUE(pc.fossil()->drained());
}

// In a child process: the program's signal host over a paced capture line, SIGTERM soon after
// the UART starts sending. Exits 0 when the stop came with output still in the UART, and the
// capture holds every byte at the end.
[[noreturn]] void PacedSendCutShortBySigterm(const std::string& capture) {
  host::InstallSignalHandlers();
  host::SignalHost signals;
  testing_support::RecordedLines diagnostics;
  line::OpenSettings settings;
  settings.diagnostics = &diagnostics;
  settings.host = &signals;
  const std::unique_ptr<line::Endpoint> line =
      testing_support::ConnectedLine("capture:" + capture + ",pace", 1, settings);
  Pc pc(testing_support::LineOn(1, line.get(), {.host = &signals}));
  // 300 bit/s in real time: the sixteen bytes take half a second; the signal comes while the
  // first ones are on the wire.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    std::raise(SIGTERM);
  }).detach();
  const int code = WriteAndWaitForTheStop(pc);
  const bool some_left = !pc.uart(0).transmitter_idle();
  pc.FinishOutput();
  std::ifstream in(capture, std::ios::binary);
  const std::string sent((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::_Exit(code == kStopCode && some_left && sent == kText ? 0 : 1);
}

// The same through the program's own pieces: SIGTERM arrives while a paced line waits for the
// slot of a byte, inside the UART's transmit-done step.
TEST(PcStop, SigtermDuringAPacedSendLeavesEveryByteOfTheUartForTheEnd) {
  testing_support::TempDir dir;
  const std::string capture = dir.Path("sent");
  EXPECT_EXIT(PacedSendCutShortBySigterm(capture), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::pc
