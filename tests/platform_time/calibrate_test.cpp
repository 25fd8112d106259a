// The TSC measurement against the power-management timer: where it ends,
// what it returns, its accuracy in the model, and its bound when the timer
// does not count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/time_base.h"
#include "tests/common/param_names.h"
#include "tests/platform_time/time_test_support.h"

namespace {

using namespace timetest;

// A timer that answers a script of counts, then keeps the last one.
class ScriptedTimer : public sim::PortDevice {
 public:
  explicit ScriptedTimer(std::vector<uint32_t> counts) : counts_(std::move(counts)) {}
  uint32_t In(uint16_t, unsigned) override {
    const uint32_t value = counts_[std::min(next_, counts_.size() - 1)];
    ++next_;
    return value;
  }
  void Out(uint16_t, unsigned, uint32_t) override {}

 private:
  std::vector<uint32_t> counts_;
  size_t next_ = 0;
};

// The TSC values the measurement took: the first spin after the start
// read (T0) and the last spin (T1).
struct Samples {
  uint64_t t0;
  uint64_t t1;
};
Samples TscSamples(const sim::Machine& machine) {
  const auto spins = Spins(machine.trace());
  const auto& entries = machine.trace().Entries();
  return {entries[spins.front()].value, entries[spins.back()].value};
}

TEST(Calibrate, AcrossTheWrapEndsAtTheFirstReading3580CountsOn) {
  sim::PlatformConfig config;
  config.pmTimer.countAtStart = 0x00FFFF00;
  sim::Platform p(config);

  const uint64_t measured = TscCalibrate();

  const auto reads = PmReads(p.machine.trace());
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads.front(), 0x00FFFF00u);
  // 0x00FFFF00 + 3580 is 0x01000CFC: 0xCFC in 24 bits.
  EXPECT_EQ(reads.back(), 0x00000CFCu);
  for (size_t i = 1; i + 1 < reads.size(); ++i) {
    ASSERT_TRUE(reads[i] >= 0x00FFFF00u || reads[i] < 0x00000CFCu) << "read " << i << " = " << reads[i];
  }
  const Samples s = TscSamples(p.machine);
  EXPECT_EQ(measured, (s.t1 - s.t0) * 1000);
  EXPECT_NEAR(static_cast<double>(measured), 2e9, 2e9 * 0.001);
}

struct BoundaryCase {
  const char* name;
  std::vector<uint32_t> counts;  // start, then the loop's readings
  size_t expectedReads;          // the loop ends at the last of these
  friend void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }
};

class CalibrateBoundary : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(CalibrateBoundary, EndsAtTheFirstReadingAtLeast3580CountsAfterTheStart) {
  const BoundaryCase& c = GetParam();
  sim::Platform p;
  p.machine.AddPorts<ScriptedTimer>(kPmPort, 4, c.counts);

  const uint64_t measured = TscCalibrate();

  const std::vector<uint32_t> expected(c.counts.begin(), c.counts.begin() + c.expectedReads);
  EXPECT_EQ(PmReads(p.machine.trace()), expected);
  // One pause after each reading that falls short; none after the start
  // read nor after the last reading.
  EXPECT_EQ(Pauses(p.machine.trace()), c.expectedReads - 2);
  const Samples s = TscSamples(p.machine);
  EXPECT_EQ(measured, (s.t1 - s.t0) * 1000);
  EXPECT_TRUE(p.machine.trace().Unclaimed().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CalibrateBoundary,
    ::testing::Values(
        BoundaryCase{"Count3579KeepsGoing3580Ends", {0x1000, 0x1000 + 3579, 0x1000 + 3580, 0x9999}, 3},
        BoundaryCase{"FirstLoopReadingFarEnoughEndsAtOnce", {0x1000, 0x1000 + 3580, 0x9999}, 2},
        BoundaryCase{"MoreThan3580Ends", {0x20, 0x20 + 3000, 0x20 + 4000, 0x9999}, 3},
        BoundaryCase{"WrapOneShortKeepsGoing", {0x00FFFF00, 0x00FFFFFF, 0x00000CFB, 0x00000CFC, 0x9999}, 4},
        BoundaryCase{"WrapFromTheLastCount", {0x00FFFFFF, 0x00000DFA, 0x00000DFB, 0x9999}, 3}),
    param_names::PrintedName());

// A timer that never reaches its target must not hang the boot: after
// 131072 readings the measurement gives the fallback rate of 10^10 ticks
// per second, above any real TSC, so no wait comes out shorter than asked.
struct DeadTimerCase {
  const char* name;
  sim::PmTimerMode mode;
  uint32_t expectedReading;
  friend void PrintTo(const DeadTimerCase& c, std::ostream* os) { *os << c.name; }
};

class CalibrateDeadTimer : public ::testing::TestWithParam<DeadTimerCase> {};

TEST_P(CalibrateDeadTimer, GivesUpAfterItsReadBoundWithTheFallbackRate) {
  const DeadTimerCase& c = GetParam();
  sim::PlatformConfig config;
  config.pmTimer = {c.mode, 0x00123456};
  sim::Platform p(config);

  EXPECT_EQ(TscCalibrate(), 10'000'000'000ull);

  // The start read, then the bounded readings.
  const auto reads = PmReads(p.machine.trace());
  EXPECT_EQ(reads.size(), 1u + 131072u);
  EXPECT_TRUE(std::all_of(reads.begin(), reads.end(), [&](uint32_t r) { return r == c.expectedReading; }));
  // Bounded in time too: 131072 passes of a port read and a pause.
  EXPECT_LT(p.machine.NowPs(), 20 * sim::kPsPerMillisecond);
}

INSTANTIATE_TEST_SUITE_P(Rows, CalibrateDeadTimer,
                         ::testing::Values(DeadTimerCase{"Stuck", sim::PmTimerMode::Stuck, 0x00123456},
                                           DeadTimerCase{"AllOnes", sim::PmTimerMode::AllOnes, 0xFFFFFFFF}),
                         param_names::PrintedName());

// The model's calibration error across TSC rates, start phases within a
// timer count and start counts (including the wrap). The measurement spans
// from the start read to the first reading of start + 3580: more than 3579
// counts and less than 3580 counts plus one pass of the loop (a port read
// and a pause), taken as 1 ms. 3580 counts are 1.000127 ms.
TEST(Calibrate, ModelErrorStaysWithinOneCountAndOnePassAcrossRatesAndPhases) {
  const uint64_t rates[] = {14'318'180, 1'000'000'000, 1'600'000'000, 2'000'000'000, 2'400'000'000,
                            3'300'000'000, 3'600'000'000, 4'200'000'000, 10'000'000'000};
  const uint32_t starts[] = {0, 0x00FFFFFF};
  constexpr int kPhases = 8;
  constexpr double kCountPs = 1e12 / kPmHz;

  double low = 1.0, high = 1.0;
  for (uint64_t hz : rates) {
    for (uint32_t start : starts) {
      for (int phase = 0; phase < kPhases; ++phase) {
        sim::PlatformConfig config = WithTsc(hz);
        config.pmTimer.countAtStart = start;
        sim::Platform p(config);
        p.machine.AdvancePs(static_cast<uint64_t>(kCountPs * phase / kPhases));
        const sim::Costs& costs = config.machine.costs;
        const double passMs = (costs.deviceAccessPs + costs.pauseBasePs) / 1e9;
        const double tickSlack = 2000.0 / hz;  // one TSC tick at each end, times 1000

        const double ratio = static_cast<double>(TscCalibrate()) / hz;

        ASSERT_GT(ratio, 3579.0 / kPmHz * 1e3 - tickSlack) << hz << " Hz, start " << start << ", phase " << phase;
        ASSERT_LT(ratio, 3580.0 / kPmHz * 1e3 + passMs + tickSlack)
            << hz << " Hz, start " << start << ", phase " << phase;
        low = std::min(low, ratio);
        high = std::max(high, ratio);
      }
    }
  }
  EXPECT_LT(std::max(1.0 - low, high - 1.0), 0.001) << "the model must calibrate to 0.1 %";
  std::printf("calibration error: %+.4f %% .. %+.4f %%\n", (low - 1) * 100, (high - 1) * 100);
  ::testing::Test::RecordProperty("worst_error_ppm", static_cast<int>(std::max(1 - low, high - 1) * 1e6));
}

}  // namespace
