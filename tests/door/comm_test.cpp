/*
 * Checks that Comm sends each operation to the UART or the FOSSIL driver according to the
 * session's AsyncType, and that it gives the port number in the form that driver expects. The
 * session is read at the time of the call, so a test sets Com_port and the other fields after
 * construction but before opening. Most tests run on a recording machine and inspect register
 * accesses, interrupt vectors and interrupt 14h calls; the last one passes text to a scripted peer
 * on the emulated PC.
 */
#include "door/comm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/host/budget_heap.h"
#include "platform/line/scripted_peer.h"
#include "platform/pc/pc.h"
#include "support/emulated_pc.h"
#include "support/recording_machine.h"

namespace door {
namespace {

using platform::host::BudgetHeap;
using testing_support::Access;
using testing_support::DummyHandler;
using testing_support::RecordingMachine;

struct FossilCall {
  uint8_t ah, al;
  uint16_t dx;
  bool operator==(const FossilCall&) const = default;
};

// The braces widen the bytes to unsigned, since a uint8_t would be written as a character.
std::ostream& operator<<(std::ostream& os, const FossilCall& c) {
  return os << std::hex << "AH=" << unsigned{c.ah} << " AL=" << unsigned{c.al} << " DX=" << c.dx
            << std::dec;
}

// The dispatcher over both real drivers, on a recording machine.
class Dispatcher : public ::testing::Test {
 protected:
  Dispatcher() {
    // A vector that still holds &bios was not taken over, which lets a test see both where a
    // handler went and where it did not.
    for (int v = 0; v < 256; ++v)
      m.vectors[v] = &bios;
    m.Echo(0x2FB);  // COM2's LCR reads back
    m.answer = [this](uint8_t number, platform::Registers& r) {
      if (number != 0x14) return;
      // Recorded before the answer overwrites AX, which holds the function and its argument.
      fossil_calls.push_back({r.ah(), r.al(), r.dx});
      // Only the presence probe, function 04h with DX=00FFh, gets the FOSSIL signature 1954h.
      // Other calls get 0080h, whose bit 7 reads as carrier detect in a status answer.
      r.ax = r.ah() == 0x04 && r.dx == 0x00FF ? 0x1954 : 0x0080;
    };
  }

  // Members are built in declaration order, so the machine, heap and session must stand before the
  // drivers and the dispatcher that are constructed from them.
  RecordingMachine m;
  BudgetHeap heap{1 << 20};
  DummyHandler bios;
  Session s;
  Uart uart{m, heap};
  Fossil fossil{m};
  Comm comm{s, uart, fossil};
  std::vector<FossilCall> fossil_calls;
};

TEST_F(Dispatcher, OpeningWithTheUartLeavesItAt300UntilTheSpeedIsSet) {
  s.Com_port = 2;
  s.lockedbaud = 0;
  comm.AsyncOpenPort();
  EXPECT_TRUE(uart.port(2).C_PortOpen);
  EXPECT_EQ(uart.port(2).C_InSize, 256);
  EXPECT_EQ(uart.port(2).C_OutSize, 32);
  // COM2 uses IRQ 3, and hardware IRQs 0 to 7 start at vector 8: 8 + 3 = 0Bh.
  EXPECT_EQ(m.vectors[0x0B], &uart);
  EXPECT_EQ(uart.port(2).C_Status, C_InEmpty | C_OutEmpty);
  // The divisor latch got 384.
  const std::vector<Access> log = m.TakeLog();
  // Bit 7 of the line control value 83h opens the divisor latch. Its low byte 80h and high byte
  // 01h make 180h = 384, and 115200 / 384 = 300.
  const auto latch = std::find(log.begin(), log.end(), testing_support::Out(0x2FB, 0x83));
  ASSERT_NE(latch, log.end());
  EXPECT_EQ(*(latch + 1), testing_support::Out(0x2F8, 0x80));
  EXPECT_EQ(*(latch + 2), testing_support::Out(0x2F9, 0x01));
  // Purge and flush come last: the output reset, then the drain check, which holds at once.
  const std::vector<Access> tail(log.end() - 6, log.end());
  const std::vector<Access> expected = {
      testing_support::Cli(),        testing_support::In(0x2FA, 0), testing_support::In(0x2FE, 0),
      testing_support::In(0x2FD, 0), testing_support::Sti(),        testing_support::In(0x2F9, 0),
  };
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(m.relaxes, 0u);
}

TEST_F(Dispatcher, TheIrqOverride) {
  struct Case {
    const char* why;
    int16_t NonSIrq;
    uint8_t Com_port;
    AsyncIoTypes type;
    std::array<uint8_t, 5> table;
  };
  // The override is taken from the low byte and applies up to 15: 261 is 105h and gives IRQ 5,
  // while 272 is 110h and gives 16, so COM2 keeps IRQ 3.
  const Case cases[] = {
      {"IRQ 5 for COM2", 5, 2, AsyncIoTypes::Internal, {0, 4, 5, 4, 3}},
      {"IRQ 10 for COM1", 10, 1, AsyncIoTypes::Internal, {0, 10, 3, 4, 3}},
      {"IRQ 15 for COM4", 15, 4, AsyncIoTypes::Internal, {0, 4, 3, 4, 15}},
      {"no override", 0, 2, AsyncIoTypes::Internal, {0, 4, 3, 4, 3}},
      {"negative", -1, 2, AsyncIoTypes::Internal, {0, 4, 3, 4, 3}},
      {"the low byte of 261", 261, 2, AsyncIoTypes::Internal, {0, 4, 5, 4, 3}},
      {"IRQ 16 is not applied", 16, 2, AsyncIoTypes::Internal, {0, 4, 3, 4, 3}},
      {"IRQ 255 is not applied", 255, 2, AsyncIoTypes::Internal, {0, 4, 3, 4, 3}},
      {"low byte 16 of 272", 272, 2, AsyncIoTypes::Internal, {0, 4, 3, 4, 3}},
      {"not with the FOSSIL driver", 5, 2, AsyncIoTypes::Fossil, {0, 4, 3, 4, 3}},
      {"not for COM0", 5, 0, AsyncIoTypes::Internal, {0, 4, 3, 4, 3}},
      {"not for COM5", 5, 5, AsyncIoTypes::Internal, {0, 4, 3, 4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The override is written into the Uart's port table, so a shared Uart would carry it into the
    // next case.
    RecordingMachine machine;
    Uart fresh_uart(machine, heap);
    Fossil fresh_fossil(machine);
    Session session;
    Comm dispatcher(session, fresh_uart, fresh_fossil);
    session.NonSIrq = c.NonSIrq;
    session.Com_port = c.Com_port;
    session.AsyncType = c.type;
    dispatcher.AsyncOpenPort();
    std::array<uint8_t, 5> table{};
    for (uint8_t p = 1; p <= C_MaxCom; ++p)
      table[p] = fresh_uart.port(p).C_PortInt;
    EXPECT_EQ(table, c.table);
  }
}

TEST_F(Dispatcher, AnOverriddenIrqIsWhereTheHandlerGoes) {
  s.Com_port = 2;
  s.NonSIrq = 5;
  comm.AsyncOpenPort();
  EXPECT_EQ(m.vectors[0x0D], &uart);
  EXPECT_EQ(m.vectors[0x0B], &bios);
}

TEST_F(Dispatcher, TheUartPathNamesTheComNumber) {
  s.Com_port = 2;
  comm.AsyncOpenPort();
  comm.AsyncSetBaud(38400);
  m.TakeLog();
  comm.AsyncSendStr("hi");
  // The output ring is filled from index 1, so two characters leave the head at 2.
  EXPECT_EQ(uart.port(2).C_OutHead, 2);
  EXPECT_EQ(uart.port(2).C_OutBufPtr[1], 'h');
  EXPECT_EQ(uart.port(2).C_OutBufPtr[2], 'i');
  m.Stand(0x2FE, 0x80);
  EXPECT_TRUE(comm.AsyncCarrierPresent());
  m.Stand(0x2FE, 0x00);
  EXPECT_FALSE(comm.AsyncCarrierPresent());
  EXPECT_TRUE(fossil_calls.empty());
}

TEST_F(Dispatcher, WithTheUartAPortOutside1To4DoesNothing) {
  // The log must stay empty: a number outside the table reaches no register, and the flush returns
  // without waiting.
  for (uint8_t port : std::vector<uint8_t>{0, 5, 255}) {
    SCOPED_TRACE(static_cast<int>(port));
    s.Com_port = port;
    comm.AsyncOpenPort();
    comm.AsyncSetBaud(38400);
    comm.AsyncSendStr("hello");
    comm.AsyncPurgeOutput();
    comm.AsyncFlushOutput();
    EXPECT_FALSE(comm.AsyncCarrierPresent());
    EXPECT_EQ(m.TakeLog(), std::vector<Access>{});
  }
}

TEST_F(Dispatcher, TheFossilPathNamesPortComMinusOne) {
  s.AsyncType = AsyncIoTypes::Fossil;
  s.Com_port = 1;
  s.lockedbaud = 38400;
  comm.AsyncOpenPort();
  comm.AsyncSetBaud(9600);
  comm.AsyncSendStr("x");
  EXPECT_TRUE(comm.AsyncCarrierPresent());
  comm.AsyncPurgeOutput();
  comm.AsyncFlushOutput();  // nothing with the FOSSIL driver
  // DX is the COM number less one. The top three bits of AL select the speed: 23h is 001 for
  // 38400, E3h is 111 for 9600, and the low bits 00011 mean 8-N-1. AsyncSetBaud passes its 9600 on
  // although 38400 is locked.
  const std::vector<FossilCall> expected = {
      {0x04, 0x00, 0},       // activate
      {0x00, 0x23, 0},       // locked speed, 8-N-1
      {0x09, 0x00, 0},       // purge output
      {0x0A, 0x00, 0},       // then input
      {0x00, 0xE3, 0},       // AsyncSetBaud
      {0x04, 0x00, 0x00FF},  // presence, then the write
      {0x19, 0x00, 0},      {0x03, 0x00, 0}, {0x09, 0x00, 0},
  };
  EXPECT_EQ(fossil_calls, expected);
  EXPECT_FALSE(uart.port(1).C_PortOpen);
  for (const Access& a : m.TakeLog())
    EXPECT_TRUE(a.kind != Access::In && a.kind != Access::Out) << a;
}

TEST_F(Dispatcher, TheFossilPortNumberOfCom0IsFFFFh) {
  s.AsyncType = AsyncIoTypes::Fossil;
  s.Com_port = 0;
  comm.AsyncCarrierPresent();
  // 0 - 1 wraps to FFFFh in the 16-bit DX.
  EXPECT_EQ(fossil_calls, (std::vector<FossilCall>{{0x03, 0x00, 0xFFFF}}));
}

// The start-up's use of the dispatcher on the emulated PC: open, speed, carrier, output.
TEST(DispatcherOnPc, EitherDriverReachesTheCallerOnTheNumberedPort) {
  for (AsyncIoTypes type : {AsyncIoTypes::Internal, AsyncIoTypes::Fossil}) {
    SCOPED_TRACE(type == AsyncIoTypes::Fossil ? "FOSSIL" : "UART");
    platform::line::ScriptedPeer com1;
    platform::pc::Pc pc(testing_support::LineOn(1, &com1));
    BudgetHeap heap(1 << 16);
    Uart uart(pc, heap);
    Fossil fossil(pc);
    Session s;
    Comm comm(s, uart, fossil);
    s.Com_port = 1;
    s.AsyncType = type;
    comm.AsyncOpenPort();
    comm.AsyncSetBaud(38400);
    EXPECT_TRUE(comm.AsyncCarrierPresent());
    comm.AsyncSendStr("Welcome back");
    // AsyncSendStr can return with characters still queued, so the text is compared only after the
    // release and the finished output.
    uart.Release();
    pc.FinishOutput();
    EXPECT_EQ(com1.sent_text(), "Welcome back");
    ASSERT_FALSE(com1.formats().empty());
    EXPECT_EQ(com1.formats().back().bits_per_second, 38400u);
    // The peer's time is in microseconds, hence the division. The carrier drops 1 ms from now, and
    // running 5 ms takes the PC past that point.
    com1.SetDcd(pc.now_ns() / 1000 + 1000, false);
    pc.RunFor(5 * platform::pc::kNanosPerMilli);
    EXPECT_FALSE(comm.AsyncCarrierPresent());
  }
}

}  // namespace
}  // namespace door
