// The function-map registers of the chipset's root-port groups: one 32-bit
// register at offset 0 of each group's private port (0x80 to 0x85) in the
// private register window at 0xFD000000. Each holds 4 bits per port of the
// group, port 0 lowest; the low three bits are the PCI function the port
// answers on.
#pragma once

#include <array>
#include <cstdint>

#include "sim/machine.h"

namespace sim {

constexpr uint32_t kPrivateWindowBase = 0xFD000000u;
constexpr uint32_t kPrivatePortSize = 0x10000u;
constexpr uint8_t kFirstRootPortGroupPortId = 0x80;
constexpr unsigned kRootPortGroups = 6;

constexpr uint32_t PrivatePortBase(uint8_t portId) { return kPrivateWindowBase | (uint32_t{portId} << 16); }

// Ports 0 to 3 of a group on functions 0 to 3, ports 4 to 7 on 4 to 7: the
// two groups that share a device then use its eight functions once each.
inline constexpr std::array<uint32_t, kRootPortGroups> kDefaultFunctionMaps = {
    0x00003210, 0x00007654, 0x00003210, 0x00007654, 0x00003210, 0x00007654};

// One group's port: the map at offset 0; other offsets read 0 and ignore
// writes, as reserved registers do.
class FunctionMapRegister : public MmioDevice {
 public:
  explicit FunctionMapRegister(uint32_t value) : value_(value) {}

  uint32_t Read(uint32_t address, unsigned width) override;
  void Write(uint32_t address, unsigned width, uint32_t value) override {}

  uint32_t Value() const { return value_; }
  void Set(uint32_t value) { value_ = value; }

  // The function the group's port `index` (0 to 3) answers on.
  uint8_t FunctionOf(unsigned index) const { return static_cast<uint8_t>((value_ >> (4 * index)) & 7); }

 private:
  uint32_t value_;
};

}  // namespace sim
