// The ACPI power-management timer at I/O port 0x1808: a 24-bit counter at
// 3.579545 MHz driven by the machine's virtual time, with the faults a
// calibration must survive.
#pragma once

#include <cstdint>

#include "sim/machine.h"

namespace sim {

constexpr uint16_t kPmTimerPortBase = 0x1808;
constexpr uint32_t kPmTimerMask = 0x00FFFFFF;

enum class PmTimerMode : uint8_t {
  Normal,   // counts with virtual time
  Stuck,    // holds its count, never advances
  AllOnes,  // reads 0xFFFFFFFF, as an absent timer does
};

struct PmTimerConfig {
  PmTimerMode mode = PmTimerMode::Normal;
  // The count at virtual time 0; a fresh boot reads it until the first
  // count (279 ns) has passed.
  uint32_t countAtStart = 0;
};

class PmTimer : public PortDevice {
 public:
  PmTimer(Machine& machine, PmTimerConfig config);

  uint32_t In(uint16_t port, unsigned width) override;
  void Out(uint16_t port, unsigned width, uint32_t value) override {}

  // The 32-bit value a read would give now (no trace, no time).
  uint32_t Peek() const;
  // Makes the counter read `count` from now on, keeping the phase of the
  // virtual clock (the next count comes at the clock's next tick).
  void Place(uint32_t count);
  void SetMode(PmTimerMode mode);
  PmTimerMode mode() const { return mode_; }

 private:
  Machine& machine_;
  PmTimerMode mode_;
  uint32_t offset_;  // added to the machine's count
  uint32_t held_ = 0;  // the count a stuck timer keeps
};

// Maps the timer at 0x1808..0x180B.
PmTimer& AddPmTimer(Machine& machine, const PmTimerConfig& config);

}  // namespace sim
