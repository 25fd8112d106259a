// The text report of one boot: modules entered, notifications, what each
// task did, the console, the HOBs at end of PEI, the boot time split by
// task, and the findings (findings.h). Fits an 80-column terminal; colour only when asked
// (on a terminal).
#pragma once

#include <string>

#include "tools/pei-sim/result/boot_result.h"

namespace peisim {

struct ReportStyle {
  bool colour = false;
  unsigned width = 80;
};

std::string Report(const BootResult& run, const ReportStyle& style = {});

// Whether standard output is a terminal that takes colour.
bool StdoutWantsColour();

}  // namespace peisim
