// The command line of pei-sim: run, check, sweep and tables.
#pragma once

#include <ostream>

namespace peisim {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // a file could not be read or written
constexpr int kExitBadScenario = 2;  // the scenario is malformed or cannot be built

int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace peisim
