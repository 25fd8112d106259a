#include "sim/devices/cmos.h"

namespace sim {

Cmos::Cmos(const Machine& machine, const CmosConfig& config) : machine_(machine), readBack_(config.indexReadBack) {
  bytes_[kCmosFlagByteIndex] = config.flagByte;
}

uint32_t Cmos::In(uint16_t port, unsigned width) {
  if (port == kCmosPortBase) return readBack_;
  const uint8_t index = index_ & 0x7F;
  if (machine_.Listening()) const_cast<Machine&>(machine_).Emit(CmosRead{index, bytes_[index]});
  return bytes_[index];
}

void Cmos::Out(uint16_t port, unsigned width, uint32_t value) {
  if (port == kCmosPortBase) {
    index_ = static_cast<uint8_t>(value);
  } else {
    bytes_[index_ & 0x7F] = static_cast<uint8_t>(value);
  }
}

Cmos& AddCmos(Machine& machine, const CmosConfig& config) {
  return machine.AddPorts<Cmos>(kCmosPortBase, 2, machine, config);
}

}  // namespace sim
