// The JSON reports hold what the run holds (the schema check is
// report_schema_test.py), come out the same on every run, and the command
// line writes them whole, to a file or standard output, after checking the
// path before the boot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/pei_sim/cli_run.h"
#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/pei-sim/cli.h"
#include "tools/pei-sim/result/hob_decode.h"
#include "tools/pei-sim/outputs/json.h"

namespace peisim {
namespace {

using Json = nlohmann::ordered_json;

// A helper that returns a value cannot use ASSERT, so a parse failure is recorded with ADD_FAILURE
// and a default Scenario comes back. The calling test then fails but still runs on, with later
// mismatches that follow from the first error.
Scenario WalkEndsOnError() {
  const std::filesystem::path path = SourcePath("tests/pei_sim/findings/walk-ends-on-error.toml");
  const ParseResult r = ParseScenario(ReadText(path), path.string());
  if (!r.ok()) ADD_FAILURE() << r.error().ToString();
  return r.ok() ? r.value() : Scenario{};
}

// Figures that the run also holds are compared with the run itself; the rest are literals fixed by
// this scenario, so a change to the scenario file means changing them here.
TEST(JsonReport, HoldsWhatTheRunHolds) {
  auto run = Boot(WalkEndsOnError());
  const std::vector<std::string> failOn = {"task-error"};
  const Json doc = RunReportJson(BootResult::Of(*run), failOn);
  EXPECT_EQ(doc["format"], "pei-sim-report");
  EXPECT_EQ(doc["version"], 1);
  // In nlohmann's initializer lists, pairs that start with a string build an object, while the
  // plain numbers on the next line build an array.
  EXPECT_EQ(doc["boot"]["bootMode"], (Json{{"value", 5}, {"name", "s4"}, {"class", "s4"}}));
  // Six rows are selected but only five statuses are expected below: the walk stops at row 6's
  // error, so row 7 has no task entry.
  EXPECT_EQ(doc["selectedRows"], (Json{1, 2, 3, 4, 6, 7}));
  // The tasks with their statuses and virtual times.
  const Json& tasks = doc["tasks"];
  // Fatal, because the loop indexes the report and the analysis with the same i.
  ASSERT_EQ(tasks.size(), run->analysis().tasks.size());
  std::vector<std::string> statuses;
  for (size_t i = 0; i < tasks.size(); ++i) {
    const TaskRun& t = run->analysis().tasks[i];
    EXPECT_EQ(tasks[i]["row"], t.row);
    EXPECT_EQ(tasks[i]["startPs"], t.startPs);
    // The report stores a length, not an end time: a task from 100 to 250 ps must read 150.
    EXPECT_EQ(tasks[i]["durationPs"], t.endPs - t.startPs);
    EXPECT_EQ(tasks[i]["actions"].size(), t.actions.size());
    statuses.push_back(tasks[i]["status"]["name"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"EFI_SUCCESS", "EFI_SUCCESS", "EFI_SUCCESS", "EFI_SUCCESS",
                                                "EFI_DEVICE_ERROR"}));
  // EFI_DEVICE_ERROR is error 7 with the top bit of a 32-bit status set, which gives 0x80000007.
  EXPECT_EQ(tasks.back()["status"]["value"], 0x80000007u);
  // The findings, and which of them --fail-on names.
  ASSERT_EQ(doc["findings"].size(), 2u);
  EXPECT_EQ(doc["findings"][0]["kind"], "task-error");
  EXPECT_EQ(doc["findings"][0]["task"], (Json{{"row", 6}, {"name", "Send_USB_On_Mailbox"}}));
  EXPECT_EQ(doc["findings"][0]["status"]["name"], "EFI_DEVICE_ERROR");
  EXPECT_EQ(doc["findings"][1]["kind"], "service-error");
  EXPECT_EQ(doc["findings"][1]["injected"], true);
  EXPECT_EQ(doc["failOn"], (Json{"task-error"}));
  // Two findings, but only task-error is in failOn; the service-error one is reported without
  // being counted, hence 1.
  EXPECT_EQ(doc["failing"], 1);
  // The record, the HOBs, the service counts and the time.
  EXPECT_EQ(doc["record"]["Controller"][0]["Enabled"], 1);
  EXPECT_EQ(doc["record"]["UsbOnEnable"], 1);
  const std::vector<DecodedHob> hobs = DecodeHobs(run->core());
  ASSERT_EQ(doc["hobs"].size(), hobs.size());
  for (size_t i = 0; i < hobs.size(); ++i) {
    EXPECT_EQ(doc["hobs"][i]["title"], hobs[i].title);
    EXPECT_EQ(doc["hobs"][i]["fields"].size(), hobs[i].fields.size());
  }
  EXPECT_TRUE(doc["configHob"].get<bool>());
  size_t calls = 0;
  // Summing the counts over all names and comparing with the log's length catches a service that
  // the report leaves out or counts twice.
  for (const auto& [name, n] : doc["services"]["counts"].items()) calls += n.get<size_t>();
  EXPECT_EQ(calls, run->core().log().All().size());
  EXPECT_EQ(doc["services"]["counts"]["GetBootMode"], 4);
  EXPECT_EQ(doc["time"]["totalPs"], run->endPs());
  EXPECT_EQ(doc["console"].size(), run->console().size());
}

TEST(JsonReport, IsTheSameOnEveryRun) {
  // One boot after the other, as two runs of pei-sim are: each machine then
  // gets the same RAM, and every address in the HOBs is the same.
  auto dump = [] { return RunReportJson(BootResult::Of(*Boot(Example("both-controllers"))), {}).dump(1); };
  const std::string first = dump();
  // Compared inside EXPECT_TRUE so that a mismatch does not print both whole reports.
  EXPECT_TRUE(first == dump()) << "the second run's report differs";
}

TEST(JsonReport, SweepHoldsEveryBootAndTheTable) {
  const Scenario base = Example("controller-never-done");
  // The same boot mode, 0x11, must go to Sweep and to SweepReportJson, since the report is told
  // the mode separately from the rows.
  const std::vector<SweepRow> rows = Sweep(base, {}, 0x11);
  const std::vector<std::string> failOn = {"mailbox-timeout"};
  const Json doc = SweepReportJson(base, rows, 0x11, failOn);
  EXPECT_EQ(doc["format"], "pei-sim-sweep");
  ASSERT_EQ(doc["classes"].size(), 1u);
  EXPECT_EQ(doc["classes"][0]["names"], (Json{"s3"}));
  ASSERT_EQ(doc["boots"].size(), rows.size());
  size_t failing = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(doc["boots"][i]["controllers"][0]["commands"], rows[i].commands[0]);
    EXPECT_EQ(doc["boots"][i]["findings"].size(), rows[i].findings.size());
    // The per-boot counts are added up so that they and the report's own total are both held to
    // 40.
    failing += doc["boots"][i]["failing"].get<size_t>();
  }
  EXPECT_EQ(failing, 40u);
  EXPECT_EQ(doc["failing"], 40);
  EXPECT_EQ(doc["table"].size(), SweepLines(rows).size());
}

// The process id keeps test processes that run at the same time from using each other's files.
std::filesystem::path TempPath(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("pei_sim_json_" + std::to_string(::getpid()) + "_" + name);
}

TEST(JsonReport, StandardOutputTakesTheJsonAndTheTextGoesToStandardError) {
  const CliResult r = Cli({"run", "--json", "-"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // Parsing the whole of standard output also proves that no report text is mixed in: a stray line
  // would make parse throw.
  const Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["scenario"]["name"], "normal-boot");
  EXPECT_NE(r.err.find("Tasks (mode bit"), std::string::npos);
  const CliResult sweep = Cli({"sweep", "--boot-mode", "s3", "--json", "-"});
  ASSERT_EQ(sweep.code, kExitOk) << sweep.err;
  // 64 boots are 4 BootOnMode values x 2 UsbOnEnable x 2 SxExitOption x 4 CMOS flag values.
  EXPECT_EQ(Json::parse(sweep.out)["boots"].size(), 64u);
  EXPECT_NE(sweep.err.find("boot mode         BootOn"), std::string::npos);
}

TEST(JsonReport, AFileIsWrittenWholeAndItsPathCheckedBeforeTheBoot) {
  const auto path = TempPath("report.json");
  const CliResult r = Cli({"run", "--json", path.string()});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_NE(r.out.find("Tasks (mode bit"), std::string::npos) << "the text report stays on standard output";
  EXPECT_EQ(Json::parse(ReadText(path))["format"], "pei-sim-report");
  // Nothing of the temporary file is left beside it.
  size_t beside = 0;
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    // Adds 1 for each name that contains the report's file name, so a leftover with a prefix or
    // suffix counts too; the report itself accounts for the expected 1.
    beside += e.path().filename().string().find(path.filename().string()) != std::string::npos;
  }
  EXPECT_EQ(beside, 1u);
  // Must come before the refusals: the last check takes the absence of this file as proof that
  // none of them wrote it.
  std::filesystem::remove(path);
  // Checked as every output is (output_files.h): a missing folder, a
  // folder, the path of another output.
  const std::vector<std::vector<std::string>> refusals = {
      {"run", "--json", "/nonexistent/dir/report.json"},
      {"sweep", "--json", path.parent_path().string()},
      {"run", "--json", path.string(), "--trace", path.string()},
      {"run", "--json", "-", "--vcd", "-"},
  };
  for (const std::vector<std::string>& args : refusals) {
    const CliResult refused = Cli(args);
    EXPECT_EQ(refused.code, kExitUsage) << args[2];
    // The message has to name --json even where the clash is with --trace or --vcd.
    EXPECT_NE(refused.err.find("--json"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out.find("Tasks"), std::string::npos) << "no boot ran";
    EXPECT_EQ(refused.out.find("boot mode"), std::string::npos) << "no sweep ran";
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace peisim
