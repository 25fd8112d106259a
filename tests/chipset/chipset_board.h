// A board for the chipset-library tests: the platform with its LPC bridge,
// GPIO communities and sideband bridge, the hardware trace as readable
// lines, and the register sequence of one sideband message.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chipset/chipset_series.h"
#include "sim/platform.h"

namespace chip {

// Facts of the hardware, written out here rather than taken from the code.
inline constexpr uint32_t kLpcDeviceId = 0xE00F8002;
inline constexpr uint32_t kSbVendor = 0xE00F9000;
inline constexpr uint32_t kSbAddress = 0xE00F90D0;
inline constexpr uint32_t kSbData = 0xE00F90D4;
inline constexpr uint32_t kSbStatus = 0xE00F90D8;
inline constexpr uint32_t kSbRouting = 0xE00F90DA;
inline constexpr uint32_t kSbExtended = 0xE00F90DC;
inline constexpr uint16_t kSbVendorId = 0x1D0B;
inline constexpr uint32_t kMaxPolls = 0x0FFFFFFF;

// Register `offset` of chipset port `port` in the private window.
constexpr uint32_t Pcr(uint32_t port, uint32_t offset) { return 0xFD000000u | (port << 16) | offset; }

// One device access as text: "r32 FD6D0050 = 00000000", with " x<n>" for a
// coalesced run of n identical accesses.
inline std::string Line(const sim::Access& a) {
  char text[64];
  const char* verb = a.kind == sim::AccessKind::MemRead ? "r" : a.kind == sim::AccessKind::MemWrite ? "w" : "io";
  std::snprintf(text, sizeof text, "%s%u %08X = %0*llX", verb, a.width, a.address, a.width / 4,
                static_cast<unsigned long long>(a.value));
  std::string line = text;
  if (a.count > 1) line += " x" + std::to_string(a.count);
  return line;
}
inline std::string R16(uint32_t address, uint16_t value, uint64_t count = 1) {
  return Line(sim::Access{sim::AccessKind::MemRead, 16, address, value, count});
}
inline std::string W16(uint32_t address, uint16_t value) {
  return Line(sim::Access{sim::AccessKind::MemWrite, 16, address, value});
}
inline std::string R32(uint32_t address, uint32_t value, uint64_t count = 1) {
  return Line(sim::Access{sim::AccessKind::MemRead, 32, address, value, count});
}
inline std::string W32(uint32_t address, uint32_t value) {
  return Line(sim::Access{sim::AccessKind::MemWrite, 32, address, value});
}

inline std::vector<std::string> DeviceLines(const sim::Trace& trace) {
  std::vector<std::string> lines;
  for (const sim::Access& a : trace.Entries()) {
    if (a.IsDevice()) lines.push_back(Line(a));
  }
  return lines;
}

// The accesses of one sideband message to an idle bridge whose status word
// reads `status` (bits 15-1), completing at the first poll with `response`.
inline std::vector<std::string> Message(uint32_t port, uint32_t offset, uint32_t data, uint16_t status = 0,
                                        uint8_t response = 0) {
  const uint16_t opcoded = static_cast<uint16_t>((status & 0x7F) | 0x1300);
  const uint16_t done = static_cast<uint16_t>((opcoded & ~0x7) | (response << 1));
  return {
      R16(kSbVendor, kSbVendorId),
      R16(kSbStatus, status),
      W32(kSbAddress, (port << 24) | (offset & 0xFFFF)),
      W32(kSbExtended, offset >> 16),
      R16(kSbStatus, status),
      W16(kSbStatus, opcoded),
      W16(kSbRouting, 0xF000),
      W32(kSbData, data),
      R16(kSbStatus, opcoded),
      W16(kSbStatus, static_cast<uint16_t>(opcoded | 1)),
      R16(kSbStatus, done),
  };
}

inline void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// The platform of one test, with the chipset series already asked once so
// that traces show only the operation under test.
class Board {
 public:
  explicit Board(sim::PlatformConfig config = {}) : p(config) {
    GetChipsetSeries();
    p.machine.trace().Clear();
  }
  std::vector<std::string> Lines() const { return DeviceLines(p.machine.trace()); }
  sim::Trace& trace() { return p.machine.trace(); }

  sim::Platform p;
};

inline sim::PlatformConfig Series(uint16_t deviceId) {
  sim::PlatformConfig config;
  config.lpc.deviceId = deviceId;
  return config;
}

}  // namespace chip
