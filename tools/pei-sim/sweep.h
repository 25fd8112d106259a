// The decision table: a scenario run on every boot mode the module tells
// apart (normal, no configuration change, S3, S4) and every combination of
// BootOnMode 0 to 3, UsbOnEnable, SxExitOption and the CMOS flag byte,
// with the mailbox commands each controller received and the boot time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pei-sim/scenario.h"
#include "tools/pei-sim/session.h"

namespace peisim {

struct SweepRow {
  uint32_t bootMode = 0;
  uint8_t bootOnMode = 0;
  uint8_t usbOnEnable = 0;
  uint8_t sxExitOption = 0;
  uint8_t cmosFlags = 0;
  // Per controller: the command names in the order received, a "?" after
  // one that timed out and a "-" after one that found no answer.
  std::string commands[2];
  uint64_t bootPs = 0;
  std::vector<int> tasks;  // rows of the task table that ran, in order
};

// Every combination, in order: boot mode, BootOnMode, UsbOnEnable,
// SxExitOption, CMOS flags. Throws BoardError when the board cannot be built.
std::vector<SweepRow> Sweep(const Scenario& base, const EngineOptions& engine = {});

// The table, rows that differ only in the CMOS flags (then in SxExitOption)
// and agree in their outcome merged into one with "*".
std::string SweepTable(const std::vector<SweepRow>& rows);

}  // namespace peisim
