// Three of the files a boot can be written to, each a function of the
// boot's result alone: the hardware trace as JSON lines, a Value Change
// Dump of the signals, and a Chrome trace-event timeline. The table of
// every format is formats.h.
#pragma once

#include <ostream>

#include "tools/pei-sim/result/boot_result.h"

namespace peisim {

// One JSON object per line for every entry of the hardware trace, with the
// task that was running.
void WriteTraceJson(const BootResult& run, std::ostream& out);

// GPIO pad levels, each controller's bus window, mailbox command register
// and done bit, the interrupt flag, the running task and stalls; time unit 1 ps.
void WriteVcd(const BootResult& run, std::ostream& out);

// Tasks, module calls, stalls, mailbox exchanges and bus windows as
// complete events; console lines as instant events. Time unit 1 us.
void WriteTimeline(const BootResult& run, std::ostream& out);

}  // namespace peisim
