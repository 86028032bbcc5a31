#include "door/multitask.h"

namespace door {

namespace {

// The services asked, by software interrupt and function.
constexpr uint8_t kSystemInt = 0x15;     // BIOS system services; DESQview's pause
constexpr uint8_t kDosInt = 0x21;        // DOS function calls
constexpr uint8_t kDosIdleInt = 0x28;    // DOS idle
constexpr uint8_t kMultiplexInt = 0x2F;  // the multiplex interrupt: Windows, OS/2

constexpr uint8_t kGetDosVersion = 0x30;     // AH
constexpr uint16_t kDesqViewCheck = 0x2B01;  // AX, with CX:DX = "DESQ"
constexpr uint16_t kDesqViewCx = 0x4445;     // "DE"
constexpr uint16_t kDesqViewDx = 0x5351;     // "SQ"
constexpr uint16_t kWindowsCheck = 0x160A;   // AX
constexpr uint16_t kReleaseSlice = 0x1680;   // AX
constexpr uint16_t kDesqViewPause = 0x1000;  // AX
constexpr uint8_t kOs2DosMajor = 20;         // OS/2 reports DOS 20.x and up
constexpr uint8_t kNoDesqView = 0xFF;        // AL of a set-date call that was refused

}  // namespace

void Multitask::checkos() {
  Ops = MDOS;
  platform::Registers r;
  r.set_ah(kGetDosVersion);
  machine_.intr(kDosInt, r);
  if (r.al() >= kOs2DosMajor) {
    Ops = OS2;
    return;
  }
  r = platform::Registers{};
  r.ax = kDesqViewCheck;
  r.cx = kDesqViewCx;
  r.dx = kDesqViewDx;
  machine_.intr(kDosInt, r);
  if (r.al() != kNoDesqView) {
    Ops = DV;
    return;
  }
  r = platform::Registers{};
  r.ax = kWindowsCheck;
  machine_.intr(kMultiplexInt, r);
  if (r.ax == 0) Ops = WIN;
}

void Multitask::giveslice() {
  platform::Registers r;
  switch (Ops) {
    case MDOS:
      machine_.intr(kDosIdleInt, r);
      break;
    case OS2:
    case WIN:
      r.ax = kReleaseSlice;
      machine_.intr(kMultiplexInt, r);
      break;
    case DV:
      r.ax = kDesqViewPause;
      machine_.intr(kSystemInt, r);
      break;
    default:
      break;
  }
}

}  // namespace door
