/*
 * Checks the divisor computation against an integer-only formula over the whole speed range, then
 * against fixed examples, and finally checks that out-of-range speeds give the divisor of the
 * nearest limit.
 */
#include "door/uart_divisor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace door {
namespace {

// The divisor is 2304 / (speed / 50) in 40-bit reals, which for whole speeds is 115200 / speed
// rounded with halves up, except for 15360.
TEST(UartDivisor, EveryWholeSpeedRoundsHalvesUpExcept15360) {
  for (int32_t speed = C_MinBaud; speed <= C_MaxBaud; ++speed) {
    // Adding half the denominator before the truncating division rounds halves up: 76800 gives
    // 307200 / 153600 = 2, from 1.5.
    const uint32_t rounded =
        (2u * 115200u + static_cast<uint32_t>(speed)) / (2u * static_cast<uint32_t>(speed));
    // 115200 / 15360 is 7.5, which the integer formula rounds to 8.
    const uint32_t expected = speed == 15360 ? 7u : rounded;
    ASSERT_EQ(UartDivisor(speed), expected) << speed;
  }
}

TEST(UartDivisor, TheListedExamples) {
  const std::pair<int32_t, uint16_t> cases[] = {
      {300, 384}, {1200, 96}, {2400, 48}, {4800, 24}, {9600, 12}, {14400, 8},  {16800, 7},
      {19200, 6}, {21600, 5}, {24000, 5}, {26400, 4}, {28800, 4}, {31200, 4},  {33600, 3},
      {38400, 3}, {57600, 2}, {76800, 2}, {25600, 5}, {15360, 7}, {115200, 1},
  };
  for (auto [speed, divisor] : cases)
    EXPECT_EQ(UartDivisor(speed), divisor) << speed;
}

TEST(UartDivisor, SpeedsOutsideTheRangeAreTakenAsTheNearestEnd) {
  // The lowest value is a subtraction because 2147483648 alone does not fit a 32-bit int.
  const std::pair<int32_t, int32_t> cases[] = {
      {-2147483647 - 1, C_MinBaud},
      {-1, C_MinBaud},
      {0, C_MinBaud},
      {299, C_MinBaud},
      {300, 300},
      {115200, 115200},
      {115201, C_MaxBaud},
      {2147483647, C_MaxBaud},
  };
  for (auto [speed, clamped] : cases) {
    EXPECT_EQ(ClampSpeed(speed), clamped) << speed;
    // The raw speed goes in, so 0 must yield 384, as 300 does.
    EXPECT_EQ(UartDivisor(speed), UartDivisor(clamped)) << speed;
  }
}

}  // namespace
}  // namespace door
