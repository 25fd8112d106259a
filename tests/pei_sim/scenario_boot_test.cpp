// Every example scenario, booted: the tasks that ran, the commands each
// controller received with their outcome, the configuration HOB, the
// report's key lines and the virtual boot time.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "controller_init/config.h"
#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/pei-sim/report.h"

namespace peisim {
namespace {

// The commands a controller received as the sweep prints them: names in
// order, "?" after a timeout, "-" after no answer.
std::string Commands(const BootRun& run, int controller) {
  std::string list;
  for (const Exchange& x : run.analysis().exchanges) {
    if (x.controller != controller) continue;
    if (!list.empty()) list += " ";
    list += CommandName(x.word);
    if (x.outcome == Outcome::Timeout) list += "?";
    if (x.outcome == Outcome::NoAnswer) list += "-";
  }
  return list;
}

std::vector<int> RowsRun(const BootRun& run) {
  std::vector<int> rows;
  for (const TaskRun& t : run.analysis().tasks) rows.push_back(t.row);
  return rows;
}

struct ExampleCase {
  const char* name;
  std::vector<int> rows;
  const char* controller0;
  const char* controller1;
  bool configHob;
  double minMs;
  double maxMs;
  std::vector<const char*> reportLines;  // parts of lines the report must hold
};

class ExampleTest : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ExampleTest, BootsAsDescribed) {
  const ExampleCase& c = GetParam();
  auto run = Boot(Example(c.name));
  EXPECT_EQ(RowsRun(*run), c.rows);
  EXPECT_EQ(Commands(*run, 0), c.controller0);
  EXPECT_EQ(Commands(*run, 1), c.controller1);
  EXPECT_EQ(run->boot().ConfigHob() != nullptr, c.configHob);
  const double ms = run->endPs() / 1e9;
  EXPECT_GE(ms, c.minMs);
  EXPECT_LE(ms, c.maxMs);
  // Contents unwrapped; the terminal form within 80 columns.
  const std::string report = Report(*run, ReportStyle{false, 1000});
  for (const char* line : c.reportLines) EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  const std::string terminal = Report(*run);
  EXPECT_EQ(terminal.find("\033["), std::string::npos) << "no colour unless asked";
  std::istringstream lines(terminal);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  // In colour the escapes take no column.
  const std::string coloured = Report(*run, ReportStyle{true, 80});
  EXPECT_NE(coloured.find("\033[1m"), std::string::npos);
  std::istringstream colouredLines(std::regex_replace(coloured, std::regex("\033\\[[0-9;]*m"), ""));
  for (std::string line; std::getline(colouredLines, line);) EXPECT_LE(line.size(), 80u) << line;
}

// Boot times: 10 ms pulse, 1 ms calibration, the forced-power delay, and
// 100 ms per mailbox poll that did not yet show done.
INSTANTIATE_TEST_SUITE_P(
    Examples, ExampleTest,
    ::testing::Values(
        ExampleCase{"normal-boot", {1, 2, 3, 4, 5, 6}, "Boot-On USB-On", "", true, 431.0, 432.0,
                    {"RscRouterPei entered:  RscRouterPeiEntry -> EFI_SUCCESS",
                     "DKelInitPei entered:   DKelInitPeiEntry -> EFI_SUCCESS",
                     "notification:  TriggerPpi -> DKelOnTrigger",
                     "notification:  end-of-PEI PPI -> DKelPublishConfigHob",
                     "pad 0x0301000A driven high", "pad 0x0301000A driven low", "pad 0x0301000B driven high",
                     "timing register 0xFE001818: 0x00000000 -> 0x00000003",
                     "Boot-On (0x00000031) to controller 0: done after 3 poll(s)",
                     "USB-On (0x00000033) to controller 0: done after 3 poll(s)",
                     "DEBUG 00000040 pei-sim platform module: board 'normal-boot',",
                     "DKelConfigHob {74A81EAA-033C-4783-BE2B-848574A697B7}",
                     "[0].RootPortNumber     5", "Callbacks[0]", "PeiSimConsole", "Warnings\n  none"}},
        ExampleCase{"s3-resume", {1, 2, 3, 4, 7}, "Sx-Exit", "", false, 221.0, 222.0,
                    {"CMOS flag byte read: 0x01", "Sx-exit after-command wait: 1 pass(es) until the controller answers",
                     "no DKelConfigHob: none is built on S3 resume"}},
        ExampleCase{"s4-resume", {1, 2, 3, 4, 6, 7}, "USB-On Sx-Exit-S4", "", true, 231.0, 232.0,
                    {"Sx-Exit-S4 (0x00000109) to controller 0: done after 2 poll(s)", "pad 0x0301000A driven high"}},
        ExampleCase{"both-controllers", {1, 2, 3, 4, 5, 6}, "Boot-On USB-On", "Boot-On USB-On", true, 200.0, 300.0,
                    {"pad 0x0302000C driven high", "pad 0x0302000D driven low",
                     "root port 00:01.1 bridge control 0x001B -> 0x0003",
                     "bus window closed on root port 00:01.1, bus numbers 0x00010100"}},
        ExampleCase{"controller-absent", {1, 2, 3, 4, 5, 6}, "Boot-On- USB-On-", "", true, 11.0, 11.1,
                    {"no answer (status reads all-ones)", "controller 0: not fitted"}},
        ExampleCase{"controller-answers-late", {1, 2, 3, 4, 7}, "Sx-Exit", "", false, 4500.0, 4600.0,
                    {"presence wait: 40 stall(s) of 1 ms", "Sx-Exit (0x00000009) to controller 0: done after 6 poll(s)",
                     "41 pass(es) until the controller answers"}},
        ExampleCase{"controller-never-done", {1, 2, 3, 4, 5, 6}, "Boot-On? USB-On?", "", true, 10000.0, 10010.0,
                    {"timed out after 50 poll(s), 5.00"}},
        ExampleCase{"policy-ppi-missing", {1}, "", "", true, 0.0, 0.1,
                    {"the task walk ended after DKelToggleGPIO (it returned an error)", "LocatePpi answered EFI_NOT_FOUND"}},
        ExampleCase{"setup-too-large", {}, "", "", true, 0.0, 0.1,
                    {"no task ran", "GetVariable answered EFI_BUFFER_TOO_SMALL", "[0] Enabled 0",
                     "DKelOnEndOfPei (no task walk: no controller enabled)"}},
        ExampleCase{"pad-not-host-owned", {1, 2, 3, 4, 5, 6}, "Boot-On", "", true, 16.0, 16.1,
                    {"a pad was not driven: it is not owned by the host",
                     "sideband message to port 0x6E register 0x008C <- 0x00000000: response 0",
                     "pad 0x0301000B driven high", "sideband message to port 0x6E register 0x008C <- 0x00000800"}},
        ExampleCase{"sideband-bridge-absent", {1, 2, 3, 4, 5, 6}, "Boot-On", "", true, 6.0, 6.1,
                    {"sideband message refused: the bridge is absent",
                     "pad 0x0301000B: written 1 last but at 0 at end of PEI (the write did not take effect)"}},
        ExampleCase{"hob-space-exhausted", {1, 2, 3, 4, 5, 6}, "Boot-On", "", false, 112.0, 112.1,
                    {"no DKelConfigHob: later phases will not find one",
                     "CreateHob answered EFI_OUT_OF_RESOURCES 3 times", "2 TSC calibrations, 2.000 ms in all"}},
        ExampleCase{"root-port-override", {1, 2, 3, 4, 5, 6}, "Boot-On-2", "", true, 101.0, 102.0,
                    {"bus window 0xF0 opened on root port 00:01.0 (controller 0)",
                     "Setup moves it to processor root port 1", "[0].RootPortType       2"}},
        ExampleCase{"allocation-fails", {}, "", "", false, 0.0, 0.1,
                    {"AllocatePool answered EFI_OUT_OF_RESOURCES (injected)", "DKelConfigPpi is not installed",
                     "not published (an allocation at the module's entry failed)"}},
        ExampleCase{"invalid-root-port", {1, 2, 3, 4}, "", "", true, 0.0, 0.1,
                    {"the task walk ended after DKelClearVgaRegisters", "not run: Send_Boot_On_Mailbox"}}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(ExampleScenarios, EveryExampleHasACase) {
  // A new example without a row above would go unchecked.
  size_t examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SourcePath("scenarios"))) {
    examples += entry.path().extension() == ".toml";
  }
  EXPECT_EQ(examples, 15u);
}

TEST(ExampleScenarios, RootPortRegistersAreRestoredAfterEveryBoot) {
  auto run = Boot(Example("both-controllers"));
  EXPECT_EQ(run->boot().platform().rootPorts.At(28, 4).BusNumbers(), 0x00000000u);
  EXPECT_EQ(run->boot().platform().rootPorts.At(1, 1).BusNumbers(), 0x00010100u);
  EXPECT_TRUE(run->warnings().empty());
}

TEST(ExampleScenarios, TaskTimesAddUpToTheBoot) {
  auto run = Boot(Example("normal-boot"));
  const auto& tasks = run->analysis().tasks;
  ASSERT_EQ(tasks.size(), 6u);
  // The pulse: high, 10 ms (plus the first stall's 1 ms calibration), low.
  const auto& pads = run->analysis().padLevels.at(0x0301000A);
  ASSERT_EQ(pads.size(), 2u);
  const uint64_t pulse = pads[1].ps - pads[0].ps;
  EXPECT_GE(pulse, 11'000'000'000ull);
  EXPECT_LE(pulse, 11'020'000'000ull);
  EXPECT_EQ(run->analysis().calibrationPs > 999'000'000ull, true);
  uint64_t sum = 0;
  for (const TaskRun& t : tasks) sum += t.endPs - t.startPs;
  EXPECT_LE(sum, run->endPs());
  EXPECT_GE(sum, run->endPs() - 50'000'000ull) << "nearly all of the boot lies in the tasks";
}

TEST(ExampleScenarios, ABoardThatCannotBeBuiltIsRefused) {
  // Both controllers on one root port.
  Scenario s = Example("both-controllers", {"controller.1.root-port-type=\"chipset\"", "controller.1.root-port-number=5"});
  EXPECT_THROW(BootRun run(s), BoardError);
}

}  // namespace
}  // namespace peisim
