// Findings: the boots of tests/pei_sim/findings/*.toml each show the
// finding they were written for, naming the controller, command, pad, task
// and status; the misses the modules expect are none; --fail-on turns the
// kinds it names into exit status 1; the statuses come from the handlers
// on both engines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "controller_init/mailbox.h"
#include "tests/boot/engine_choice.h"
#include "tests/pei_sim/cli_run.h"
#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/pei-sim/cli.h"
#include "tools/pei-sim/result/findings.h"
#include "tools/pei-sim/outputs/report.h"

namespace peisim {
namespace {

// A scenario of this folder's findings/, parsed with the overrides.
Scenario FindingScenario(const std::string& name, const std::vector<std::string>& overrides = {}) {
  const std::filesystem::path path = SourcePath("tests/pei_sim/findings/" + name + ".toml");
  // The overrides go to the parser together with the file's text, so a row can vary a checked-in
  // scenario without a second file: `boot-mode="s3"` turns the S4 resume of config-hob-missing
  // into an S3 resume.
  const ParseResult r = ParseScenario(ReadText(path), path.string(), overrides);
  // gtest's fatal assertions need a function that returns void, so a parse error is recorded here
  // as a non-fatal failure and the caller goes on with a default Scenario. The test still fails,
  // and further mismatches after this message can simply follow from that default.
  if (!r.ok()) ADD_FAILURE() << r.error().ToString();
  return r.ok() ? r.value() : Scenario{};
}

// Text for failure messages only: one indented line for each finding, in the order found, or
// "(none)" so that an empty list is still visible in the output.
std::string Describe(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& f : findings) text += "  " + f.Line() + "\n";
  return text.empty() ? "  (none)\n" : text;
}

// What one finding must name; unset fields are not looked at.
struct Expected {
  // The table's rows fill this by position, with `{}` leaving a field unset. `1, kBootOnWord, {},
  // {}, 5` after the two strings means controller 1, that command, no pad, no status, task row 5
  // and the default count of 1; `{}, {}, {}, {}, 3, 2` means only row 3 and a count of 2. A new
  // parameter must go at the end, or the existing rows shift their meaning.
  Expected(std::string kind, std::string text, std::optional<int> controller = {}, std::optional<uint32_t> command = {},
           std::optional<uint32_t> pad = {}, std::optional<uint32_t> status = {}, std::optional<int> taskRow = {},
           uint32_t count = 1)
      : kind(std::move(kind)), text(std::move(text)), controller(controller), command(command), pad(pad),
        status(status), taskRow(taskRow), count(count) {}
  std::string kind;
  std::string text;  // the whole text
  std::optional<int> controller;
  std::optional<uint32_t> command;
  std::optional<uint32_t> pad;
  std::optional<uint32_t> status;
  std::optional<int> taskRow;
  // Not optional: a row that leaves it out still demands a count of exactly 1.
  uint32_t count;
};

struct FindingCase {
  const char* what;
  std::string scenario;  // in findings/, or "example:NAME" for scenarios/NAME.toml
  std::vector<std::string> overrides;
  std::vector<Expected> findings;  // all of them, in order
  friend void PrintTo(const FindingCase& c, std::ostream* os) { *os << c.what; }
};

class FindingTest : public ::testing::TestWithParam<FindingCase> {};

TEST_P(FindingTest, BootShowsExactlyTheseFindings) {
  const FindingCase& c = GetParam();
  const bool example = c.scenario.rfind("example:", 0) == 0;
  auto run = Boot(example ? Example(c.scenario.substr(8), c.overrides) : FindingScenario(c.scenario, c.overrides));
  const BootResult result = BootResult::Of(*run);
  const std::vector<Finding>& found = result.findings();
  ASSERT_EQ(found.size(), c.findings.size()) << c.what << "\n" << Describe(found);
  for (size_t i = 0; i < found.size(); ++i) {
    const Finding& f = found[i];
    const Expected& e = c.findings[i];
    SCOPED_TRACE(std::string(c.what) + ": " + f.Line());
    EXPECT_EQ(f.KindName(), e.kind);
    EXPECT_EQ(f.text, e.text);
    EXPECT_EQ(f.count, e.count);
    if (e.controller) {
      EXPECT_EQ(f.controller, e.controller);
    }
    if (e.command) {
      EXPECT_EQ(f.command, e.command);
    }
    if (e.pad) {
      EXPECT_EQ(f.pad, e.pad);
    }
    if (e.status) {
      EXPECT_EQ(f.status, e.status);
    }
    if (e.taskRow) {
      EXPECT_EQ(f.taskRow, e.taskRow);
    }
  }
}

// The whole command word, valid bit included, because that is the value the findings carry and
// print. Both the `command` fields and the texts in the table are built from these words, so the
// two cannot disagree.
constexpr uint32_t kBootOnWord = MailboxCmdBootOn | kMailboxCommandValid;
constexpr uint32_t kUsbOnWord = MailboxCmdUsbOn | kMailboxCommandValid;
constexpr uint32_t kSxExitWord = MailboxCmdSxExit | kMailboxCommandValid;

// A command as the findings name it: "Boot-On (0x00000031)".
std::string Named(const char* name, uint32_t word) {
  // The longest result, such as "Boot-On (0x00000031)", has 20 characters, so 64 leaves ample
  // room; `snprintf` would cut a longer name instead of overrunning the buffer.
  char text[64];
  std::snprintf(text, sizeof text, "%s (0x%08X)", name, word);
  return text;
}
const std::string kBootOn = Named("Boot-On", kBootOnWord);
const std::string kUsbOn = Named("USB-On", kUsbOnWord);
const std::string kSxExit = Named("Sx-Exit", kSxExitWord);
// How long a controller that never reports done holds up each handshake:
// its polls of 100 ms, and the accesses' own time.
const std::string kBootOnTimeout = "50 poll(s), 5.003 s";
// 50 polls of 100 ms make 5.000 s, which leaves 0.002 s for the accesses here against 0.003 s for
// Boot-On. The texts are compared whole, so a change in the number or the modelled cost of
// accesses in either handshake shows up in these strings.
const std::string kUsbOnTimeout = "50 poll(s), 5.002 s";

INSTANTIATE_TEST_SUITE_P(
    Scenarios, FindingTest,
    ::testing::Values(
        FindingCase{"a controller that never reports done: each handshake runs out of its polls",
                    "mailbox-timeout",
                    {},
                    {{"mailbox-timeout",
                      "controller 1: " + kBootOn + " not done after " + kBootOnTimeout + ", in Send_Boot_On_Mailbox",
                      1, kBootOnWord, {}, {}, 5},
                     {"mailbox-timeout",
                      "controller 1: " + kUsbOn + " not done after " + kUsbOnTimeout + ", in Send_USB_On_Mailbox",
                      1, kUsbOnWord, {}, {}, 6}}},
        FindingCase{"a toggle pad of no group and a forced-power pad of the other series: both refused unseen",
                    "example:normal-boot",
                    {"controller.0.toggle-pad=0x0399000A", "controller.0.force-power-pad=0x04010001"},
                    {{"pad-not-valid",
                      "controller 0: TogglePad 0x0399000A is no pad of this chipset (series 1), so DKelToggleGPIO "
                      "left it alone",
                      0, {}, 0x0399000A, {}, 1},
                     {"pad-not-valid",
                      "controller 0: ForcePowerPad 0x04010001 is no pad of this chipset (series 1), so "
                      "DKelForcePower left it alone",
                      0, {}, 0x04010001, {}, 3}}},
        FindingCase{"a series-2 chipset under a board of series-1 pads",
                    "example:normal-boot",
                    {"chipset.lpc-device-id=0x9D84"},
                    {{"pad-not-valid",
                      "controller 0: TogglePad 0x0301000A is no pad of this chipset (series 2), so DKelToggleGPIO "
                      "left it alone",
                      0, {}, 0x0301000A, {}, 1},
                     {"pad-not-valid",
                      "controller 0: ForcePowerPad 0x0301000B is no pad of this chipset (series 2), so "
                      "DKelForcePower left it alone",
                      0, {}, 0x0301000B, {}, 3}}},
        FindingCase{"a PM timer that never moves: the calibration in the first stall gives up",
                    "example:normal-boot",
                    {"pm-timer=stuck"},
                    {{"pm-timer-stuck",
                      "the PM timer never moved during the TSC calibration (gave up after 15.729 ms): the stalls "
                      "assume the fallback rate, in DKelToggleGPIO",
                      {}, {}, {}, {}, 1}}},
        FindingCase{"a PM timer that reads all-ones, as an absent one does",
                    "example:normal-boot",
                    {"pm-timer=all-ones"},
                    {{"pm-timer-stuck",
                      "the PM timer never moved during the TSC calibration (gave up after 15.729 ms): the stalls "
                      "assume the fallback rate, in DKelToggleGPIO",
                      {}, {}, {}, {}, 1}}},
        FindingCase{"S4 resume whose CreateHob for the configuration is refused",
                    "config-hob-missing",
                    {},
                    {{"config-hob-missing",
                      "no DKelConfigHob at end of PEI although boot mode s4 builds one: later phases will not find "
                      "the configuration"},
                     {"service-error", "CreateHob answered EFI_OUT_OF_RESOURCES (injected)", {}, {}, {},
                      EFI_OUT_OF_RESOURCES}}},
        FindingCase{"the same refusal on S3 resume, which builds no HOB: only the refused call",
                    "config-hob-missing",
                    {"boot-mode=\"s3\""},
                    {}},
        FindingCase{"a task that returns an error ends the walk: its status by name, the rows not run",
                    "walk-ends-on-error",
                    {},
                    {{"task-error",
                      "task 6 Send_USB_On_Mailbox returned EFI_DEVICE_ERROR, which ends the task walk; not run: "
                      "Send_Sx_Exit_Mailbox",
                      {}, {}, {}, EFI_DEVICE_ERROR, 6},
                     {"service-error", "GetBootMode answered EFI_DEVICE_ERROR (injected)"}}},
        FindingCase{"a pad another agent owns, named with its owner", "pad-not-driven", {},
                    {{"pad-not-driven", "pad 0x0302000D (owner 2) not driven: the host does not own it, in DKelForcePower",
                      {}, {}, 0x0302000D, {}, 3}}},
        FindingCase{"no earlier status-code provider: the router's miss is expected, no finding", "example:normal-boot",
                    {},
                    {}},
        FindingCase{"no read-only variable PPI: the Setup mapping's miss is a finding; no controller is enabled",
                    "example:normal-boot",
                    {"variable-ppi=false"},
                    {{"ppi-not-found",
                      "LocatePpi found no read-only variable PPI {2AB86EF5-ECB5-4134-B556-3854CA1FE1B4}: EFI_NOT_FOUND"}}},
        FindingCase{"the presence budget runs out before the Sx exit, and the after-command passes after it",
                    "example:s3-resume",
                    {"controller.0.device.presence-after-reads=\"never\""},
                    {{"mailbox-timeout",
                      "controller 0: after " + kSxExit + " its identification did not answer within 50 pass(es), "
                      "in Send_Sx_Exit_Mailbox",
                      0, kSxExitWord},
                     {"presence-timeout",
                      "controller 0 did not answer its configuration reads within the presence wait (1001 stall(s) of "
                      "1 ms), before " + kSxExit + ", in Send_Sx_Exit_Mailbox",
                      0, kSxExitWord}}},
        FindingCase{"the done bit of Boot-On never clears: the wait before USB-On runs out", "example:normal-boot",
                    {"controller.0.device.done-clears-after-reads=\"never\""},
                    {{"mailbox-timeout",
                      "controller 0: the done bit of " + kBootOn + " did not clear within 50 poll(s), in "
                      "Send_USB_On_Mailbox",
                      0, kBootOnWord, {}, {}, 6}}},
        FindingCase{"the sideband port answers a failure to both lock updates", "example:pad-not-host-owned",
                    {"sideband.response=1"},
                    {{"sideband-error",
                      "sideband message to port 0x6E register 0x008C: the port answered response 1, in DKelForcePower",
                      {}, {}, {}, {}, 3, 2},
                     {"pad-not-driven",
                      "pad 0x0301000A (owner 1) not driven: the host does not own it, in DKelToggleGPIO",
                      {}, {}, 0x0301000A, {}, 1, 2},
                     // The output lock stayed closed, so the write to the forced-power pad did not take.
                     {"pad-write-lost",
                      "pad 0x0301000B: written 1 last but at 0 at end of PEI (the write did not take effect)",
                      {}, {}, 0x0301000B}}}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(Findings, TheStatusesComeFromTheHandlersOnBothEngines) {
  // Every task that ran has the status its handler returned; the image
  // engine reads the same statuses from the shipped bytes.
  std::vector<std::vector<std::optional<uint32_t>>> statuses;
  // The order matters: the results are pushed in this order and read back below as index 0 for
  // native and 1 for image.
  for (sim::Engine engine : {sim::Engine::Native, sim::Engine::Image}) {
    boot::RequireEngine(engine);
    // A skip or fatal failure raised inside `RequireEngine` returns only from that function, so
    // the test has to look for it and leave by itself. Leaving in either round also skips the
    // comparisons at the end, which need both results.
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    // Built directly, because this test has to choose the engine itself. `Run` must come before
    // `analysis` is read.
    BootRun run(FindingScenario("walk-ends-on-error"), EngineOptions{engine});
    run.Run();
    std::vector<std::optional<uint32_t>> s;
    // The status is copied as an optional, so a task whose status was not captured stays empty and
    // cannot pass for EFI_SUCCESS.
    for (const TaskRun& t : run.analysis().tasks) s.push_back(t.status);
    statuses.push_back(s);
  }
  // Five entries although the failing task is row 6: the list holds only the tasks that ran, and
  // four ran before it. Send_Sx_Exit_Mailbox adds no entry, because the error ended the walk
  // first.
  const std::vector<std::optional<uint32_t>> expected = {EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS,
                                                         EFI_DEVICE_ERROR};
  EXPECT_EQ(statuses.at(0), expected) << "native";
  EXPECT_EQ(statuses.at(1), expected) << "image";
}

// Each element of `values` may itself be a comma-separated list. The accepted kinds come back in
// order of first appearance and without duplicates, so "task-error,mailbox-timeout" followed by
// "task-error" gives two kinds. An empty name is refused, whether it comes from a trailing comma
// or from an empty value.
TEST(Findings, FailOnNamesKindsOrAll) {
  struct Case {
    std::vector<std::string> values;
    // `nullopt` means the values were refused; an empty vector means they were accepted and name
    // no kind, as when the option is not given.
    std::optional<std::vector<std::string>> kinds;
  };
  const Case cases[] = {
      {{}, std::vector<std::string>{}},
      {{"task-error"}, std::vector<std::string>{"task-error"}},
      {{"task-error,mailbox-timeout", "task-error"}, std::vector<std::string>{"task-error", "mailbox-timeout"}},
      {{"bogus"}, std::nullopt},
      {{"task-error,"}, std::nullopt},
      {{""}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string error;
    // The first row has no values, so the message must not index `values[0]` without this check.
    EXPECT_EQ(ParseFailOn(c.values, error), c.kinds) << (c.values.empty() ? "" : c.values[0]);
    // The error text and the result must agree: a message exactly when the values are refused.
    EXPECT_EQ(error.empty(), c.kinds.has_value()) << error;
  }
  std::string error;
  // "all" is checked by size against the table of kinds, so a kind added there needs no change
  // here.
  const auto all = ParseFailOn(std::vector<std::string>{"all"}, error);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), kFindingKinds.size());
}

struct ExitCase {
  const char* what;
  std::vector<std::string> args;  // "findings/NAME" and "scenarios/NAME" stand for the file's path
  int code;
  const char* err;  // a part of standard error ("" for none at all)
  friend void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.what; }
};

// Adds nothing to the gtest base; it exists to tie the `ExitCase` rows to the test below.
class ExitStatusTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatusTest, FollowsTheKindsNamed) {
  // A copy, not a reference, because the loop rewrites the arguments and the parameter itself is
  // const.
  ExitCase c = GetParam();
  for (std::string& a : c.args) {
    // "findings/pad-not-driven" becomes the path of tests/pei_sim/findings/pad-not-driven.toml.
    // Arguments with neither prefix, such as option names and kinds, pass through as written.
    if (a.rfind("findings/", 0) == 0) a = SourcePath("tests/pei_sim/" + a + ".toml").string();
    if (a.rfind("scenarios/", 0) == 0) a = SourcePath(a + ".toml").string();
  }
  const CliResult r = Cli(c.args);
  EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err;
  // Searching for an empty string succeeds in any text, so "" needs its own branch; it demands
  // that standard error is really empty.
  if (std::string(c.err).empty()) {
    EXPECT_EQ(r.err, "") << c.what;
  } else {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\n" << r.err;
  }
}

// The figure in the message counts findings of the named kinds, and the list after it holds only
// kinds that occurred: "task-error,mailbox-timeout" on the timeout scenario reports 2 findings and
// mailbox-timeout alone. The sweep row starts its expected text after that figure, so it pins the
// number of boots but not the number of findings. Row names follow the position, as in the table
// above.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatusTest,
    ::testing::Values(
        ExitCase{"findings, but --fail-on names none", {"run", "findings/walk-ends-on-error"}, kExitOk, ""},
        ExitCase{"the kind named", {"run", "findings/walk-ends-on-error", "--fail-on", "task-error"}, kExitFindings,
                 "pei-sim: 1 finding(s) of a kind named by --fail-on: task-error"},
        ExitCase{"another kind named", {"run", "findings/walk-ends-on-error", "--fail-on", "mailbox-timeout"}, kExitOk,
                 ""},
        ExitCase{"a list with the kind", {"run", "findings/mailbox-timeout", "--fail-on", "task-error,mailbox-timeout"},
                 kExitFindings, "2 finding(s) of a kind named by --fail-on: mailbox-timeout"},
        ExitCase{"all", {"run", "findings/pad-not-driven", "--fail-on", "all"}, kExitFindings, "pad-not-driven"},
        ExitCase{"all, on a boot without findings", {"run", "scenarios/normal-boot", "--fail-on", "all"}, kExitOk, ""},
        ExitCase{"the missing HOB", {"run", "findings/config-hob-missing", "--fail-on", "config-hob-missing"},
                 kExitFindings, "config-hob-missing"},
        ExitCase{"sweep: a kind some boots show", {"sweep", "findings/mailbox-timeout", "--boot-mode", "s4", "--fail-on",
                                                    "mailbox-timeout"},
                 kExitFindings, "finding(s) of a kind named by --fail-on in 64 boots: mailbox-timeout"},
        ExitCase{"sweep: a kind no boot shows", {"sweep", "findings/mailbox-timeout", "--boot-mode", "s4", "--fail-on",
                                                  "task-error"},
                 kExitOk, ""},
        ExitCase{"an unknown kind is bad usage, before any boot", {"run", "--fail-on", "timeout"}, kExitUsage,
                 "--fail-on: 'timeout' is not a kind of finding"},
        ExitCase{"--fail-on is for run and sweep", {"check", "scenarios/normal-boot", "--fail-on", "all"},
                 kExitUsage, "--fail-on"}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(Findings, HelpListsTheExitStatusesAndEveryKind) {
  const CliResult top = Cli({"--help"});
  EXPECT_EQ(top.code, kExitOk);
  for (const char* line : {"  0  done as asked: the boot ran (with no finding of a kind named by\n     --fail-on)",
                           "  1  run, sweep: a finding of a kind named by --fail-on", "  2  bad usage or input",
                           "  3  the command could not finish"}) {
    EXPECT_NE(top.out.find(line), std::string::npos) << line << "\n" << top.out;
  }
  for (const char* sub : {"run", "sweep"}) {
    const CliResult r = Cli({sub, "--help"});
    EXPECT_EQ(r.code, kExitOk);
    for (const FindingKindInfo& k : kFindingKinds) {
      EXPECT_NE(r.out.find("  " + std::string(k.name) + " "), std::string::npos) << sub << ": " << k.name;
    }
  }
}

}  // namespace
}  // namespace peisim

namespace peisim {
namespace {

// The kinds are named in three places a script author reads: --help (from
// kFindingKinds), the JSON schema's enum and the format's documentation.
TEST(Findings, TheSchemaAndTheDocumentationNameEveryKind) {
  const nlohmann::json schema = nlohmann::json::parse(ReadText(SourcePath("docs/report.schema.json")));
  std::vector<std::string> kinds;
  for (const FindingKindInfo& k : kFindingKinds) kinds.emplace_back(k.name);
  EXPECT_EQ(schema["$defs"]["finding"]["properties"]["kind"]["enum"].get<std::vector<std::string>>(), kinds);
  const std::string doc = ReadText(SourcePath("docs/report-json.md"));
  for (const FindingKindInfo& k : kFindingKinds) {
    EXPECT_NE(doc.find("| `" + std::string(k.name) + "` | " + std::string(k.what) + " |"), std::string::npos)
        << "docs/report-json.md: no row for " << k.name;
  }
}

}  // namespace
}  // namespace peisim

namespace peisim {
namespace {

// The README shows the findings of an example as the report prints them.
TEST(Findings, TheReadmeShowsTheReportsFindingsAsPrinted) {
  auto run = Boot(Example("policy-ppi-missing"));
  const std::string report = Report(BootResult::Of(*run));
  const size_t at = report.find("\nFindings\n");
  ASSERT_NE(at, std::string::npos);
  const std::string findings = report.substr(at + 1);
  EXPECT_NE(ReadText(SourcePath("README.md")).find("```\n" + findings + "pei-sim: 2 finding(s) of a kind named by "
                                                                        "--fail-on: task-error ppi-not-found\n```"),
            std::string::npos)
      << "README.md: the findings excerpt differs from\n" << findings;
}

}  // namespace
}  // namespace peisim

namespace peisim {
namespace {

// Every row of the task table reports its status: a handler left out of the
// link-time wrapping would show none. Normal boot runs rows 1 to 6, S4
// resume rows 1 to 4, 6 and 7.
TEST(Findings, EveryTaskRowReportsItsStatus) {
  // Collects the rows over both boots, as neither boot runs the whole table.
  std::set<int> rows;
  for (const char* example : {"normal-boot", "s4-resume"}) {
    auto run = Boot(Example(example));
    for (const TaskRun& t : run->analysis().tasks) {
      // The expected value is wrapped in an optional so that a missing status fails the comparison
      // instead of being read as success.
      EXPECT_EQ(t.status, std::optional<uint32_t>(EFI_SUCCESS)) << example << ": row " << t.row << " " << t.name;
      rows.insert(t.row);
    }
  }
  // Exact equality, so a row added to the task table fails here if one of these boots runs it; if
  // neither does, the test stays silent until an example that runs it joins the loop.
  EXPECT_EQ(rows, (std::set<int>{1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace peisim
