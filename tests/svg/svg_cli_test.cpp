// --svg on the command line: to a file, to standard output (the report or
// the table then on standard error), and a file that cannot be written.
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/pei_sim/cli_run.h"
#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/pei-sim/cli.h"
#include "tools/pei-sim/outputs/svg/svg.h"

namespace peisim {
namespace {

// Runs pei-sim command lines that ask for a picture and checks the exit code, both output streams
// and the file left behind. The expected boot picture is not stored: it is drawn here by booting
// the default scenario directly, and the command's bytes must equal it, which holds only while one
// scenario draws the same bytes on each run. Files go to the system's temporary folder under names
// holding the process id, so test programs running side by side do not share one.
std::filesystem::path TempFile(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("pei_sim_svg_test_" + std::to_string(::getpid()) + "_" + name);
}

std::string DefaultBoardPicture() {
  const ParseResult r = DefaultScenario();
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, so it cannot stand in a
  // function that returns a string.
  EXPECT_TRUE(r.ok());
  auto run = Boot(r.value());
  std::ostringstream out;
  WriteBootSvg(BootResult::Of(*run), out);
  return out.str();
}

TEST(SvgCli, RunWritesThePictureToAFile) {
  const auto path = TempFile("boot.svg");
  const CliResult r = Cli({"run", "--svg", path.string()});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_NE(r.out.find("Virtual boot time"), std::string::npos) << "the report stays on standard output";
  EXPECT_EQ(ReadText(path), DefaultBoardPicture());
  // Reached even when a check above fails, since EXPECT does not leave the test; an ASSERT there
  // could leave the file behind.
  std::filesystem::remove(path);
}

TEST(SvgCli, DashSendsThePictureToStandardOutputAndTheReportToStandardError) {
  const CliResult r = Cli({"run", "--svg", "-"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  // Compared whole, so a single line of the report mixed into the picture would fail here.
  EXPECT_EQ(r.out, DefaultBoardPicture());
  EXPECT_NE(r.err.find("Virtual boot time"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("-")) << "no file named '-'";
}

TEST(SvgCli, SweepWritesTheGrid) {
  const auto path = TempFile("sweep.svg");
  const CliResult r = Cli({"sweep", "--svg", path.string()});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_NE(r.out.find("Findings (boots that showed each kind)"), std::string::npos);
  const std::string svg = ReadText(path);
  // rfind from position 0 can match only at the very start, so the file must begin with the XML
  // declaration.
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  // The default board: rows 1-6 on normal and no-config-change boots, 1-4 and 7 on S3.
  EXPECT_NE(svg.find("data-boot-mode=\"0x00\" data-tasks=\"1 2 3 4 5 6\""), std::string::npos);
  EXPECT_NE(svg.find("data-boot-mode=\"0x11\" data-tasks=\"1 2 3 4 7\""), std::string::npos);
  std::filesystem::remove(path);

  const CliResult dash = Cli({"sweep", "--svg", "-"});
  EXPECT_EQ(dash.code, kExitOk) << dash.err;
  EXPECT_EQ(dash.out, svg);
  EXPECT_NE(dash.err.find("Findings (boots that showed each kind)"), std::string::npos);
}

TEST(SvgCli, ThePictureIsCheckedWithTheOtherOutputsBeforeTheBoot) {
  const auto path = TempFile("same.out");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {"run into a missing folder", {"run", "--svg", "/nonexistent-folder/boot.svg"}, "--svg /nonexistent-folder/boot.svg"},
      {"sweep into a missing folder", {"sweep", "--svg", "/nonexistent-folder/grid.svg"},
       "--svg /nonexistent-folder/grid.svg"},
      {"the picture and the waveform into one file", {"run", "--svg", path.string(), "--vcd", path.string()}, "--svg"},
      {"two outputs to standard output", {"run", "--svg", "-", "--trace", "-"}, "--svg"},
  };
  for (const Case& c : cases) {
    const CliResult r = Cli(c.args);
    EXPECT_EQ(r.code, kExitUsage) << c.what;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.out.find("Tasks"), std::string::npos) << c.what << ": nothing ran";
    EXPECT_EQ(r.out.find("Findings"), std::string::npos) << c.what << ": nothing ran";
  }
  // The waveform case names this path for both outputs; the refused run must leave nothing there.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace peisim
