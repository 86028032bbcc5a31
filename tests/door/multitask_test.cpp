/*
 * Checks how the door finds out which multitasker it runs under and which interrupt it then uses
 * to give up its time slice. A recording machine answers the probes as a chosen environment would,
 * and the tests compare the kept calls, in order, with the expected list.
 */
#include "door/multitask.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/recording_machine.h"

namespace door {
namespace {

// The DOS and multitasker calls answered as one environment would.
struct Environment {
  uint8_t dos_major = 6;
  bool desqview = false;
  bool windows = false;
};

void Answer(testing_support::RecordingMachine& m, Environment env) {
  // The environment is captured by value, so the answers outlive this call. A call matched by no
  // branch leaves the registers as they were, which is also how a missing Windows shows: AX stays
  // 0x160A.
  m.answer = [env](uint8_t n, platform::Registers& r) {
    if (n == 0x21 && r.ah() == 0x30) {
      r.ax = env.dos_major;
    } else if (n == 0x21 && r.ax == 0x2B01) {
      EXPECT_EQ(r.cx, 0x4445);
      EXPECT_EQ(r.dx, 0x5351);
      r.set_al(env.desqview ? 0x02 : 0xFF);
    } else if (n == 0x2F && r.ax == 0x160A) {
      if (env.windows) r.ax = 0;
    }
  };
}

// Each call the machine was asked for, as "INT:AX" on entry.
std::vector<std::string> Calls(const testing_support::RecordingMachine& m) {
  std::vector<std::string> calls;
  for (const testing_support::RecordingMachine::Call& c : m.calls) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X:%04X", c.number, c.regs.ax);
    calls.emplace_back(text);
  }
  return calls;
}

TEST(Multitask, ChecksInOrderAndStopsAtTheFirstFound) {
  struct Case {
    uint8_t dos_major;
    bool desqview, windows;
    uint8_t ops;
    std::vector<std::string> calls;  // checkos, then one giveslice
  };
  // 19 and 20 are the two sides of the OS/2 version limit. The rows with several systems present
  // show the order: OS/2 ends the search before DESQview is probed, and DESQview before Windows.
  const Case cases[] = {
      {6, false, false, MDOS, {"21:3000", "21:2B01", "2F:160A", "28:0000"}},
      {19, false, false, MDOS, {"21:3000", "21:2B01", "2F:160A", "28:0000"}},
      {20, true, true, OS2, {"21:3000", "2F:1680"}},
      {6, true, true, DV, {"21:3000", "21:2B01", "15:1000"}},
      {6, false, true, WIN, {"21:3000", "21:2B01", "2F:160A", "2F:1680"}},
  };
  for (const Case& c : cases) {
    testing_support::RecordingMachine m;
    Answer(m, {c.dos_major, c.desqview, c.windows});
    Multitask t(m);
    t.checkos();
    t.giveslice();
    EXPECT_EQ(t.Ops, c.ops);
    EXPECT_EQ(Calls(m), c.calls);
  }
}

TEST(Multitask, ReleasesNothingForAnUnknownEnvironment) {
  testing_support::RecordingMachine m;
  Answer(m, {});
  Multitask t(m);
  t.giveslice();  // before checkos: DOS idle
  // The single call expected below is the earlier release, so this value must lead to none.
  t.Ops = 9;
  t.giveslice();
  EXPECT_EQ(Calls(m), std::vector<std::string>{"28:0000"});
}

}  // namespace
}  // namespace door
