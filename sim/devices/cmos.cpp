/*
 * An output to the base port latches the index that later data-port accesses use; it stays put
 * between them.
 */
#include "sim/devices/cmos.h"

namespace sim {

Cmos::Cmos(const CmosConfig& config) : readBack_(config.indexReadBack) {
  bytes_[kCmosFlagByteIndex] = config.flagByte;
}

uint32_t Cmos::In(uint16_t port, unsigned width) {
  if (port == kCmosPortBase) return readBack_;
  // Masking happens at use: index 0xD8 selects byte 0x58, while IndexRegister still returns 0xD8.
  return bytes_[index_ & 0x7F];
}

void Cmos::Out(uint16_t port, unsigned width, uint32_t value) {
  if (port == kCmosPortBase) {
    index_ = static_cast<uint8_t>(value);
  } else {
    bytes_[index_ & 0x7F] = static_cast<uint8_t>(value);
  }
}

Cmos& AddCmos(Machine& machine, const CmosConfig& config) {
  return machine.AddPorts<Cmos>(kCmosPortBase, 2, config);
}

}  // namespace sim
