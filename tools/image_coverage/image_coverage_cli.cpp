#include "tools/image_coverage/image_coverage_cli.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/image/image_engine.h"
#include "tools/common/version.h"
#include "tools/image_coverage/coverage_report.h"
#include "tools/pei-sim/output_files.h"

namespace image_coverage {

namespace {

constexpr const char* kImages[] = {"RscRouterPei", "DKelInitPei"};

}  // namespace

int RunImageCoverage(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  std::string store, report = "-", lcov, unreachable = PEI_UNREACHABLE_LIST, sourceRoot = PEI_SOURCE_ROOT,
                     symbolizer = PEI_SYMBOLIZER, images = sim::DefaultImageDir().string();
  bool judge = false;
  CLI::App app{"image-coverage: the object-code coverage of the shipped images (RscRouterPei, DKelInitPei) "
               "that a run of the image engine recorded, as a report, an lcov tracefile and a gate"};
  app.add_option("--store", store, "the coverage store the runs filled (PEI_IMAGE_COVERAGE)")->required();
  app.add_option("--images", images, "folder of NAME.efi, NAME.map, NAME.lldmap and the debug twin NAME.debug.efi")
      ->capture_default_str();
  app.add_option("--report", report, "the text report: a file, or - for standard output")->capture_default_str();
  app.add_option("--lcov", lcov, "the lcov tracefile of the images' source lines: a file, or -");
  app.add_option("--unreachable", unreachable, "the reviewed list of what no board can reach")->capture_default_str();
  app.add_flag("--judge", judge,
               "fail (exit 1) on an instruction or branch direction that is neither reached nor in the list, and on "
               "an entry of the list that is reached");
  app.add_option("--source-root", sourceRoot, "source paths are shown relative to this folder")->capture_default_str();
  app.add_option("--symbolizer", symbolizer, "llvm-symbolizer, which reads the twins' line tables")
      ->capture_default_str();
  app.set_version_flag("--version", pei_tools::VersionLine("image-coverage"), "print the commit it was built from");
  app.footer(
      "Exit status: 0 outputs written (with --judge: the gate passed), 1 the gate failed, 2 wrong usage or an "
      "input that cannot be used (nothing written), 3 an output could not be written.");
  std::vector<std::string> argv(args.begin(), args.end());
  std::reverse(argv.begin(), argv.end());
  try {
    app.parse(argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream helpOut, errOut;
    const int code = app.exit(e, helpOut, errOut);
    out << helpOut.str();
    err << errOut.str();
    return code == 0 ? kExitPass : kExitUsage;
  }

  peisim::OutputFiles outputs("image-coverage");
  outputs.Add("--report", report);
  outputs.Add("--lcov", lcov, !lcov.empty());
  std::vector<ShippedCode> codes;
  std::vector<ReviewedEntry> list;
  try {
    const sim::coverage::Store recorded = sim::coverage::ReadStore(store);
    for (const char* name : kImages) {
      codes.push_back(ReadShippedCode(images, name, symbolizer, sourceRoot));
      ApplyStore(codes.back(), recorded);
    }
    if (judge) list = ReadReviewedList(unreachable);
  } catch (const std::exception& e) {
    err << "image-coverage: " << e.what() << "\n";
    return kExitUsage;
  }
  if (!outputs.Check(store, err)) return kExitUsage;
  outputs.Write("--report", out, [&](std::ostream& o) { WriteReport(o, codes, store); });
  outputs.Write("--lcov", out, [&](std::ostream& o) { WriteTracefile(o, codes); });
  if (!outputs.Commit(err)) return kExitWriteFailed;
  if (!judge) {
    out << "image coverage gate: not judged (without --judge; the test command judges only a whole run)\n";
    return kExitPass;
  }
  return Judge(out, codes, list, unreachable) ? kExitPass : kExitGateFailed;
}

}  // namespace image_coverage
