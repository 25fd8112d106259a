// Small helpers of the time-base tests: the power-management timer reads,
// the spins and the frequency HOBs of a simulated boot.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/platform.h"

namespace timetest {

// Facts of the hardware, written out here rather than taken from the code.
inline constexpr uint16_t kPmPort = 0x1808;
inline constexpr EFI_GUID kFrequencyGuid = {
    0xDBA6A7E3, 0xBB57, 0x4BE7, {0x8A, 0xF8, 0xD5, 0x78, 0xDB, 0x7E, 0x56, 0x87}};
inline constexpr double kPmHz = 3579545.0;

// The value of every 32-bit input from the timer port, one per read.
inline std::vector<uint32_t> PmReads(const sim::Trace& trace, size_t from = 0, size_t to = SIZE_MAX) {
  std::vector<uint32_t> reads;
  const auto& entries = trace.Entries();
  for (size_t i = from; i < entries.size() && i < to; ++i) {
    const sim::Access& a = entries[i];
    if (a.kind == sim::AccessKind::PortIn && a.address == kPmPort) {
      EXPECT_EQ(a.width, 32) << "the timer is read as a doubleword";
      reads.insert(reads.end(), a.count, static_cast<uint32_t>(a.value));
    }
  }
  return reads;
}

inline uint64_t Pauses(const sim::Trace& trace) {
  uint64_t pauses = 0;
  for (const sim::Access& a : trace.Entries()) pauses += a.pauses;
  return pauses;
}

// Indices of the spin entries (runs of TSC reads and pauses).
inline std::vector<size_t> Spins(const sim::Trace& trace) {
  std::vector<size_t> spins;
  const auto& entries = trace.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind == sim::AccessKind::Spin) spins.push_back(i);
  }
  return spins;
}

// A frequency HOB left by an earlier module.
inline uint8_t* AddFrequencyHob(sim::PeiCore& core, uint64_t ticksPerSecond, const EFI_GUID& name = kFrequencyGuid) {
  uint8_t* hob = core.AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, 32);
  std::memcpy(hob + 8, &name, sizeof name);
  std::memcpy(hob + 24, &ticksPerSecond, sizeof ticksPerSecond);
  return hob;
}

inline uint64_t HobFrequency(const uint8_t* hob) {
  uint64_t value = 0;
  std::memcpy(&value, hob + 24, sizeof value);
  return value;
}

inline sim::PlatformConfig WithTsc(uint64_t hz) {
  sim::PlatformConfig config;
  config.machine.tscHz = hz;
  return config;
}

}  // namespace timetest
