// Microsecond stalls: the ticks they wait for a given rate, how long they
// last in virtual time, and the measurement the first one of a boot holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/time_base.h"
#include "tests/common/param_names.h"
#include "tests/platform_time/time_test_support.h"

namespace {

using namespace timetest;
using sim::Service;

// The spin of a wait: its first TSC value, its last, its length.
struct Wait {
  uint64_t firstTsc;
  uint64_t lastTsc;
  uint64_t reads;
  uint64_t pauses;
  uint64_t durationPs;
};
Wait LastWait(const sim::Machine& machine) {
  const auto spins = Spins(machine.trace());
  EXPECT_FALSE(spins.empty());
  const sim::Access& a = machine.trace().Entries()[spins.back()];
  return {machine.TscAt(a.firstPs), a.value, a.count, a.pauses, a.lastPs - a.firstPs};
}

// With a frequency HOB in place, the stall waits the ticks that rate gives
// (rate * us / 10^6, truncated), whatever the TSC really runs at; nothing
// is measured and no HOB is made.
struct TicksCase {
  const char* name;
  uint64_t hobRate;
  uint32_t microseconds;
  uint64_t expectedTicks;
  friend void PrintTo(const TicksCase& c, std::ostream* os) { *os << c.name; }
};

class StallTicks : public ::testing::TestWithParam<TicksCase> {};

TEST_P(StallTicks, WaitsTheTicksTheCachedRateGives) {
  const TicksCase& c = GetParam();
  // A TSC that runs at 10 GHz, unlike any of the cached rates.
  sim::Platform p(WithTsc(10'000'000'000));
  AddFrequencyHob(p.core, c.hobRate);

  EXPECT_EQ(StallMicroseconds(c.microseconds), c.microseconds);

  const Wait w = LastWait(p.machine);
  EXPECT_GT(w.lastTsc, w.firstTsc + c.expectedTicks) << "the wait ends at the first TSC read past its end";
  if (c.expectedTicks == 0) {
    // The start read, then one read that is already past it.
    EXPECT_EQ(w.reads, 2u);
    EXPECT_EQ(w.pauses, 0u);
  } else {
    // No more than one pass of the loop beyond the end: a pause costs at
    // most 1/1024 of the spin so far, plus a TSC read.
    const uint64_t onePass = c.expectedTicks / 1024 + 400;
    EXPECT_LE(w.lastTsc - w.firstTsc, c.expectedTicks + onePass);
  }
  EXPECT_TRUE(PmReads(p.machine.trace()).empty()) << "no measurement";
  EXPECT_EQ(p.core.log().Count(Service::CreateHob), 0u);
  EXPECT_EQ(p.core.log().Count(Service::GetHobList), 1u);
  EXPECT_TRUE(p.machine.trace().DeviceAccesses().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StallTicks,
    ::testing::Values(TicksCase{"TwoGigahertzTenMilliseconds", 2'000'000'000, 10000, 20'000'000},
                      TicksCase{"ZeroMicroseconds", 2'000'000'000, 0, 0},
                      TicksCase{"HobHoldingZeroEndsAtOnce", 0, 5000, 0},
                      TicksCase{"TruncatesTheTickCount", 3'000'000'999, 1, 3000},
                      TicksCase{"BelowOneTickPerMicrosecond", 999'999, 1, 0},
                      TicksCase{"FallbackRateTimesLongestWaitFits64Bits", 10'000'000'000, 65'535'000,
                                655'350'000'000}),
    param_names::PrintedName());

TEST(Stall, TscWaitTicksReturnsTheLastTscRead) {
  sim::Platform p;
  const uint64_t last = TscWaitTicks(1000);
  const Wait w = LastWait(p.machine);
  EXPECT_EQ(last, w.lastTsc);
  EXPECT_GT(last, w.firstTsc + 1000);
}

// The wait ends at the first reading past its end, not at one equal to it.
// The modelled counter moves thousands of ticks between two reads and never
// lands on the end itself, so scripted readings show the boundary.
struct BoundaryCase {
  const char* name;
  uint64_t ticks;
  std::vector<uint64_t> readings;  // the start, then each comparison's
  uint64_t pauses;
  friend void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }
};

class WaitBoundary : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(WaitBoundary, EndsAtTheFirstReadingPastTheEnd) {
  const BoundaryCase& c = GetParam();
  sim::Platform p;
  p.machine.ScriptTscReads(c.readings);
  EXPECT_EQ(TscWaitTicks(c.ticks), c.readings.back());
  const Wait w = LastWait(p.machine);
  EXPECT_EQ(w.reads, c.readings.size()) << "no reading after the one that passed the end";
  EXPECT_EQ(w.pauses, c.pauses) << "one pause before every comparison but the first";
}

INSTANTIATE_TEST_SUITE_P(
    Readings, WaitBoundary,
    ::testing::Values(BoundaryCase{"EqualToTheEndWaitsOn", 100, {1000, 1099, 1100, 1101}, 2},
                      BoundaryCase{"PastTheEndAtTheFirstComparison", 100, {1000, 1101}, 0},
                      BoundaryCase{"ZeroTicksWaitsForTheCounterToMove", 0, {1000, 1000, 1001}, 1},
                      // A comparison of the low halves alone would end at the second reading.
                      BoundaryCase{"EndInTheHighHalf", 0x100, {0xFFFFFF00, 0xFFFFFFFF, 0x100000000, 0x100000001}, 2}),
    param_names::PrintedName());

// A stall of N us lasts N us of virtual time, within the calibration's own
// error (one timer count in 3580, plus the 1.000127 ms that 3580 counts
// really are, plus one calibration pass) and one pass of the wait loop.
// The first stall of a boot also holds the measurement, before its wait.
class StallDuration : public ::testing::TestWithParam<uint64_t> {};

TEST_P(StallDuration, LastsItsMicrosecondsInVirtualTime) {
  const uint64_t hz = GetParam();
  sim::Platform p(WithTsc(hz));
  const sim::Costs costs = sim::MachineConfig{}.costs;
  const double passPs = static_cast<double>(costs.deviceAccessPs + costs.pauseBasePs);
  const double calibrationLow = 3579.0 / kPmHz * 1e3;
  const double calibrationHigh = 3580.0 / kPmHz * 1e3 + passPs / 1e9;

  bool first = true;
  for (uint32_t us : {1000u, 1u, 10u, 100u, 10000u, 100000u, 1000000u}) {
    const size_t before = p.machine.trace().Entries().size();
    const uint64_t startPs = p.machine.NowPs();
    EXPECT_EQ(StallMicroseconds(us), us);

    const auto reads = PmReads(p.machine.trace(), before);
    const size_t waitIndex = Spins(p.machine.trace()).back();
    const Wait w = LastWait(p.machine);
    const double askedPs = us * 1e6;
    // The wait counts whole TSC ticks: one tick either way.
    const double tickPs = 1e12 / hz;
    SCOPED_TRACE(std::to_string(us) + " us at " + std::to_string(hz) + " Hz");
    EXPECT_GE(w.durationPs, askedPs * calibrationLow - tickPs);
    EXPECT_LE(w.durationPs, askedPs * calibrationHigh + askedPs / 1024 + 40e3 + tickPs);
    if (first) {
      // About 1 ms of timer reads, all of them before the wait's spin.
      EXPECT_GE(reads.size(), 3580u);
      EXPECT_TRUE(PmReads(p.machine.trace(), waitIndex).empty());
      EXPECT_GE(p.machine.NowPs() - startPs, 3579 / kPmHz * 1e12 + askedPs * calibrationLow);
      first = false;
    } else {
      EXPECT_TRUE(reads.empty()) << "later stalls find the cached rate";
    }
  }
  EXPECT_EQ(p.core.log().Count(Service::CreateHob), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rates, StallDuration,
                         ::testing::Values(2'000'000'000ull, 3'300'000'000ull, 1'000'000'000ull, 14'318'180ull),
                         [](const auto& info) { return std::to_string(info.param) + "Hz"; });

// A long wait is one trace entry and costs few passes of the loop.
TEST(Stall, FiveSecondsAreOneSpinEntry) {
  sim::Platform p;
  AddFrequencyHob(p.core, 2'000'000'000);
  const size_t before = p.machine.trace().Entries().size();

  StallMicroseconds(5'000'000);

  const auto& entries = p.machine.trace().Entries();
  ASSERT_EQ(entries.size() - before, 2u);
  EXPECT_EQ(entries[before].kind, sim::AccessKind::IdtBase);
  EXPECT_EQ(entries[before + 1].kind, sim::AccessKind::Spin);
  const Wait w = LastWait(p.machine);
  EXPECT_GE(w.durationPs, 5 * sim::kPsPerSecond);
  EXPECT_LE(w.durationPs, 5 * sim::kPsPerSecond + 5 * sim::kPsPerSecond / 1024);
  EXPECT_LT(w.pauses, 30000u);
}

// Two stalls with nothing else between them: the second starts its own
// spin, so its last pass is priced against it, not against the first.
TEST(Stall, ShortStallAfterALongOneStaysShort) {
  sim::Platform p;
  AddFrequencyHob(p.core, 2'000'000'000);
  StallMicroseconds(100'000);
  StallMicroseconds(10);
  const Wait w = LastWait(p.machine);
  EXPECT_GE(w.durationPs, 10 * sim::kPsPerMicrosecond);
  EXPECT_LE(w.durationPs, 10 * sim::kPsPerMicrosecond + 60'000);
}

}  // namespace
