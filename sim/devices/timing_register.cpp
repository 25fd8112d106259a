/*
 * Stores one 32-bit value that can be accessed in parts, shifted by the byte distance from the
 * base address.
 */
#include "sim/devices/timing_register.h"

namespace sim {

uint32_t TimingRegister::Read(uint32_t address, unsigned width) {
  return value_ >> (8 * (address - kTimingRegisterAddress));
}

void TimingRegister::Write(uint32_t address, unsigned width, uint32_t value) {
  const unsigned shift = 8 * (address - kTimingRegisterAddress);
  // An 8-bit write of 0xAB at base + 1 has mask 0x0000FF00 and turns 0x11223344 into 0x1122AB44;
  // width 32 is split off because shifting by 32 is undefined.
  const uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << shift;
  const uint32_t before = value_;
  value_ = (value_ & ~mask) | ((value << shift) & mask);
  if (machine_.Listening()) const_cast<Machine&>(machine_).Emit(TimingRegisterChanged{before, value_});
}

TimingRegister& AddTimingRegister(Machine& machine, uint32_t powerOnValue) {
  return machine.AddMmio<TimingRegister>(kTimingRegisterAddress, 4, machine, powerOnValue);
}

}  // namespace sim
