// The command line of rom_builder, apart from main so that tests run it:
//
//   rom_builder --output ROM [--size BYTES] --harness BIN --peim NAME=IMAGE...
//
// Writes the ROM and prints its layout to `out`; errors go to `err`.
// Exit status: 0 written, 1 an input cannot be used or does not fit,
// 2 wrong usage.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace rom_builder {

inline constexpr int kExitBuilt = 0;
inline constexpr int kExitBadInput = 1;
inline constexpr int kExitUsage = 2;

// `args` are the arguments after the program name.
int RunRomBuilder(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace rom_builder
