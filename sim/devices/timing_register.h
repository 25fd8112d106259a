// The chipset timing register: 32 bits at 0xFE001818, plain storage.
#pragma once

#include <cstdint>

#include "sim/machine.h"

namespace sim {

// Where the register decodes: the simulator's own model of the chipset,
// written out independently of the module's constant on purpose, so that a
// module writing elsewhere finds no register (an unclaimed access).
constexpr uint32_t kTimingRegisterAddress = 0xFE001818u;

class TimingRegister : public MmioDevice {
 public:
  TimingRegister(const Machine& machine, uint32_t value) : machine_(machine), value_(value) {}

  uint32_t Read(uint32_t address, unsigned width) override;
  void Write(uint32_t address, unsigned width, uint32_t value) override;

  uint32_t Value() const { return value_; }
  void Set(uint32_t value) { value_ = value; }

 private:
  const Machine& machine_;
  uint32_t value_;
};

TimingRegister& AddTimingRegister(Machine& machine, uint32_t powerOnValue);

}  // namespace sim
