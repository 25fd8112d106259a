// The command line of pe_check, apart from main so that tests run it:
//
//   pe_check [--max-writable BYTES] [--pe32 PE32] IMAGE [[options] IMAGE]...
//
// Checks each IMAGE (PE32 or TE); the options before an IMAGE apply to it
// alone. Prints each image's description to `out` and each broken rule to
// `err`. Every file is read before any is checked.
// Exit status: 0 all rules hold for every image (or --help), 1 a rule is
// broken for some image (a file that is not an image breaks the first),
// 2 wrong usage or a file cannot be read (then nothing is checked), 3 the
// report could not be written to `out`.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace pe_check {

inline constexpr int kExitPass = 0;
inline constexpr int kExitCheckFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitWriteFailed = 3;

// `args` are the arguments after the program name.
int RunPeCheck(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace pe_check
