#include "door/uart_divisor.h"

namespace door {

namespace {

// A quotient as the 6-byte real holds it: s * 2^e with a 40-bit significand.
struct Real40 {
  uint64_t s;
  int e;
};

constexpr int kSignificandBits = 40;

// (n / d) * 2^e for n, d > 0, rounded to 40 significant bits, halves away from zero.
Real40 Quotient(uint64_t n, uint64_t d, int e) {
  int k = 0;
  while (n < d) {
    n <<= 1;
    --k;
  }
  while (n >= 2 * d) {
    d <<= 1;
    ++k;
  }
  uint64_t q = 0;
  for (int i = 0; i < kSignificandBits; ++i) {
    q <<= 1;
    if (n >= d) {
      q |= 1;
      n -= d;
    }
    n <<= 1;
  }
  if (n >= d) ++q;  // the remainder is half of d or more
  if (q == uint64_t{1} << kSignificandBits) {
    q >>= 1;
    ++k;
  }
  return {q, k - (kSignificandBits - 1) + e};
}

// The nearest whole number, halves away from zero.
uint64_t RoundWhole(Real40 r) {
  if (r.e >= 0) return r.s << r.e;
  const int shift = -r.e;
  if (shift >= 64) return 0;
  const uint64_t whole = r.s >> shift;
  const uint64_t fraction = r.s & ((uint64_t{1} << shift) - 1);
  return fraction >= (uint64_t{1} << (shift - 1)) ? whole + 1 : whole;
}

}  // namespace

int32_t ClampSpeed(int32_t speed) {
  if (speed < C_MinBaud) return C_MinBaud;
  if (speed > C_MaxBaud) return C_MaxBaud;
  return speed;
}

uint16_t UartDivisor(int32_t speed) {
  const Real40 per50 = Quotient(static_cast<uint64_t>(ClampSpeed(speed)), 50, 0);
  const Real40 divisor = Quotient(2304, per50.s, -per50.e);
  return static_cast<uint16_t>(RoundWhole(divisor));
}

}  // namespace door
