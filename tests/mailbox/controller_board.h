// A board for the root-port, mailbox and controller-task tests: the
// platform with its root ports and controllers, a TSC rate already cached
// (so no stall calibrates), and the hardware trace as readable events.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/platform.h"

namespace board {

// Facts of the hardware, written out here rather than taken from the code.
inline constexpr uint32_t kIdentification = 0xEF000000;
inline constexpr uint32_t kClassCode = 0xEF000008;
inline constexpr uint32_t kStatus = 0xEF000548;
inline constexpr uint32_t kCommand = 0xEF00054C;
inline constexpr uint32_t kWindow = 0x00F0F000;
inline constexpr uint32_t kTimingRegister = 0xFE001818;
// The LPC bridge's device ID, read by the chipset-series question.
inline constexpr uint32_t kLpcDeviceId = 0xE00F8002;
inline constexpr uint64_t kTscHz = 2'000'000'000;
inline constexpr EFI_GUID kFrequencyHobGuid = {
    0xDBA6A7E3, 0xBB57, 0x4BE7, {0x8A, 0xF8, 0xD5, 0x78, 0xDB, 0x7E, 0x56, 0x87}};

// A register of bus 0, written out: 0xE0000000 + (device << 15) + (function << 12) + register.
constexpr uint32_t Bus0(uint32_t device, uint32_t function, uint32_t reg) {
  return 0xE0000000u + (device << 15) + (function << 12) + reg;
}

// One device access or one stall, as text: "r32 EF000548 = 00000001",
// "w16 E00E503E = 0003", "in8 0071 = 02", "stall 100ms". A coalesced entry
// appears as often as it was repeated. Reads of the LPC bridge's device ID
// are left out: the chipset-series question asks it, and its caching is
// not under test here.
inline std::string Describe(const sim::Access& a) {
  char text[64];
  const bool port = a.kind == sim::AccessKind::PortIn || a.kind == sim::AccessKind::PortOut;
  const char* verb = a.kind == sim::AccessKind::MemRead    ? "r"
                     : a.kind == sim::AccessKind::MemWrite ? "w"
                     : a.kind == sim::AccessKind::PortIn   ? "in"
                                                           : "out";
  std::snprintf(text, sizeof text, "%s%u %0*X = %0*llX", verb, a.width, port ? 4 : 8, a.address, a.width / 4,
                static_cast<unsigned long long>(a.value));
  return text;
}

// A spin as "stall <n>ms" when it lasted n whole milliseconds, not less and
// at most 0.2 % more (the time base's own overshoot); otherwise its length.
inline std::string DescribeSpin(const sim::Access& a) {
  const uint64_t ps = a.lastPs - a.firstPs;
  const uint64_t ms = (ps + sim::kPsPerMillisecond / 2) / sim::kPsPerMillisecond;
  const uint64_t exact = ms * sim::kPsPerMillisecond;
  char text[64];
  if (ms > 0 && ps >= exact && ps - exact <= exact / 500) {
    std::snprintf(text, sizeof text, "stall %llums", static_cast<unsigned long long>(ms));
  } else {
    std::snprintf(text, sizeof text, "spin %.3fus", ps / 1e6);
  }
  return text;
}

inline std::vector<std::string> EventsOf(const sim::Trace& trace) {
  std::vector<std::string> events;
  for (const sim::Access& a : trace.Entries()) {
    if (a.kind == sim::AccessKind::Spin) {
      events.push_back(DescribeSpin(a));
    } else if (a.IsDevice() && !(a.kind == sim::AccessKind::MemRead && a.address == kLpcDeviceId)) {
      events.insert(events.end(), a.count, Describe(a));
    }
  }
  return events;
}

inline size_t CountOf(const std::vector<std::string>& events, const std::string& event) {
  size_t n = 0;
  for (const std::string& e : events) n += e == event;
  return n;
}

// Expected events, built with the same spelling as Events().
inline std::string R32(uint32_t address, uint32_t value) {
  return Describe(sim::Access{sim::AccessKind::MemRead, 32, address, value});
}
inline std::string W32(uint32_t address, uint32_t value) {
  return Describe(sim::Access{sim::AccessKind::MemWrite, 32, address, value});
}
inline std::string R16(uint32_t address, uint16_t value) {
  return Describe(sim::Access{sim::AccessKind::MemRead, 16, address, value});
}
inline std::string W16(uint32_t address, uint16_t value) {
  return Describe(sim::Access{sim::AccessKind::MemWrite, 16, address, value});
}
inline std::string Stall(unsigned ms) { return "stall " + std::to_string(ms) + "ms"; }

// Appends the events of `times` repetitions of `block`.
inline void Repeat(std::vector<std::string>& events, const std::vector<std::string>& block, size_t times) {
  for (size_t i = 0; i < times; ++i) events.insert(events.end(), block.begin(), block.end());
}

// The platform of one test (which starts the module image afresh, series
// cache included).
class Board {
 public:
  explicit Board(sim::PlatformConfig config = {}) : p(Prepared(std::move(config))) {
    uint8_t* hob = p.core.AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, 32);
    std::memcpy(hob + 8, &kFrequencyHobGuid, sizeof kFrequencyHobGuid);
    std::memcpy(hob + 24, &kTscHz, sizeof kTscHz);
  }

  sim::DiscreteController& Controller(unsigned slot) {
    sim::DiscreteController* c = p.rootPorts.Controller(slot);
    if (c == nullptr) throw std::logic_error("no controller in slot " + std::to_string(slot));
    return *c;
  }
  std::vector<std::string> Events() const { return EventsOf(p.machine.trace()); }
  // Virtual time since the board was built.
  double Seconds() const { return static_cast<double>(p.machine.NowPs()) / sim::kPsPerSecond; }

  sim::Platform p;

 private:
  static sim::PlatformConfig Prepared(sim::PlatformConfig config) {
    config.machine.tscHz = kTscHz;
    return config;
  }
};

}  // namespace board
