/*
 * Checks the INT 14h calls that Fossil makes for a serial port, from two sides. The FossilCalls
 * tests answer each interrupt from values the test sets and compare the recorded registers and
 * text with an exact list, so the number and order of calls count as well. The FossilOnPc tests
 * run the same operations against an emulated PC with a resident driver and look at what reaches
 * the scripted peer, which needs emulated time to pass between a write and its check.
 */
#include "door/fossil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "platform/line/scripted_peer.h"
#include "platform/pc/pc.h"
#include "support/emulated_pc.h"
#include "support/recording_machine.h"

namespace door {
namespace {

using testing_support::RecordingMachine;

// One INT 14h call as the driver made it.
struct Int14 {
  uint16_t ax, bx, cx, dx;
  std::string data;  // the bytes at ES:DI
  bool operator==(const Int14&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Int14& c) {
  return os << std::hex << std::uppercase << "AX=" << c.ax << "h BX=" << c.bx << "h CX=" << c.cx
            << "h DX=" << c.dx << "h \"" << c.data << "\"" << std::dec;
}

// A FOSSIL service that records every call and answers AX from a table by function.
class FossilCalls : public ::testing::Test {
 protected:
  FossilCalls() {
    m.answer = [this](uint8_t number, platform::Registers& r) {
      ASSERT_EQ(number, 0x14);
      // Recorded before the answer is written, because the answer replaces AX.
      seen.push_back({r.ax, r.bx, r.cx, r.dx,
                      std::string(reinterpret_cast<const char*>(r.es_di.data()), r.es_di.size())});
      // Function 04h with DX = 00FFh is the question whether a driver is there. With a port number
      // in DX the same function activates that port and gets the ordinary status.
      if (r.ah() == 0x04 && r.dx == 0x00FF) {
        r.ax = presence;
      } else if (r.ah() == 0x19) {
        // Takes what the test allows, by default everything offered.
        r.ax = room.empty() ? r.cx : std::min<uint16_t>(room.front(), r.cx);
        if (!room.empty()) room.pop_front();
      } else {
        r.ax = status;
      }
    };
  }

  RecordingMachine m;
  Fossil fossil{m};
  std::vector<Int14> seen;
  uint16_t presence = 0x1954;
  uint16_t status = 0x0000;
  std::deque<uint16_t> room;  // what function 19h takes, call by call
};

TEST_F(FossilCalls, SetBaudPutsTheSpeedCodeInBits5To7) {
  struct Case {
    int32_t baud;
    uint8_t al;  // with the dispatcher's line settings 3
  };
  // The speed code fills the top three bits above the line settings 3: 38400 has code 1 and gives
  // 23h, 2400 has code 5 and gives 5 * 32 + 3 = A3h. The codes do not rise with the speed: 2400 to
  // 9600 take 5 to 7, and 19200 starts again at 0.
  const Case cases[] = {
      {2400, 0xA3},
      {4800, 0xC3},
      {9600, 0xE3},
      {19200, 0x03},
      {19202, 0x23},
      {28800, 0x23},
      {38400, 0x23},
      {38402, 0x43},
      {57599, 0x43},
      {57601, 0x63},
      {76799, 0x63},
      {76802, 0x83},
      {84736, 0x83},
      {115199, 0x83},
      // Speeds no row lists run at the slowest listed speed at least as fast, capped at the top
      // code; below 2400 there is no code for the speed, and 2400 is the slowest there is.
      {19201, 0x23},
      {38401, 0x43},
      {57600, 0x43},
      {76800, 0x63},
      {76801, 0x83},
      {115200, 0x83},
      {230400, 0x83},
      {2147483647, 0x83},
      {0, 0xA3},
      {-1, 0xA3},
      {-2147483647 - 1, 0xA3},
      {300, 0xA3},
      {1200, 0xA3},
      {2401, 0xC3},
      {7200, 0xE3},
      {14400, 0x03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    seen.clear();
    fossil.SetBaud(0, c.baud, N81);
    const std::vector<Int14> expected = {{static_cast<uint16_t>(0x0000 | c.al), 0, 0, 0, ""}};
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(FossilCalls, SetBaudKeepsTheLineSettingsAsPassedAndNamesThePort) {
  fossil.SetBaud(3, 9600, 0x1A);  // 7 data bits, 2 stop bits, even parity
  fossil.SetBaud(1, 19200, 0x03);
  // Speed code 7 for 9600 gives E0h, and E0h + 1Ah = FAh. The port goes to DX unchanged.
  const std::vector<Int14> expected = {{0x00FA, 0, 0, 3, ""}, {0x0003, 0, 0, 1, ""}};
  EXPECT_EQ(seen, expected);
}

TEST_F(FossilCalls, SetBaudAnswersWhetherAnyModemLineIsUp) {
  // Bits 4 to 7 of AL are the modem lines, and one of them is enough. FF0Fh is false because AH is
  // not looked at.
  const std::pair<uint16_t, bool> cases[] = {
      {0x0010, true},  {0x0020, true},  {0x0040, true}, {0x0080, true},
      {0x000F, false}, {0xFF0F, false}, {0x60F0, true},
  };
  for (auto [ax, up] : cases) {
    status = ax;
    EXPECT_EQ(fossil.SetBaud(0, 19200, N81), up) << std::hex << ax;
  }
}

TEST_F(FossilCalls, CarrierDetectedIsBit7OfTheModemStatus) {
  const std::pair<uint16_t, bool> cases[] = {
      {0x0080, true}, {0x007F, false}, {0x6180, true}, {0x8000, false}, {0xFFFF, true},
  };
  for (auto [ax, carrier] : cases) {
    seen.clear();
    status = ax;
    EXPECT_EQ(fossil.CarrierDetected(2), carrier) << std::hex << ax;
    EXPECT_EQ(seen, (std::vector<Int14>{{0x0300, 0, 0, 2, ""}}));
  }
}

TEST_F(FossilCalls, FossilPresentLooksForTheSignature) {
  const std::pair<uint16_t, bool> cases[] = {
      {0x1954, true},
      {0x1955, false},
      {0x0000, false},
      {0x5419, false},
  };
  for (auto [ax, present] : cases) {
    seen.clear();
    presence = ax;
    EXPECT_EQ(fossil.FossilPresent(), present) << std::hex << ax;
    EXPECT_EQ(seen, (std::vector<Int14>{{0x0400, 0, 0, 0x00FF, ""}}));
  }
}

TEST_F(FossilCalls, TheSingleCallOperations) {
  fossil.ActivatePort(1);
  fossil.ClearOutBuffer(1);
  fossil.ClearInBuffer(1);
  // No break-flag address goes with the initialisation (BX is not 4F50h).
  const std::vector<Int14> expected = {
      {0x0400, 0, 0, 1, ""}, {0x0900, 0, 0, 1, ""}, {0x0A00, 0, 0, 1, ""}};
  EXPECT_EQ(seen, expected);
}

TEST_F(FossilCalls, ComWriteAsksForTheDriverThenHandsOverTheWholeText) {
  fossil.ComWrite(1, "Hello\x1B[0m");
  fossil.ComWrite(1, "");
  // CX is the length: 5 letters, the escape character and 3 more make 9. The driver is asked for
  // before each text, and an empty text still makes its call, with CX = 0.
  const std::vector<Int14> expected = {
      {0x0400, 0, 0, 0x00FF, ""},
      {0x1900, 0, 9, 1, "Hello\x1B[0m"},
      {0x0400, 0, 0, 0x00FF, ""},
      {0x1900, 0, 0, 1, ""},
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(FossilCalls, ComWriteOffersWhatTheDriverHadNoRoomForAgain) {
  // The 13 characters go out as 4, 0, 2 and 7: each call offers only what is left. The status
  // needs its carrier bit, or the write would end at the call that takes nothing.
  room = {4, 0, 2, 100};
  status = 0x0080;  // carrier
  fossil.ComWrite(1, "Hello, caller");
  const std::vector<Int14> expected = {
      {0x0400, 0, 0, 0x00FF, ""},     {0x1900, 0, 13, 1, "Hello, caller"},
      {0x1900, 0, 9, 1, "o, caller"}, {0x0300, 0, 0, 1, ""},  // nothing taken: the carrier is asked
      {0x1900, 0, 9, 1, "o, caller"}, {0x1900, 0, 7, 1, " caller"},
  };
  EXPECT_EQ(seen, expected);
  // One wait after each of the three calls that left something over.
  EXPECT_EQ(m.relaxes, 3u);
}

TEST_F(FossilCalls, ComWriteGivesUpWhenTheDriverTakesNothingForTheBound) {
  // A long run of zeros, because an empty queue would let the fixture take the whole text and end
  // the wait early.
  room = std::deque<uint16_t>(100000, 0);
  status = 0x0080;
  const uint64_t start = m.now_us;
  fossil.ComWrite(1, "stuck");
  EXPECT_GE(m.now_us - start, kMinWaitMicros);
  EXPECT_LE(m.now_us - start, kMinWaitMicros + 2 * m.relax_us);
}

TEST_F(FossilCalls, ComWriteGivesUpWhenTheCarrierHasDropped) {
  // With the carrier gone the write ends at once: no second offer and no wait, although the queue
  // has another 0 ready.
  room = {0, 0};
  status = 0x0000;
  fossil.ComWrite(1, "gone");
  const std::vector<Int14> expected = {
      {0x0400, 0, 0, 0x00FF, ""}, {0x1900, 0, 4, 1, "gone"}, {0x0300, 0, 0, 1, ""}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(m.relaxes, 0u);
}

TEST_F(FossilCalls, ComWriteSendsNothingWithoutADriver) {
  presence = 0x0000;
  fossil.ComWrite(0, "lost");
  EXPECT_EQ(seen, (std::vector<Int14>{{0x0400, 0, 0, 0x00FF, ""}}));
}

TEST_F(FossilCalls, ComWriteOfA255CharacterText) {
  const std::string text(255, '\xFE');
  fossil.ComWrite(0, text);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], (Int14{0x1900, 0, 255, 0, text}));
}

// ---- Against the resident driver of the emulated PC ---------------------------------------

using platform::line::ScriptedPeer;

class FossilOnPc : public ::testing::Test {
 protected:
  void RunMs(uint64_t ms) { pc.RunFor(ms * platform::pc::kNanosPerMilli); }
  uint64_t NowUs() { return pc.now_ns() / 1000; }

  // Declared before pc, which is given its address: members are destroyed in reverse order, so the
  // peer outlives the machine that uses it.
  ScriptedPeer peer;
  // LineOn counts ports from 1 and Fossil from 0, so COM2 here is port 1 in the calls.
  platform::pc::Pc pc{testing_support::LineOn(2, &peer)};
  Fossil fossil{pc};
};

TEST_F(FossilOnPc, TheDriverTakesThePortAtTheSpeedSetAndSendsWhatIsWritten) {
  EXPECT_TRUE(fossil.FossilPresent());
  fossil.ActivatePort(1);
  EXPECT_TRUE(fossil.SetBaud(1, 38400, N81));  // the caller's modem has its lines up
  const platform::pc::FossilService::PortView view = pc.fossil()->port(1);
  EXPECT_TRUE(view.active);
  EXPECT_EQ(view.format.bits_per_second, 38400u);
  EXPECT_EQ(view.format.data_bits, 8);
  EXPECT_EQ(view.format.parity, 'N');
  EXPECT_EQ(view.format.stop_bits, 1);
  fossil.ComWrite(1, "Hello, caller");
  // 13 characters of 10 bits at 38400 bits per second take about 3.4 ms, so 20 ms is ample.
  RunMs(20);
  EXPECT_EQ(peer.sent_text(), "Hello, caller");
}

TEST_F(FossilOnPc, AScreenLargerThanTheDriversBufferReachesTheCallerWhole) {
  fossil.ActivatePort(1);
  fossil.SetBaud(1, 19200, N81);
  std::string screen;
  // About 21,900 characters in all. ComWrite has to wait and offer the rest again whenever the
  // buffer is full, and nothing may be lost or repeated.
  for (int line = 0; line < 200; ++line) {
    const std::string text = "line " + std::to_string(line) + std::string(100, '.') + "\r\n";
    fossil.ComWrite(1, text);
    screen += text;
  }
  pc.FinishOutput();
  EXPECT_EQ(peer.sent_text(), screen);
}

TEST_F(FossilOnPc, CarrierDetectedFollowsTheLine) {
  fossil.ActivatePort(1);
  EXPECT_TRUE(fossil.CarrierDetected(1));
  peer.SetDcd(NowUs() + 1000, false);
  RunMs(5);
  EXPECT_FALSE(fossil.CarrierDetected(1));
  EXPECT_FALSE(fossil.CarrierDetected(0));  // nothing wired to COM1
}

TEST_F(FossilOnPc, ThePurgesDiscardWhatTheBuffersHold) {
  fossil.ActivatePort(1);
  fossil.SetBaud(1, 2400, N81);
  // At 2400 bits per second 200 characters need over 800 ms, so after 50 ms only about a dozen are
  // out and there is still output to purge.
  fossil.ComWrite(1, std::string(200, 'x'));
  peer.Inject(NowUs(), "typed ahead");
  RunMs(50);
  ASSERT_GT(pc.fossil()->port(1).output_queued, 0u);
  ASSERT_GT(pc.fossil()->port(1).input_queued, 0u);
  fossil.ClearOutBuffer(1);
  fossil.ClearInBuffer(1);
  EXPECT_EQ(pc.fossil()->port(1).output_queued, 0u);
  EXPECT_EQ(pc.fossil()->port(1).input_queued, 0u);
  const std::size_t sent = peer.sent().size();
  RunMs(100);
  EXPECT_LE(peer.sent().size(), sent + 1);  // at most the character already on the line
}

TEST(FossilAbsentOnPc, NothingIsWrittenWithoutTheDriver) {
  ScriptedPeer peer;
  platform::pc::Pc pc(testing_support::LineOn(2, &peer, {.fossil_resident = false}));
  Fossil fossil(pc);
  EXPECT_FALSE(fossil.FossilPresent());
  fossil.ComWrite(1, "lost");
  pc.RunFor(50 * platform::pc::kNanosPerMilli);
  EXPECT_EQ(peer.sent_text(), "");
  // The same line gives true in CarrierDetectedFollowsTheLine, so the missing driver alone makes
  // this false.
  EXPECT_FALSE(fossil.CarrierDetected(1));
}

}  // namespace
}  // namespace door
