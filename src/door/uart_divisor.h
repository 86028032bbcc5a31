// The divisor the UART driver programs for a speed, worked out as the driver always has: in the
// 6-byte real arithmetic of its language, whose 40-bit significand makes one speed (15360) round
// differently from exact arithmetic.
#pragma once

#include <cstdint>

namespace door {

inline constexpr int32_t C_MinBaud = 300;
inline constexpr int32_t C_MaxBaud = 115200;

// A speed as the driver programs it: C_MinBaud below it, C_MaxBaud above.
int32_t ClampSpeed(int32_t speed);

// 2304 / (speed / 50) in 40-bit reals, rounded to a whole number, for the clamped speed. For
// every speed this is 115200 / speed rounded, halves up, except 15360, whose 7.5 comes out a
// hair below the half.
uint16_t UartDivisor(int32_t speed);

}  // namespace door
