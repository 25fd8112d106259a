/*
 * Prepares simulated boots and checks afterwards what they left behind. DefaultScenario fills the
 * board record with the BoardByte pattern and AddSentinelHob plants a HOB with a computed payload;
 * CheckInvariants recomputes both patterns to find bytes that changed. A pattern must therefore
 * stay the same on the writing and the checking side. Each violation becomes one line of text, so
 * an empty result means that the checks passed.
 */
#include "tests/boot/boot_fixture.h"

#include <algorithm>
#include <cstring>

namespace boot {

namespace {
constexpr EFI_GUID kSentinelGuid = {0x5E471E11, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}};

// Offsets listed here are neither filled by DefaultScenario nor compared with the pattern by
// CheckInvariants.
bool IsMapped(int offset) {
  return std::find(std::begin(kMappedRecordBytes), std::end(kMappedRecordBytes), offset) != std::end(kMappedRecordBytes);
}

// Two 44-byte entries start at record offsets 12 and 56 and share one set of copied ranges. Offset
// 70 is byte 14 of the second entry and copied; offset 64 is its byte 8 and is not.
bool HobByteIsCopied(int recordOffset) {
  auto inEntry = [](int e) { return (e >= 0 && e <= 7) || (e >= 11 && e <= 19) || (e >= 23 && e <= 27); };
  if (recordOffset <= 7) return true;
  if (recordOffset >= 12 && recordOffset < 56) return inEntry(recordOffset - 12);
  if (recordOffset >= 56 && recordOffset < 100) return inEntry(recordOffset - 56);
  return false;
}
}  // namespace

uint8_t BoardByte(int offset) {
  switch (offset) {
    case 13: return 1;  // controller 0: chipset root port
    case 14: return 5;  //   number 5
    case 57: return 1;  // controller 1: chipset root port
    case 58: return 1;  //   number 1
    // Differs at each offset, so a shifted byte shows; offset 99 gives 147, still within a byte.
    default: return static_cast<uint8_t>(0x30 + offset);
  }
}

sim::BootScenario DefaultScenario(EFI_BOOT_MODE mode) {
  sim::BootScenario s;
  s.bootMode = mode;
  sim::SetupFields setup;
  setup.usbOnEnable = 1;
  setup.bootOnMode = 1;
  setup.forcePowerEnable = 1;
  setup.forcePowerDelayMs = 5;
  setup.controllerEnabled[0] = 1;
  s.setup = sim::MakeSetup(setup);
  // Controller 0 behind chipset root port 5 (device 28, function 4), its
  // root port's bus numbers set as a boot finds them.
  s.platform.controllers[0] = {.rootPort = {28, 4}, .behaviour = {.doneAfterPolls = 1},
                               .rootPortBusNumbers = kDefaultBusNumbers};
  s.board = [](DKelConfig& record) {
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    for (int i = 0; i < 100; ++i) {
      if (!IsMapped(i)) bytes[i] = BoardByte(i);
    }
  };
  return s;
}

// The name fills bytes 8 to 23, so length must be at least 24. Payload values wrap at 256: byte 40
// holds 280 - 256 = 24.
uint8_t* AddSentinelHob(sim::Boot& boot, size_t length) {
  uint8_t* hob = boot.core().AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<uint16_t>(length));
  std::memcpy(hob + 8, &kSentinelGuid, sizeof kSentinelGuid);
  for (size_t i = 24; i < length; ++i) hob[i] = static_cast<uint8_t>(i * 7);
  return hob;
}

std::vector<std::string> CheckInvariants(sim::Boot& boot, const uint8_t* sentinel, size_t sentinelLength) {
  std::vector<std::string> problems;
  for (const sim::Access& a : boot.machine().trace().Unclaimed()) problems.push_back("unclaimed " + a.Describe());
  if (!boot.machine().InterruptsEnabled()) problems.push_back("interrupts left disabled");
  if (sim::ImageEngine* images = boot.images()) {
    for (const std::string& finding : images->Findings()) problems.push_back("image engine: " + finding);
  }
  for (const auto& [place, port] : boot.platform().rootPorts.Ports()) {
    // Ports other than 28.4 are expected to read 0, so a scenario that presets bus numbers
    // elsewhere is reported.
    const uint32_t expected = place == sim::DevFn{28, 4} ? kDefaultBusNumbers : 0;
    if (port->BusNumbers() != expected) {
      problems.push_back("root port " + std::to_string(place.device) + "." + std::to_string(place.function) +
                         " bus numbers not restored");
    }
  }
  // The list walks from the handoff HOB to an end-of-list HOB in 8-byte steps.
  const uint8_t* start = boot.core().HobListStart();
  const uint8_t* at = start;
  for (int guard = 0;; ++guard) {
    const auto* h = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(at);
    if (h->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
    // Zero passes the multiple-of-8 test yet would never advance the walk, hence its own check.
    if (h->HobLength == 0 || h->HobLength % 8 != 0 || guard > 10000 ||
        !boot.core().InHobArea(at, h->HobLength)) {
      problems.push_back("HOB list broken at offset " + std::to_string(at - start));
      // Later checks are skipped once the list cannot be walked.
      return problems;
    }
    at += h->HobLength;
  }
  if (reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(start)->HobType != EFI_HOB_TYPE_HANDOFF) {
    problems.push_back("handoff HOB overwritten");
  }
  for (size_t i = 24; i < sentinelLength; ++i) {
    if (sentinel[i] != static_cast<uint8_t>(i * 7)) {
      problems.push_back("sentinel HOB byte " + std::to_string(i) + " changed");
      break;
    }
  }
  if (const DKelConfig* record = boot.Record()) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    for (int i = 0; i < 100; ++i) {
      if (!IsMapped(i) && bytes[i] != BoardByte(i)) {
        problems.push_back("record byte " + std::to_string(i) + " changed by the module");
      }
    }
    // The record's copy starts after the 24-byte GUID HOB header: record byte 12 is HOB byte 36.
    // It is compared with the record as it now stands, not with the pattern, so mapped bytes are
    // covered too.
    if (const uint8_t* hob = boot.ConfigHob()) {
      for (int i = 0; i < 100; ++i) {
        if (HobByteIsCopied(i) && hob[24 + i] != bytes[i]) {
          problems.push_back("HOB byte " + std::to_string(24 + i) + " differs from the record");
        }
      }
    }
  }
  return problems;
}

}  // namespace boot
