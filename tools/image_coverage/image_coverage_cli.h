// The command line of image-coverage, apart from main so that tests run it:
//
//   image-coverage --store FILE [--images DIR] [--report FILE|-] [--lcov FILE|-]
//                  [--unreachable LIST] [--judge] [--source-root DIR] [--symbolizer PROGRAM]
//
// Reads the coverage store that the image engine's processes filled
// (PEI_IMAGE_COVERAGE, sim/image/code_coverage.h) and, for RscRouterPei and
// DKelInitPei, the images in DIR with their link maps and debug twins;
// writes the text report (to standard output unless --report names a
// file) and the lcov tracefile of the images' source lines (--lcov). With
// --judge it also holds the run to the reviewed list (coverage_report.h)
// and prints the verdict on standard output; without it, it says that it
// did not judge. Every input is read and every output checked before
// anything is written; an output is written whole or not at all. Source
// paths are shown relative to --source-root (the tree the tool was built
// from, by default).
//
// Exit status: 0 the outputs are written (and with --judge the gate
// passed), 1 the gate failed, 2 wrong usage or an input that cannot be
// used (nothing is written), 3 an output could not be written.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace image_coverage {

inline constexpr int kExitPass = 0;
inline constexpr int kExitGateFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitWriteFailed = 3;

// `args` are the arguments after the program name.
int RunImageCoverage(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace image_coverage
