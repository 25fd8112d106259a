// A fuzzer-chosen board for a whole boot of both modules: boot mode, Setup
// and board fields of the record, the policy table, the chipset (LPC
// bridge, function maps, GPIO pad states, sideband bridge behaviour), the
// controllers and their root ports, the CMOS flag, the clocks, HOB space
// and faults of PEI services. Read by the whole-boot fuzz target and by the
// differential one, which boots the board on both engines.
//
// The sideband bridge's busy counts stay small (a timeout costs 2^28 status
// reads), so a run stays fast. Boards the platform model cannot build (two
// controllers on one root port, a controller where no root port answers)
// are skipped.
//
// Input layout, one field after the other (missing bytes read as zero):
//   boot mode (0 full, 1 no change, 2-3 S4, 4 S3, 5 the next byte)
//   flags: bit 0 router, 1 no trigger, 2 no variable PPI, 3 no Setup,
//          4 no policy PPI, 5 interrupts disabled, 7-6 TSC rate
//   flags: 1-0 PM timer (3: the next byte picks stuck or all-ones), 4-2 HOB
//          space, 5 a function map from the input, 7-6 LPC bridge
//   machine: 1-0 pause cap (1/16 to 1/1024 of a spin), 3-2 access price,
//          5-4 GPIO layout (2: series 1, 3: series 2, else the LPC
//          bridge's), 6 HOB memory delivered zero
//   PM timer start count (3), CMOS flag byte, CMOS index read-back,
//   timing register (4), Setup size, Setup fields (11), pulse-on-S4 byte,
//   sideband (1 flags, 2 initial status, 1 script length, 1 per message),
//   per controller: 1 flags, root-port type and number, toggle and
//   forced-power pad (3 bytes each, and a pad-state byte for a pad of the
//   layout), level, Enabled, 6 device behaviour bytes, 4 bus numbers,
//   2 bridge control, 8 opaque bytes; record bytes 5 and 6;
//   faults: count, then 4 bytes each (service, call, status, every later);
//   extras: bits 0/1 controller 0's identification/class dword all-ones,
//   2/3 controller 1's; then a configuration dword per pad set (0: keep)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/boot/boot.h"

namespace fuzz {

// "The nth call of the service answers the status (and every later one)".
struct FaultRule {
  sim::Service service;
  unsigned nth;
  EFI_STATUS status;
  bool everyLater;
};

struct WholeBootInput {
  sim::BootScenario scenario;
  std::vector<FaultRule> faults;  // for the boot's fault plan, in order
  std::string faultText;  // " CreateHob#2=0x80000009+ ...", "" for none
};

// The board an input describes. Any input gives one; whether the platform
// model can build it shows when the boot is made.
WholeBootInput DecodeWholeBoot(std::span<const uint8_t> input);

// Applies the rules to a boot that has not run yet.
void AddFaults(sim::Boot& boot, const std::vector<FaultRule>& faults);

}  // namespace fuzz
