#include "door/multitask.h"

namespace door {

void Multitask::checkos() {
  Ops = MDOS;
  platform::Registers r;
  r.set_ah(0x30);
  machine_.intr(0x21, r);
  if (r.al() >= 20) {
    Ops = OS2;
    return;
  }
  r = platform::Registers{};
  r.ax = 0x2B01;
  r.cx = 0x4445;  // "DE"
  r.dx = 0x5351;  // "SQ"
  machine_.intr(0x21, r);
  if (r.al() != 0xFF) {
    Ops = DV;
    return;
  }
  r = platform::Registers{};
  r.ax = 0x160A;
  machine_.intr(0x2F, r);
  if (r.ax == 0) Ops = WIN;
}

void Multitask::giveslice() {
  platform::Registers r;
  switch (Ops) {
    case MDOS:
      machine_.intr(0x28, r);
      break;
    case OS2:
    case WIN:
      r.ax = 0x1680;
      machine_.intr(0x2F, r);
      break;
    case DV:
      r.ax = 0x1000;
      machine_.intr(0x15, r);
      break;
    default:
      break;
  }
}

}  // namespace door
