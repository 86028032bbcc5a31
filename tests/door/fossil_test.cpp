#include "door/fossil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/support/recording_machine.h"

namespace door {
namespace {

using testing::RecordingMachine;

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
      seen.push_back({r.ax, r.bx, r.cx, r.dx,
                      std::string(reinterpret_cast<const char*>(r.es_di.data()), r.es_di.size())});
      if (r.ah() == 0x04 && r.dx == 0x00FF) {
        r.ax = presence;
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
};

TEST_F(FossilCalls, SetBaudPutsTheSpeedCodeInBits5To7) {
  struct Case {
    int32_t baud;
    uint8_t al;  // with the dispatcher's line settings 3
  };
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
  const std::vector<Int14> expected = {{0x00FA, 0, 0, 3, ""}, {0x0003, 0, 0, 1, ""}};
  EXPECT_EQ(seen, expected);
}

TEST_F(FossilCalls, SetBaudAnswersWhetherAnyModemLineIsUp) {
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
  const std::vector<Int14> expected = {
      {0x0400, 0, 0, 0x00FF, ""},
      {0x1900, 0, 9, 1, "Hello\x1B[0m"},
      {0x0400, 0, 0, 0x00FF, ""},
      {0x1900, 0, 0, 1, ""},
  };
  EXPECT_EQ(seen, expected);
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

}  // namespace
}  // namespace door
