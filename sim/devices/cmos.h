// The real-time-clock CMOS bank behind I/O ports 0x70 (index) and 0x71
// (data): 128 bytes; the written index selects a byte, its bit 7 (the NMI
// gate) is kept apart. What port 0x70 reads back differs between chipsets
// (write-only ports float to 0xFF, others echo or answer 0), so it is set.
#pragma once

#include <array>
#include <cstdint>

#include "sim/machine.h"

namespace sim {

constexpr uint16_t kCmosPortBase = 0x70;
constexpr uint8_t kCmosFlagByteIndex = 0x58;

struct CmosConfig {
  uint8_t flagByte = 0x00;  // the per-controller flag byte at index 0x58
  uint8_t indexReadBack = 0x00;  // what an input from port 0x70 answers
};

class Cmos : public PortDevice {
 public:
  Cmos(const Machine& machine, const CmosConfig& config);

  uint32_t In(uint16_t port, unsigned width) override;
  void Out(uint16_t port, unsigned width, uint32_t value) override;

  // Direct access for set-up and checks (no trace, no time).
  uint8_t Peek(uint8_t index) const { return bytes_[index & 0x7F]; }
  void Poke(uint8_t index, uint8_t value) { bytes_[index & 0x7F] = value; }
  void SetFlagByte(uint8_t value) { Poke(kCmosFlagByteIndex, value); }
  void SetIndexReadBack(uint8_t value) { readBack_ = value; }
  // The last value written to port 0x70.
  uint8_t IndexRegister() const { return index_; }

 private:
  const Machine& machine_;
  std::array<uint8_t, 128> bytes_{};
  uint8_t readBack_;
  uint8_t index_ = 0;
};

// Maps the bank at ports 0x70 and 0x71.
Cmos& AddCmos(Machine& machine, const CmosConfig& config);

}  // namespace sim
