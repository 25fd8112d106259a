#include "sim/devices/pm_timer.h"

namespace sim {

PmTimer::PmTimer(Machine& machine, PmTimerConfig config)
    : machine_(machine), mode_(config.mode), offset_(config.countAtStart - machine.PmTimerCount()) {
  held_ = (machine_.PmTimerCount() + offset_) & kPmTimerMask;
}

SIM_UNCHECKED uint32_t PmTimer::Peek() const {
  switch (mode_) {
    case PmTimerMode::Normal: return (machine_.PmTimerCount() + offset_) & kPmTimerMask;
    case PmTimerMode::Stuck: return held_;
    case PmTimerMode::AllOnes: return 0xFFFFFFFFu;
  }
  return 0xFFFFFFFFu;
}

SIM_UNCHECKED uint32_t PmTimer::In(uint16_t port, unsigned width) {
  // Bits 31-24 of a 24-bit timer read 0; a narrower read takes the bytes at its port.
  const uint32_t value = Peek() >> (8 * (port - kPmTimerPortBase));
  if (machine_.Listening() && port == kPmTimerPortBase && width == 32) machine_.Emit(PmTimerRead{value});
  return value;
}

void PmTimer::Place(uint32_t count) {
  offset_ = count - machine_.PmTimerCount();
  held_ = count & kPmTimerMask;
}

void PmTimer::SetMode(PmTimerMode mode) {
  // A timer that gets stuck keeps the count it had.
  if (mode == PmTimerMode::Stuck && mode_ != PmTimerMode::Stuck) held_ = Peek() & kPmTimerMask;
  mode_ = mode;
}

PmTimer& AddPmTimer(Machine& machine, const PmTimerConfig& config) {
  return machine.AddPorts<PmTimer>(kPmTimerPortBase, 4, machine, config);
}

}  // namespace sim
