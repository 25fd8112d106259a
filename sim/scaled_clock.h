// A counter derived from virtual time: floor(ps * hz / 10^12), exactly, at
// a small cost per reading while time only moves forward.
//
// The TSC and the PM timer are read hundreds of thousands of times in one
// boot's busy waits, each reading a few nanoseconds of virtual time after
// the one before. Computing floor(ps * hz / 10^12) afresh needs a 128-bit
// product on a 32-bit host once ps * hz passes 2^64 (after about 9 ms at
// 2 GHz) and a 64-bit division in any case, several library calls per
// reading. Instead the ratio is reduced by its greatest common divisor
// (2 GHz / 10^12 ps is 1/500), and the counter is carried forward from the
// last reading: with ps * num = count * den + rem (0 <= rem < den), a
// reading d picoseconds later is count + (rem + d * num) / den: none when
// the step spans a few counts at most (a PM timer poll), else a 32-bit
// division when the numbers fit, as they do for every step of a wait.
// Readings at earlier times, and steps too large for 64 bits, take the
// full computation; every result equals floor(ps * hz / 10^12).
#pragma once

#include <cstdint>

#include "sim/hot_path.h"

namespace sim {

constexpr uint64_t kPsPerSecond = 1'000'000'000'000ull;

// floor(a * b / c) without overflow; the quotient must fit 64 bits.
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c);

class ScaledClock {
 public:
  explicit ScaledClock(uint64_t hz);

  uint64_t Hz() const { return hz_; }

  // floor(ps * hz / 10^12).
  SIM_HOT_PATH uint64_t At(uint64_t ps) {
    if (ps >= ps_) {
      const uint64_t d = ps - ps_;
      uint64_t step;
      uint64_t x;
      // A step of a wait and the numerator both fit 32 bits: one multiply.
      const bool narrow = ((d | num_) >> 32) == 0;
      if (narrow) step = uint64_t{static_cast<uint32_t>(d)} * static_cast<uint32_t>(num_);
      if ((narrow || !__builtin_mul_overflow(d, num_, &step)) && !__builtin_add_overflow(step, rem_, &x)) {
        // A step of a few counts or less (the PM timer's count is 279 ns)
        // needs no division at all.
        uint64_t q = 0;
        if (x < fewCounts_) {
          while (x >= den_) {
            x -= den_;
            ++q;
          }
        } else {
          q = ((x | den_) >> 32) == 0 ? static_cast<uint32_t>(x) / static_cast<uint32_t>(den_) : x / den_;
          x -= q * den_;
        }
        ps_ = ps;
        count_ += q;
        rem_ = x;
        return count_;
      }
    }
    return Reset(ps);
  }

 private:
  // Full computation; carries on from ps.
  uint64_t Reset(uint64_t ps);

  uint64_t hz_;
  uint64_t num_;  // hz / gcd(hz, 10^12)
  uint64_t den_;  // 10^12 / gcd(hz, 10^12)
  uint64_t fewCounts_;  // 4 * den_ (or the largest value): steps below it are subtracted
  // The last reading: ps_ * num_ == count_ * den_ + rem_.
  uint64_t ps_ = 0;
  uint64_t count_ = 0;
  uint64_t rem_ = 0;
};

}  // namespace sim
