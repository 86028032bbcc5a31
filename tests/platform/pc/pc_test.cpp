// The machine as a whole: when interrupts are taken, how time passes, and that a run repeats
// exactly.
#include "platform/pc/pc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/halt.h"
#include "platform/host/signals.h"
#include "platform/line/scripted_peer.h"
#include "support/emulated_pc.h"

namespace platform::pc {
namespace {

using line::ScriptedPeer;
using testing_support::kCom1;
using testing_support::kIer;
using testing_support::kIrq4Vector;
using testing_support::kLsr;
using testing_support::kRbr;
using testing_support::MiniDriver;
using testing_support::Program;
using testing_support::RecordingHandler;
using testing_support::WaitFor;

// A line that notes how the machine waits on it.
class WaitingPeer : public ScriptedPeer {
 public:
  // Only records the request, in microseconds, and returns at once; nothing is injected here, so a
  // test can tell a wait on the line from mere passing of emulated time.
  void Wait(uint64_t timeout_us) override { waits.push_back(timeout_us); }
  std::vector<uint64_t> waits;
};

// COM1's THR-empty interrupt on IRQ 4, with a handler that acknowledges it.
struct InterruptTest : ::testing::Test {
  Pc pc{PcConfig{}};
  // Declared after pc because it is built from it. The IIR read clears the THR-empty cause and the
  // EOI ends IRQ 4's service; without the EOI the level would stay in service and block the next
  // request.
  RecordingHandler handler{pc, [this] {
                             pc.inb(kCom1 + testing_support::kIir);
                             pc.outb(0x20, 0x20);
                           }};

  // The vector goes in before the path to it opens: mask bit 4 cleared on the master PIC, then
  // OUT2 set to gate the UART onto IRQ 4. IER is left alone, so nothing is raised yet.
  void SetUp() override {
    pc.setvect(kIrq4Vector, &handler);
    pc.outb(0x21, static_cast<uint8_t>(pc.inb(0x21) & ~0x10));
    pc.outb(kCom1 + testing_support::kMcr, 0x08);
  }
  // THR is already empty, so enabling its interrupt raises the cause at once, within this very
  // outb.
  void RaiseThre() { pc.outb(kCom1 + kIer, 0x02); }
};

TEST_F(InterruptTest, TakenAtThePortAccessThatRaisesItWithIfClearInTheHandler) {
  RaiseThre();
  ASSERT_EQ(handler.calls.size(), 1u);
  EXPECT_FALSE(handler.calls[0].if_was_set);
  EXPECT_TRUE(pc.interrupts_enabled());
}

TEST_F(InterruptTest, HeldWhileIfIsClearAndTakenAtSti) {
  pc.cli();
  RaiseThre();
  // A port access, a relax and a timed run are each a point where a pending interrupt could be
  // taken; IF clear must hold it through all three.
  pc.inb(kCom1 + kLsr);
  pc.relax();
  pc.RunFor(kNanosPerMilli);
  EXPECT_TRUE(handler.calls.empty());
  pc.sti();
  EXPECT_EQ(handler.calls.size(), 1u);
  EXPECT_TRUE(pc.interrupts_enabled());
}

TEST_F(InterruptTest, IfIsSetAgainWhenAHandlerUnwinds) {
  // The exception leaves through the outb in RaiseThre, so IF has to be restored on the unwinding
  // path too, not just on a normal return.
  handler.set_body([] { throw Halt{7}; });
  EXPECT_THROW(RaiseThre(), Halt);
  EXPECT_TRUE(pc.interrupts_enabled());
}

TEST(Pc, EveryPortAccessCostsTheSameSmallTime) {
  Pc pc{PcConfig{}};
  pc.inb(0x3FD);
  pc.outb(0x80, 0);  // no device there: still a bus cycle
  pc.inb(0x21);
  EXPECT_EQ(pc.now_ns(), 3 * Pc::kPortAccessNs);
  EXPECT_EQ(pc.inb(0x80), 0xFF);
  // The read of 80h was the fourth access and micros() reports four; the clock then stands at
  // five, so micros() is itself charged as one access.
  EXPECT_EQ(pc.micros(), 4 * Pc::kPortAccessNs / kNanosPerMicro);
  EXPECT_EQ(pc.now_ns(), 5 * Pc::kPortAccessNs);
}

TEST(Pc, RelaxRunsOnToTheNextDeviceEventWithoutWaitingOnTheLine) {
  WaitingPeer peer;
  Pc pc(testing_support::LineOn(1, &peer));
  Program(pc, kCom1, 384);
  pc.outb(kCom1 + kRbr, 'x');
  // The character starts when the outb reaches the UART, before that access's own cost is added to
  // the clock, hence the subtraction.
  const uint64_t end = pc.now_ns() - Pc::kPortAccessNs + pc.uart(0).CharacterTimeNs();
  pc.relax();
  EXPECT_EQ(pc.now_ns(), end);
  EXPECT_EQ(peer.sent_text(), "x");
  EXPECT_TRUE(peer.waits.empty());
}

TEST(Pc, AnIdleRelaxLetsAQuantumPassAndWaitsOnTheLineThatLong) {
  WaitingPeer peer;
  Pc pc(testing_support::LineOn(1, &peer));
  const uint64_t before = pc.now_ns();
  pc.relax();
  EXPECT_EQ(pc.now_ns(), before + Pc::kIdleQuantumNs);
  EXPECT_EQ(peer.waits, (std::vector<uint64_t>{Pc::kIdleQuantumNs / kNanosPerMicro}));
}

TEST(Pc, AnIdleRelaxStopsWhenTheLineBringsSomething) {
  ScriptedPeer peer;
  Pc pc(testing_support::LineOn(1, &peer));
  // The byte is due at 3.5 ms, but relax ends at 4 ms, because the UART notices it only when it
  // samples the line.
  peer.Inject(3500, "z");
  pc.relax();
  EXPECT_EQ(pc.now_ns(), 4 * kNanosPerMilli);  // the receiver's next look at the line
  EXPECT_EQ(pc.inb(kCom1 + kLsr) & 0x01, 0x01);
}

TEST(Pc, WithoutALineAnIdleRelaxOnlyLetsTimePass) {
  Pc pc{PcConfig{}};
  pc.relax();
  pc.relax();
  EXPECT_EQ(pc.now_ns(), 2 * Pc::kIdleQuantumNs);
}

TEST(Pc, AWiredPortIsHandedOverWithDtrAndRtsUpAndItsSpeedUntouched) {
  ScriptedPeer peer;
  Pc pc(testing_support::LineOn(1, &peer));
  EXPECT_EQ(pc.inb(kCom1 + testing_support::kMcr), 0x03);
  EXPECT_EQ(pc.inb(testing_support::kCom2 + testing_support::kMcr), 0x00);
  // Exactly one control change reaches the line at hand-over, and no format: the line learns a
  // speed only once the program sets one.
  EXPECT_EQ(peer.controls(), (std::vector<std::pair<bool, bool>>{{true, true}}));
  EXPECT_TRUE(peer.formats().empty());
  Program(pc, kCom1, 12);
  EXPECT_EQ(peer.formats().size(), 1u);
}

TEST(Pc, OutputAlreadyHandedOverStillGoesOutAfterTheProgramEnds) {
  ScriptedPeer peer;
  Pc pc(testing_support::LineOn(1, &peer));
  Program(pc, kCom1, 1);
  pc.outb(kCom1 + testing_support::kFcr, 0x07);
  // Fifteen bytes, so they fit the 16-byte FIFO and none is dropped.
  for (char c : std::string("uart fifo bytes"))
    pc.outb(kCom1 + kRbr, static_cast<uint8_t>(c));
  Registers r;
  r.set_ah(0x00);
  r.set_al(0x43);  // FOSSIL port 1 at 300 bit/s
  // FOSSIL port 1 is COM2, which has no line here, so the peer sees the UART's text alone and
  // drained() has to vouch for the FOSSIL's.
  r.dx = 1;
  pc.intr(0x14, r);
  const std::string text = "fossil";
  r.set_ah(0x19);
  r.cx = static_cast<uint16_t>(text.size());
  r.es_di = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  pc.intr(0x14, r);
  pc.FinishOutput();
  EXPECT_EQ(peer.sent_text(), "uart fifo bytes");
  EXPECT_TRUE(pc.fossil()->drained());
  // Six characters of ten bits at 300 bit/s take 0.2 s, so the clock must have advanced at least
  // that far.
  EXPECT_GE(pc.now_ns(), 6 * 10 * kNanosPerSecond / 300);
}

TEST(PcDeathTest, ASignalEndsABusyWait) {
  EXPECT_EXIT(
      {
        host::InstallSignalHandlers();
        host::SignalHost host;
        PcConfig config;
        config.host = &host;
        Pc pc{config};
        std::raise(SIGTERM);
        try {
          // The loop has no exit of its own: only the Halt raised from relax() ends it.
          for (;;)
            pc.relax();
        } catch (const Halt& h) {
          std::_Exit(h.code);
        }
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
}

// An interrupt-driven exchange: the driver sends a text while the caller types and the
// carrier wavers.
struct ExchangeRun {
  std::vector<TraceEntry> trace;
  std::vector<ScriptedPeer::SentByte> sent;
  std::string received;
  std::vector<uint8_t> causes;
};

// Builds its own peer, PC and driver, so two calls share no state and differences between them can
// come only from the emulation.
ExchangeRun Exchange() {
  ScriptedPeer peer;
  peer.Inject(150, "hello");
  peer.SetDcd(900, false);
  peer.SetDcd(1400, true);
  ExchangeRun run;
  Pc pc(testing_support::LineOn(1, &peer));
  // Set before the driver opens the port, so its setup accesses are traced too.
  pc.set_trace(&run.trace);
  MiniDriver driver(pc, kCom1);
  driver.Open(kIrq4Vector, 4, 1);
  driver.Write("Welcome, caller.");
  // Waits for the driver's buffer and then the shift register (LSR bit 6) to empty. Peeking avoids
  // a port access, which would cost time and clear error bits.
  EXPECT_TRUE(WaitFor(
      pc, [&] { return driver.output_empty() && (pc.uart(0).PeekLsr() & 0x40); }, kNanosPerSecond));
  // Sixteen characters at 86.8 us last about 1.39 ms, close to the carrier's return at 1.4 ms; the
  // extra time lets that change be seen as well.
  pc.RunFor(2 * kNanosPerMilli);
  run.sent = peer.sent();
  run.received = driver.received;
  run.causes = driver.causes;
  return run;
}

TEST(Pc, AnInterruptDrivenExchangeRepeatsExactly) {
  const ExchangeRun first = Exchange();
  std::string text;
  for (const auto& s : first.sent)
    text.push_back(static_cast<char>(s.byte));
  EXPECT_EQ(text, "Welcome, caller.");
  EXPECT_EQ(first.received, "hello");
  // Cause 00h is modem status: the carrier's wavering really did interrupt the driver.
  EXPECT_NE(std::find(first.causes.begin(), first.causes.end(), 0x00), first.causes.end());
  // Back to back at 115200 bit/s once the first byte is under way.
  for (std::size_t i = 1; i < first.sent.size(); ++i)
    EXPECT_NEAR(static_cast<double>(first.sent[i].at_us - first.sent[i - 1].at_us), 86.8, 1.0);

  const ExchangeRun second = Exchange();
  EXPECT_EQ(second.trace, first.trace);
  EXPECT_EQ(second.sent, first.sent);
  EXPECT_EQ(second.causes, first.causes);
  // Keeps the comparison of traces from passing on empty or trivial ones.
  EXPECT_GT(first.trace.size(), 100u);
}

}  // namespace
}  // namespace platform::pc
