// The counters derived from virtual time (the TSC, the PM timer) read
// floor(ps * hz / 10^12) exactly, however the readings are spaced.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "sim/scaled_clock.h"

namespace {

constexpr uint64_t kPsPerSecond = 1'000'000'000'000ull;

// The reference: floor(ps * hz / 10^12) by long multiplication in base
// 2^32 and long division by 10^12, written apart from MulDiv.
uint64_t Reference(uint64_t ps, uint64_t hz) {
  // 128-bit product as four 32-bit digits, most significant first.
  const uint64_t a[2] = {ps >> 32, ps & 0xFFFFFFFFu};
  const uint64_t b[2] = {hz >> 32, hz & 0xFFFFFFFFu};
  uint64_t digits[4] = {0, 0, 0, 0};
  for (int i = 1; i >= 0; --i) {
    for (int j = 1; j >= 0; --j) {
      uint64_t carry = a[i] * b[j];
      for (int k = i + j + 1; k >= 0 && carry != 0; --k) {
        const uint64_t sum = digits[k] + (carry & 0xFFFFFFFFu);
        digits[k] = sum & 0xFFFFFFFFu;
        carry = (carry >> 32) + (sum >> 32);
      }
    }
  }
  // Bit by bit: the remainder stays below 10^12 < 2^40.
  uint64_t quotient = 0, remainder = 0;
  for (int bit = 127; bit >= 0; --bit) {
    remainder = (remainder << 1) | ((digits[3 - bit / 32] >> (bit % 32)) & 1);
    quotient <<= 1;
    if (remainder >= kPsPerSecond) {
      remainder -= kPsPerSecond;
      quotient |= 1;
    }
  }
  return quotient;
}

struct Rate {
  const char* what;
  uint64_t hz;
};

const Rate kRates[] = {
    {"2 GHz TSC (ratio 1/500)", 2'000'000'000},
    {"3.3 GHz TSC", 3'300'000'000},
    {"100 MHz TSC", 100'000'000},
    {"PM timer, 3.579545 MHz (denominator above 2^32)", 3'579'545},
    {"a measured rate, 1000352000 Hz", 1'000'352'000},
    {"a rate sharing no factor with 10^12, 999999937 Hz", 999'999'937},
    {"1 THz: one count per picosecond", kPsPerSecond},
    {"stopped", 0},
};

void PrintTo(const Rate& rate, std::ostream* os) { *os << rate.what; }

class ScaledClockRates : public testing::TestWithParam<Rate> {};

TEST_P(ScaledClockRates, ReadingsInSmallStepsAreExact) {
  const uint64_t hz = GetParam().hz;
  sim::ScaledClock clock(hz);
  // The steps of a busy wait: reads and pauses of 10 ns to 20 us, also
  // across the point (about 9 ms at 2 GHz) where ps * hz passes 2^64.
  uint64_t ps = 9'000'000'000 - 5'000'000;
  const uint64_t steps[] = {10'000, 20'000, 1, 279'365, 20'000'000, 3, 999'999};
  for (int i = 0; i < 20'000; ++i) {
    ps += steps[i % 7];
    ASSERT_EQ(clock.At(ps), Reference(ps, hz)) << "at " << ps << " ps";
  }
}

TEST_P(ScaledClockRates, LargeJumpsAndEarlierReadingsAreExact) {
  const uint64_t hz = GetParam().hz;
  sim::ScaledClock clock(hz);
  // Long waits, a read at an earlier time, a step too large for 64 bits,
  // then small steps from there.
  const std::vector<uint64_t> times = {0,
                                       1,
                                       999'999'999'999,
                                       kPsPerSecond,
                                       20 * kPsPerSecond + 12345,
                                       5 * kPsPerSecond,
                                       0,
                                       3'600 * kPsPerSecond,
                                       3'600 * kPsPerSecond + 1,
                                       3'600 * kPsPerSecond + 500,
                                       uint64_t{1} << 62,
                                       (uint64_t{1} << 62) + 7};
  for (uint64_t ps : times) EXPECT_EQ(clock.At(ps), Reference(ps, hz)) << "at " << ps << " ps";
}

INSTANTIATE_TEST_SUITE_P(Rates, ScaledClockRates, testing::ValuesIn(kRates),
                         [](const testing::TestParamInfo<Rate>& info) { return "Rate" + std::to_string(info.index); });

TEST(ScaledClock, ReferenceHoldsKnownValues) {
  // Written out: 2 GHz for 10 ms is 20,000,000 ticks; 3580 PM timer counts
  // are 1.000127 ms, so 1 ms holds 3579 whole counts.
  EXPECT_EQ(Reference(10'000'000'000, 2'000'000'000), 20'000'000u);
  EXPECT_EQ(Reference(1'000'000'000, 3'579'545), 3'579u);
  EXPECT_EQ(Reference(499, 2'000'000'000), 0u);
  EXPECT_EQ(Reference(500, 2'000'000'000), 1u);
  EXPECT_EQ(sim::MulDiv(uint64_t{1} << 62, 3'300'000'000, kPsPerSecond), Reference(uint64_t{1} << 62, 3'300'000'000));
}

}  // namespace
