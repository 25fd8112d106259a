// A board for the power and GPIO tasks: the platform with the variable and
// policy PPIs, a TSC rate already cached (so no stall calibrates), a record
// filled by the test, and the pad writes and stalls as events.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "chipset/chipset_series.h"
#include "controller_init/config.h"
#include "sim/platform.h"

namespace tasks {

// Facts written out here rather than taken from the code.
inline constexpr EFI_GUID kPolicyPpi = {0xAEBFFA01, 0x7EDC, 0x49FF, {0x8D, 0x88, 0xCB, 0x84, 0x8C, 0x5E, 0x86, 0x70}};
inline constexpr EFI_GUID kPolicyBlock = {
    0x93826157, 0xDC85, 0x4E34, {0xAE, 0xD9, 0x6E, 0xA1, 0x0D, 0xF9, 0xE3, 0xA7}};
inline constexpr EFI_GUID kOtherBlock = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
inline constexpr EFI_GUID kVariablePpi = {0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};
inline constexpr EFI_GUID kFrequencyHob = {0xDBA6A7E3, 0xBB57, 0x4BE7, {0x8A, 0xF8, 0xD5, 0x78, 0xDB, 0x7E, 0x56, 0x87}};
inline constexpr uint64_t kTscHz = 2'000'000'000;

// Two host-owned pads of series 1 and their configuration dwords:
// row 12 pad 37 (port 0x6D, 0xA00 + 16 * 37) and row 0 pad 3 (port 0x6E, 0x600 + 16 * 3).
inline constexpr uint32_t kPadA = 0x030C0025;
inline constexpr uint32_t kPadAConfig = 0xFD6D0C50;
inline constexpr uint32_t kPadB = 0x03000003;
inline constexpr uint32_t kPadBConfig = 0xFD6E0630;

inline void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// A block of `length` bytes (at least 24) with its GUID; byte 32 when it has one.
inline std::vector<uint8_t> Block(const EFI_GUID& guid, uint16_t length, uint8_t byte32 = 0) {
  std::vector<uint8_t> block(length, 0x5C);
  Put16(block, 2, length);
  std::memcpy(block.data() + 8, &guid, sizeof guid);
  if (length > 32) block[32] = byte32;
  return block;
}

// A table of the blocks; count and total length default to what they hold.
inline std::vector<uint8_t> PolicyTable(const std::vector<std::vector<uint8_t>>& blocks, int count = -1,
                                        int total = -1) {
  std::vector<uint8_t> table(36, 0xA7);
  for (const auto& b : blocks) table.insert(table.end(), b.begin(), b.end());
  Put16(table, 2, static_cast<uint16_t>(total < 0 ? table.size() : total));
  Put16(table, 30, static_cast<uint16_t>(count < 0 ? blocks.size() : count));
  return table;
}

// Another block first, then this module's block with byte 32 as given.
inline std::vector<uint8_t> StandardPolicy(uint8_t byte32) {
  return PolicyTable({Block(kOtherBlock, 40), Block(kPolicyBlock, 48, byte32)});
}

struct PadWrite {
  uint32_t address;
  uint32_t value;
  uint64_t ps;
};

class TaskBoard {
 public:
  explicit TaskBoard(sim::PlatformConfig config = {}) : p(config) {
    uint8_t* hob = p.core.AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, 32);
    std::memcpy(hob + 8, &kFrequencyHob, sizeof kFrequencyHob);
    std::memcpy(hob + 24, &kTscHz, sizeof kTscHz);
    p.core.InstallVariablePpi();
    GetChipsetSeries();
    p.machine.trace().Clear();
  }

  void Policy(std::vector<uint8_t> table) {
    policy_ = std::move(table);
    p.core.InstallOwnedPpi(kPolicyPpi, policy_.data());
  }
  // The published table, for changes after publication.
  std::vector<uint8_t>& PolicyBytes() { return policy_; }

  // Writes to the two pads' configuration dwords, in order.
  std::vector<PadWrite> PadWrites() const {
    std::vector<PadWrite> writes;
    for (const sim::Access& a : p.machine.trace().Entries()) {
      if (a.kind == sim::AccessKind::MemWrite && (a.address == kPadAConfig || a.address == kPadBConfig)) {
        writes.push_back({a.address, static_cast<uint32_t>(a.value), a.firstPs});
      }
    }
    return writes;
  }

  // Lengths of the spins (stalls) in picoseconds, in order.
  std::vector<uint64_t> Stalls() const {
    std::vector<uint64_t> stalls;
    for (const sim::Access& a : p.machine.trace().Entries()) {
      if (a.kind == sim::AccessKind::Spin) stalls.push_back(a.lastPs - a.firstPs);
    }
    return stalls;
  }

  size_t Locates(const EFI_GUID& guid) const {
    size_t n = 0;
    for (const auto& c : p.core.log().Of(sim::Service::LocatePpi)) {
      n += c.detail.find(sim::GuidToString(guid)) != std::string::npos;
    }
    return n;
  }

  sim::Platform p;
  DKelConfig config{};

 private:
  std::vector<uint8_t> policy_;
};

// A stall of `us` microseconds: not shorter, and at most 0.2 % longer.
inline void ExpectStall(uint64_t ps, uint64_t us) {
  EXPECT_GE(ps, us * sim::kPsPerMicrosecond);
  EXPECT_LE(ps, us * sim::kPsPerMicrosecond + us * sim::kPsPerMicrosecond / 500);
}

}  // namespace tasks
