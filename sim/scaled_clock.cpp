#include "sim/scaled_clock.h"

#include <numeric>

namespace sim {

namespace {

// (hi:lo) / v for hi < v, so that the quotient fits 64 bits: long division
// in base 2^32 with a normalised divisor, two quotient digits, each
// estimated from the divisor's top digit and corrected at most twice.
uint64_t Divide128By64(uint64_t hi, uint64_t lo, uint64_t v) {
  constexpr uint64_t kBase = 1ull << 32;
  const int shift = __builtin_clzll(v);
  v <<= shift;
  const uint64_t vHi = v >> 32, vLo = v & 0xFFFFFFFFu;
  const uint64_t top = shift == 0 ? hi : (hi << shift) | (lo >> (64 - shift));
  const uint64_t rest = lo << shift;
  const uint64_t restHi = rest >> 32, restLo = rest & 0xFFFFFFFFu;

  uint64_t q1 = top / vHi, r = top - q1 * vHi;
  while (q1 >= kBase || q1 * vLo > kBase * r + restHi) {
    --q1;
    r += vHi;
    if (r >= kBase) break;
  }
  // Wraps modulo 2^64 on the way; the true value is below v.
  const uint64_t middle = top * kBase + restHi - q1 * v;
  uint64_t q0 = middle / vHi;
  r = middle - q0 * vHi;
  while (q0 >= kBase || q0 * vLo > kBase * r + restLo) {
    --q0;
    r += vHi;
    if (r >= kBase) break;
  }
  return q1 * kBase + q0;
}

}  // namespace

uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t product;
  if (!__builtin_mul_overflow(a, b, &product)) return product / c;
  // 128-bit product as hi:lo from four 32x32 partial products (the 32-bit
  // host has no 128-bit type).
  const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32, bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
  const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
  const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  const uint64_t lo = (ll & 0xFFFFFFFFu) | (mid << 32);
  const uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  return Divide128By64(hi, lo, c);
}

ScaledClock::ScaledClock(uint64_t hz) : hz_(hz) {
  const uint64_t g = std::gcd(hz, kPsPerSecond);  // 10^12 when hz is 0
  num_ = hz / g;
  den_ = kPsPerSecond / g;
  fewCounts_ = den_ <= UINT64_MAX / 4 ? 4 * den_ : UINT64_MAX;
}

uint64_t ScaledClock::Reset(uint64_t ps) {
  ps_ = ps;
  count_ = MulDiv(ps, num_, den_);
  // The true remainder is below den_, so arithmetic modulo 2^64 gives it.
  rem_ = ps * num_ - count_ * den_;
  return count_;
}

}  // namespace sim
