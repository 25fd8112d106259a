// Every example scenario, booted: the tasks that ran, the commands each
// controller received with their outcome, the configuration HOB, the
// report's key lines and the virtual boot time. Then the analysis behind
// the report: what it reads from the hardware stream where the examples do
// not go, and that it reads the same without the frames a run of the
// images lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <functional>
#include <regex>
#include <set>

#include "chipset/sideband.h"
#include "controller_init/config.h"
#include "platform/time_base.h"
#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/pei-sim/outputs/report.h"
#include "tools/pei-sim/symbols.h"

namespace peisim {
namespace {

// The commands a controller received as the sweep prints them: names in
// order, "?" after a timeout, "-" after no answer.
std::string Commands(const BootRun& run, int controller) {
  // Builds one space-separated line in the order of the exchanges. Two commands that both time out
  // give "Boot-On? USB-On?"; a controller that was sent nothing gives an empty string.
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

// Rows in the order they ran, not the rows selected: a task that ends the walk with an error is
// the last one listed.
std::vector<int> RowsRun(const BootRun& run) {
  std::vector<int> rows;
  for (const TaskRun& t : run.analysis().tasks) rows.push_back(t.row);
  return rows;
}

// The commands as the report names them, with the words the protocol
// defines, written out once.
const std::string kBootOn = "Boot-On (0x00000031)";
// These strings are built at start-up in the order written, and kExamples joins them into its
// expected lines, so they must stay above that table.
const std::string kUsbOn = "USB-On (0x00000033)";
const std::string kSxExit = "Sx-Exit (0x00000009)";
const std::string kSxExitS4 = "Sx-Exit-S4 (0x00000109)";

struct ExampleCase {
  const char* name;
  std::vector<int> rows;
  const char* controller0;
  const char* controller1;
  bool configHob;
  double minMs;
  double maxMs;
  std::vector<std::string> reportLines;  // parts of lines the report must hold
  std::vector<std::string> findings;  // the kinds of finding, in the report's order
  friend void PrintTo(const ExampleCase& c, std::ostream* os) { *os << c.name; }
};

class ExampleTest : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ExampleTest, BootsAsDescribed) {
  const ExampleCase& c = GetParam();
  auto run = Boot(Example(c.name));
  EXPECT_EQ(RowsRun(*run), c.rows);
  EXPECT_EQ(Commands(*run, 0), c.controller0);
  EXPECT_EQ(Commands(*run, 1), c.controller1);
  EXPECT_EQ(run->boot().ConfigHob() != nullptr, c.configHob);
  const BootResult result = BootResult::Of(*run);
  std::vector<std::string> kinds;
  for (const Finding& f : result.findings()) kinds.emplace_back(f.KindName());
  EXPECT_EQ(kinds, c.findings);
  const double ms = run->endPs() / 1e9;
  EXPECT_GE(ms, c.minMs);
  EXPECT_LE(ms, c.maxMs);
  // Contents unwrapped; the terminal form within 80 columns.
  const std::string report = Report(result, ReportStyle{false, 1000});
  for (const std::string& line : c.reportLines) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
  const std::string terminal = Report(result);
  EXPECT_EQ(terminal.find("\033["), std::string::npos) << "no colour unless asked";
  std::istringstream lines(terminal);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  // In colour the escapes take no column.
  const std::string coloured = Report(result, ReportStyle{true, 80});
  EXPECT_NE(coloured.find("\033[1m"), std::string::npos);
  std::istringstream colouredLines(std::regex_replace(coloured, std::regex("\033\\[[0-9;]*m"), ""));
  for (std::string line; std::getline(colouredLines, line);) EXPECT_LE(line.size(), 80u) << line;
}

// Boot times: 10 ms pulse, 1 ms calibration, the forced-power delay, and
// 100 ms per mailbox poll that did not yet show done.
const ExampleCase kExamples[] = {
        ExampleCase{"normal-boot", {1, 2, 3, 4, 5, 6}, "Boot-On USB-On", "", true, 431.0, 432.0,
                    {"RscRouterPei entered:  RscRouterPeiEntry -> EFI_SUCCESS",
                     "DKelInitPei entered:   DKelInitPeiEntry -> EFI_SUCCESS",
                     "notification:  TriggerPpi -> DKelOnTrigger",
                     "notification:  end-of-PEI PPI -> DKelPublishConfigHob",
                     "pad 0x0301000A driven high", "pad 0x0301000A driven low", "pad 0x0301000B driven high",
                     "timing register 0xFE001818: 0x00000000 -> 0x00000003",
                     kBootOn + " to controller 0: done after 3 poll(s)",
                     kUsbOn + " to controller 0: done after 3 poll(s)",
                     "DEBUG 00000040 pei-sim platform module: board 'normal-boot',",
                     "DKelConfigHob {74A81EAA-033C-4783-BE2B-848574A697B7}",
                     "[0].RootPortNumber     5", "Callbacks[0]", "PeiSimConsole",
                     "5 Send_Boot_On_Mailbox         200.075 ms -> EFI_SUCCESS", "Findings\n  none"},
                    {}},
        ExampleCase{"s3-resume", {1, 2, 3, 4, 7}, "Sx-Exit", "", false, 221.0, 222.0,
                    {"CMOS flag byte read: 0x01", "Sx-exit after-command wait: 1 pass(es) until the controller answers",
                     "no DKelConfigHob: none is built on S3 resume"},
                    {}},
        ExampleCase{"s4-resume", {1, 2, 3, 4, 6, 7}, "USB-On Sx-Exit-S4", "", true, 231.0, 232.0,
                    {kSxExitS4 + " to controller 0: done after 2 poll(s)", "pad 0x0301000A driven high"},
                    {}},
        ExampleCase{"both-controllers", {1, 2, 3, 4, 5, 6}, "Boot-On USB-On", "Boot-On USB-On", true, 200.0, 300.0,
                    {"pad 0x0302000C driven high", "pad 0x0302000D driven low",
                     "root port 00:01.1 bridge control 0x001B -> 0x0003",
                     "bus window closed on root port 00:01.1, bus numbers 0x00010100"},
                    {}},
        ExampleCase{"controller-absent", {1, 2, 3, 4, 5, 6}, "Boot-On- USB-On-", "", true, 11.0, 11.1,
                    {"no answer (status reads all-ones)", "controller 0: not fitted",
                     "! mailbox-no-answer: controller 0 did not answer " + kBootOn + ": its mailbox status reads "
                     "all-ones, in Send_Boot_On_Mailbox"},
                    {"mailbox-no-answer", "mailbox-no-answer"}},
        ExampleCase{"controller-answers-late", {1, 2, 3, 4, 7}, "Sx-Exit", "", false, 4500.0, 4600.0,
                    {"presence wait: 40 stall(s) of 1 ms until the controller answered",
                     kSxExit + " to controller 0: done after 6 poll(s)",
                     "41 pass(es) until the controller answers"},
                    {}},
        ExampleCase{"controller-never-done", {1, 2, 3, 4, 5, 6}, "Boot-On? USB-On?", "", true, 10000.0, 10010.0,
                    {"timed out after 50 poll(s), 5.00",
                     "! mailbox-timeout: controller 0: " + kUsbOn + " not done after 50 poll(s), 5.00"},
                    {"mailbox-timeout", "mailbox-timeout"}},
        ExampleCase{"policy-ppi-missing", {1}, "", "", true, 0.0, 0.1,
                    {"1 DKelToggleGPIO               15 ns      -> EFI_NOT_FOUND", "LocatePpi answered EFI_NOT_FOUND",
                     "! task-error: task 1 DKelToggleGPIO returned EFI_NOT_FOUND, which ends the task walk; not run: "
                     "DKelSetTRvo25Timing, DKelForcePower, DKelClearVgaRegisters, Send_Boot_On_Mailbox, "
                     "Send_USB_On_Mailbox",
                     "! ppi-not-found: LocatePpi found no policy PPI {AEBFFA01-7EDC-49FF-8D88-CB848C5E8670}: "
                     "EFI_NOT_FOUND"},
                    {"task-error", "ppi-not-found"}},
        ExampleCase{"setup-too-large", {}, "", "", true, 0.0, 0.1,
                    {"no task ran", "GetVariable answered EFI_BUFFER_TOO_SMALL", "[0] Enabled 0",
                     "DKelOnEndOfPei (no task walk: no controller enabled)",
                     "! service-error: GetVariable answered EFI_BUFFER_TOO_SMALL"},
                    {"service-error"}},
        ExampleCase{"pad-not-host-owned", {1, 2, 3, 4, 5, 6}, "Boot-On", "", true, 16.0, 16.1,
                    {"pad 0x0301000A (owner 1) not driven: the host does not own it",
                     "! pad-not-driven: pad 0x0301000A (owner 1) not driven: the host does not own it, in "
                     "DKelToggleGPIO (2 times)",
                     "sideband message to port 0x6E register 0x008C <- 0x00000000: response 0",
                     "pad 0x0301000B driven high", "sideband message to port 0x6E register 0x008C <- 0x00000800"},
                    {"pad-not-driven"}},
        ExampleCase{"sideband-bridge-absent", {1, 2, 3, 4, 5, 6}, "Boot-On", "", true, 6.0, 6.1,
                    {"sideband message refused: the bridge is absent",
                     "! pad-write-lost: pad 0x0301000B: written 1 last but at 0 at end of PEI (the write did not "
                     "take effect)",
                     "! sideband-error: sideband message refused: the bridge is absent (its vendor ID reads all-ones), "
                     "in DKelForcePower (2 times)"},
                    {"sideband-error", "pad-write-lost"}},
        ExampleCase{"hob-space-exhausted", {1, 2, 3, 4, 5, 6}, "Boot-On", "", false, 112.0, 112.1,
                    {"no DKelConfigHob: later phases will not find one",
                     "CreateHob answered EFI_OUT_OF_RESOURCES 3 times", "2 TSC calibrations, 2.000 ms in all",
                     "! config-hob-missing: no DKelConfigHob at end of PEI although boot mode normal builds one",
                     "! service-error: CreateHob answered EFI_OUT_OF_RESOURCES (3 times)"},
                    {"config-hob-missing", "service-error"}},
        ExampleCase{"root-port-override", {1, 2, 3, 4, 5, 6}, "Boot-On-2", "", true, 101.0, 102.0,
                    {"bus window 0xF0 opened on root port 00:01.0 (controller 0)",
                     "Setup moves it to processor root port 1", "[0].RootPortType       2"},
                    {}},
        ExampleCase{"allocation-fails", {}, "", "", false, 0.0, 0.1,
                    {"AllocatePool answered EFI_OUT_OF_RESOURCES (injected)", "DKelConfigPpi is not installed",
                     "not published (an allocation at the module's entry failed)",
                     "! ppi-not-found: LocatePpi found no DKelConfigPpi {D7E7E1E6-CBEC-4F5F-AED3-FDC0A8B07E25}: "
                     "EFI_NOT_FOUND (3 times)",
                     "! service-error: AllocatePool answered EFI_OUT_OF_RESOURCES (injected)"},
                    {"config-hob-missing", "ppi-not-found", "service-error"}},
        ExampleCase{"invalid-root-port", {1, 2, 3, 4}, "", "", true, 0.0, 0.1,
                    {"4 DKelClearVgaRegisters        0 ns       -> EFI_INVALID_PARAMETER",
                     "! task-error: task 4 DKelClearVgaRegisters returned EFI_INVALID_PARAMETER, which ends the task "
                     "walk; not run: Send_Boot_On_Mailbox, Send_USB_On_Mailbox"},
                    {"task-error"}}};

// GoogleTest allows only letters, digits and underscores in these names, so controller-absent runs
// as controller_absent. Two examples that differ only in - and _ would clash.
INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest, ::testing::ValuesIn(kExamples), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

TEST(ExampleScenarios, EveryExampleHasACase) {
  // A new example without a row above would go unchecked; a row whose file
  // is gone would fail to load.
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(SourcePath("scenarios"))) {
    if (entry.path().extension() == ".toml") files.insert(entry.path().stem().string());
  }
  std::set<std::string> cases;
  for (const ExampleCase& c : kExamples) cases.insert(c.name);
  // Comparing the sets checks both directions at once, and the failure message prints both.
  EXPECT_EQ(files, cases);
  EXPECT_FALSE(files.empty());
}

TEST(ExampleScenarios, RootPortRegistersAreRestoredAfterEveryBoot) {
  auto run = Boot(Example("both-controllers"));
  EXPECT_EQ(run->boot().platform().rootPorts.At(28, 4).BusNumbers(), 0x00000000u);
  EXPECT_EQ(run->boot().platform().rootPorts.At(1, 1).BusNumbers(), 0x00010100u);
  EXPECT_TRUE(BootResult::Of(*run).findings().empty());
}

TEST(ExampleScenarios, TaskTimesAddUpToTheBoot) {
  auto run = Boot(Example("normal-boot"));
  const auto& tasks = run->analysis().tasks;
  ASSERT_EQ(tasks.size(), 6u);
  // The pulse: high, 10 ms (plus the first stall's 1 ms calibration), low.
  const auto& pads = run->analysis().padLevels.at(0x0301000A);
  // Exactly one high and one low; the subtraction below relies on this order and count.
  ASSERT_EQ(pads.size(), 2u);
  const uint64_t pulse = pads[1].ps - pads[0].ps;
  // 10 ms of stall and 1 ms of calibration make 11,000,000,000 ps. The upper bound leaves 20 us
  // for the accesses around them.
  EXPECT_GE(pulse, 11'000'000'000ull);
  EXPECT_LE(pulse, 11'020'000'000ull);
  // The calibration is expected to take more than 0.999 ms, which is what adds the eleventh
  // millisecond to the pulse.
  EXPECT_EQ(run->analysis().calibrationPs > 999'000'000ull, true);
  uint64_t sum = 0;
  for (const TaskRun& t : tasks) sum += t.endPs - t.startPs;
  EXPECT_LE(sum, run->endPs());
  // At most 50 us may fall outside the tasks. The boot lasts over 400 ms, so the unsigned
  // subtraction cannot wrap.
  EXPECT_GE(sum, run->endPs() - 50'000'000ull) << "nearly all of the boot lies in the tasks";
}

TEST(ExampleScenarios, ABoardThatCannotBeBuiltIsRefused) {
  // Both controllers on one root port.
  Scenario s = Example("both-controllers", {"controller.1.root-port-type=\"chipset\"", "controller.1.root-port-number=5"});
  // Only the constructor runs here, so the refusal has to come before the boot starts.
  EXPECT_THROW(BootRun run(s), BoardError);
}

// ---------------------------------------------------------------------------
// The analysis, read from the hardware stream.

// The analysis as text, one fact per line, so that two of them compare
// with a readable difference.
std::string Dump(const BootAnalysis& a) {
  std::ostringstream out;
  for (const TopCall& c : a.calls) {
    out << "call " << c.name << " [" << c.step << "] " << c.startPs << ".." << c.endPs << "\n";
    for (const Action& x : c.actions) out << "  " << x.ps << " " << x.text << " x" << x.repeat << "\n";
  }
  for (const TaskRun& t : a.tasks) {
    out << "task " << t.row << " " << t.name << " " << t.startPs << ".." << t.endPs << " stalls " << t.stallPs << "\n";
    for (const Action& x : t.actions) out << "  " << x.ps << " " << x.text << " x" << x.repeat << "\n";
  }
  for (const Exchange& x : a.exchanges) {
    out << "exchange " << x.controller << " " << x.word << " " << x.startPs << ".." << x.endPs << " polls " << x.polls
        << " outcome " << static_cast<int>(x.outcome) << " row " << x.taskRow << "\n";
  }
  for (const Stall& x : a.stalls) {
    out << "stall " << x.startPs << ".." << x.endPs << " calibration " << x.calibrationPs << " row " << x.taskRow << "\n";
  }
  for (const Span& x : a.spans) {
    out << "span " << x.category << " " << x.name << " " << x.startPs << ".." << x.endPs << " track " << x.track << "\n";
  }
  auto signal = [&out](const std::string& name, const std::vector<SignalChange>& changes) {
    for (const SignalChange& c : changes) out << name << " " << c.ps << " " << c.value << (c.known ? "" : " x") << "\n";
  };
  for (const auto& [pad, changes] : a.padLevels) signal("pad " + std::to_string(pad), changes);
  for (int c = 0; c < 2; ++c) {
    signal("window" + std::to_string(c), a.window[c]);
    signal("command" + std::to_string(c), a.command[c]);
    signal("done" + std::to_string(c), a.done[c]);
  }
  signal("task", a.task);
  for (const ControllerWait& w : a.waits) {
    out << "wait " << static_cast<int>(w.kind) << " " << w.controller << " " << w.startPs << " polls " << w.polls
        << (w.ranOut ? " ran out" : "") << " word " << w.word << " row " << w.taskRow << "\n";
  }
  for (const SidebandExchange& m : a.sideband) {
    out << "sideband " << m.startPs << " " << m.port << ":" << m.reg << " <- " << m.data << " outcome "
        << static_cast<int>(m.outcome) << " response " << m.response << " row " << m.taskRow << "\n";
  }
  for (const UndrivenPad& p : a.undrivenPads) out << "undriven " << p.ps << " " << UndrivenPadText(p) << "\n";
  out << "unclaimed " << a.unclaimed << " " << a.firstUnclaimed << "\n";
  out << "calibrations " << a.calibrations << " " << a.calibrationPs << " stuck " << a.calibrationsTimerStuck << "\n";
  for (const LostWrite& w : a.lostWrites) out << "lost " << w.ps << " " << w.pad << " " << w.value << " " << w.result << "\n";
  return out.str();
}

// Only Enter events are counted, so a call with its Enter and Exit counts as one frame.
size_t Frames(const Recording& r) {
  return std::count_if(r.Events().begin(), r.Events().end(),
                       [](const ProfileEvent& e) { return e.kind == ProfileEvent::Kind::Enter; });
}

// Both toggle pads in one ownership register (pads 8 to 15 of group 1),
// neither of them the host's: between the low of controller 0's pulse and
// the high of controller 1's lie only frames, so without them the two
// ownership reads are one access with a count of 2.
Scenario SharedOwnershipRegister() {
  // The file is read as text and extended before parsing, because the extra pads are whole tables.
  // A [[gpio.pad]] heading starts from the root in TOML, so it can follow whatever table the file
  // ends with.
  const std::filesystem::path path = SourcePath("scenarios/both-controllers.toml");
  const std::string text = ReadText(path) + "\n[[gpio.pad]]\npad = 0x0301000A\nowner = 1\n" +
                           "\n[[gpio.pad]]\npad = 0x0301000C\nowner = 2\n";
  // Moves controller 1's toggle pad to pad 12 of group 1. Controller 0 uses pad 10, and both lie
  // in the range 8 to 15 that one ownership register covers.
  const ParseResult r = ParseScenario(text, path.string(), {"controller.1.toggle-pad=0x0301000C"});
  if (!r.ok()) ADD_FAILURE() << r.error().ToString();
  return r.ok() ? r.value() : Scenario{};
}

// The analysis with every frame but those of top-level calls and of task
// handlers dropped, as a run of the linked images shows them, is the one
// the report is made of: it takes nothing from inner frames.
TEST(Analysis, NeedsNoFramesButTopLevelCallsAndTasks) {
  std::vector<std::pair<std::string, Scenario>> boots;
  for (const auto& entry : std::filesystem::directory_iterator(SourcePath("scenarios"))) {
    if (entry.path().extension() == ".toml") boots.emplace_back(entry.path().stem(), Example(entry.path().stem()));
  }
  std::sort(boots.begin(), boots.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  boots.emplace_back("shared ownership register", SharedOwnershipRegister());
  boots.emplace_back("PM timer reads all-ones", Example("normal-boot", {"pm-timer=\"all-ones\""}));
  boots.emplace_back("no forced-power delay", Example("normal-boot", {"setup.force-power-delay-ms=0"}));
  boots.emplace_back("presence never answers",
                     Example("s3-resume", {"controller.0.device.presence-after-reads=\"never\""}));
  boots.emplace_back("mailbox drops off after the Sx exit",
                     Example("s3-resume", {"controller.0.device.mailbox-drops-after-reads=3"}));
  boots.emplace_back("done never clears", Example("normal-boot", {"controller.0.device.done-clears-after-reads=\"never\""}));
  for (const auto& [name, scenario] : boots) {
    SCOPED_TRACE(name);
    auto run = Boot(scenario);
    const Recording& full = run->profile().recording();
    ASSERT_EQ(Dump(Analyse(full)), Dump(run->analysis())) << "the analysis the report shows";
    const Recording outer = OuterFramesOnly(full, NativeCodeInfo());
    EXPECT_EQ(Frames(outer), run->analysis().calls.size() + run->analysis().tasks.size())
        << "only the top-level calls and the tasks keep their frames";
    EXPECT_LT(Frames(outer), Frames(full));
    EXPECT_EQ(Dump(Analyse(outer)), Dump(run->analysis()));
  }
}

TEST(Analysis, IdenticalOwnershipReadsAreOnePadEach) {
  // The case above where leaving the frames out merges accesses: the
  // merged read still stands for two pads that were not driven.
  const Scenario s = SharedOwnershipRegister();
  auto run = Boot(s);
  const Recording outer = OuterFramesOnly(run->profile().recording(), NativeCodeInfo());
  const uint32_t ownership = 0xFD6E0034;  // port 0x6E, group 1's second ownership register
  EXPECT_TRUE(std::any_of(outer.DeviceEvents().begin(), outer.DeviceEvents().end(), [&](const sim::Event& e) {
    const auto* read = e.As<sim::PadOwnershipRead>();
    return read != nullptr && read->address == ownership && e.count == 2;
  }));
  const BootAnalysis a = Analyse(outer);
  std::vector<std::string> pulses;
  for (const Action& x : a.tasks.at(0).actions) {
    if (x.text.find("not driven") != std::string::npos || x.text.rfind("stall", 0) == 0) {
      pulses.push_back(x.text.substr(0, 12) + " x" + std::to_string(x.repeat));
    }
  }
  // Controller 0's pulse, then controller 1's: the middle line is the low
  // of the first and the high of the second. The register gives both pads
  // to other owners, so each undriven pad is one of the two.
  EXPECT_EQ(pulses, (std::vector<std::string>{"one of pads  x1", "stall 10.004 x1", "one of pads  x2",
                                              "stall 10.004 x1", "one of pads  x1"}));
  ASSERT_EQ(a.undrivenPads.size(), 4u);
  for (const UndrivenPad& p : a.undrivenPads) {
    EXPECT_EQ(p.candidates, (std::vector<std::pair<uint32_t, uint32_t>>{{0x0301000A, 1}, {0x0301000C, 2}}));
  }
}

// What a task did, where the examples do not go: each row gives lines that
// must follow one another in the task's actions (each by its start).
struct ActionCase {
  const char* what;
  const char* example;
  std::vector<std::string> overrides;
  const char* task;
  std::vector<std::string> lines;
  friend void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.what; }
};

class ActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ActionTest, TaskDidWhatTheHardwareShows) {
  const ActionCase& c = GetParam();
  auto run = Boot(Example(c.example, c.overrides));
  // Points into the run's own analysis, so run has to live until the end of the test.
  const TaskRun* task = nullptr;
  for (const TaskRun& t : run->analysis().tasks) {
    if (t.name == c.task) task = &t;
  }
  ASSERT_NE(task, nullptr) << c.task << " did not run";
  std::string all;
  for (const Action& a : task->actions) all += "  " + a.text + "\n";
  bool found = false;
  // Tries each starting position: 3 lines against 5 actions are tried at 0, 1 and 2. Adding on the
  // left avoids a subtraction that would wrap around when the task has fewer actions than lines;
  // the loop then does not run and found stays false.
  for (size_t first = 0; !found && first + c.lines.size() <= task->actions.size(); ++first) {
    found = true;
    // rfind with position 0 can match only at the start of the text, so this is a prefix test. The
    // inner loop stops at the first line that does not match.
    for (size_t i = 0; found && i < c.lines.size(); ++i) found = task->actions[first + i].text.rfind(c.lines[i], 0) == 0;
  }
  EXPECT_TRUE(found) << c.what << "; the task did:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ActionTest,
    ::testing::Values(
        ActionCase{"done never clears: the wait before USB-On times out, then a stale done answers at once",
                   "normal-boot", {"controller.0.device.done-clears-after-reads=\"never\""}, "Send_USB_On_Mailbox",
                   {"command register cleared", "waited for done to clear: 50 poll(s), done still set (timed out), 5.0",
                    kUsbOn + " to controller 0: done after 1 poll(s)"}},
        ActionCase{"the mailbox drops off after Boot-On: the wait and USB-On read all-ones", "normal-boot",
                   {"controller.0.device.mailbox-drops-after-reads=3"}, "Send_USB_On_Mailbox",
                   {"command register cleared", "waited for done to clear: 1 poll(s), no answer (status reads all-ones)",
                    kUsbOn + " to controller 0: no answer (status reads all-ones)"}},
        ActionCase{"the mailbox drops off right after the Sx-exit handshake", "s3-resume",
                   {"controller.0.device.mailbox-drops-after-reads=3"}, "Send_Sx_Exit_Mailbox",
                   {kSxExit + " to controller 0: done after 3 poll(s)",
                    "Sx-exit after-command wait: 1 pass(es) until the status reads all-ones", "bus window closed"}},
        ActionCase{"no answer to the Sx-exit handshake: no after-command wait", "s3-resume",
                   {"controller.0.device.mailbox=\"all-ones\""}, "Send_Sx_Exit_Mailbox",
                   {kSxExit + " to controller 0: no answer (status reads all-ones)",
                    "Sx-exit: no after-command wait (the handshake did not report done)", "bus window closed"}},
        ActionCase{"the Sx-exit handshake times out: no after-command wait", "s3-resume",
                   {"controller.0.device.done-after-polls=\"never\""}, "Send_Sx_Exit_Mailbox",
                   {kSxExit + " to controller 0: timed out after 50 poll(s), 5.0",
                    "Sx-exit: no after-command wait (the handshake did not report done)", "bus window closed"}},
        ActionCase{"the controller never answers: the presence budget and the after-command passes run out",
                   "s3-resume", {"controller.0.device.presence-after-reads=\"never\""}, "Send_Sx_Exit_Mailbox",
                   {"CMOS flag byte read: 0x01", "presence wait: 1001 stall(s) of 1 ms",
                    kSxExit + " to controller 0: done after 3 poll(s)",
                    "Sx-exit after-command wait: 50 pass(es) until its passes ran out", "bus window closed"}},
        ActionCase{"a stall of 0 us is still a stall: its HOB lookup and two TSC reads", "normal-boot",
                   {"setup.force-power-delay-ms=0"}, "DKelForcePower",
                   {"pad 0x0301000B driven high (configuration 0x00000001)", "stall 25 ns"}},
        ActionCase{"no sideband bridge: the output lock stays set and the level write is lost",
                   "sideband-bridge-absent", {}, "DKelForcePower",
                   {"sideband message refused: the bridge is absent",
                    "pad 0x0301000B: write of configuration 0x00000001 lost (its output lock stayed set: the level "
                    "stays; it holds 0x00000000)"}},
        ActionCase{"sideband messages that the port refuses", "pad-not-host-owned", {"sideband.response=1"},
                   "DKelForcePower",
                   {"sideband message to port 0x6E register 0x008C <- 0x00000000: response 1",
                    "pad 0x0301000B: write of configuration 0x00000001 lost (its output lock stayed set",
                    "sideband message to port 0x6E register 0x008C <- 0x00000800: response 1", "stall 5.003 ms"}}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

struct CalibrationCase {
  const char* what;
  const char* pmTimer;
  uint64_t calibrationPs;
  uint32_t timerStuck;  // calibrations that saw the timer never move
  const char* line;  // how the task's line begins
  friend void PrintTo(const CalibrationCase& c, std::ostream* os) { *os << c.what; }
};

class CalibrationTest : public ::testing::TestWithParam<CalibrationCase> {};

TEST_P(CalibrationTest, TheCalibrationLiesInTheFirstStall) {
  const CalibrationCase& c = GetParam();
  auto run = Boot(Example("normal-boot", {std::string("pm-timer=\"") + c.pmTimer + "\""}));
  const BootAnalysis& a = run->analysis();
  EXPECT_EQ(a.calibrations, 1u) << c.what;
  EXPECT_EQ(a.calibrationPs, c.calibrationPs) << c.what;
  ASSERT_FALSE(a.stalls.empty());
  EXPECT_EQ(a.stalls[0].calibrationPs, c.calibrationPs) << "inside the pulse's stall";
  EXPECT_EQ(a.stalls[0].taskRow, 1);
  EXPECT_EQ(a.calibrationsTimerStuck, c.timerStuck) << c.what;
  ASSERT_FALSE(a.tasks.empty());
  const std::vector<Action>& lines = a.tasks[0].actions;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const Action& x) { return x.text.rfind(c.line, 0) == 0; }))
      << c.what << ": no line begins \"" << c.line << "\"";
}

// A timer that never reaches its target gives up after its bounded reads:
// the first read, then each loop read but the last followed by a pause, and
// the TSC read after the first; at the machine's prices (100 ns a device
// access, 10 ns a TSC read, 20 ns a pause that starts afresh after every
// access) that is exactly this long.
constexpr uint64_t kGivenUpPs =
    (1 + uint64_t{kPmTimerCalibrationMaxReads}) * 100'000 + (kPmTimerCalibrationMaxReads - 1) * uint64_t{20'000} + 10'000;
// With 131,072 reads at most: 131,073 accesses take 13,107,300,000 ps, 131,071 pauses take
// 2,621,420,000 ps and the TSC read 10,000 ps, about 15.7 ms together. The sums pass 32 bits,
// hence the uint64_t factors. A change to the read limit fails here at compile time, before the
// tests below.
static_assert(kGivenUpPs == 15'728'730'000ull);

// A counting timer: the first read past 3579 counts (1.000127 ms), at the
// price of a pass of one port read and one pause.
constexpr uint64_t kCalibratedPs = 1'000'180'000;
constexpr const char* kTimerNeverMoved =
    "TSC calibration against the PM timer: the timer never moved (every read gave the same count), gave up after "
    "15.729 ms; the stalls assume the fallback TSC rate of 10.000 GHz";

INSTANTIATE_TEST_SUITE_P(
    PmTimer, CalibrationTest,
    ::testing::Values(
        CalibrationCase{"a timer that counts", "normal", kCalibratedPs, 0,
                        "TSC calibrated against the PM timer (1.000 ms)"},
        CalibrationCase{"a timer that reads all-ones", "all-ones", kGivenUpPs, 1, kTimerNeverMoved},
        CalibrationCase{"a timer that is stuck", "stuck", kGivenUpPs, 1, kTimerNeverMoved}));

// Sideband messages that the example boards cannot afford: a wait for the
// busy bit that runs out takes 0x0FFFFFFF reads (seconds of host time), so
// these recordings are written out access by access, as SidebandMessage
// makes them, inside a task of a stand-in task table.
class StandInCode final : public CodeInfo {
 public:
  // The two addresses need only differ from each other: RecordingBuilder enters them as frames,
  // and the analysis asks this class what they are.
  static constexpr uint32_t kCaller = 0x1000;
  static constexpr uint32_t kTask = 0x2000;
  std::string FunctionName(uint32_t address) const override { return address == kCaller ? "Caller" : "Task"; }
  // Only kTask is a task. The outer frame has no row, so the analysis sees a top-level call with
  // one task inside, as in a real boot.
  std::optional<TaskRow> TaskAt(uint32_t address) const override {
    if (address == kTask) return TaskRow{3, "Task"};
    return std::nullopt;
  }
};

class RecordingBuilder {
 public:
  RecordingBuilder() { r_.Enter(StandInCode::kCaller, 0); r_.Enter(StandInCode::kTask, 0); }
  // An event of `count` identical accesses in a row, each 100 ns.
  RecordingBuilder& Event(const sim::EventPayload& what, uint64_t count = 1) {
    const uint64_t start = nowPs_;
    nowPs_ += count * kAccessPs;
    r_.Append(sim::Event{start, start + kAccessPs, nowPs_, count, what});
    return *this;
  }
  RecordingBuilder& Poll(uint16_t status, uint64_t count = 1) {
    return Event(sim::SidebandPolled{status, (status & kSidebandBusy) != 0}, count);
  }
  // One message from the vendor-ID read on: `waitBefore` busy reads before
  // the set-up (0x0FFFFFFF of them: it never goes idle), then `waitAfter`
  // after the start, and the status word that ends the wait. The writes of
  // the set-up take no event of their own: the start names what they wrote.
  RecordingBuilder& Message(uint32_t port, uint32_t offset, uint32_t data, uint64_t waitBefore, uint64_t waitAfter,
                            uint16_t last) {
    Event(sim::SidebandBridgeProbed{0x8086});
    if (waitBefore > 0) Poll(0x1301, waitBefore);
    if (waitBefore >= kSidebandMaxPolls) return *this;
    Poll(0x1300);
    Poll(0x1300);
    Poll(0x1300);
    Event(sim::SidebandStarted{static_cast<uint8_t>(port), offset, data, 0x13});
    if (waitAfter > 0) Poll(0x1301, waitAfter);
    if (waitAfter < kSidebandMaxPolls) Poll(last);
    return *this;
  }
  Recording Done() {
    r_.Exit(StandInCode::kTask, nowPs_);
    r_.Exit(StandInCode::kCaller, nowPs_);
    return std::move(r_);
  }
  uint64_t NowPs() const { return nowPs_; }

 private:
  // 100 ns for each access, the same price the machine charges for a device access.
  static constexpr uint64_t kAccessPs = 100'000;
  Recording r_;
  uint64_t nowPs_ = 0;
};

struct SidebandCase {
  const char* what;
  std::function<void(RecordingBuilder&)> messages;
  std::vector<std::string> actions;
  friend void PrintTo(const SidebandCase& c, std::ostream* os) { *os << c.what; }
};

class SidebandTest : public ::testing::TestWithParam<SidebandCase> {};

TEST_P(SidebandTest, MessageOutcomeFromItsStatusWord) {
  const SidebandCase& c = GetParam();
  RecordingBuilder b;
  c.messages(b);
  const uint64_t endPs = b.NowPs();
  const Recording r = b.Done();
  const BootAnalysis a = Analyse(r, StandInCode());
  ASSERT_EQ(a.tasks.size(), 1u);
  std::vector<std::string> actions;
  for (const Action& x : a.tasks[0].actions) actions.push_back(x.text);
  EXPECT_EQ(actions, c.actions) << c.what;
  // One span per message; the last ends with the last access.
  size_t spans = 0;
  for (const Span& s : a.spans) spans += s.category == "sideband";
  EXPECT_EQ(spans, c.actions.size());
  EXPECT_EQ(std::find_if(a.spans.rbegin(), a.spans.rend(), [](const Span& s) { return s.category == "sideband"; })->endPs,
            endPs);
}

INSTANTIATE_TEST_SUITE_P(
    HandBuilt, SidebandTest,
    ::testing::Values(
        SidebandCase{"busy clears after the start, response 2",
                     [](RecordingBuilder& b) { b.Message(0x6E, 0x008C, 0x800, 0, 3, 0x1304); },
                     {"sideband message to port 0x6E register 0x008C <- 0x00000800: response 2"}},
        SidebandCase{"the busy bit never clears after the start",
                     [](RecordingBuilder& b) { b.Message(0x6E, 0x008C, 0x800, 0, kSidebandMaxPolls, 0); },
                     {"sideband message to port 0x6E register 0x008C <- 0x00000800: timed out"}},
        SidebandCase{"a message that timed out leaves the bridge busy for the next",
                     [](RecordingBuilder& b) {
                       b.Message(0x6E, 0x008C, 0x000, 0, kSidebandMaxPolls, 0);
                       b.Message(0x6E, 0x008C, 0x800, kSidebandMaxPolls, 0, 0);
                     },
                     {"sideband message to port 0x6E register 0x008C <- 0x00000000: timed out",
                      "sideband message not sent: the bridge stayed busy"}},
        SidebandCase{"an absent bridge: its vendor ID read finds no function",
                     [](RecordingBuilder& b) { b.Event(sim::FunctionAbsent{0, 31, 1, 0x00, 16, false, 0xFFFFFFFF}); },
                     {"sideband message refused: the bridge is absent"}}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

}  // namespace
}  // namespace peisim
