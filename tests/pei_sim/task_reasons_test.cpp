// Why a task row did nothing: on boards whose tasks are refused by the
// boot mode the module read, by a controller that is not enabled, by the
// CMOS flag, by the policy byte or by Setup, the rows the dispatcher calls
// and the reason given for each row, beside what the controller received
// (its mailbox command words) and the report's lines.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/pei-sim/outputs/report.h"
#include "tools/pei-sim/result/boot_result.h"

namespace peisim {
namespace {

// Command words as the controller's mailbox protocol defines them.
constexpr uint32_t kBootOnWord = 0x31;
constexpr uint32_t kUsbOnWord = 0x33;
constexpr uint32_t kSxExitWord = 0x09;

constexpr const char* kNoController = "no controller is enabled (Enabled 1 in no entry): the dispatcher does not run";
constexpr const char* kReadFailed = "GetBootMode failed with EFI_DEVICE_ERROR: no mode bit selects any row";

struct ReasonsCase {
  std::string name;
  std::vector<std::string> overrides;  // over the built-in default board
  std::optional<uint32_t> readMode;  // the mode the dispatcher read; nullopt: no successful read
  std::vector<int> modeRows;
  std::map<int, std::string> why;  // every row's reason; rows left out have none
  std::vector<int> notSelected;
  std::vector<uint32_t> commands;  // controller 0's mailbox command words
  std::vector<std::string> reportLines;  // lines the report holds
  friend void PrintTo(const ReasonsCase& c, std::ostream* os) { *os << c.name; }
};

class TaskReasonsOnBoards : public ::testing::TestWithParam<ReasonsCase> {};

TEST_P(TaskReasonsOnBoards, NameTheModulesDecisions) {
  const ReasonsCase& c = GetParam();
  const ParseResult parsed = DefaultScenario(c.overrides);
  ASSERT_TRUE(parsed.ok()) << parsed.error().ToString();
  const std::unique_ptr<BootRun> run = Boot(parsed.value());
  const TaskReasons& reasons = run->taskReasons();
  if (c.readMode) {
    ASSERT_TRUE(reasons.read.has_value());
    EXPECT_EQ(reasons.read->status, EFI_SUCCESS);
    EXPECT_EQ(reasons.read->mode, *c.readMode);
  }
  EXPECT_EQ(reasons.modeRows, c.modeRows);
  ASSERT_EQ(reasons.rows.size(), 7u);
  for (const TaskRowReason& r : reasons.rows) {
    const auto why = c.why.find(r.row);
    EXPECT_EQ(r.why, why == c.why.end() ? "" : why->second) << "row " << r.row;
    const bool listed = std::find(c.notSelected.begin(), c.notSelected.end(), r.row) != c.notSelected.end();
    EXPECT_EQ(r.selected, !listed) << "row " << r.row;
  }
  EXPECT_EQ(run->CommandsOf(0), c.commands);
  const std::string report = Report(BootResult::Of(*run), ReportStyle{});
  for (const std::string& line : c.reportLines) EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
}

std::map<int, std::string> Every(const std::string& why) {
  std::map<int, std::string> rows;
  for (int row = 1; row <= 7; ++row) rows[row] = why;
  return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, TaskReasonsOnBoards,
    ::testing::Values(
        // No pulse and no Sx exit (the CMOS flag is clear, Boot-On mode 1).
        ReasonsCase{"S3Resume",
                    {"boot-mode=s3"},
                    0x11,
                    {1, 2, 3, 4, 7},
                    {{1, "controller 0: no pulse on S3 resume or a boot without configuration changes"},
                     {5, "mode bit 0x02 of boot mode s3 is not in its mask 0x00000001"},
                     {6, "mode bit 0x02 of boot mode s3 is not in its mask 0x00000005"},
                     {7, "controller 0: neither its CMOS flag nor Boot-On mode 2 asks for it"}},
                    {5, 6},
                    {},
                    {"Tasks (mode bit of boot mode s3 selects rows 1 2 3 4 7)",
                     "nothing done: controller 0: no pulse on S3 resume"}},
        // USB-On opens the bus window and reads the flag, then sends nothing.
        ReasonsCase{"S4ResumeWithTheCmosFlag",
                    {"boot-mode=s4", "cmos.flag-byte=1"},
                    0x05,
                    {1, 2, 3, 4, 6, 7},
                    {{5, "mode bit 0x04 of boot mode s4 is not in its mask 0x00000001"},
                     {6, "controller 0: its CMOS flag is set on S4 resume"}},
                    {5},
                    {kSxExitWord},
                    {"nothing done: controller 0: its CMOS flag is set on S4 resume"}},
        // The dispatcher's GetBootMode is the second of end of PEI (the
        // HOB's is the first): its failure selects no row, whatever the
        // boot's own mode.
        ReasonsCase{"GetBootModeFails",
                    {"boot-mode=s3", R"(fault=[{service="GetBootMode", call=2, status="EFI_DEVICE_ERROR"}])"},
                    std::nullopt,
                    {},
                    Every(kReadFailed),
                    {1, 2, 3, 4, 5, 6, 7},
                    {},
                    {"Tasks (GetBootMode failed with EFI_DEVICE_ERROR: no mode bit, no row selected)", "no task ran"}},
        ReasonsCase{"NoEnabledController",
                    {"setup.controller-enabled=[0, 0]"},
                    std::nullopt,
                    {1, 2, 3, 4, 5, 6},
                    Every(kNoController),
                    {1, 2, 3, 4, 5, 6, 7},
                    {},
                    {"Tasks (mode bit of boot mode normal selects rows 1 2 3 4 5 6)", "no task ran"}},
        ReasonsCase{"PolicyByteClearOnS4",
                    {"boot-mode=s4", "policy.pulse-on-s4-resume=0"},
                    0x05,
                    {1, 2, 3, 4, 6, 7},
                    {{1, "controller 0: no pulse on S4 resume: the policy's pulse-on-S4-resume bits are clear"},
                     {5, "mode bit 0x04 of boot mode s4 is not in its mask 0x00000001"},
                     {7, "controller 0: neither its CMOS flag nor Boot-On mode 2 asks for it"}},
                    {5},
                    {kUsbOnWord},
                    {"nothing done: controller 0: no pulse on S4 resume"}},
        ReasonsCase{"UsbOnOffInSetup",
                    {"setup.usb-on-enable=0"},
                    0x00,
                    {1, 2, 3, 4, 5, 6},
                    {{6, "controller 0: USB-On is off in Setup (usb-on-enable 0)"},
                     {7, "mode bit 0x01 of boot mode normal is not in its mask 0x00000006"}},
                    {7},
                    {kBootOnWord},
                    {"nothing done: controller 0: USB-On is off in Setup (usb-on-enable 0)"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace peisim
