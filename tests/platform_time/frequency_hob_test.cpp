// The frequency HOB as the only cache of the TSC rate: found, created,
// not creatable, several of them.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/time_base.h"
#include "tests/platform_time/time_test_support.h"

namespace {

using namespace timetest;
using sim::Service;

uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Groups of timer reads separated by anything else: one per measurement.
size_t Measurements(const sim::Trace& trace) {
  size_t groups = 0;
  bool inGroup = false;
  for (const sim::Access& a : trace.Entries()) {
    const bool timer = a.kind == sim::AccessKind::PortIn && a.address == kPmPort;
    if (timer && !inGroup) ++groups;
    if (timer) inGroup = true;
    // A measurement is timer reads with TSC reads and pauses between them.
    if (!timer && a.kind != sim::AccessKind::Spin) inGroup = false;
  }
  return groups;
}

TEST(FrequencyHob, FirstStallMeasuresAndCreatesItLaterStallsOnlyReadIt) {
  sim::Platform p;

  StallMicroseconds(100);

  const auto creates = p.core.log().Of(Service::CreateHob);
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].args[0], 4u) << "GUID extension";
  EXPECT_EQ(creates[0].args[1], 32u) << "length";
  const auto hobs = p.core.GuidHobs(kFrequencyGuid);
  ASSERT_EQ(hobs.size(), 1u);
  const uint64_t cached = HobFrequency(hobs[0]);
  EXPECT_NEAR(static_cast<double>(cached), 2e9, 2e9 * 0.001);
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hobs[0])->HobLength, 32);
  EXPECT_EQ(Measurements(p.machine.trace()), 1u);

  const size_t before = p.machine.trace().Entries().size();
  StallMicroseconds(100);
  StallMicroseconds(100);
  EXPECT_TRUE(PmReads(p.machine.trace(), before).empty());
  EXPECT_EQ(p.core.log().Count(Service::CreateHob), 1u);
  EXPECT_EQ(p.core.log().Count(Service::GetHobList), 3u) << "one walk per stall";
  EXPECT_EQ(HobFrequency(hobs[0]), cached) << "never changed once written";
}

TEST(FrequencyHob, WhenCreateHobFailsEveryStallMeasuresAgain) {
  sim::Platform p;
  p.core.faults().FailAll(Service::CreateHob, EFI_OUT_OF_RESOURCES);

  const uint64_t t0 = p.machine.NowPs();
  StallMicroseconds(100);
  const uint64_t t1 = p.machine.NowPs();
  StallMicroseconds(100);
  const uint64_t t2 = p.machine.NowPs();

  EXPECT_EQ(Measurements(p.machine.trace()), 2u);
  EXPECT_EQ(p.core.log().Count(Service::CreateHob), 2u);
  EXPECT_TRUE(p.core.GuidHobs(kFrequencyGuid).empty());
  // Each stall: about 1 ms of measurement, then its 100 us.
  for (uint64_t lasted : {t1 - t0, t2 - t1}) {
    EXPECT_GT(lasted, 1'099 * sim::kPsPerMicrosecond);
    EXPECT_LT(lasted, 1'102 * sim::kPsPerMicrosecond);
  }
}

// Failing services that still leave an output: a HOB list the failed
// GetHobList points to is not searched (the stall measures), and nothing is
// written through the HOB a failed CreateHob points to (the measured rate
// is used uncached).
TEST(FrequencyHob, FailedServicesThatLeaveAnOutputAreFailuresAllTheSame) {
  sim::Platform p;
  AddFrequencyHob(p.core, 1'000'000'000);
  auto* decoy = static_cast<uint8_t*>(p.machine.ram().Allocate(32, 8));
  std::memset(decoy, 0x5C, 32);
  p.core.faults().FailWriting(Service::GetHobList, 1, EFI_DEVICE_ERROR, Address(p.core.HobListStart()));
  p.core.faults().FailWriting(Service::CreateHob, 1, EFI_OUT_OF_RESOURCES, Address(decoy));

  const uint64_t startPs = p.machine.NowPs();
  StallMicroseconds(100);
  const uint64_t lasted = p.machine.NowPs() - startPs;

  EXPECT_EQ(Measurements(p.machine.trace()), 1u);
  EXPECT_EQ(p.core.GuidHobs(kFrequencyGuid).size(), 1u) << "only the one that was there";
  for (int i = 0; i < 32; ++i) EXPECT_EQ(decoy[i], 0x5C) << "decoy byte " << i;
  // About 1 ms of measurement, then 100 us at the measured 2 GHz (not the
  // 50 us the HOB's 1 GHz would give).
  EXPECT_GT(lasted, 1'099 * sim::kPsPerMicrosecond);
  EXPECT_LT(lasted, 1'102 * sim::kPsPerMicrosecond);
}

TEST(FrequencyHob, TheFirstOfSeveralIsUsedAndOtherHobsAreSkipped) {
  sim::Platform p;
  const EFI_GUID other = {0xDBA6A7E3, 0xBB57, 0x4BE7, {0x8A, 0xF8, 0xD5, 0x78, 0xDB, 0x7E, 0x56, 0x88}};
  AddFrequencyHob(p.core, 7'000'000'000, other);  // same layout, name differs in the last byte
  p.core.AppendHob(EFI_HOB_TYPE_MEMORY_POOL, 48);
  uint8_t* first = AddFrequencyHob(p.core, 1'000'000'000);
  AddFrequencyHob(p.core, 4'000'000'000);

  EXPECT_EQ(TscFindFrequencyHob(), first);
  const uint64_t startPs = p.machine.NowPs();
  StallMicroseconds(1000);
  // 10^6 ticks of the 2 GHz TSC: 0.5 ms, not 1 ms or 0.25 ms.
  const uint64_t lasted = p.machine.NowPs() - startPs;
  EXPECT_GE(lasted, 500 * sim::kPsPerMicrosecond);
  EXPECT_LT(lasted, 501 * sim::kPsPerMicrosecond);
  EXPECT_TRUE(PmReads(p.machine.trace()).empty());
  EXPECT_EQ(p.core.log().Count(Service::CreateHob), 0u);
}

TEST(FrequencyHob, FindGivesNoneWithoutOne) {
  sim::Platform p;
  AddFrequencyHob(p.core, 1'000'000'000,
                  EFI_GUID{0x12345678, 0xBB57, 0x4BE7, {0x8A, 0xF8, 0xD5, 0x78, 0xDB, 0x7E, 0x56, 0x87}});
  EXPECT_EQ(TscFindFrequencyHob(), nullptr);
  EXPECT_EQ(p.core.log().Count(Service::GetHobList), 1u);
  EXPECT_TRUE(p.machine.trace().DeviceAccesses().empty());
}

TEST(FrequencyHob, CreateNamesTheHobAndLeavesTheFieldToTheCaller) {
  sim::Platform p;
  UINT64* field = TscCreateFrequencyHob();
  ASSERT_NE(field, nullptr);
  const auto hobs = p.core.GuidHobs(kFrequencyGuid);
  ASSERT_EQ(hobs.size(), 1u);
  EXPECT_EQ(Address(field), Address(hobs[0] + 24));
  uint8_t expected[8];
  std::memset(expected, p.core.config().fillPattern, sizeof expected);
  EXPECT_EQ(std::memcmp(hobs[0] + 24, expected, 8), 0) << "the frequency is not written here";
  EXPECT_TRUE(p.machine.trace().DeviceAccesses().empty());
}

TEST(FrequencyHob, CreateGivesNoneWhenTheCoreRefuses) {
  sim::Platform p;
  p.core.faults().Fail(Service::CreateHob, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(TscCreateFrequencyHob(), nullptr);
  EXPECT_TRUE(p.core.GuidHobs(kFrequencyGuid).empty());
}

// A dead timer's fallback rate is cached like a measured one, so the
// bounded measurement happens once per boot, and waits come out longer
// than asked, never shorter.
TEST(FrequencyHob, FallbackRateOfADeadTimerIsCachedOnce) {
  sim::PlatformConfig config;
  config.pmTimer.mode = sim::PmTimerMode::AllOnes;
  sim::Platform p(config);

  StallMicroseconds(1000);
  const auto hobs = p.core.GuidHobs(kFrequencyGuid);
  ASSERT_EQ(hobs.size(), 1u);
  EXPECT_EQ(HobFrequency(hobs[0]), 10'000'000'000ull);

  const size_t before = p.machine.trace().Entries().size();
  const uint64_t startPs = p.machine.NowPs();
  StallMicroseconds(1000);
  EXPECT_TRUE(PmReads(p.machine.trace(), before).empty());
  // 10^7 ticks of the 2 GHz TSC: 5 ms for the 1 ms asked.
  EXPECT_GE(p.machine.NowPs() - startPs, 5 * sim::kPsPerMillisecond);
  EXPECT_EQ(Measurements(p.machine.trace()), 1u);
}

}  // namespace
