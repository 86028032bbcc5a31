// The 8259A pair as a DOS program meets it: masks at 21h/A1h, EOIs and register reads through
// the command ports, handlers in the vector table. Device requests are driven straight onto
// the bus lines.
#include "platform/pc/pic.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/pc/pc.h"
#include "support/emulated_pc.h"

namespace platform::pc {
namespace {

using testing_support::RecordingHandler;

constexpr uint16_t kMasterCmd = 0x20, kMasterData = 0x21, kSlaveCmd = 0xA0, kSlaveData = 0xA1;
constexpr uint8_t kEoi = 0x20;

uint8_t ReadIsr(Pc& pc, uint16_t command_port) {
  pc.outb(command_port, 0x0B);
  const uint8_t isr = pc.inb(command_port);
  pc.outb(command_port, 0x0A);
  return isr;
}

uint8_t ReadIrr(Pc& pc, uint16_t command_port) {
  pc.outb(command_port, 0x0A);
  return pc.inb(command_port);
}

void Unmask(Pc& pc, uint16_t data_port, uint8_t level) {
  pc.outb(data_port, static_cast<uint8_t>(pc.inb(data_port) & ~(1u << level)));
}

// A device's request: the line rises, the CPU takes the interrupt at its next chance (a
// relax() here) if it can, and the device lowers the line again.
void Pulse(Pc& pc, uint8_t irq) {
  pc.pics().Drive(irq, true);
  pc.relax();
  pc.pics().Drive(irq, false);
}

// A request that is gone before the CPU could take it.
void Glitch(Pc& pc, uint8_t irq) {
  pc.pics().Drive(irq, true);
  pc.pics().Drive(irq, false);
}

struct PicTest : ::testing::Test {
  Pc pc{PcConfig{}};
  std::vector<uint8_t> order;  // vectors in the order their handlers ran

  // A handler that notes its vector and sends the EOIs a driver would.
  RecordingHandler Handler(uint8_t vector, bool slave_eoi, bool master_eoi) {
    return RecordingHandler(pc, [this, vector, slave_eoi, master_eoi] {
      order.push_back(vector);
      if (slave_eoi) pc.outb(kSlaveCmd, kEoi);
      if (master_eoi) pc.outb(kMasterCmd, kEoi);
    });
  }
};

TEST_F(PicTest, StartsAsTheBiosLeavesIt) {
  EXPECT_EQ(pc.inb(kMasterData), 0xB8);
  EXPECT_EQ(pc.inb(kSlaveData), 0x9D);
  EXPECT_EQ(ReadIrr(pc, kMasterCmd), 0);
  EXPECT_EQ(ReadIsr(pc, kMasterCmd), 0);
  EXPECT_EQ(ReadIsr(pc, kSlaveCmd), 0);
  // Every hardware vector holds a handler: 08h-0Fh for IRQ 0-7, 70h-77h for IRQ 8-15.
  for (uint8_t v = 0x08; v <= 0x0F; ++v)
    EXPECT_NE(pc.getvect(v), nullptr) << int{v};
  for (uint8_t v = 0x70; v <= 0x77; ++v)
    EXPECT_NE(pc.getvect(v), nullptr) << int{v};
  EXPECT_NE(pc.getvect(0x0C), pc.getvect(0x0B));
}

TEST_F(PicTest, AMaskedRequestWaitsInIrrUntilUnmasked) {
  auto h = Handler(0x0D, false, true);
  pc.setvect(0x0D, &h);
  pc.pics().Drive(5, true);
  pc.RunFor(kNanosPerMilli);
  EXPECT_TRUE(h.calls.empty());
  EXPECT_EQ(ReadIrr(pc, kMasterCmd), 0x20);
  Unmask(pc, kMasterData, 5);
  ASSERT_EQ(h.calls.size(), 1u);
  EXPECT_FALSE(h.calls[0].if_was_set);
  EXPECT_TRUE(pc.interrupts_enabled());
  EXPECT_EQ(ReadIrr(pc, kMasterCmd), 0);
}

TEST_F(PicTest, RequestsAreEdgeTriggered) {
  auto h = Handler(0x0D, false, true);
  pc.setvect(0x0D, &h);
  Unmask(pc, kMasterData, 5);
  pc.pics().Drive(5, true);
  EXPECT_EQ(h.calls.size(), 0u);  // taken at the next platform call
  pc.relax();
  EXPECT_EQ(h.calls.size(), 1u);
  // Held high after the EOI: no new edge, no new interrupt.
  pc.RunFor(10 * kNanosPerMilli);
  EXPECT_EQ(h.calls.size(), 1u);
  pc.pics().Drive(5, false);
  pc.pics().Drive(5, true);
  pc.relax();
  EXPECT_EQ(h.calls.size(), 2u);
}

TEST_F(PicTest, ALevelStaysInServiceUntilItsEoi) {
  auto h = Handler(0x0D, false, false);
  pc.setvect(0x0D, &h);
  Unmask(pc, kMasterData, 5);
  Pulse(pc, 5);
  pc.relax();
  EXPECT_EQ(h.calls.size(), 1u);
  EXPECT_EQ(ReadIsr(pc, kMasterCmd), 0x20);
  pc.pics().Drive(5, true);
  pc.RunFor(kNanosPerMilli);
  EXPECT_EQ(h.calls.size(), 1u);
  EXPECT_EQ(ReadIrr(pc, kMasterCmd), 0x20);
  pc.outb(kMasterCmd, kEoi);
  EXPECT_EQ(h.calls.size(), 2u);
}

TEST_F(PicTest, TheLowerIrqNumberIsServedFirst) {
  auto h3 = Handler(0x0B, false, true);
  auto h5 = Handler(0x0D, false, true);
  pc.setvect(0x0B, &h3);
  pc.setvect(0x0D, &h5);
  Unmask(pc, kMasterData, 3);
  Unmask(pc, kMasterData, 5);
  pc.cli();
  pc.pics().Drive(5, true);
  pc.pics().Drive(3, true);
  pc.relax();
  EXPECT_TRUE(order.empty());
  pc.sti();
  EXPECT_EQ(order, (std::vector<uint8_t>{0x0B, 0x0D}));
}

TEST_F(PicTest, AHigherLevelNestsInAHandlerThatEnablesInterruptsALowerWaitsForTheEoi) {
  auto h3 = Handler(0x0B, false, true);
  auto h6 = Handler(0x0E, false, true);
  RecordingHandler h5(pc, [&] {
    order.push_back(0x0D);
    pc.sti();
    pc.pics().Drive(6, true);
    pc.pics().Drive(3, true);
    pc.relax();
    EXPECT_EQ(ReadIsr(pc, kMasterCmd), 0x20);  // IRQ 3 came and went, 6 is waiting
    order.push_back(0xFF);                     // the EOI of IRQ 5
    pc.outb(kMasterCmd, kEoi);
  });
  pc.setvect(0x0B, &h3);
  pc.setvect(0x0D, &h5);
  pc.setvect(0x0E, &h6);
  for (uint8_t level : {uint8_t{3}, uint8_t{5}, uint8_t{6}})
    Unmask(pc, kMasterData, level);
  pc.pics().Drive(5, true);
  pc.relax();
  EXPECT_EQ(order, (std::vector<uint8_t>{0x0D, 0x0B, 0xFF, 0x0E}));
}

// Two levels in service, the later one nested in the earlier's handler: each plain EOI
// ends the higher-priority one, in the order from IR0 or in the order OCW2's set-priority
// command makes (IR4 the lowest, so IR5 ranks first).
TEST_F(PicTest, APlainEoiEndsTheHighestLevelInService) {
  struct Case {
    const char* what;
    std::optional<uint8_t> ocw2;  // the priority command, if any
    uint8_t outer, inner;         // the IRQ taken first, and the one nested in its handler
    uint8_t isr_after_one_eoi;
  };
  const Case cases[] = {
      {"IR0 first", std::nullopt, 5, 3, 0x20},
      {"IR5 first", uint8_t{0xC4}, 3, 5, 0x08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pc machine{PcConfig{}};
    RecordingHandler inner(machine);
    RecordingHandler outer(machine, [&] {
      machine.sti();
      Pulse(machine, c.inner);
    });
    machine.setvect(static_cast<uint8_t>(0x08 + c.outer), &outer);
    machine.setvect(static_cast<uint8_t>(0x08 + c.inner), &inner);
    Unmask(machine, kMasterData, 3);
    Unmask(machine, kMasterData, 5);
    if (c.ocw2) machine.outb(kMasterCmd, *c.ocw2);
    Pulse(machine, c.outer);
    machine.relax();
    EXPECT_EQ(inner.calls.size(), 1u);
    EXPECT_EQ(ReadIsr(machine, kMasterCmd), 0x28);
    machine.outb(kMasterCmd, kEoi);
    EXPECT_EQ(ReadIsr(machine, kMasterCmd), c.isr_after_one_eoi);
    machine.outb(kMasterCmd, kEoi);
    EXPECT_EQ(ReadIsr(machine, kMasterCmd), 0);
  }
}

// With IR4 made the lowest level, IR5 ranks before IR3: two requests at once are taken in
// that order, and a lone request is taken whatever its rank.
TEST_F(PicTest, ARotatedPriorityOrdersTheAcknowledge) {
  constexpr uint8_t kSetPriorityIr4 = 0xC4;
  auto h3 = Handler(0x0B, false, true);
  auto h5 = Handler(0x0D, false, true);
  pc.setvect(0x0B, &h3);
  pc.setvect(0x0D, &h5);
  Unmask(pc, kMasterData, 3);
  Unmask(pc, kMasterData, 5);
  pc.outb(kMasterCmd, kSetPriorityIr4);

  pc.cli();
  pc.pics().Drive(3, true);
  pc.pics().Drive(5, true);
  pc.sti();
  EXPECT_EQ(order, (std::vector<uint8_t>{0x0D, 0x0B}));
  pc.pics().Drive(3, false);
  pc.pics().Drive(5, false);

  order.clear();
  Pulse(pc, 3);
  EXPECT_EQ(order, (std::vector<uint8_t>{0x0B}));
  EXPECT_EQ(ReadIsr(pc, kMasterCmd), 0);
}

TEST_F(PicTest, ASlaveLineCascadesThroughIrq2) {
  uint8_t master_isr = 0, slave_isr = 0;
  RecordingHandler h10(pc, [&] {
    master_isr = ReadIsr(pc, kMasterCmd);
    slave_isr = ReadIsr(pc, kSlaveCmd);
    pc.outb(kSlaveCmd, kEoi);
    pc.outb(kMasterCmd, kEoi);
  });
  pc.setvect(0x72, &h10);
  Unmask(pc, kSlaveData, 2);  // IRQ 10; the master's IRQ 2 is open from the start
  Pulse(pc, 10);
  pc.relax();
  ASSERT_EQ(h10.calls.size(), 1u);
  EXPECT_EQ(master_isr, 0x04);
  EXPECT_EQ(slave_isr, 0x04);
  EXPECT_EQ(ReadIsr(pc, kMasterCmd), 0);
  EXPECT_EQ(ReadIsr(pc, kSlaveCmd), 0);
  Pulse(pc, 10);
  pc.relax();
  EXPECT_EQ(h10.calls.size(), 2u);
}

TEST_F(PicTest, MaskingTheCascadeHoldsBackEverySlaveLine) {
  RecordingHandler h10(pc);
  pc.setvect(0x72, &h10);
  Unmask(pc, kSlaveData, 2);
  pc.outb(kMasterData, static_cast<uint8_t>(pc.inb(kMasterData) | 0x04));
  Pulse(pc, 10);
  pc.pics().Drive(10, true);
  pc.RunFor(kNanosPerMilli);
  EXPECT_TRUE(h10.calls.empty());
  EXPECT_EQ(ReadIrr(pc, kSlaveCmd), 0x04);
  EXPECT_EQ(ReadIrr(pc, kMasterCmd), 0x04);
}

TEST_F(PicTest, AForgottenSlaveEoiBlocksThatLevelAndLowerOnesButNotHigher) {
  auto h9 = Handler(0x71, true, true);
  auto h10 = Handler(0x72, false, true);  // ends the cascade on the master only
  auto h11 = Handler(0x73, true, true);
  pc.setvect(0x71, &h9);
  pc.setvect(0x72, &h10);
  pc.setvect(0x73, &h11);
  pc.outb(kSlaveData, 0x00);
  Pulse(pc, 10);
  pc.relax();
  EXPECT_EQ(ReadIsr(pc, kSlaveCmd), 0x04);
  Pulse(pc, 11);
  Pulse(pc, 10);
  pc.RunFor(kNanosPerMilli);
  EXPECT_EQ(order, (std::vector<uint8_t>{0x72}));
  Pulse(pc, 9);
  pc.relax();
  EXPECT_EQ(order, (std::vector<uint8_t>{0x72, 0x71}));
}

TEST_F(PicTest, ARequestThatVanishesBeforeTheAcknowledgeBecomesSpuriousIrq7) {
  auto h1 = Handler(0x09, false, true);
  auto h3 = Handler(0x0B, false, false);  // leaves IRQ 3 in service
  pc.setvect(0x09, &h1);
  pc.setvect(0x0B, &h3);
  Unmask(pc, kMasterData, 3);
  Pulse(pc, 3);
  pc.relax();
  ASSERT_EQ(ReadIsr(pc, kMasterCmd), 0x08);
  const uint64_t before = pc.interrupts_delivered();
  pc.cli();
  Glitch(pc, 1);  // the keyboard line, open from the start
  pc.sti();
  EXPECT_EQ(pc.interrupts_delivered(), before + 1);
  EXPECT_TRUE(h1.calls.empty());
  // The default IRQ 7 handler saw nothing in service at level 7 and sent no EOI, which would
  // have ended IRQ 3's service.
  EXPECT_EQ(ReadIsr(pc, kMasterCmd), 0x08);
}

TEST_F(PicTest, ASlaveRequestThatVanishesBecomesSpuriousIrq15WithTheCascadeInService) {
  const Vector default_irq15 = pc.getvect(0x77);
  auto h11 = Handler(0x73, false, true);  // leaves IRQ 11 in service on the slave
  RecordingHandler h15(pc, [&] {
    order.push_back(0x77);
    EXPECT_EQ(ReadIsr(pc, kSlaveCmd), 0x08);
    EXPECT_EQ(ReadIsr(pc, kMasterCmd), 0x04);
    pc.outb(kMasterCmd, kEoi);  // what a careful IRQ 15 handler does for a spurious one
  });
  pc.setvect(0x73, &h11);
  pc.setvect(0x77, &h15);
  pc.outb(kSlaveData, 0x00);
  Pulse(pc, 11);
  pc.relax();
  pc.cli();
  Glitch(pc, 10);
  pc.sti();
  EXPECT_EQ(order, (std::vector<uint8_t>{0x73, 0x77}));
  EXPECT_EQ(ReadIsr(pc, kMasterCmd), 0);
  EXPECT_EQ(ReadIsr(pc, kSlaveCmd), 0x08);

  // The default handler does the same.
  pc.setvect(0x77, default_irq15);
  pc.cli();
  Glitch(pc, 10);
  pc.sti();
  EXPECT_EQ(ReadIsr(pc, kMasterCmd), 0);
  EXPECT_EQ(ReadIsr(pc, kSlaveCmd), 0x08);
}

TEST_F(PicTest, TheDefaultVectorsOnlySendTheEoi) {
  Unmask(pc, kMasterData, 5);
  pc.outb(kSlaveData, 0x00);
  for (uint8_t irq : {uint8_t{5}, uint8_t{12}}) {
    for (int round = 0; round < 2; ++round) {
      Pulse(pc, irq);
      pc.relax();
      EXPECT_EQ(ReadIsr(pc, kMasterCmd), 0) << int{irq};
      EXPECT_EQ(ReadIsr(pc, kSlaveCmd), 0) << int{irq};
    }
  }
  EXPECT_EQ(pc.interrupts_delivered(), 4u);
}

TEST_F(PicTest, ANilVectorIsAcknowledgedLikeTheDefault) {
  pc.setvect(0x0D, nullptr);
  Unmask(pc, kMasterData, 5);
  Pulse(pc, 5);
  pc.relax();
  Pulse(pc, 5);
  pc.relax();
  EXPECT_EQ(pc.interrupts_delivered(), 2u);
  EXPECT_EQ(ReadIsr(pc, kMasterCmd), 0);
}

TEST_F(PicTest, ReinitialisationTakesANewVectorBaseAndClearsTheMask) {
  pc.outb(kMasterCmd, 0x11);   // ICW1: edge, cascade, ICW4 follows
  pc.outb(kMasterData, 0x50);  // ICW2: vector base 50h
  pc.outb(kMasterData, 0x04);  // ICW3: slave on IR2
  pc.outb(kMasterData, 0x01);  // ICW4: 8086 mode
  EXPECT_EQ(pc.inb(kMasterData), 0x00);
  RecordingHandler h(pc, [&] { pc.outb(kMasterCmd, kEoi); });
  pc.setvect(0x55, &h);
  Pulse(pc, 5);
  pc.relax();
  EXPECT_EQ(h.calls.size(), 1u);
}

}  // namespace
}  // namespace platform::pc
