#include "door/uart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/halt.h"
#include "platform/host/budget_heap.h"
#include "platform/line/scripted_peer.h"
#include "platform/pc/pc.h"
#include "support/emulated_pc.h"
#include "support/recording_machine.h"
#include "support/ring_invariants.h"

namespace door {
namespace {

using platform::host::BudgetHeap;
using testing_support::Access;
using testing_support::Cli;
using testing_support::DummyHandler;
using testing_support::In;
using testing_support::Out;
using testing_support::RecordingMachine;
using testing_support::SetVect;
using testing_support::Sti;

// The registers of one COM port.
struct Regs {
  uint16_t rbr, ier, iir, lcr, mcr, lsr, msr;
};
constexpr Regs RegsAt(uint16_t base) {
  return {base,
          static_cast<uint16_t>(base + 1),
          static_cast<uint16_t>(base + 2),
          static_cast<uint16_t>(base + 3),
          static_cast<uint16_t>(base + 4),
          static_cast<uint16_t>(base + 5),
          static_cast<uint16_t>(base + 6)};
}
constexpr uint16_t kBase[5] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr Regs kCom1 = RegsAt(0x3F8);
constexpr Regs kCom2 = RegsAt(0x2F8);

// The register traffic the driver's fixed sequences make, against a recording machine: IER,
// LCR, MCR and the controller masks read back what was last written, the rest reads 0 unless a
// test scripts it.
class UartTraffic : public ::testing::Test {
 protected:
  UartTraffic() {
    for (int p = 1; p <= 4; ++p) {
      const Regs r = RegsAt(kBase[p]);
      m.Echo(r.ier);
      m.Echo(r.lcr);
      m.Echo(r.mcr);
    }
    m.Echo(kMasterMask);
    m.Echo(kSlaveMask);
    m.written[kMasterMask] = 0xB8;  // the PC BIOS leaves IRQ 3, 4, 5 and 7 masked
    m.written[kSlaveMask] = 0xBF;
    for (int v = 0; v < 256; ++v)
      m.vectors[v] = &bios;
  }

  // Opens and programs a port as the dispatcher does, and forgets the traffic.
  void Open(uint8_t port) {
    ASSERT_TRUE(uart.OpenCom(port, 256, 32));
    uart.ComParams(port, 38400, 8, 'N', 1);
    m.written[RegsAt(kBase[port]).ier] = 0x0D;  // DLM shares the address; the UART keeps IER
    m.TakeLog();
  }

  // An interrupt whose IIR reads are scripted per port.
  void Interrupt(uint8_t port, std::initializer_list<uint8_t> iir) {
    m.Script(RegsAt(kBase[port]).iir, iir);
  }

  RecordingMachine m;
  BudgetHeap heap{1 << 20};
  DummyHandler bios;
  Uart uart{m, heap};
};

TEST_F(UartTraffic, OpenComRecordsTheRegistersInstallsTheHandlerAndRaisesDtrRtsOut2) {
  m.written[kCom2.ier] = 0x05;
  m.written[kCom2.mcr] = 0x01;
  ASSERT_TRUE(uart.OpenCom(2, 256, 32));
  const std::vector<Access> expected = {
      Cli(),
      In(kCom2.ier, 0x05),
      In(kCom2.mcr, 0x01),
      Out(kCom2.ier, 0x0D),
      In(kCom2.msr, 0),
      In(kCom2.lsr, 0),
      In(kCom2.rbr, 0),
      In(kCom2.iir, 0),
      SetVect(0x0B),
      In(kMasterMask, 0xB8),
      Out(kMasterMask, 0xB0),
      Out(kCom2.mcr, 0x0B),
      Sti(),
  };
  EXPECT_EQ(m.TakeLog(), expected);
  EXPECT_EQ(m.vectors[0x0B], &uart);
  EXPECT_EQ(uart.old_vector(3), &bios);
  EXPECT_EQ(uart.port(2).c_oldier, 0x05);
  EXPECT_EQ(uart.port(2).c_oldmcr, 0x01);
  EXPECT_EQ(uart.port(2).C_RTSOn, 254);
  EXPECT_EQ(uart.port(2).C_RTSOff, 255);
  EXPECT_EQ(uart.port(2).C_InSize, 256);
  EXPECT_EQ(uart.port(2).C_OutSize, 32);
  EXPECT_TRUE(uart.port(2).C_PortOpen);
  EXPECT_FALSE(uart.port(2).C_CascadeOK);
  EXPECT_EQ(uart.port(2).C_Status, 0x05);  // the indices and status wait for ComParams
}

TEST_F(UartTraffic, OpenComOnIrq10UsesVector72hTheCascadeAndSlaveBit2) {
  uart.SetIrq(2, 10);
  m.written[kMasterMask] = 0xFF;
  m.written[kSlaveMask] = 0xFF;
  ASSERT_TRUE(uart.OpenCom(2, 256, 32));
  const std::vector<Access> expected = {
      Cli(),
      In(kCom2.ier, 0),
      In(kCom2.mcr, 0),
      Out(kCom2.ier, 0x0D),
      In(kCom2.msr, 0),
      In(kCom2.lsr, 0),
      In(kCom2.rbr, 0),
      In(kCom2.iir, 0),
      SetVect(0x72),
      In(kMasterMask, 0xFF),
      Out(kMasterMask, 0xFB),
      In(kSlaveMask, 0xFF),
      Out(kSlaveMask, 0xFB),
      Out(kCom2.mcr, 0x0B),
      Sti(),
  };
  EXPECT_EQ(m.TakeLog(), expected);
  EXPECT_EQ(m.vectors[0x72], &uart);
  EXPECT_EQ(uart.old_vector(10), &bios);
  EXPECT_TRUE(uart.port(2).C_CascadeOK);
  EXPECT_EQ(uart.port(2).C_Cascade, 1);
}

TEST_F(UartTraffic, OpenComRefusesWithoutTouchingAnything) {
  struct Case {
    const char* why;
    uint8_t port;
    uint16_t in_size, out_size;
    uint8_t irq;
  };
  const Case cases[] = {
      {"port 0", 0, 256, 32, 4},      {"port 5", 5, 256, 32, 4},
      {"IRQ 16", 1, 256, 32, 16},     {"IRQ 255", 1, 256, 32, 255},
      {"no input ring", 1, 0, 32, 4}, {"no output ring", 1, 256, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    RecordingMachine machine;
    Uart fresh(machine, heap);
    if (c.port >= 1 && c.port <= 4) fresh.SetIrq(c.port, c.irq);
    EXPECT_FALSE(fresh.OpenCom(c.port, c.in_size, c.out_size));
    EXPECT_EQ(machine.TakeLog(), std::vector<Access>{});
  }
}

TEST_F(UartTraffic, ASecondOpenComOfTheSamePortFailsAndChangesNothing) {
  Open(1);
  EXPECT_FALSE(uart.OpenCom(1, 128, 16));
  EXPECT_EQ(m.TakeLog(), std::vector<Access>{});
  EXPECT_EQ(uart.port(1).C_InSize, 256);
}

// COM1 and COM3 share IRQ 4: the second opening finds the handler in place and must not take
// it for the vector to put back.
TEST_F(UartTraffic, TwoPortsOnOneLineInstallTheHandlerOnce) {
  Open(1);
  ASSERT_TRUE(uart.OpenCom(3, 256, 32));
  for (const Access& a : m.TakeLog()) {
    EXPECT_NE(a.kind, Access::SetVect);
    EXPECT_NE(a.port, kMasterMask);
  }
  EXPECT_EQ(uart.old_vector(4), &bios);
  uart.Release();
  EXPECT_EQ(m.vectors[0x0C], &bios);
}

TEST_F(UartTraffic, TheFifoIsSwitchedOnOnlyWhenTheClientAsks) {
  uart.UseFifo(1, true);
  m.Script(kCom1.iir, {0x01, 0x01, 0xC1});  // the set-up read, the one before FCR, the check
  ASSERT_TRUE(uart.OpenCom(1, 256, 32));
  std::vector<Access> log = m.TakeLog();
  const std::vector<Access> tail(log.end() - 5, log.end());
  const std::vector<Access> expected = {
      Out(kCom1.mcr, 0x0B), In(kCom1.iir, 0x01), Out(kCom1.iir, 0xC7), In(kCom1.iir, 0xC1), Sti(),
  };
  EXPECT_EQ(tail, expected);
  EXPECT_TRUE(uart.port(1).c_fifoOK);
  EXPECT_EQ(uart.port(1).c_oldfcr, 0x01);

  // The dispatcher never asks: no write reaches the FCR.
  Uart plain(m, heap);
  m.vectors[0x0B] = &bios;
  ASSERT_TRUE(plain.OpenCom(2, 256, 32));
  for (const Access& a : m.TakeLog())
    EXPECT_FALSE(a.kind == Access::Out && a.port == kCom2.iir) << a;
}

TEST_F(UartTraffic, AnExhaustedHeapStopsWith203BeforeAnyRegisterChanges) {
  BudgetHeap small(200);
  Uart starved(m, small);
  try {
    starved.OpenCom(2, 256, 32);
    FAIL() << "OpenCom returned";
  } catch (const platform::RunError& e) {
    EXPECT_EQ(e.number, 203);
  }
  EXPECT_EQ(m.TakeLog(), std::vector<Access>{});
  EXPECT_EQ(m.vectors[0x0B], &bios);
  EXPECT_FALSE(starved.port(2).C_PortOpen);
}

// The rings are charged to the heap as a DOS heap takes them; opening again gives the old
// rings back first, and the driver's end gives back the last.
TEST_F(UartTraffic, TheRingsAreChargedToTheHeapAndReopeningGivesTheOldOnesBack) {
  BudgetHeap budget(4096);
  {
    Uart u(m, budget);
    ASSERT_TRUE(u.OpenCom(2, 256, 32));
    EXPECT_EQ(budget.MemAvail(), 4096u - 272 - 48);
    u.Release();
    EXPECT_EQ(budget.MemAvail(), 4096u - 272 - 48) << "a closed port keeps its rings";
    ASSERT_TRUE(u.OpenCom(2, 100, 20));
    EXPECT_EQ(budget.MemAvail(), 4096u - 112 - 32);
    EXPECT_EQ(budget.MaxAvail(), 4096u - 112 - 32) << "the old rings' room joined up again";
    u.Release();
  }
  EXPECT_EQ(budget.MemAvail(), 4096u);
}

TEST_F(UartTraffic, ComParamsProgramsSpeedAndFrameInOrder) {
  ASSERT_TRUE(uart.OpenCom(2, 256, 32));
  m.TakeLog();
  uart.ComParams(2, 38400, 8, 'N', 1);
  const std::vector<Access> expected = {
      Cli(),
      In(kCom2.lsr, 0),
      In(kCom2.rbr, 0),
      Out(kCom2.lcr, 0x03),
      In(kCom2.lcr, 0x03),
      Out(kCom2.lcr, 0x83),
      Out(kCom2.rbr, 3),  // DLL
      Out(kCom2.ier, 0),  // DLM
      In(kCom2.lcr, 0x83),
      Out(kCom2.lcr, 0x03),
      In(kCom2.msr, 0),
      In(kCom2.lsr, 0),
      In(kCom2.rbr, 0),
      In(kCom2.iir, 0),
      Out(kCom2.mcr, 0x0B),
      // ClearCom "B"
      Cli(),
      In(kCom2.msr, 0),
      In(kCom2.lsr, 0),
      In(kCom2.rbr, 0),
      In(kCom2.iir, 0),
      In(kCom2.iir, 0),
      In(kCom2.msr, 0),
      In(kCom2.lsr, 0),
      Sti(),
      Out(kMasterCommand, 0x20),
      Sti(),
  };
  EXPECT_EQ(m.TakeLog(), expected);
}

TEST_F(UartTraffic, ComParamsOnASlaveLineAlsoEndsTheSlavesInterrupt) {
  uart.SetIrq(2, 10);
  ASSERT_TRUE(uart.OpenCom(2, 256, 32));
  uart.ComParams(2, 38400, 8, 'N', 1);
  std::vector<Access> log = m.TakeLog();
  const std::vector<Access> tail(log.end() - 3, log.end());
  const std::vector<Access> expected = {Out(kMasterCommand, 0x20), Out(kSlaveCommand, 0x20), Sti()};
  EXPECT_EQ(tail, expected);
}

TEST_F(UartTraffic, ComParamsDivisors) {
  struct Case {
    int32_t speed;
    uint8_t dll, dlm;
  };
  const Case cases[] = {
      {0, 0x80, 0x01},    {-1, 0x80, 0x01},  {-2147483647 - 1, 0x80, 0x01},
      {299, 0x80, 0x01},  {300, 0x80, 0x01}, {1200, 96, 0},
      {2400, 48, 0},      {15360, 7, 0},     {19200, 6, 0},
      {25600, 5, 0},      {38400, 3, 0},     {57600, 2, 0},
      {76800, 2, 0},      {115200, 1, 0},    {200000, 1, 0},
      {2147483647, 1, 0},
  };
  ASSERT_TRUE(uart.OpenCom(2, 256, 32));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    m.TakeLog();
    uart.ComParams(2, c.speed, 8, 'N', 1);
    const std::vector<Access> log = m.TakeLog();
    // DLL and DLM follow the LCR write that selects the latch.
    const std::vector<Access> latch(log.begin() + 5, log.begin() + 8);
    const std::vector<Access> expected = {Out(kCom2.lcr, 0x83), Out(kCom2.rbr, c.dll),
                                          Out(kCom2.ier, c.dlm)};
    EXPECT_EQ(latch, expected);
  }
}

TEST_F(UartTraffic, ComParamsLineControl) {
  struct Case {
    uint8_t word_size;
    char parity;
    uint8_t stop_bits;
    uint8_t lcr;
  };
  const Case cases[] = {
      {8, 'N', 1, 0x03}, {8, 'n', 1, 0x03}, {8, 'E', 1, 0x1B}, {8, 'e', 1, 0x1B},
      {8, 'O', 1, 0x0B}, {8, 'M', 1, 0x2B}, {8, 's', 1, 0x3B}, {8, 'X', 1, 0x03},
      {7, 'E', 2, 0x1E}, {5, 'N', 1, 0x00}, {6, 'N', 2, 0x05}, {9, 'N', 1, 0x03},
      {4, 'N', 1, 0x03}, {0, 'N', 1, 0x03}, {8, 'N', 0, 0x03}, {8, 'N', 3, 0x03},
  };
  ASSERT_TRUE(uart.OpenCom(2, 256, 32));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.word_size) + c.parity + std::to_string(c.stop_bits));
    m.TakeLog();
    uart.ComParams(2, 9600, c.word_size, c.parity, c.stop_bits);
    const std::vector<Access> log = m.TakeLog();
    EXPECT_EQ(log[3], Out(kCom2.lcr, c.lcr));
    EXPECT_EQ(log[9], Out(kCom2.lcr, c.lcr));
  }
}

TEST_F(UartTraffic, ComParamsOnAPortNotOpenDoesNothing) {
  uart.ComParams(2, 38400, 8, 'N', 1);
  uart.ComParams(0, 38400, 8, 'N', 1);
  uart.ComParams(5, 38400, 8, 'N', 1);
  EXPECT_EQ(m.TakeLog(), std::vector<Access>{});
}

TEST_F(UartTraffic, ClearComEmptiesTheRingsItNames) {
  struct Case {
    char io;
    bool input, output;
  };
  const Case cases[] = {{'I', true, false}, {'i', true, false}, {'O', false, true},
                        {'o', false, true}, {'B', true, true},  {'b', true, true},
                        {'X', false, false}};
  // Rings of four, with CTS flow control and CTS low.
  ASSERT_TRUE(uart.OpenCom(2, 4, 4));
  uart.ComParams(2, 38400, 8, 'N', 1);
  m.written[kCom2.ier] = 0x0D;
  uart.SetFlowControl(2, C_CTSFlow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.io);
    // Both rings full with their indices at 2 and a byte lost each way, under a CTS hold.
    uart.ClearCom(2, 'B');
    m.Script(kCom2.rbr, {'a', 'b'});
    Interrupt(2, {0x04, 0x04, 0x01});
    uart.INT_Handler();
    uart.ComReadCh(2);
    uart.ComReadCh(2);
    m.Script(kCom2.rbr, {'c', 'd', 'e', 'f', 'g'});
    Interrupt(2, {0x04, 0x04, 0x04, 0x04, 0x04, 0x01});
    uart.INT_Handler();
    uart.I_ComWrite(2, "hi");
    Interrupt(2, {0x02, 0x02, 0x01});
    uart.INT_Handler();
    for (char ch : std::string("jklmn"))
      uart.ComWriteCh(2, ch);
    ASSERT_EQ(uart.port(2).C_Status,
              C_InFull | C_InOverflow | C_OutFull | C_OutOverflow | C_CTSHold);
    ASSERT_EQ(uart.port(2).C_InHead, 2);
    ASSERT_EQ(uart.port(2).C_OutTail, 2);

    uart.ClearCom(2, c.io);
    EXPECT_EQ(uart.port(2).C_InHead, c.input ? 0 : 2);
    EXPECT_EQ(uart.port(2).C_InTail, c.input ? 0 : 2);
    EXPECT_EQ(uart.port(2).C_OutHead, c.output ? 0 : 2);
    EXPECT_EQ(uart.port(2).C_OutTail, c.output ? 0 : 2);
    const uint8_t in_bits = c.input ? C_InEmpty : (C_InFull | C_InOverflow);
    const uint8_t out_bits = c.output ? C_OutEmpty : (C_OutFull | C_OutOverflow);
    EXPECT_EQ(uart.port(2).C_Status, in_bits | out_bits | C_CTSHold);
  }
}

TEST_F(UartTraffic, DCDStatReadsTheCarrierOfAnyPortInRange) {
  const Regs com3 = RegsAt(0x3E8);
  m.Stand(com3.msr, 0x80);
  EXPECT_TRUE(uart.DCDStat(3));  // never opened
  m.Stand(com3.msr, 0x7F);
  EXPECT_FALSE(uart.DCDStat(3));
  const std::vector<Access> expected = {In(0x3EE, 0x80), In(0x3EE, 0x7F)};
  EXPECT_EQ(m.TakeLog(), expected);
  EXPECT_FALSE(uart.DCDStat(0));
  EXPECT_FALSE(uart.DCDStat(5));
  EXPECT_EQ(m.TakeLog(), std::vector<Access>{});
}

TEST_F(UartTraffic, TheWritingRoutinesIgnoreAPortNotOpen) {
  uart.I_ComWrite(2, "hello");
  uart.ComWaitForClear(2);
  uart.ClearCom(2, 'B');
  uart.I_ComWrite(0, "hello");
  uart.I_ComWrite(5, "hello");
  EXPECT_EQ(m.TakeLog(), std::vector<Access>{});
}

// ---- The handler's steps -----------------------------------------------------------------

TEST_F(UartTraffic, AWriteSwitchesTheTransmitInterruptOn) {
  Open(2);
  uart.ComWriteCh(2, 'A');
  const std::vector<Access> expected = {Cli(), In(kCom2.ier, 0x0D), Out(kCom2.ier, 0x0F), Sti()};
  EXPECT_EQ(m.TakeLog(), expected);
  EXPECT_EQ(uart.port(2).C_Status, C_InEmpty);
}

TEST_F(UartTraffic, TheTransmitStepSendsAndTheLastByteSwitchesTheInterruptOff) {
  Open(2);
  uart.ComWriteCh(2, 'A');
  uart.ComWriteCh(2, 'B');
  m.TakeLog();
  Interrupt(2, {0x02, 0x02, 0x01});
  uart.INT_Handler();
  // Only COM2 is open, so only its IIR is read.
  const std::vector<Access> expected = {
      In(kCom2.iir, 0x02), Out(kCom2.rbr, 'A'),       In(kCom2.msr, 0),
      In(kCom2.ier, 0x0F), Out(kCom2.ier, 0x0F),  // still bytes to send
      In(kCom2.iir, 0x02), Out(kCom2.rbr, 'B'),       In(kCom2.msr, 0),
      In(kCom2.ier, 0x0F), Out(kCom2.ier, 0x0D),  // the ring is empty: transmit interrupt off
      In(kCom2.iir, 0x01), Out(kMasterCommand, 0x20),
  };
  EXPECT_EQ(m.TakeLog(), expected);
  EXPECT_EQ(uart.port(2).C_Status, C_InEmpty | C_OutEmpty);
}

TEST_F(UartTraffic, TheReceiveStepStoresTheByteAndReArmsTheTransmitInterrupt) {
  Open(2);
  Interrupt(2, {0x04, 0x01});
  m.Script(kCom2.rbr, {'x'});
  uart.INT_Handler();
  const std::vector<Access> expected = {
      In(kCom2.iir, 0x04),  In(kCom2.rbr, 'x'),  In(kCom2.ier, 0x0D),       Out(kCom2.ier, 0x0D),
      Out(kCom2.ier, 0x0D), In(kCom2.iir, 0x01), Out(kMasterCommand, 0x20),
  };
  EXPECT_EQ(m.TakeLog(), expected);
  EXPECT_EQ(uart.port(2).C_InHead, 1);
  EXPECT_EQ(uart.port(2).C_Status, C_OutEmpty);
  EXPECT_EQ(uart.ComReadCh(2), 'x');
  EXPECT_EQ(uart.port(2).C_Status, C_InEmpty | C_OutEmpty);
}

TEST_F(UartTraffic, TheLineStatusStepReadsLsrAndReArms) {
  Open(2);
  m.written[kCom2.ier] = 0x0F;
  Interrupt(2, {0x06, 0x01});
  uart.INT_Handler();
  const std::vector<Access> expected = {
      In(kCom2.iir, 0x06),  In(kCom2.lsr, 0),    In(kCom2.ier, 0x0F),       Out(kCom2.ier, 0x0D),
      Out(kCom2.ier, 0x0F), In(kCom2.iir, 0x01), Out(kMasterCommand, 0x20),
  };
  EXPECT_EQ(m.TakeLog(), expected);
}

// With FIFOs on, the IIR carries bits 6 and 7, and 0Ch reports a character time-out; the
// handler dispatches on bits 1 to 3.
TEST_F(UartTraffic, FifoIirValuesAreHandledByTheirEventBits) {
  struct Case {
    uint8_t iir;
    Access first;  // the first access of the event's handling
  };
  const Case cases[] = {
      {0xC0, In(kCom2.msr, 0)}, {0xC2, In(kCom2.msr, 0)},  // nothing to send: straight on
      {0xC4, In(kCom2.rbr, 0)}, {0xCC, In(kCom2.rbr, 0)}, {0xC6, In(kCom2.lsr, 0)},
  };
  Open(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.iir));
    Interrupt(2, {c.iir, 0xC1});
    uart.INT_Handler();
    const std::vector<Access> log = m.TakeLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], c.first);
    EXPECT_EQ(log.back(), Out(kMasterCommand, 0x20));
  }
}

// IIR values no UART of the family reports stay the same at every read; the handler must end.
TEST_F(UartTraffic, AnIirValueOfNoKnownEventDoesNotMakeTheHandlerRescanForever) {
  Open(2);
  for (uint8_t iir : std::vector<uint8_t>{0x08, 0x0A, 0x0E, 0xC8, 0xFE}) {
    SCOPED_TRACE(static_cast<int>(iir));
    m.Stand(kCom2.iir, iir);
    uart.INT_Handler();
    const std::vector<Access> log = m.TakeLog();
    EXPECT_LT(log.size(), 16u);
    EXPECT_EQ(log.back(), Out(kMasterCommand, 0x20));
  }
}

TEST_F(UartTraffic, TwoPortsAreServedInOneInterruptPortOneFirstAfterEveryEvent) {
  Open(1);
  Open(2);
  Interrupt(1, {0x01, 0x04, 0x01, 0x01});
  Interrupt(2, {0x04, 0x04, 0x01});
  uart.INT_Handler();
  std::vector<Access> scan;
  for (const Access& a : m.TakeLog()) {
    if ((a.kind == Access::In && (a.port == kCom1.iir || a.port == kCom2.iir)) ||
        (a.kind == Access::Out && (a.port == kMasterCommand || a.port == kSlaveCommand))) {
      scan.push_back(a);
    }
  }
  const std::vector<Access> expected = {
      In(kCom1.iir, 0x01),       In(kCom2.iir, 0x04),  // COM2's first byte
      In(kCom1.iir, 0x04),                             // then COM1 comes first again
      In(kCom1.iir, 0x01),       In(kCom2.iir, 0x04),  // COM2's second byte
      In(kCom1.iir, 0x01),       In(kCom2.iir, 0x01),  // nothing left anywhere
      Out(kMasterCommand, 0x20),                       // one end-of-interrupt
  };
  EXPECT_EQ(scan, expected);
  EXPECT_EQ(uart.port(1).C_InHead, 1);
  EXPECT_EQ(uart.port(2).C_InHead, 2);
}

TEST_F(UartTraffic, APortOnTheSlaveEndsBothControllersInterrupts) {
  uart.SetIrq(2, 10);
  Open(2);
  Interrupt(2, {0x01});
  uart.INT_Handler();
  const std::vector<Access> expected = {In(kCom2.iir, 0x01), Out(kMasterCommand, 0x20),
                                        Out(kSlaveCommand, 0x20)};
  EXPECT_EQ(m.TakeLog(), expected);
}

// ---- Bounded waits -----------------------------------------------------------------------

class UartWaits : public UartTraffic {
 protected:
  UartWaits() {
    m.Stand(kCom2.msr, 0x80);  // carrier present
    m.Quiet(kCom2.msr);
  }
  void Fill() {
    for (int i = 0; i < 32; ++i)
      uart.ComWriteCh(2, static_cast<char>('a' + i % 26));
    m.TakeLog();
  }
};

TEST_F(UartWaits, AWaitingWriteWithNoInterruptGivesUpAfterTheBoundAndDropsTheByte) {
  Open(2);
  Fill();
  const uint64_t start = m.now_us;
  uart.ComWriteChW(2, 'Z');
  const uint64_t waited = m.now_us - start;
  // 38400 bit/s: 261 us a character; two 32-byte rings' worth is below the one-second floor.
  EXPECT_GE(waited, kMinWaitMicros);
  EXPECT_LE(waited, kMinWaitMicros + 1000);
  EXPECT_EQ(uart.port(2).C_Status, C_InEmpty | C_OutFull | C_OutOverflow);
  EXPECT_EQ(uart.port(2).C_OutHead, 0);  // the ring is whole
  EXPECT_EQ(uart.port(2).C_OutTail, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(uart.port(2).C_OutBufPtr), 32),
            "fabcdefghijklmnopqrstuvwxyzabcde");

  // The port has stalled: the next bytes are dropped at once, and so is the drain.
  const uint64_t relaxes = m.relaxes;
  uart.I_ComWrite(2, "more");
  uart.ComWaitForClear(2);
  EXPECT_EQ(m.relaxes, relaxes);
}

TEST_F(UartWaits, TheBoundGrowsWithTheRingTimeAtLowSpeeds) {
  Open(2);
  uart.ComParams(2, 300, 8, 'N', 1);
  m.written[kCom2.ier] = 0x0D;
  Fill();
  const uint64_t start = m.now_us;
  uart.ComWriteChW(2, 'Z');
  // 300 bit/s: 33334 us a character, 64 of them.
  EXPECT_GE(m.now_us - start, 64u * 33334u);
  EXPECT_LE(m.now_us - start, 64u * 33334u + 1000);
}

TEST_F(UartWaits, AWaitingWriteEndsAfterOneStillRoundWhenTheCarrierDrops) {
  Open(2);
  Fill();
  m.Stand(kCom2.msr, 0x00);
  uart.ComWriteChW(2, 'Z');
  EXPECT_EQ(m.relaxes, 1u);
  EXPECT_EQ(uart.port(2).C_Status & C_OutOverflow, C_OutOverflow);
}

TEST_F(UartWaits, AWaitingWriteTakesTheRoomTheHandlerMakes) {
  Open(2);
  Fill();
  int interrupts = 0;
  m.on_relax = [&] {
    if (++interrupts == 5) {
      Interrupt(2, {0x02, 0x01});
      uart.INT_Handler();
    }
  };
  uart.ComWriteChW(2, 'Z');
  EXPECT_EQ(m.written[kCom2.rbr], 'a');
  EXPECT_EQ(uart.port(2).C_Status, C_InEmpty | C_OutFull);
  EXPECT_EQ(uart.port(2).C_OutHead, 1);
  EXPECT_EQ(uart.port(2).C_OutBufPtr[1], 'Z');
}

TEST_F(UartWaits, AWaitingReadWithNothingComingAnswersZeroAndChangesNothing) {
  Open(2);
  const uint64_t start = m.now_us;
  EXPECT_EQ(uart.ComReadChW(2), '\0');
  EXPECT_GE(m.now_us - start, kMinWaitMicros);
  EXPECT_EQ(uart.port(2).C_Status, C_InEmpty | C_OutEmpty);
  EXPECT_EQ(uart.port(2).C_InTail, 0);
}

// ---- Release -----------------------------------------------------------------------------

TEST_F(UartTraffic, ReleasePutsBackWhatOpeningChanged) {
  m.written[kCom2.ier] = 0x00;
  m.written[kCom2.mcr] = 0x00;
  Open(2);
  m.Stand(kCom2.lsr, 0x60);  // transmitter empty
  uart.Release();
  const std::vector<Access> expected = {
      In(kCom2.ier, 0x0D),  // the drain: nothing to send, transmit interrupt off
      In(kCom2.lsr, 0x60),  // the transmitter is empty
      Cli(),
      Out(kCom2.ier, 0x00),
      Out(kCom2.mcr, 0x01),  // DTR stays raised
      In(kMasterMask, 0xB0),
      Out(kMasterMask, 0xB8),
      SetVect(0x0B),
      Sti(),
  };
  EXPECT_EQ(m.TakeLog(), expected);
  EXPECT_EQ(m.vectors[0x0B], &bios);
  EXPECT_FALSE(uart.port(2).C_PortOpen);
  uart.Release();  // a second release has nothing left to do
  EXPECT_EQ(m.TakeLog(), std::vector<Access>{});
}

TEST_F(UartTraffic, ReleaseOfASlaveLineClosesTheCascadeOnlyIfItWasClosed) {
  uart.SetIrq(2, 10);
  m.written[kMasterMask] = 0xFC;  // IRQ 2 open already
  m.written[kSlaveMask] = 0xFF;
  Open(2);
  uart.Release();
  EXPECT_EQ(m.written[kMasterMask], 0xFC);
  EXPECT_EQ(m.written[kSlaveMask], 0xFF);
  EXPECT_EQ(m.vectors[0x72], &bios);
}

TEST_F(UartWaits, ReleaseWaitsForTheRingToDrainThenForTheTransmitter) {
  Open(2);
  uart.ComWriteCh(2, 'A');
  m.Script(kCom2.lsr, {0x20, 0x20, 0x20});  // the last character still leaving
  m.Stand(kCom2.lsr, 0x60);
  int relaxes = 0;
  m.on_relax = [&] {
    if (++relaxes == 3) {
      Interrupt(2, {0x02, 0x01});
      uart.INT_Handler();
    }
  };
  uart.Release();
  std::vector<Access> log = m.TakeLog();
  EXPECT_EQ(m.written[kCom2.rbr], 'A');
  EXPECT_EQ(m.vectors[0x0B], &bios);
  // The register put-back comes after the transmitter has emptied.
  const auto put_back = std::find(log.begin(), log.end(), Out(kCom2.ier, 0x00));
  ASSERT_NE(put_back, log.end());
  const auto last_lsr = std::find(log.rbegin(), log.rend(), In(kCom2.lsr, 0x60));
  EXPECT_LT(std::distance(log.begin(), last_lsr.base()), std::distance(log.begin(), put_back));
}

// ---- On the emulated PC --------------------------------------------------------------------

using platform::line::ScriptedPeer;

constexpr uint64_t kCharUs38400 = 261;  // 10 bits at divisor 3

// The driver on the emulated PC, with scripted callers on COM1 to COM3.
class UartOnPc : public ::testing::Test {
 protected:
  void Open(uint8_t port, int32_t speed = 38400) {
    ASSERT_TRUE(uart.OpenCom(port, 256, 32));
    uart.ComParams(port, speed, 8, 'N', 1);
  }
  uint64_t NowUs() { return pc.now_ns() / 1000; }
  void RunUs(uint64_t us) { pc.RunFor(us * 1000); }
  const platform::pc::Uart16550& Chip(uint8_t port) { return pc.uart(port - 1u); }
  bool Rts(uint8_t port) { return (Chip(port).state().mcr & 0x02) != 0; }
  bool TransmitInterruptOn(uint8_t port) { return (Chip(port).state().ier & 0x02) != 0; }
  // Reads everything the input ring holds.
  std::string ReadAll(uint8_t port) {
    std::string got;
    while ((uart.port(port).C_Status & C_InEmpty) == 0)
      got.push_back(uart.ComReadCh(port));
    return got;
  }
  // Lets time run until the port's output has left the UART, or a generous limit passes.
  void Drain(uint8_t port) {
    for (int i = 0; i < 100000 && ((uart.port(port).C_Status & C_OutEmpty) == 0 ||
                                   (Chip(port).PeekLsr() & 0x40) == 0);
         ++i)
      RunUs(100);
  }
  std::string Counting(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
      text.push_back(static_cast<char>('0' + i % 64));
    return text;
  }

  ScriptedPeer peer1, peer2, peer3;
  platform::pc::Pc pc{testing_support::LineOn(
      1, &peer1, testing_support::LineOn(2, &peer2, testing_support::LineOn(3, &peer3)))};
  BudgetHeap heap{1 << 20};
  Uart uart{pc, heap};
};

TEST_F(UartOnPc, DivisorsAsTheUartTakesThem) {
  const std::pair<int32_t, uint16_t> cases[] = {
      {300, 384}, {0, 384},    {-9600, 384}, {15360, 7}, {25600, 5},
      {76800, 2}, {200000, 1}, {38400, 3},   {2400, 48},
  };
  Open(2);
  for (auto [speed, divisor] : cases) {
    SCOPED_TRACE(speed);
    uart.ComParams(2, speed, 8, 'N', 1);
    EXPECT_EQ(Chip(2).state().divisor, divisor);
    EXPECT_EQ(Chip(2).state().lcr, 0x03);
    EXPECT_EQ(peer2.formats().back().bits_per_second, 115200u / divisor);
  }
}

TEST_F(UartOnPc, AWriteIsSentByTheHandlerAndTheLastByteSwitchesTheTransmitterOff) {
  Open(2);
  uart.I_ComWrite(2, "hello");
  uart.ComWaitForClear(2);
  EXPECT_EQ(uart.port(2).C_Status, C_InEmpty | C_OutEmpty);
  EXPECT_FALSE(TransmitInterruptOn(2));
  // The wait does not look at the UART: its holding and shift registers may still hold the
  // last two characters.
  EXPECT_EQ(peer2.sent_text().substr(0, 3), "hel");
  RunUs(3 * kCharUs38400);
  EXPECT_EQ(peer2.sent_text(), "hello");
  EXPECT_TRUE(peer2.dtr());
  EXPECT_TRUE(peer2.rts());
}

TEST_F(UartOnPc, ThirtyTwoWritesWithoutTransmissionFillTheRingAndTheThirtyThirdIsLost) {
  Open(2);
  pc.outb(0x21, static_cast<uint8_t>(pc.inb(0x21) | 0x08));  // hold IRQ 3 off
  const std::string text = Counting(32);
  for (char c : text)
    uart.ComWriteCh(2, c);
  EXPECT_EQ(uart.port(2).C_Status, C_InEmpty | C_OutFull);
  uart.ComWriteCh(2, '!');
  EXPECT_EQ(uart.port(2).C_Status, C_InEmpty | C_OutFull | C_OutOverflow);
  EXPECT_EQ(uart.port(2).C_OutHead, 0);
  EXPECT_EQ(uart.port(2).C_OutTail, 0);
  EXPECT_TRUE(peer2.sent().empty());

  pc.outb(0x21, static_cast<uint8_t>(pc.inb(0x21) & ~0x08));
  uart.ComWriteChW(2, 'Z');
  Drain(2);
  EXPECT_EQ(peer2.sent_text(), text + "Z");
}

// CTS low holds the output; a waiting write on the full ring waits for the hold to end.
TEST_F(UartOnPc, CtsHoldsTransmissionAndAWaitingWriteWaitsForTheRelease) {
  uart.SetFlowControl(2, C_CTSFlow);
  Open(2);
  peer2.SetCts(NowUs(), false);
  RunUs(2000);
  const std::string text = Counting(32);
  uart.I_ComWrite(2, text);
  RunUs(5000);
  EXPECT_EQ(uart.port(2).C_Status & (C_CTSHold | C_OutFull), C_CTSHold | C_OutFull);
  EXPECT_FALSE(TransmitInterruptOn(2));
  EXPECT_TRUE(peer2.sent().empty());

  const uint64_t release = NowUs() + 50'000;
  peer2.SetCts(release, true);
  uart.ComWriteChW(2, 'Z');
  EXPECT_GE(NowUs(), release);
  EXPECT_EQ(uart.port(2).C_Status & C_OutOverflow, 0);
  Drain(2);
  EXPECT_EQ(peer2.sent_text(), text + "Z");
  EXPECT_GE(peer2.sent().front().at_us, release);
  EXPECT_EQ(uart.port(2).C_Status & C_CTSHold, 0);
}

// Reading MSR clears its change bits, so a foreground read that is first to see CTS come back
// takes the modem-status interrupt away from the handler: the hold must end there too.
TEST_F(UartOnPc, AHoldEndsWhenAResetOrACarrierTestIsFirstToSeeCtsReturn) {
  const std::pair<const char*, std::function<void()>> reads[] = {
      {"input reset", [&] { uart.ClearCom(2, 'I'); }},
      {"output reset", [&] { uart.ClearCom(2, 'O'); }},
      {"reset of both", [&] { uart.ClearCom(2, 'B'); }},
      {"carrier test", [&] { uart.DCDStat(2); }},
  };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    uart.SetFlowControl(2, C_CTSFlow);
    Open(2);
    peer2.SetCts(NowUs(), false);
    RunUs(2000);
    ASSERT_NE(uart.port(2).C_Status & C_CTSHold, 0);
    peer2.SetCts(NowUs(), true);
    read();  // before the UART has sampled the line again
    const std::size_t before = peer2.sent().size();
    uart.I_ComWrite(2, "after");
    Drain(2);
    EXPECT_EQ(uart.port(2).C_Status & C_CTSHold, 0);
    EXPECT_EQ(peer2.sent_text().substr(before), "after");
    uart.Release();
  }
}

TEST_F(UartOnPc, WithoutCtsFlowControlCtsLowChangesNothing) {
  Open(2);
  peer2.SetCts(NowUs(), false);
  RunUs(2000);
  uart.I_ComWrite(2, "abc");
  Drain(2);
  EXPECT_EQ(peer2.sent_text(), "abc");
  EXPECT_EQ(uart.port(2).C_Status & C_CTSHold, 0);
}

TEST_F(UartOnPc, RtsDropsAt255AndAgainAt256AndRisesWhenAReadLeaves254) {
  uart.SetFlowControl(2, C_RTSFlow);
  Open(2);
  std::vector<platform::pc::TraceEntry> trace;
  pc.set_trace(&trace);
  auto rts_writes = [&] {
    int drops = 0;
    for (const auto& t : trace)
      if (t.kind == platform::pc::TraceEntry::Kind::Out && t.where == 0x2FC && !(t.value & 2))
        ++drops;
    return drops;
  };
  peer2.Inject(NowUs(), std::string(254, 'x'));
  RunUs(260 * kCharUs38400);
  ASSERT_EQ(uart.port(2).C_InHead, 254);
  EXPECT_TRUE(Rts(2));
  peer2.Inject(NowUs(), "y");
  RunUs(4 * kCharUs38400);
  EXPECT_FALSE(Rts(2));
  EXPECT_FALSE(peer2.rts());
  EXPECT_EQ(rts_writes(), 1);
  peer2.Inject(NowUs(), "z");
  RunUs(4 * kCharUs38400);
  EXPECT_EQ(uart.port(2).C_Status & C_InFull, C_InFull);
  EXPECT_EQ(rts_writes(), 2);  // dropped again by the byte that fills the ring

  EXPECT_EQ(uart.ComReadCh(2), 'x');  // 255 left
  EXPECT_FALSE(Rts(2));
  EXPECT_EQ(uart.ComReadCh(2), 'x');  // 254 left
  EXPECT_TRUE(Rts(2));
  EXPECT_TRUE(peer2.rts());
  pc.set_trace(nullptr);
}

TEST_F(UartOnPc, AByteReceivedWithTheRingFullIsLostAndFlagged) {
  Open(2);
  std::string sent;
  for (int i = 0; i < 256; ++i)
    sent.push_back(static_cast<char>(i));
  peer2.Inject(NowUs(), sent + "!");
  RunUs(270 * kCharUs38400);
  EXPECT_EQ(uart.port(2).C_Status, C_InFull | C_InOverflow | C_OutEmpty);
  EXPECT_EQ(uart.port(2).C_InHead, uart.port(2).C_InTail);
  EXPECT_EQ(uart.ComReadCh(2), '\0');  // the first byte sent, not the empty answer
  EXPECT_EQ(uart.port(2).C_Status, C_OutEmpty);
  EXPECT_EQ(std::string(1, '\0') + ReadAll(2), sent);
  EXPECT_EQ(uart.port(2).C_Status, C_InEmpty | C_OutEmpty);
  EXPECT_EQ(uart.ComReadCh(2), '\0');  // empty: byte 0, nothing changes
  EXPECT_EQ(uart.port(2).C_InTail, 0);
  EXPECT_EQ(uart.port(2).C_Status, C_InEmpty | C_OutEmpty);
}

TEST_F(UartOnPc, XoffHoldsTransmissionAndXonReleasesIt) {
  uart.SetFlowControl(2, C_XonXoff);
  Open(2);
  const std::string text = Counting(30);
  const uint64_t xoff = NowUs() + 5 * kCharUs38400;
  peer2.InjectXoff(xoff);
  uart.I_ComWrite(2, text);
  RunUs(20 * kCharUs38400);
  const std::size_t before = peer2.sent().size();
  EXPECT_GT(before, 0u);
  EXPECT_LT(before, text.size());
  EXPECT_EQ(uart.port(2).C_Status & (C_XOFFHold | C_OutEmpty), C_XOFFHold);
  EXPECT_FALSE(TransmitInterruptOn(2));
  RunUs(100 * kCharUs38400);
  EXPECT_EQ(peer2.sent().size(), before);

  const uint64_t xon = NowUs() + 1000;
  peer2.InjectXon(xon);
  Drain(2);
  EXPECT_EQ(peer2.sent_text(), text);
  EXPECT_GE(peer2.sent()[before].at_us, xon);
  EXPECT_EQ(uart.port(2).C_Status, C_InEmpty | C_OutEmpty);  // neither character was stored
}

TEST_F(UartOnPc, AWriteDuringXoffWithAnEmptyRingWaitsForXon) {
  uart.SetFlowControl(2, C_XonXoff);
  Open(2);
  peer2.InjectXoff(NowUs());
  RunUs(5 * kCharUs38400);
  ASSERT_EQ(uart.port(2).C_Status & C_XOFFHold, C_XOFFHold);
  uart.ComWriteCh(2, 'x');
  EXPECT_EQ(uart.port(2).C_Status & C_OutEmpty, 0);
  EXPECT_FALSE(TransmitInterruptOn(2));
  RunUs(50 * kCharUs38400);
  EXPECT_TRUE(peer2.sent().empty());
  const uint64_t xon = NowUs() + 500;
  peer2.InjectXon(xon);
  Drain(2);
  EXPECT_EQ(peer2.sent_text(), "x");
  EXPECT_GE(peer2.sent()[0].at_us, xon);
}

TEST_F(UartOnPc, WithoutXonXoffBothCharactersAreStoredLikeAnyOther) {
  Open(2);
  peer2.Inject(NowUs(), "\x13\x11");
  uart.I_ComWrite(2, "out");
  RunUs(10 * kCharUs38400);
  Drain(2);
  EXPECT_EQ(ReadAll(2), "\x13\x11");
  EXPECT_EQ(peer2.sent_text(), "out");
}

// COM1 and COM3 share IRQ 4. The line rises once for both; unless the handler serves both
// before its end-of-interrupt, the second port's request is never seen again.
TEST_F(UartOnPc, TwoPortsOnOneLineAreBothServedInOneInterrupt) {
  Open(1);
  Open(3);
  pc.cli();
  peer1.Inject(NowUs(), "A");
  peer3.Inject(NowUs(), "B");
  for (int i = 0; i < 100 && !((Chip(1).PeekLsr() & 1) && (Chip(3).PeekLsr() & 1)); ++i)
    pc.RunFor(100'000);
  ASSERT_TRUE((Chip(1).PeekLsr() & 1) && (Chip(3).PeekLsr() & 1));
  const uint64_t delivered = pc.interrupts_delivered();
  pc.sti();
  EXPECT_EQ(pc.interrupts_delivered(), delivered + 1);
  EXPECT_EQ(ReadAll(1), "A");
  EXPECT_EQ(ReadAll(3), "B");
  EXPECT_EQ(pc.pics().master().isr(), 0);

  // The line is free for what comes next, on both ports.
  peer1.Inject(NowUs(), "CD");
  peer3.Inject(NowUs(), "EF");
  uart.I_ComWrite(1, "to one");
  uart.I_ComWrite(3, "to three");
  RunUs(10'000);
  Drain(1);
  Drain(3);
  EXPECT_EQ(ReadAll(1), "CD");
  EXPECT_EQ(ReadAll(3), "EF");
  EXPECT_EQ(peer1.sent_text(), "to one");
  EXPECT_EQ(peer3.sent_text(), "to three");
}

// A card jumpered to IRQ 10: the emulated COM2 signals on IRQ 3, so the test drives bus line
// 10 itself while the UART requests.
TEST_F(UartOnPc, APortOnIrq10IsServedThroughTheSlaveController) {
  const platform::Vector bios = pc.getvect(0x72);
  uart.SetIrq(2, 10);
  Open(2);
  EXPECT_EQ(pc.getvect(0x72), &uart);
  EXPECT_EQ(pc.pics().master().imr() & 0x04, 0);
  EXPECT_EQ(pc.pics().slave().imr() & 0x04, 0);

  pc.cli();
  peer2.Inject(NowUs(), "s");
  for (int i = 0; i < 100 && !(Chip(2).PeekLsr() & 1); ++i)
    pc.RunFor(100'000);
  pc.pics().Drive(10, true);
  pc.sti();
  pc.pics().Drive(10, false);
  EXPECT_EQ(ReadAll(2), "s");
  EXPECT_EQ(pc.pics().master().isr(), 0);
  EXPECT_EQ(pc.pics().slave().isr(), 0);

  uart.Release();
  EXPECT_EQ(pc.getvect(0x72), bios);
  EXPECT_EQ(pc.pics().slave().imr(), platform::pc::InterruptControllers::kSlaveStartMask);
  EXPECT_EQ(pc.pics().master().imr(), platform::pc::InterruptControllers::kMasterStartMask);
}

// An earlier program left the FIFOs on; the IIR then reads C2h, C4h and CCh.
TEST_F(UartOnPc, FifosLeftOnByAnEarlierUserDoNotStopTheHandler) {
  pc.outb(0x2FA, 0xC7);
  Open(2);
  std::vector<platform::pc::TraceEntry> trace;
  pc.set_trace(&trace);
  const std::string in = Counting(40);
  peer2.Inject(NowUs(), in);
  const std::string out = Counting(45);
  uart.I_ComWrite(2, out);
  RunUs(100 * kCharUs38400);
  Drain(2);
  pc.set_trace(nullptr);
  EXPECT_EQ(ReadAll(2), in);
  EXPECT_EQ(peer2.sent_text(), out);
  std::set<uint16_t> iir;
  for (const auto& t : trace)
    if (t.kind == platform::pc::TraceEntry::Kind::In && t.where == 0x2FA) iir.insert(t.value);
  EXPECT_TRUE(iir.contains(0xC2));
  EXPECT_TRUE(iir.contains(0xC4) || iir.contains(0xCC));
}

// ---- Bounded waits and the release, on the emulated PC --------------------------------------

// /I5 on COM2 while its UART still signals on IRQ 3: nothing ever drains.
TEST_F(UartOnPc, AWrongIrqCostsOneBoundedWaitNotOnePerByte) {
  const platform::Vector bios = pc.getvect(0x0D);
  uart.SetIrq(2, 5);
  Open(2);
  const uint64_t start = NowUs();
  uart.I_ComWrite(2, Counting(40));
  const uint64_t waited = NowUs() - start;
  EXPECT_GE(waited, kMinWaitMicros);
  EXPECT_LT(waited, kMinWaitMicros + 100'000);
  EXPECT_EQ(uart.port(2).C_Status & (C_OutFull | C_OutOverflow), C_OutFull | C_OutOverflow);
  EXPECT_TRUE(peer2.sent().empty());
  uart.Release();
  EXPECT_LT(NowUs() - start, kMinWaitMicros + 200'000);
  EXPECT_EQ(pc.getvect(0x0D), bios);
  EXPECT_EQ(pc.pics().master().imr(), platform::pc::InterruptControllers::kMasterStartMask);
}

TEST_F(UartOnPc, LossOfCarrierEndsAWaitingWrite) {
  uart.SetIrq(2, 5);
  Open(2);
  uart.I_ComWrite(2, Counting(32));
  const uint64_t drop = NowUs() + 20'000;
  peer2.SetDcd(drop, false);
  uart.ComWriteChW(2, 'Z');
  EXPECT_GE(NowUs(), drop);
  EXPECT_LT(NowUs(), drop + 20'000);
  EXPECT_EQ(uart.port(2).C_Status & C_OutOverflow, C_OutOverflow);
  EXPECT_FALSE(uart.DCDStat(2));
}

TEST_F(UartOnPc, AWaitingReadTakesAByteThatArrivesAndGivesUpWhenNoneDoes) {
  Open(2);
  const uint64_t arrival = NowUs() + 300'000;
  peer2.Inject(arrival, "k");
  EXPECT_EQ(uart.ComReadChW(2), 'k');
  EXPECT_GE(NowUs(), arrival);
  const uint64_t start = NowUs();
  EXPECT_EQ(uart.ComReadChW(2), '\0');
  EXPECT_GE(NowUs() - start, kMinWaitMicros);
  EXPECT_EQ(uart.port(2).C_Status, C_InEmpty | C_OutEmpty);
}

TEST_F(UartOnPc, ReleaseSendsEverythingThenPutsThePortBackAsFound) {
  const platform::Vector bios = pc.getvect(0x0B);
  const uint8_t ier = Chip(2).state().ier;
  const uint8_t mcr = Chip(2).state().mcr;
  Open(2);
  const std::string text = "The quick brown fox jumps over the lazy dog, twice over.";
  uart.I_ComWrite(2, text);
  uart.Release();
  EXPECT_EQ(peer2.sent_text(), text);  // every byte, the last one out of the UART too
  EXPECT_EQ(pc.getvect(0x0B), bios);
  EXPECT_EQ(pc.pics().master().imr(), platform::pc::InterruptControllers::kMasterStartMask);
  EXPECT_EQ(Chip(2).state().ier, ier);
  EXPECT_EQ(Chip(2).state().mcr, mcr | 0x01);  // DTR stays up
  EXPECT_TRUE(peer2.dtr());
  EXPECT_FALSE(uart.port(2).C_PortOpen);
  uart.I_ComWrite(2, "after");  // a closed port takes nothing
  RunUs(10'000);
  EXPECT_EQ(peer2.sent_text(), text);
}

// The carrier dropping while the ring still holds output (a caller who ended only its own side
// of the connection has no carrier, but reads on) does not cut the drain at the end short: what
// the door sent before it returned leaves whole.
TEST_F(UartOnPc, ReleaseSendsTheRingEvenAfterTheCarrierDropped) {
  Open(2);
  const std::string text = Counting(30);
  peer2.SetDcd(NowUs() + 2 * kCharUs38400, false);
  // Bytes from the caller between the output's characters: rounds of the wait in which the ring
  // stands still, where the carrier is looked at.
  for (uint64_t i = 3; i < 20; ++i)
    peer2.Inject(NowUs() + i * kCharUs38400 + kCharUs38400 / 3, "k");
  uart.I_ComWrite(2, text);
  ASSERT_LT(peer2.sent_text().size(), text.size());
  uart.Release();
  EXPECT_FALSE(uart.DCDStat(2));
  EXPECT_EQ(peer2.sent_text(), text);
}

TEST_F(UartOnPc, ReleaseAfterTheCallerHungUpDoesNotWait) {
  Open(2);
  peer2.HangUpAfter(3);
  uart.I_ComWrite(2, Counting(20));
  RunUs(20 * kCharUs38400);
  const uint64_t start = NowUs();
  uart.Release();
  EXPECT_LT(NowUs() - start, 10'000u);
  EXPECT_EQ(pc.getvect(0x0B) == &uart, false);
}

// ---- Property: random traffic on the emulated PC ------------------------------------------

// One run of random writes, received bytes, DCD and CTS changes and XON/XOFF from a scripted
// caller, checking after every step that no byte was lost unflagged, that the indices stay
// inside the rings and that the status bits agree with them.
class RandomTraffic {
 public:
  explicit RandomTraffic(uint32_t seed)
      : rng_(seed), pc_(testing_support::LineOn(2, &peer_)), uart_(pc_, heap_) {
    ctrl_ = static_cast<uint8_t>(rng_() % 8);
    uart_.SetFlowControl(2, ctrl_);
    peer_.set_honour_rts((ctrl_ & C_RTSFlow) != 0 && rng_() % 2 == 0);
    static constexpr int32_t kSpeeds[] = {9600, 38400, 115200};
    EXPECT_TRUE(uart_.OpenCom(2, 256, 32));
    uart_.ComParams(2, kSpeeds[rng_() % 3], 8, 'N', 1);
  }

  void Run(int steps) {
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
      switch (rng_() % 9) {
        case 0:
        case 1:
          Write(false);
          break;
        case 2:
          Write(true);
          break;
        case 3:
        case 4:
          Inject();
          break;
        case 5:
          Flow();
          break;
        case 6:
          Read();
          break;
        case 7:
          pc_.RunFor(Pick(30'000) * 1000);
          Observe();
          break;
        case 8:
          uart_.ComWaitForClear(2);
          Observe();
          break;
      }
    }
    // The caller lets everything through, after anything still scripted: all that was
    // accepted is sent, all that was kept is read.
    const uint64_t release = Now() + kScriptAheadUs + 1;
    peer_.SetCts(release, true);
    peer_.SetDcd(release, true);
    if ((ctrl_ & C_XonXoff) != 0) peer_.InjectXon(release);
    for (int i = 0; i < 100 && !::testing::Test::HasFailure(); ++i) {
      pc_.RunFor(20'000'000);
      Read();
    }
    EXPECT_EQ(peer_.sent_text(), accepted_);
  }

 private:
  // How far ahead of now the script puts its events, at most.
  static constexpr uint64_t kScriptAheadUs = 20'000;

  uint64_t Now() { return pc_.now_ns() / 1000; }
  uint64_t Pick(uint64_t below) { return rng_() % below; }

  // Writes a few bytes; a byte is taken exactly when the foreground's head index moves, and
  // one not taken must show in bit 5 unless the transmit step (which clears it) ran since.
  void Write(bool waiting) {
    const std::size_t n = static_cast<std::size_t>(1 + Pick(40));
    for (std::size_t i = 0; i < n; ++i) {
      const char c = static_cast<char>(rng_());
      const uint16_t head = uart_.port(2).C_OutHead;
      const uint64_t delivered = pc_.interrupts_delivered();
      if (waiting) {
        uart_.ComWriteChW(2, c);
      } else {
        uart_.ComWriteCh(2, c);
      }
      if (uart_.port(2).C_OutHead != head) {
        accepted_.push_back(c);
      } else {
        EXPECT_TRUE((uart_.port(2).C_Status & C_OutOverflow) != 0 ||
                    pc_.interrupts_delivered() != delivered)
            << "a byte was dropped without the overflow bit";
      }
      Observe();
    }
  }

  // Bytes from the caller. Data never includes the flow characters, so that with XON/XOFF
  // on the two are told apart.
  void Inject() {
    const std::size_t n = static_cast<std::size_t>(1 + Pick(60));
    const uint64_t at = Now() + Pick(kScriptAheadUs / 4);
    for (std::size_t i = 0; i < n; ++i) {
      uint8_t byte = 0;
      do {
        byte = static_cast<uint8_t>(rng_());
      } while (byte == ScriptedPeer::kXon || byte == ScriptedPeer::kXoff);
      peer_.InjectByte(at, byte);
    }
    Observe();
  }

  void Flow() {
    const uint64_t at = Now() + Pick(kScriptAheadUs);
    switch (Pick(3)) {
      case 0:
        peer_.SetDcd(at, Pick(4) != 0);
        break;
      case 1:
        peer_.SetCts(at, Pick(3) != 0);
        break;
      case 2:
        if ((ctrl_ & C_XonXoff) != 0) {
          peer_.InjectByte(at, Pick(2) == 0 ? ScriptedPeer::kXoff : ScriptedPeer::kXon);
        }
        break;
    }
    Observe();
  }

  void Read() {
    const std::size_t n = static_cast<std::size_t>(1 + Pick(300));
    for (std::size_t i = 0; i < n && (uart_.port(2).C_Status & C_InEmpty) == 0; ++i) {
      Observe();
      read_.push_back(static_cast<uint8_t>(uart_.ComReadCh(2)));
    }
    Observe();
  }

  void Observe() {
    const uint8_t st = uart_.port(2).C_Status;
    const uint16_t in_head = uart_.port(2).C_InHead, in_tail = uart_.port(2).C_InTail;
    const uint16_t out_head = uart_.port(2).C_OutHead, out_tail = uart_.port(2).C_OutTail;
    ASSERT_EQ(uart_.port(2).C_Ctrl, ctrl_);
    ASSERT_EQ(testing_support::RingInvariantsBroken(uart_.port(2)), "")
        << "status " << static_cast<int>(st);
    const bool in_empty = (st & C_InEmpty) != 0, in_full = (st & C_InFull) != 0;
    const bool out_empty = (st & C_OutEmpty) != 0, out_full = (st & C_OutFull) != 0;
    const bool held = (st & (C_CTSHold | C_XOFFHold)) != 0;
    const platform::pc::Uart16550& chip = pc_.uart(1);
    ASSERT_EQ((chip.state().ier & 0x02) != 0, !out_empty && !held) << "transmit interrupt";

    const unsigned in_level = in_empty ? 0u : in_full ? 256u : (in_head - in_tail + 256u) % 256u;
    if (ctrl_ & C_RTSFlow) {
      ASSERT_EQ((chip.state().mcr & 0x02) != 0, in_level < 255) << "RTS";
    }

    // Output: what the caller got, what the UART holds and what the ring holds are, in that
    // order, exactly the bytes the writes were said to have taken.
    std::string ring;
    const unsigned out_level = out_empty ? 0u : out_full ? 32u : (out_head - out_tail + 32u) % 32u;
    for (unsigned k = 1; k <= out_level; ++k)
      ring.push_back(static_cast<char>(uart_.port(2).C_OutBufPtr[(out_tail + k) % 32]));
    const auto& sent = peer_.sent();
    const std::size_t in_uart = chip.state().tx.size() + (chip.state().tsr_busy ? 1 : 0);
    ASSERT_EQ(sent.size() + in_uart + ring.size(), accepted_.size());
    for (; checked_sent_ < sent.size(); ++checked_sent_)
      ASSERT_EQ(static_cast<char>(sent[checked_sent_].byte), accepted_[checked_sent_]);
    ASSERT_EQ(accepted_.substr(accepted_.size() - ring.size()), ring);

    // Input: every byte the UART took is, by now, read, in the ring, still in the UART, a
    // flow character, or lost; a loss must show in the overflow bit before the next read
    // clears it. What was read and what the ring holds come in the caller's order.
    const std::size_t processed = peer_.taken().size() - chip.state().rx.size();
    for (; processed_ < processed; ++processed_) {
      const uint8_t b = peer_.taken()[processed_];
      if (!((ctrl_ & C_XonXoff) && (b == ScriptedPeer::kXon || b == ScriptedPeer::kXoff))) ++data_;
    }
    ASSERT_LE(read_.size() + in_level, data_);
    const std::size_t lost = data_ - read_.size() - in_level;
    overflow_seen_ = overflow_seen_ || (st & C_InOverflow) != 0;
    if (lost > lost_) {
      ASSERT_TRUE(overflow_seen_) << "received bytes lost without the overflow bit";
      overflow_seen_ = (st & C_InOverflow) != 0;
    }
    lost_ = lost;
    std::size_t pos = matched_;
    auto match = [&](uint8_t b) {
      while (pos < peer_.taken().size() && peer_.taken()[pos] != b)
        ++pos;
      return pos++ < peer_.taken().size();
    };
    for (; matched_read_ < read_.size(); ++matched_read_) {
      ASSERT_TRUE(match(read_[matched_read_])) << "a byte out of order or never sent";
      matched_ = pos;
    }
    for (unsigned k = 1; k <= in_level; ++k)
      ASSERT_TRUE(match(uart_.port(2).C_InBufPtr[(in_tail + k) % 256])) << "ring out of order";
  }

  std::mt19937 rng_;
  ScriptedPeer peer_;
  platform::pc::Pc pc_;
  BudgetHeap heap_{1 << 16};
  Uart uart_;
  uint8_t ctrl_ = 0;
  std::string accepted_;
  std::vector<uint8_t> read_;
  std::size_t matched_read_ = 0;  // bytes of read_ matched against the caller's, so far
  std::size_t matched_ = 0;       // and where in peer_.taken() the last of them was
  std::size_t processed_ = 0;     // bytes of peer_.taken() the handler has had
  std::size_t data_ = 0;          // of which data, not flow characters
  std::size_t lost_ = 0;
  std::size_t checked_sent_ = 0;  // bytes the caller got, compared so far
  bool overflow_seen_ = false;
};

// The shared statement of the rings' invariants sees each broken rule (a checker that passes
// everything would make the property test and the fuzz target vacuous).
TEST(RingInvariants, EachBrokenRuleIsReported) {
  auto with = [](auto change) {
    UartPort u;
    u.C_InSize = 8;
    u.C_OutSize = 4;
    change(u);
    return testing_support::RingInvariantsBroken(u);
  };
  EXPECT_EQ(with([](UartPort&) {}), "");
  EXPECT_EQ(with([](UartPort& u) {
              u.C_InHead = 3;
              u.C_InTail = 1;
              u.C_Status = C_OutEmpty;
            }),
            "");
  EXPECT_EQ(with([](UartPort& u) { u.C_Status = C_InFull | C_InOverflow | C_OutFull; }), "");
  const std::pair<const char*, std::function<void(UartPort&)>> broken[] = {
      {"index outside", [](UartPort& u) { u.C_OutHead = 4; }},
      {"both empty and full", [](UartPort& u) { u.C_Status |= C_InFull; }},
      {"head on tail, neither", [](UartPort& u) { u.C_Status = C_InEmpty; }},
      {"head off tail, yet empty", [](UartPort& u) { u.C_InHead = 2; }},
      {"overflow without", [](UartPort& u) { u.C_Status |= C_OutOverflow; }},
      {"CTS hold without", [](UartPort& u) { u.C_Status |= C_CTSHold; }},
      {"XOFF hold without", [](UartPort& u) { u.C_Status |= C_XOFFHold; }},
  };
  for (const auto& [rule, change] : broken)
    EXPECT_THAT(with(change), ::testing::HasSubstr(rule));
  EXPECT_EQ(with([](UartPort& u) {
              u.C_Ctrl = C_CTSFlow | C_XonXoff;
              u.C_Status |= C_CTSHold | C_XOFFHold;
            }),
            "");
}

TEST(UartProperty, RandomTrafficNeverLosesAByteUnflaggedAndKeepsTheRingsConsistent) {
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE(seed);
    RandomTraffic(seed).Run(150);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace door
