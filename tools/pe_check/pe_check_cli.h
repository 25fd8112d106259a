// The command line of pe_check, apart from main so that tests run it:
//
//   pe_check [--max-writable BYTES] IMAGE
//
// Prints the image's description to `out` and each broken rule to `err`.
// Exit status: 0 all rules hold, 1 a rule is broken (a file that is not a
// PE32 image breaks the first), 2 wrong usage or the file cannot be read.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace pe_check {

inline constexpr int kExitPass = 0;
inline constexpr int kExitCheckFailed = 1;
inline constexpr int kExitUsage = 2;

// `args` are the arguments after the program name.
int RunPeCheck(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace pe_check
