// pei-sim run --gdb PORT: the boot of the images served to gdb's remote
// protocol on 127.0.0.1:PORT (0: a free port), stopped at the first
// instruction the images run. Standard error gets the address and the
// commands that load the images' symbols from their debug twins where
// this boot placed the images; the boot's outputs are written as without
// a debugger.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

#include "tools/pei-sim/session.h"

namespace peisim {

// Serves gdb until the session ends. `boot` runs the boot and everything
// after it (report, output files) and gives pei-sim's exit status; it
// runs on the boot's own thread, whose status ends the session (gdb is
// told it as the exit code). A debugger that detaches or is lost leaves
// the boot to run on to its end; one that kills it stops it as an engine
// fault would. Returns the exit status, kExitUsage when the port cannot
// be listened on.
int ServeGdb(BootRun& run, uint16_t port, std::ostream& err, std::function<int()> boot);

}  // namespace peisim
