// Multitasker cooperation: find the environment the door runs in and give idle time back.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace door {

inline constexpr uint8_t MDOS = 0;
inline constexpr uint8_t OS2 = 1;
inline constexpr uint8_t WIN = 2;
inline constexpr uint8_t DV = 3;

class Multitask {
 public:
  explicit Multitask(platform::Machine& machine) : machine_(machine) {}

  // Sets Ops: OS/2 by the DOS version, then DESQview, then Windows; plain DOS otherwise.
  void checkos();
  // Releases the rest of the time slice the way Ops says.
  void giveslice();

  uint8_t Ops = MDOS;

 private:
  platform::Machine& machine_;
};

}  // namespace door
