#include "door/multitask.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace door {
namespace {

// Answers the DOS and multitasker calls as one environment would, and records each call as
// "INT:AX".
class ServicesMachine : public platform::Machine {
 public:
  uint8_t dos_major = 6;
  bool desqview = false;
  bool windows = false;
  std::vector<std::string> calls;

  uint8_t inb(uint16_t) override { return 0xFF; }
  void outb(uint16_t, uint8_t) override {}
  void cli() override {}
  void sti() override {}
  bool interrupts_enabled() const override { return true; }
  platform::Vector getvect(uint8_t) override { return nullptr; }
  void setvect(uint8_t, platform::Vector) override {}
  void relax() override {}
  uint64_t micros() override { return 0; }

  void intr(uint8_t n, platform::Registers& r) override {
    char text[16];
    std::snprintf(text, sizeof text, "%02X:%04X", n, r.ax);
    calls.emplace_back(text);
    if (n == 0x21 && r.ah() == 0x30) {
      r.ax = dos_major;
    } else if (n == 0x21 && r.ax == 0x2B01) {
      EXPECT_EQ(r.cx, 0x4445);
      EXPECT_EQ(r.dx, 0x5351);
      r.set_al(desqview ? 0x02 : 0xFF);
    } else if (n == 0x2F && r.ax == 0x160A) {
      if (windows) r.ax = 0;
    }
  }
};

TEST(Multitask, ChecksInOrderAndStopsAtTheFirstFound) {
  struct Case {
    uint8_t dos_major;
    bool desqview, windows;
    uint8_t ops;
    std::vector<std::string> calls;  // checkos, then one giveslice
  };
  const Case cases[] = {
      {6, false, false, MDOS, {"21:3000", "21:2B01", "2F:160A", "28:0000"}},
      {19, false, false, MDOS, {"21:3000", "21:2B01", "2F:160A", "28:0000"}},
      {20, true, true, OS2, {"21:3000", "2F:1680"}},
      {6, true, true, DV, {"21:3000", "21:2B01", "15:1000"}},
      {6, false, true, WIN, {"21:3000", "21:2B01", "2F:160A", "2F:1680"}},
  };
  for (const Case& c : cases) {
    ServicesMachine m;
    m.dos_major = c.dos_major;
    m.desqview = c.desqview;
    m.windows = c.windows;
    Multitask t(m);
    t.checkos();
    t.giveslice();
    EXPECT_EQ(t.Ops, c.ops);
    EXPECT_EQ(m.calls, c.calls);
  }
}

TEST(Multitask, ReleasesNothingForAnUnknownEnvironment) {
  ServicesMachine m;
  Multitask t(m);
  t.giveslice();  // before checkos: DOS idle
  t.Ops = 9;
  t.giveslice();
  EXPECT_EQ(m.calls, std::vector<std::string>{"28:0000"});
}

}  // namespace
}  // namespace door
