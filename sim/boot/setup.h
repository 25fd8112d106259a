// The "Setup" variable a board's setup owner provides, by its named
// settings: what scenarios and tests give, and the variable's bytes built
// from it. Where each setting lies is the table in
// controller_init/setup_fields.h; this header only ties each row to the
// member that holds its values. Header-only, so that pei-sim's scenario
// reader can use it without the simulator.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "controller_init/setup_fields.h"

namespace sim {

struct SetupFields {
  uint8_t rootPortOverride = 0;
  uint8_t usbOnEnable = 0;
  uint8_t bootOnMode = 0;
  uint8_t forcePowerEnable = 0;
  uint16_t forcePowerDelayMs = 0;
  uint8_t sxExitOption = 0;
  std::array<uint8_t, kControllerEntryCount> controllerEnabled{};
  std::array<uint8_t, kControllerEntryCount> rootPortSelector{};
  bool operator==(const SetupFields&) const = default;
};

namespace setup_detail {
template <class T>
std::span<uint8_t> BytesOf(T& member) {
  return {reinterpret_cast<uint8_t*>(&member), sizeof member};
}
}  // namespace setup_detail

// The member that holds a row's values, as bytes (the host is
// little-endian, as the variable is).
inline std::span<uint8_t> SetupFieldStorage(SetupFields& f, const SetupFieldFacts& field) {
  static_assert(std::endian::native == std::endian::little, "values are stored as the variable holds them");
  using setup_detail::BytesOf;
  std::span<uint8_t> bytes;
  switch (field.Offset) {
    case kSetupRootPortOverride: bytes = BytesOf(f.rootPortOverride); break;
    case kSetupUsbOnEnable: bytes = BytesOf(f.usbOnEnable); break;
    case kSetupBootOnMode: bytes = BytesOf(f.bootOnMode); break;
    case kSetupForcePowerEnable: bytes = BytesOf(f.forcePowerEnable); break;
    case kSetupForcePowerDelayMs: bytes = BytesOf(f.forcePowerDelayMs); break;
    case kSetupSxExitOption: bytes = BytesOf(f.sxExitOption); break;
    case kSetupControllerEnabled: bytes = BytesOf(f.controllerEnabled); break;
    case kSetupRootPortSelector: bytes = BytesOf(f.rootPortSelector); break;
    default: break;
  }
  if (bytes.size() != field.Bytes()) {
    throw std::logic_error(std::string("Setup field '") + field.Name + "' has no member of its size");
  }
  return bytes;
}

inline std::span<const uint8_t> SetupFieldStorage(const SetupFields& f, const SetupFieldFacts& field) {
  return SetupFieldStorage(const_cast<SetupFields&>(f), field);
}

// Value `index` (0-based, below field.Count) of a row.
inline uint32_t SetupFieldValue(const SetupFields& f, const SetupFieldFacts& field, uint32_t index) {
  uint32_t value = 0;
  std::memcpy(&value, SetupFieldStorage(f, field).data() + index * field.ValueBytes, field.ValueBytes);
  return value;
}
inline void SetSetupFieldValue(SetupFields& f, const SetupFieldFacts& field, uint32_t index, uint32_t value) {
  std::memcpy(SetupFieldStorage(f, field).data() + index * field.ValueBytes, &value, field.ValueBytes);
}

// A "Setup" variable of `size` bytes holding the settings; the bytes of a
// setting past the end of a shorter variable are cut off.
inline std::vector<uint8_t> MakeSetup(const SetupFields& fields, size_t size = kSetupReadSize) {
  std::vector<uint8_t> bytes(size, 0);
  for (const SetupFieldFacts& field : kSetupFields) {
    const std::span<const uint8_t> values = SetupFieldStorage(fields, field);
    for (size_t i = 0; i < values.size() && field.Offset + i < size; ++i) bytes[field.Offset + i] = values[i];
  }
  return bytes;
}

}  // namespace sim
