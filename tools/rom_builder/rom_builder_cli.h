// The command line of rom_builder, apart from main so that tests run it:
//
//   rom_builder --output ROM [--size BYTES] [--format te|pe32] [--te-dir DIR]
//               (--harness BIN | --volume-address ADDRESS) --peim NAME[:GUID]=IMAGE...
//
// Writes the ROM (to standard output for `-`) and prints its layout to
// `out` (to `err` when the ROM goes to standard output); errors go to
// `err`. With --te-dir, each module's TE image as stored in the ROM is
// also written as DIR/NAME.te. Every argument and output path is checked
// before any input is read, and nothing is written unless the whole ROM
// could be built.
// Exit status, as the project's other tools give it: 0 written (or --help),
// 2 bad usage or input found before anything was written (an image or
// harness that cannot be used, modules that do not fit, an output that
// cannot be written to), 3 an output could not be written.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace rom_builder {

inline constexpr int kExitBuilt = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitBadInput = 2;  // the same status as bad usage: found before any work
inline constexpr int kExitWriteFailed = 3;

// `args` are the arguments after the program name.
int RunRomBuilder(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace rom_builder
