// The command line of pei-sim: run, check, sweep and compare.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace peisim {

// Exit statuses, the same for every subcommand (pei-sim --help lists them).
constexpr int kExitOk = 0;  // done as asked: the boot ran, the scenario is valid, the engines agree
// run, sweep: a finding of a kind named by --fail-on; compare: the engines differ.
constexpr int kExitFindings = 1;
// Bad usage or input, found before anything ran: an unknown subcommand or
// option, a scenario that cannot be read, is too large or is not valid, a
// board the machine model cannot build, an output that cannot be written.
constexpr int kExitUsage = 2;
constexpr int kExitBadScenario = kExitUsage;  // the name of earlier callers
// The command could not finish: the image engine could not run or stopped
// on a fault, or an output (standard output included) could not be written
// after the boot.
constexpr int kExitError = 3;

// `in` is what a scenario of "-" is read from.
int RunCli(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err);
// The same, reading a scenario of "-" from std::cin.
int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err);

// The subcommand nearest to a name that is none ("rn" -> "run"), or "" when
// none is near enough to be what was meant.
std::string NearestSubcommand(std::string_view name);

}  // namespace peisim
