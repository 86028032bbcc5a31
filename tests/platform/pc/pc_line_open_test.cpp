// The emulated PC opens a port's line at the program's first touch of that port (a register of
// its UART, or a FOSSIL call naming it), and only that port's line.
#include <gtest/gtest.h>

#include <array>

#include "platform/halt.h"
#include "platform/line/endpoint.h"
#include "platform/machine.h"
#include "platform/pc/pc.h"

namespace platform::pc {
namespace {

struct CountingLine : line::Endpoint {
  int opened = 0;
  std::optional<int> end;  // what Open gives
  std::optional<int> Open() override {
    ++opened;
    return end;
  }
  void Send(uint8_t, uint64_t) override {}
  std::optional<uint8_t> Receive(uint64_t) override { return std::nullopt; }
  line::ModemLines Lines(uint64_t) override { return {true, true, true, false}; }
  void SetControl(bool, bool) override {}
  void SetFormat(const line::LineFormat&) override {}
};

TEST(PcLineOpen, ThePortFirstTouchedOpensItsLineOnce) {
  std::array<CountingLine, 4> lines;
  PcConfig config;
  for (std::size_t i = 0; i < lines.size(); ++i)
    config.lines[i] = &lines[i];
  Pc pc(config);
  pc.RunFor(50'000'000);  // time passing, the UARTs sampling their lines: nothing opens
  for (const CountingLine& l : lines)
    EXPECT_EQ(l.opened, 0);

  pc.inb(0x2F8 + 5);  // COM2's line status
  pc.outb(0x2F8 + 3, 0x03);
  EXPECT_EQ(lines[1].opened, 1);

  Registers regs;
  regs.ax = 0x0400;  // FOSSIL initialise, port 3 (COM4)
  regs.dx = 3;
  pc.intr(0x14, regs);
  EXPECT_EQ(lines[3].opened, 1);
  pc.intr(0x14, regs);
  EXPECT_EQ(lines[3].opened, 1);

  pc.inb(0x21);  // the interrupt controller is no port's
  EXPECT_EQ(lines[0].opened, 0);
  EXPECT_EQ(lines[2].opened, 0);
}

// A line that cannot be opened ends the program with its code, before the access goes on.
TEST(PcLineOpen, ALineThatCannotBeOpenedEndsTheProgram) {
  CountingLine line;
  line.end = 69;
  PcConfig config;
  config.lines[0] = &line;
  Pc pc(config);
  try {
    pc.outb(0x3F8 + 4, 0x0B);
    ADD_FAILURE() << "the program went on";
  } catch (const Halt& h) {
    EXPECT_EQ(h.code, 69);
  }
  EXPECT_EQ(line.opened, 1);
}

}  // namespace
}  // namespace platform::pc
