// The 16550 as a DOS driver meets it through port I/O, with a scripted caller on the line.
#include "platform/pc/uart16550.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/line/scripted_peer.h"
#include "platform/pc/pc.h"
#include "support/emulated_pc.h"

namespace platform::pc {
namespace {

using line::ScriptedPeer;
using testing_support::kCom1;
using testing_support::kCom2;
using testing_support::kFcr;
using testing_support::kIer;
using testing_support::kIir;
using testing_support::kLcr;
using testing_support::kLsr;
using testing_support::kMcr;
using testing_support::kMsr;
using testing_support::kRbr;
using testing_support::kScr;
using testing_support::Program;
using testing_support::RecordingHandler;
using testing_support::WaitFor;

struct UartTest : ::testing::Test {
  ScriptedPeer peer;
  Pc pc{testing_support::LineOn(1, &peer)};

  const Uart16550& uart() { return pc.uart(0); }
  uint8_t In(uint16_t reg) { return pc.inb(static_cast<uint16_t>(kCom1 + reg)); }
  void Out(uint16_t reg, uint8_t value) { pc.outb(static_cast<uint16_t>(kCom1 + reg), value); }
  uint64_t CharNs() { return uart().CharacterTimeNs(); }
  // Lets the receiver take everything the peer has sent so far.
  void ReceiveAll(std::size_t expected) {
    ASSERT_TRUE(WaitFor(
        pc, [&] { return uart().state().rx.size() >= expected; }, kNanosPerSecond));
  }
};

TEST_F(UartTest, DlabSwitchesOffsetsZeroAndOneToTheDivisorLatch) {
  Out(kIer, 0x05);
  Out(kLcr, 0x83);
  Out(0, 0x80);
  Out(1, 0x01);
  EXPECT_EQ(In(0), 0x80);
  EXPECT_EQ(In(1), 0x01);
  Out(kLcr, 0x03);
  EXPECT_EQ(uart().state().divisor, 384);
  EXPECT_EQ(In(kIer), 0x05);  // untouched by the DLM write
  Out(kIer, 0xFF);
  EXPECT_EQ(In(kIer), 0x0F);  // bits 7-4 do not exist
  ASSERT_FALSE(peer.formats().empty());
  const line::LineFormat f = peer.formats().back();
  EXPECT_EQ(f.bits_per_second, 300u);
  EXPECT_EQ(f.data_bits, 8);
  EXPECT_EQ(f.parity, 'N');
  EXPECT_EQ(f.stop_bits, 1);
}

TEST_F(UartTest, ScratchRegisterHoldsAByte) {
  Out(kScr, 0x5A);
  EXPECT_EQ(In(kScr), 0x5A);
}

TEST_F(UartTest, FrameAndControlReachTheLine) {
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    line::LineFormat format;
  };
  const Case cases[] = {
      {48, 0x03, {2400, 8, 'N', 1}}, {12, 0x1A, {9600, 7, 'E', 1}}, {1, 0x0F, {115200, 8, 'O', 2}},
      {6, 0x2B, {19200, 8, 'M', 1}}, {3, 0x3B, {38400, 8, 'S', 1}}, {7, 0x03, {16457, 8, 'N', 1}},
  };
  for (const Case& c : cases) {
    Program(pc, kCom1, c.divisor, c.lcr);
    const line::LineFormat f = peer.formats().back();
    EXPECT_EQ(f.bits_per_second, c.format.bits_per_second) << c.divisor;
    EXPECT_EQ(f.data_bits, c.format.data_bits) << c.divisor;
    EXPECT_EQ(f.parity, c.format.parity) << c.divisor;
    EXPECT_EQ(f.stop_bits, c.format.stop_bits) << c.divisor;
  }
  Out(kMcr, 0x0B);
  EXPECT_TRUE(peer.dtr());
  EXPECT_TRUE(peer.rts());
  Out(kMcr, 0x09);
  EXPECT_TRUE(peer.dtr());
  EXPECT_FALSE(peer.rts());
  Out(kMcr, 0x00);
  EXPECT_FALSE(peer.dtr());
}

TEST_F(UartTest, IirReportsCausesByPriorityAndEachReadClearsItsOwn) {
  Program(pc, kCom1, 1);
  Out(kMcr, 0x0B);
  In(kMsr);
  peer.Inject(0, "AB");     // the second byte overruns the first
  peer.SetDcd(100, false);  // and the carrier drops
  ReceiveAll(1);
  pc.RunFor(3 * CharNs());
  Out(kIer, 0x0F);  // THR is empty: THRE pending as well

  EXPECT_EQ(In(kIir), 0x06);
  EXPECT_EQ(In(kLsr), 0x63);  // DR, OE, THRE, TEMT
  EXPECT_EQ(In(kIir), 0x04);
  EXPECT_EQ(In(kRbr), 'B');
  EXPECT_EQ(In(kIir), 0x02);  // this read acknowledges THRE
  EXPECT_EQ(In(kIir), 0x00);
  EXPECT_EQ(In(kMsr), 0x38);  // CTS, DSR, delta DCD
  EXPECT_EQ(In(kIir), 0x01);
}

// One mask of pending causes gives both the IIR (its highest-priority bit) and the IRQ line
// (any bit), through every change: IER narrowing it, and each read clearing its own cause.
TEST_F(UartTest, ThePendingCausesGiveBothTheIirAndTheIrqLine) {
  Program(pc, kCom1, 1);
  Out(kMcr, 0x0B);
  In(kMsr);
  peer.Inject(0, "AB");
  peer.SetDcd(100, false);
  ReceiveAll(1);
  pc.RunFor(3 * CharNs());
  struct Step {
    const char* what;
    std::function<void()> act;
    uint8_t causes, iir;
  };
  const Step steps[] = {
      {"every cause enabled", [&] { Out(kIer, 0x0F); }, 0x1B, 0x06},
      {"modem status alone", [&] { Out(kIer, 0x08); }, 0x10, 0x00},
      {"nothing enabled", [&] { Out(kIer, 0x00); }, 0x00, 0x01},
      {"all again", [&] { Out(kIer, 0x0F); }, 0x1B, 0x06},
      {"LSR read", [&] { In(kLsr); }, 0x1A, 0x04},
      {"RBR read", [&] { In(kRbr); }, 0x18, 0x02},
      {"IIR read acknowledges THRE", [&] { In(kIir); }, 0x10, 0x00},
      {"MSR read", [&] { In(kMsr); }, 0x00, 0x01},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(uart().PendingCauses(), step.causes);
    EXPECT_EQ(uart().PeekIir(), step.iir);
    EXPECT_EQ(uart().intr(), step.causes != 0);
    EXPECT_EQ(pc.pics().line_high(4), step.causes != 0);
  }
}

TEST_F(UartTest, ReadingIirClearsThreOnlyWhenItIsTheReportedCause) {
  Program(pc, kCom1, 1);
  peer.Inject(0, "x");
  ReceiveAll(1);
  Out(kIer, 0x03);
  EXPECT_EQ(In(kIir), 0x04);
  EXPECT_EQ(In(kIir), 0x04);
  In(kRbr);
  EXPECT_EQ(In(kIir), 0x02);
  EXPECT_EQ(In(kIir), 0x01);
}

TEST_F(UartTest, RewritingIerWithThreEnabledRaisesThreAgainWhileThrIsEmpty) {
  Program(pc, kCom1, 384);
  Out(kIer, 0x02);
  EXPECT_EQ(In(kIir), 0x02);
  EXPECT_EQ(In(kIir), 0x01);
  // The driver's re-arm: IER with bit 1 cleared, then as it was.
  const uint8_t ier = In(kIer);
  Out(kIer, static_cast<uint8_t>(ier & ~0x02));
  Out(kIer, ier);
  EXPECT_EQ(In(kIir), 0x02);
  // With the holding register full there is nothing to raise.
  Out(kRbr, 'a');  // straight into the shift register
  Out(kRbr, 'b');  // waits in THR for a character time
  EXPECT_EQ(In(kLsr) & 0x20, 0);
  Out(kIer, 0x00);
  Out(kIer, 0x02);
  EXPECT_EQ(In(kIir), 0x01);
}

TEST_F(UartTest, Out2GatesTheInterruptOntoIrq4) {
  RecordingHandler handler(pc, [&] {
    In(kIir);
    pc.outb(0x20, 0x20);
  });
  pc.setvect(testing_support::kIrq4Vector, &handler);
  pc.outb(0x21, static_cast<uint8_t>(pc.inb(0x21) & ~0x10));
  Out(kMcr, 0x03);  // DTR and RTS, OUT2 off
  Out(kIer, 0x02);
  pc.RunFor(kNanosPerMilli);
  EXPECT_EQ(uart().PeekIir(), 0x02);
  EXPECT_FALSE(pc.pics().line_high(4));
  EXPECT_TRUE(handler.calls.empty());
  Out(kMcr, 0x0B);
  ASSERT_EQ(handler.calls.size(), 1u);
  EXPECT_FALSE(handler.calls[0].if_was_set);
  EXPECT_FALSE(pc.pics().line_high(4));
  // A THRE raised again by the IER write is a new edge and a new interrupt.
  Out(kIer, 0x02);
  EXPECT_EQ(handler.calls.size(), 2u);
}

TEST_F(UartTest, ModemStatusDeltasAreSetByChangesAndClearedByReadingMsr) {
  Out(kIer, 0x08);
  peer.SetDcd(1000, false);
  peer.SetCts(2000, false);
  peer.SetRi(3000, true);
  peer.SetRi(4000, false);
  peer.SetDsr(5000, false);
  struct Step {
    uint64_t at_us;
    uint8_t iir;
    uint8_t msr;
  };
  const Step steps[] = {
      {500, 0x01, 0xB0},   // DCD, DSR, CTS, no change yet
      {1500, 0x00, 0x38},  // delta DCD
      {1600, 0x01, 0x30},  // read once, gone
      {3500, 0x00, 0x61},  // delta CTS; RI's leading edge sets no delta
      {4500, 0x00, 0x24},  // TERI: the ring ended
      {5500, 0x00, 0x02},  // delta DSR
  };
  for (const Step& s : steps) {
    pc.RunFor(s.at_us * kNanosPerMicro - pc.now_ns());
    EXPECT_EQ(uart().PeekIir(), s.iir) << s.at_us;
    EXPECT_EQ(In(kMsr), s.msr) << s.at_us;
  }
}

TEST_F(UartTest, ACallerHangingUpAfterSomeBytesIsACarrierLossWithItsDelta) {
  Program(pc, kCom1, 1);
  In(kMsr);
  peer.HangUpAfter(2);
  for (char c : std::string("abc"))
    Out(kRbr, static_cast<uint8_t>(c));
  pc.RunFor(3 * CharNs());
  EXPECT_EQ(peer.hung_up_at_us(), peer.sent()[1].at_us);
  EXPECT_EQ(In(kMsr), 0x38);  // CTS, DSR, delta DCD: the carrier is gone
  EXPECT_EQ(In(kMsr), 0x30);
}

TEST_F(UartTest, APortWithNothingWiredHasEveryModemInputLow) {
  EXPECT_EQ(pc.inb(kCom2 + kMsr), 0x00);
  EXPECT_EQ(pc.inb(kCom2 + kLsr), 0x60);
  // It still transmits, at its own pace, into nothing.
  Program(pc, static_cast<uint16_t>(kCom2), 1);
  pc.outb(kCom2 + kRbr, 'x');
  EXPECT_EQ(pc.inb(kCom2 + kLsr), 0x20);
  pc.RunFor(pc.uart(1).CharacterTimeNs());
  EXPECT_EQ(pc.inb(kCom2 + kLsr), 0x60);
}

TEST_F(UartTest, FifoReceiveInterruptComesAtTheTriggerLevel) {
  struct Case {
    uint8_t fcr;
    std::size_t trigger;
  };
  for (const Case c : {Case{0x07, 1}, Case{0x47, 4}, Case{0x87, 8}, Case{0xC7, 14}}) {
    Program(pc, kCom1, 1);
    Out(kFcr, c.fcr);
    Out(kIer, 0x01);
    EXPECT_EQ(In(kIir), 0xC1) << int{c.fcr};
    peer.Inject(pc.now_ns() / kNanosPerMicro, std::string(c.trigger - 1, 'a'));
    ReceiveAll(c.trigger - 1);
    EXPECT_EQ(In(kIir), 0xC1) << int{c.fcr};
    peer.Inject(pc.now_ns() / kNanosPerMicro, "b");
    ReceiveAll(c.trigger);
    EXPECT_EQ(In(kIir), 0xC4) << int{c.fcr};
    In(kRbr);  // below the trigger again
    EXPECT_EQ(In(kIir), 0xC1) << int{c.fcr};
    Out(kFcr, 0x00);
  }
}

TEST_F(UartTest, FifoCharacterTimeOutAfterFourQuietCharacterTimes) {
  Program(pc, kCom1, 12);
  Out(kFcr, 0xC7);
  Out(kIer, 0x01);
  peer.Inject(0, "abc");
  ReceiveAll(3);
  pc.RunFor(4 * CharNs() - 2 * kNanosPerMicro);
  EXPECT_EQ(uart().PeekIir(), 0xC1);
  pc.RunFor(4 * kNanosPerMicro);
  EXPECT_EQ(uart().PeekIir(), 0xCC);
  EXPECT_EQ(uart().state().rx.size(), 3u);
  // Reading a byte ends the time-out and starts the count again.
  EXPECT_EQ(In(kRbr), 'a');
  EXPECT_EQ(In(kIir), 0xC1);
  pc.RunFor(4 * CharNs());
  EXPECT_EQ(In(kIir), 0xCC);
  EXPECT_EQ(In(kRbr), 'b');
  EXPECT_EQ(In(kRbr), 'c');
  pc.RunFor(8 * CharNs());
  EXPECT_EQ(In(kIir), 0xC1);
  EXPECT_EQ(In(kLsr) & 0x01, 0);
}

TEST_F(UartTest, OverrunWithoutFifoKeepsTheNewerByte) {
  Program(pc, kCom1, 1);
  peer.Inject(0, "AB");
  ReceiveAll(1);
  pc.RunFor(2 * CharNs());
  EXPECT_EQ(In(kLsr), 0x63);
  EXPECT_EQ(In(kLsr), 0x61);  // OE cleared by the read
  EXPECT_EQ(In(kRbr), 'B');
  EXPECT_EQ(In(kLsr), 0x60);
}

TEST_F(UartTest, OverrunWithFifoLosesTheByteThatFindsItFull) {
  Program(pc, kCom1, 1);
  Out(kFcr, 0x07);
  peer.Inject(0, "0123456789abcdefXY");
  ReceiveAll(16);
  pc.RunFor(3 * CharNs());
  EXPECT_EQ(In(kLsr) & 0x03, 0x03);
  std::string got;
  while (In(kLsr) & 0x01)
    got.push_back(static_cast<char>(In(kRbr)));
  EXPECT_EQ(got, "0123456789abcdef");
  EXPECT_EQ(peer.pending_input(), 0u);
}

TEST_F(UartTest, AFullTransmitFifoIgnoresFurtherBytes) {
  Program(pc, kCom1, 1);
  Out(kFcr, 0x07);
  const std::string text = "the quick brown fox";  // 19 bytes: 1 shifting, 16 queued, 2 lost
  for (char c : text)
    Out(kRbr, static_cast<uint8_t>(c));
  pc.RunFor(20 * CharNs());
  EXPECT_EQ(peer.sent_text(), text.substr(0, 17));
}

TEST_F(UartTest, LoopbackTurnsTheOutputsIntoTheInputsAndKeepsTheLineAndIrqQuiet) {
  Program(pc, kCom1, 1);
  Out(kIer, 0x01);
  Out(kMcr, 0x1F);  // loop, OUT2, OUT1, RTS, DTR
  EXPECT_EQ(In(kMsr) & 0xF0, 0xF0);
  EXPECT_FALSE(peer.dtr());
  EXPECT_FALSE(peer.rts());
  Out(kRbr, 'L');
  pc.RunFor(2 * CharNs());
  EXPECT_EQ(In(kLsr) & 0x01, 0x01);
  EXPECT_EQ(uart().PeekIir(), 0x04);
  EXPECT_FALSE(pc.pics().line_high(4));
  EXPECT_EQ(In(kRbr), 'L');
  EXPECT_TRUE(peer.sent().empty());
  Out(kMcr, 0x11);  // DTR only
  EXPECT_EQ(In(kMsr) & 0xF0, 0x20);
}

TEST_F(UartTest, CharactersTakeTheirFrameTimeAtTheProgrammedSpeed) {
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    uint64_t half_bits;  // start, data, parity, stop, in half bits
  };
  const Case cases[] = {
      {384, 0x03, 20},  // 300 bit/s 8N1: 10 bits
      {48, 0x03, 20},   // 2400 bit/s 8N1
      {1, 0x03, 20},    // 115200 bit/s 8N1
      {48, 0x1F, 24},   // 2400 bit/s 8E2: 12 bits
      {48, 0x04, 15},   // 2400 bit/s 5N1.5: 7.5 bits
  };
  for (const Case& c : cases) {
    ScriptedPeer p;
    Pc machine(testing_support::LineOn(1, &p));
    Program(machine, kCom1, c.divisor, c.lcr);
    const uint64_t char_ns = c.half_bits * c.divisor * kNanosPerSecond / 230400;
    EXPECT_EQ(machine.uart(0).CharacterTimeNs(), char_ns) << c.divisor;
    uint64_t start = 0;
    for (char ch : std::string("abc")) {
      while (!(machine.inb(kCom1 + kLsr) & 0x20))
        machine.relax();
      if (ch == 'a') start = machine.now_ns();
      machine.outb(kCom1 + kRbr, static_cast<uint8_t>(ch));
    }
    while (!(machine.inb(kCom1 + kLsr) & 0x40))
      machine.relax();
    const std::vector<ScriptedPeer::SentByte> expected = {
        {'a', (start + char_ns) / kNanosPerMicro},
        {'b', (start + 2 * char_ns) / kNanosPerMicro},
        {'c', (start + 3 * char_ns) / kNanosPerMicro},
    };
    EXPECT_EQ(p.sent(), expected) << c.divisor;
  }
  // The three speeds the driver must get right, in whole microseconds per 8N1 character.
  EXPECT_EQ(20ull * 384 * kNanosPerSecond / 230400 / kNanosPerMicro, 33333u);
  EXPECT_EQ(20ull * 48 * kNanosPerSecond / 230400 / kNanosPerMicro, 4166u);
  EXPECT_EQ(20ull * 1 * kNanosPerSecond / 230400 / kNanosPerMicro, 86u);
}

TEST_F(UartTest, ReceivedBytesFollowTheLineRate) {
  Program(pc, kCom1, 48);
  Out(kFcr, 0x07);
  peer.Inject(2000, "xyz");
  ReceiveAll(1);
  const uint64_t first = pc.now_ns();
  EXPECT_GE(first, 2000 * kNanosPerMicro);
  ReceiveAll(3);
  EXPECT_EQ(pc.now_ns(), first + 2 * CharNs());
}

}  // namespace
}  // namespace platform::pc
