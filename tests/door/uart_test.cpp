#include "door/uart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "door/support/recording_machine.h"
#include "platform/halt.h"

namespace door {
namespace {

using testing::Access;
using testing::BudgetTestHeap;
using testing::Cli;
using testing::DummyHandler;
using testing::In;
using testing::Out;
using testing::RecordingMachine;
using testing::SetVect;
using testing::Sti;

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
  BudgetTestHeap heap{1 << 20};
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
  EXPECT_EQ(uart.C_OldINTVec[3], &bios);
  EXPECT_EQ(uart.c_oldier[2], 0x05);
  EXPECT_EQ(uart.c_oldmcr[2], 0x01);
  EXPECT_EQ(uart.C_RTSOn[2], 254);
  EXPECT_EQ(uart.C_RTSOff[2], 255);
  EXPECT_EQ(uart.C_InSize[2], 256);
  EXPECT_EQ(uart.C_OutSize[2], 32);
  EXPECT_TRUE(uart.C_PortOpen[2]);
  EXPECT_FALSE(uart.C_CascadeOK[2]);
  EXPECT_EQ(uart.C_Status[2], 0x05);  // the indices and status wait for ComParams
}

TEST_F(UartTraffic, OpenComOnIrq10UsesVector72hTheCascadeAndSlaveBit2) {
  uart.C_PortInt[2] = 10;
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
  EXPECT_EQ(uart.C_OldINTVec[10], &bios);
  EXPECT_TRUE(uart.C_CascadeOK[2]);
  EXPECT_EQ(uart.C_Cascade[2], 1);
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
    if (c.port >= 1 && c.port <= 4) fresh.C_PortInt[c.port] = c.irq;
    EXPECT_FALSE(fresh.OpenCom(c.port, c.in_size, c.out_size));
    EXPECT_EQ(machine.TakeLog(), std::vector<Access>{});
  }
}

TEST_F(UartTraffic, ASecondOpenComOfTheSamePortFailsAndChangesNothing) {
  Open(1);
  EXPECT_FALSE(uart.OpenCom(1, 128, 16));
  EXPECT_EQ(m.TakeLog(), std::vector<Access>{});
  EXPECT_EQ(uart.C_InSize[1], 256);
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
  EXPECT_EQ(uart.C_OldINTVec[4], &bios);
  uart.Release();
  EXPECT_EQ(m.vectors[0x0C], &bios);
}

TEST_F(UartTraffic, TheFifoIsSwitchedOnOnlyWhenTheClientAsks) {
  uart.c_fifoOK[1] = true;
  m.Script(kCom1.iir, {0x01, 0x01, 0xC1});  // the set-up read, the one before FCR, the check
  ASSERT_TRUE(uart.OpenCom(1, 256, 32));
  std::vector<Access> log = m.TakeLog();
  const std::vector<Access> tail(log.end() - 5, log.end());
  const std::vector<Access> expected = {
      Out(kCom1.mcr, 0x0B), In(kCom1.iir, 0x01), Out(kCom1.iir, 0xC7), In(kCom1.iir, 0xC1), Sti(),
  };
  EXPECT_EQ(tail, expected);
  EXPECT_TRUE(uart.c_fifoOK[1]);
  EXPECT_EQ(uart.c_oldfcr[1], 0x01);

  // The dispatcher never asks: no write reaches the FCR.
  Uart plain(m, heap);
  m.vectors[0x0B] = &bios;
  ASSERT_TRUE(plain.OpenCom(2, 256, 32));
  for (const Access& a : m.TakeLog())
    EXPECT_FALSE(a.kind == Access::Out && a.port == kCom2.iir) << a;
}

TEST_F(UartTraffic, AnExhaustedHeapStopsWith203BeforeAnyRegisterChanges) {
  BudgetTestHeap small(200);
  Uart starved(m, small);
  try {
    starved.OpenCom(2, 256, 32);
    FAIL() << "OpenCom returned";
  } catch (const platform::RunError& e) {
    EXPECT_EQ(e.number, 203);
  }
  EXPECT_EQ(m.TakeLog(), std::vector<Access>{});
  EXPECT_EQ(m.vectors[0x0B], &bios);
  EXPECT_FALSE(starved.C_PortOpen[2]);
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
  uart.C_PortInt[2] = 10;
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

// The divisor is 2304 / (speed / 50) in 40-bit reals, which for whole speeds is 115200 / speed
// rounded with halves up, except for 15360.
TEST(UartDivisor, EveryWholeSpeedRoundsHalvesUpExcept15360) {
  for (int32_t speed = C_MinBaud; speed <= C_MaxBaud; ++speed) {
    const uint32_t rounded =
        (2u * 115200u + static_cast<uint32_t>(speed)) / (2u * static_cast<uint32_t>(speed));
    const uint32_t expected = speed == 15360 ? 7u : rounded;
    ASSERT_EQ(Uart::Divisor(speed), expected) << speed;
  }
}

TEST(UartDivisor, TheListedExamples) {
  const std::pair<int32_t, uint16_t> cases[] = {
      {300, 384}, {1200, 96}, {2400, 48}, {4800, 24}, {9600, 12}, {14400, 8},  {16800, 7},
      {19200, 6}, {21600, 5}, {24000, 5}, {26400, 4}, {28800, 4}, {31200, 4},  {33600, 3},
      {38400, 3}, {57600, 2}, {76800, 2}, {25600, 5}, {15360, 7}, {115200, 1},
  };
  for (auto [speed, divisor] : cases)
    EXPECT_EQ(Uart::Divisor(speed), divisor) << speed;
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
  Open(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.io);
    uart.C_InHead[2] = 7;
    uart.C_InTail[2] = 3;
    uart.C_OutHead[2] = 9;
    uart.C_OutTail[2] = 9;
    uart.C_Status[2] = C_InFull | C_InOverflow | C_OutFull | C_OutOverflow | C_CTSHold;
    uart.ClearCom(2, c.io);
    EXPECT_EQ(uart.C_InHead[2], c.input ? 0 : 7);
    EXPECT_EQ(uart.C_InTail[2], c.input ? 0 : 3);
    EXPECT_EQ(uart.C_OutHead[2], c.output ? 0 : 9);
    EXPECT_EQ(uart.C_OutTail[2], c.output ? 0 : 9);
    const uint8_t in_bits = c.input ? C_InEmpty : (C_InFull | C_InOverflow);
    const uint8_t out_bits = c.output ? C_OutEmpty : (C_OutFull | C_OutOverflow);
    EXPECT_EQ(uart.C_Status[2], in_bits | out_bits | C_CTSHold);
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
  EXPECT_EQ(uart.C_Status[2], C_InEmpty);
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
  EXPECT_EQ(uart.C_Status[2], C_InEmpty | C_OutEmpty);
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
  EXPECT_EQ(uart.C_InHead[2], 1);
  EXPECT_EQ(uart.C_Status[2], C_OutEmpty);
  EXPECT_EQ(uart.ComReadCh(2), 'x');
  EXPECT_EQ(uart.C_Status[2], C_InEmpty | C_OutEmpty);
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
  EXPECT_EQ(uart.C_InHead[1], 1);
  EXPECT_EQ(uart.C_InHead[2], 2);
}

TEST_F(UartTraffic, APortOnTheSlaveEndsBothControllersInterrupts) {
  uart.C_PortInt[2] = 10;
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
  EXPECT_EQ(uart.C_Status[2], C_InEmpty | C_OutFull | C_OutOverflow);
  EXPECT_EQ(uart.C_OutHead[2], 0);  // the ring is whole
  EXPECT_EQ(uart.C_OutTail[2], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(uart.C_OutBufPtr[2]), 32),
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

TEST_F(UartWaits, AWaitingWriteEndsAtOnceWhenTheCarrierDrops) {
  Open(2);
  Fill();
  m.Stand(kCom2.msr, 0x00);
  uart.ComWriteChW(2, 'Z');
  EXPECT_EQ(m.relaxes, 0u);
  EXPECT_EQ(uart.C_Status[2] & C_OutOverflow, C_OutOverflow);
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
  EXPECT_EQ(uart.C_Status[2], C_InEmpty | C_OutFull);
  EXPECT_EQ(uart.C_OutHead[2], 1);
  EXPECT_EQ(uart.C_OutBufPtr[2][1], 'Z');
}

TEST_F(UartWaits, AWaitingReadWithNothingComingAnswersZeroAndChangesNothing) {
  Open(2);
  const uint64_t start = m.now_us;
  EXPECT_EQ(uart.ComReadChW(2), '\0');
  EXPECT_GE(m.now_us - start, kMinWaitMicros);
  EXPECT_EQ(uart.C_Status[2], C_InEmpty | C_OutEmpty);
  EXPECT_EQ(uart.C_InTail[2], 0);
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
  EXPECT_FALSE(uart.C_PortOpen[2]);
  uart.Release();  // a second release has nothing left to do
  EXPECT_EQ(m.TakeLog(), std::vector<Access>{});
}

TEST_F(UartTraffic, ReleaseOfASlaveLineClosesTheCascadeOnlyIfItWasClosed) {
  uart.C_PortInt[2] = 10;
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

}  // namespace
}  // namespace door
