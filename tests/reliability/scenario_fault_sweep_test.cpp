// Every example scenario (scenarios/*.toml), booted once as written and then
// once for every PEI service call of that boot with that one call failing.
// Each boot must pass every check of boot_invariants.h and show the stated
// failure behaviour:
// - the entry returns the status of its second NotifyPpi;
// - the record is published exactly when both its allocations and its
//   InstallPpi succeeded;
// - the configuration HOB is made exactly when the record is published, the
//   end-of-PEI list was registered, the publisher's boot mode (its query
//   is the boot's first; a failed query leaves what it wrote, or full
//   configuration) is not S3 and its lookup of the record succeeded; it
//   exists exactly when that CreateHob succeeded;
// - when the dispatcher's boot-mode query fails, no task touches hardware.
//
// Each scenario is swept twice: with failing calls that leave their outputs
// alone, and with failing calls that write them (written_outputs.h). A boot
// of the second kind must be the very same boot as the first kind's of the
// same call, but where a module takes the output as it is (the HOB
// publisher's and the Sx-exit command's boot-mode queries): there the HOB
// follows the boot mode the call left, and so does the Sx-exit variant.
//
// Each scenario is swept on both engines (the native build and the shipped
// images on the emulated processor) with both module-data choices; on the
// image engine every boot must also agree with the native boot of the same
// case (engine_comparison.h).
//
// Scenarios whose boot lasts more than two seconds of virtual time (mailbox
// timeouts) cost seconds of host time to sweep; they are swept by a second
// program, labelled slow (built with PEI_SWEEP_LONG_BOOTS=1). Which program
// sweeps which file is set in tests/reliability/CMakeLists.txt, so that
// each program lists only the scenarios it sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "controller_init/config.h"
#include "tests/boot/engine_choice.h"
#include "tests/common/example_scenario.h"
#include "tests/reliability/boot_invariants.h"
#include "tests/reliability/written_outputs.h"
#include "sim/compare/engine_comparison.h"
#include "tools/pei-sim/scenario.h"
#include "tools/pei-sim/session.h"

namespace {

using sim::Service;

constexpr Service kSwept[] = {Service::AllocatePool, Service::InstallPpi,   Service::ReInstallPpi,
                              Service::NotifyPpi,    Service::LocatePpi,    Service::GetBootMode,
                              Service::GetVariable,  Service::CreateHob,    Service::GetHobList};

constexpr EFI_STATUS FailureOf(Service s) {
  return s == Service::AllocatePool || s == Service::CreateHob ? EFI_OUT_OF_RESOURCES : EFI_DEVICE_ERROR;
}

bool IsError(EFI_STATUS s) { return (s & 0x80000000u) != 0; }

constexpr uint64_t kLongBootPs = 2 * sim::kPsPerSecond;
constexpr bool kSweepLongBoots = PEI_SWEEP_LONG_BOOTS != 0;

// A comma-separated list of file names.
std::vector<std::string> Split(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    names.emplace_back(list.substr(0, comma));
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return names;
}

// The scenarios this program sweeps.
std::vector<std::string> ScenarioFiles() { return Split(PEI_SWEEP_SCENARIOS); }

bool Mentions(const sim::ServiceCall& c, const EFI_GUID& guid) {
  return c.detail.find(sim::GuidToString(guid)) != std::string::npos;
}

// The stated failure behaviour, read from the boot's call log.
std::vector<std::string> FailureBehaviour(peisim::BootRun& run) {
  std::vector<std::string> problems;
  sim::Boot& boot = run.boot();
  const std::vector<sim::ServiceCall>& calls = boot.core().log().All();
  auto first = [&](Service s, auto pred) -> const sim::ServiceCall* {
    for (const sim::ServiceCall& c : calls) {
      if (c.service == s && pred(c)) return &c;
    }
    return nullptr;
  };

  const std::vector<sim::ServiceCall> notifies = boot.core().log().Of(Service::NotifyPpi);
  if (notifies.size() != 2) {
    problems.push_back(std::to_string(notifies.size()) + " NotifyPpi calls, expected 2");
    return problems;
  }
  if (run.moduleStatus() != notifies[1].result) problems.push_back("the entry's status is not its second NotifyPpi's");

  const sim::ServiceCall* descriptor = first(Service::AllocatePool, [](const auto& c) { return c.args.at(0) == 12; });
  const sim::ServiceCall* record = first(Service::AllocatePool, [](const auto& c) { return c.args.at(0) == 100; });
  const sim::ServiceCall* install =
      first(Service::InstallPpi, [](const auto& c) { return Mentions(c, kDKelConfigPpiGuid); });
  const bool published = descriptor && !IsError(descriptor->result) && record && !IsError(record->result) &&
                         install && !IsError(install->result);
  if ((boot.Record() != nullptr) != published) {
    problems.push_back(std::string("record ") + (published ? "missing" : "published") + " against the log");
  }

  const bool endOfPei = !IsError(notifies[1].result);
  const std::vector<sim::ServiceCall> modes = boot.core().log().Of(Service::GetBootMode);
  bool expectCreate = false;
  if (published && endOfPei && !modes.empty()) {
    // A failed query goes on with what it left: its value, or the start.
    const uint32_t publisherMode = !IsError(modes[0].result) ? boot.scenario().bootMode
                                   : modes[0].wroteOutputs  ? *modes[0].wroteOutputs
                                                            : BOOT_WITH_FULL_CONFIGURATION;
    const bool s3 = publisherMode == BOOT_ON_S3_RESUME;
    if (!s3) {
      // The publisher's lookup: the first of the record after its query.
      size_t at = 0;
      while (calls[at].service != Service::GetBootMode) ++at;
      for (++at; at < calls.size(); ++at) {
        if (calls[at].service == Service::LocatePpi && Mentions(calls[at], kDKelConfigPpiGuid)) {
          expectCreate = !IsError(calls[at].result);
          break;
        }
      }
    }
  }
  const sim::ServiceCall* create =
      first(Service::CreateHob, [](const auto& c) { return c.args.at(1) == kDKelConfigHobLength; });
  if ((create != nullptr) != expectCreate) {
    problems.push_back(std::string("configuration HOB ") + (expectCreate ? "not requested" : "requested") +
                       " against the log");
  }
  if ((boot.ConfigHob() != nullptr) != (create != nullptr && !IsError(create->result))) {
    problems.push_back("configuration HOB present against its CreateHob's result");
  }

  // The dispatcher's query is the boot's second, made only with the record
  // published and a controller enabled.
  if (endOfPei && modes.size() >= 2 && IsError(modes[1].result)) {
    for (const sim::Access& a : boot.machine().trace().Entries()) {
      if (a.IsDevice()) {
        problems.push_back("a task touched hardware after the dispatcher's boot-mode query failed: " + a.Describe());
        break;
      }
    }
  }
  return problems;
}

// One faulted call of the sweep: the nth call of s failing (none when nth
// is 0), leaving `left` in its outputs (nothing when none).
struct Fault {
  Service s = Service::InstallPpi;
  unsigned nth = 0;
  std::optional<uint32_t> left;
};

void Inject(peisim::BootRun& run, const Fault& f) {
  if (f.nth != 0) reliability::Inject(run.core().faults(), f.s, f.nth, FailureOf(f.s), f.left);
}

// One boot of the sweep: what the sweep goes on with, and what the
// comparisons need.
struct Swept {
  std::map<Service, unsigned> counts;
  uint64_t endPs = 0;
  engines::EngineRun run;
};

// Boots the scenario with the fault and checks it.
Swept SweepOne(const peisim::Scenario& scenario, const boot::EngineChoice& engine, const Fault& f,
               const std::string& label) {
  peisim::BootRun run(scenario, {engine.engine, engine.moduleData});  // the scenario's faults come first
  Inject(run, f);
  reliability::CheckedBoot checked(run.boot());
  run.Run();
  for (const std::string& p : checked.Problems()) ADD_FAILURE() << label << p;
  for (const std::string& p : FailureBehaviour(run)) ADD_FAILURE() << label << p;
  Swept swept;
  for (Service k : kSwept) swept.counts[k] = run.core().faults().Calls(k);
  swept.endPs = run.machine().NowPs();
  swept.run = engines::Capture(run.boot());
  return swept;
}

engines::EngineRun BootNative(const peisim::Scenario& scenario, const boot::EngineChoice& engine, const Fault& f) {
  peisim::BootRun run(scenario, {sim::Engine::Native, engine.moduleData});
  Inject(run, f);
  run.Run();
  return engines::Capture(run.boot());
}

// On the image engine: the native boot of the same case, made once the
// image boot is gone (so that both machines have the same RAM slot), must
// agree with it.
void ExpectEnginesAgree(const peisim::Scenario& scenario, const boot::EngineChoice& engine, const Fault& f,
                        const Swept& swept, const std::string& label) {
  if (engine.engine != sim::Engine::Image) return;
  const std::string difference = engines::CompareEngines(BootNative(scenario, engine, f), swept.run);
  EXPECT_EQ(difference, "") << label << "the engines disagree:\n" << difference;
}

// On the native engine, for a failing call that wrote its outputs: the
// boot is the boot whose failing call left them alone, but where a module
// takes the output as it is; there the Sx-exit variant follows the boot
// mode left (the HOB is checked by FailureBehaviour).
void ExpectOutputsTakenAsStated(const peisim::Scenario& scenario, const boot::EngineChoice& engine, const Fault& f,
                                const Swept& swept) {
  if (engine.engine != sim::Engine::Native || !f.left) return;
  const engines::EngineRun untouched = BootNative(scenario, engine, Fault{f.s, f.nth, std::nullopt});
  const size_t call = reliability::NthCall(swept.run.calls, f.s, f.nth);
  ASSERT_LT(call, swept.run.calls.size());
  if (reliability::IsPublisherQuery(swept.run.calls, call)) return;
  if (reliability::IsSxExitCommandQuery(untouched.calls, untouched.trace, call)) {
    // BootOnMode, as the task passes it on: byte 0 of the record.
    const bool s4Variant = *f.left == BOOT_ON_S4_RESUME && swept.run.record[0] == 2;
    EXPECT_EQ(reliability::CommandWordAfter(swept.run.calls, swept.run.trace, call),
              s4Variant ? reliability::kSxExitS4Word : reliability::kSxExitWord)
        << "the Sx-exit variant follows the boot mode the failing query left";
    return;
  }
  const std::string difference = engines::CompareEngines(untouched, swept.run);
  EXPECT_EQ(difference, "") << "what the failing call left in its outputs changed the boot:\n" << difference;
}

// Whether the failing calls leave their outputs alone or write them.
enum class Outputs : uint8_t { Untouched, Written };

struct SweepCase {
  std::string file;
  boot::EngineChoice engine;
  Outputs outputs;
  friend void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << c.file << " on " << boot::NameOf(c.engine) << (c.outputs == Outputs::Written ? ", outputs written" : "");
  }
};

// Every scenario on both engines with both module-data choices, the failing
// calls leaving their outputs alone; and on both engines with module data
// that keeps its stores, the failing calls writing them (what a failing
// service writes has nothing to do with where module data lies).
std::vector<SweepCase> SweepCases() {
  std::vector<SweepCase> cases;
  for (const std::string& file : ScenarioFiles()) {
    for (const boot::EngineChoice& engine : boot::kEngineChoices) {
      cases.push_back({file, engine, Outputs::Untouched});
      if (engine.moduleData == sim::ModuleData::Stick) cases.push_back({file, engine, Outputs::Written});
    }
  }
  return cases;
}

class ScenarioFaultSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override { boot::RequireEngine(GetParam().engine.engine); }
};

// The two programs together sweep every file in scenarios/, each once.
TEST(ScenarioFiles, AreEachSweptByOneProgram) {
  std::vector<std::string> swept = ScenarioFiles();
  const std::vector<std::string> other = Split(PEI_SWEEP_OTHER_SCENARIOS);
  swept.insert(swept.end(), other.begin(), other.end());
  std::sort(swept.begin(), swept.end());
  std::vector<std::string> folder;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(PEI_SOURCE_DIR) / "scenarios")) {
    if (entry.path().extension() == ".toml") folder.push_back(entry.path().filename().string());
  }
  std::sort(folder.begin(), folder.end());
  EXPECT_EQ(swept, folder);
  EXPECT_GE(folder.size(), 5u);
}

TEST_P(ScenarioFaultSweep, EveryServiceCallFailingInTurn) {
  const auto& [file, engine, outputs] = GetParam();
  const peisim::Scenario scenario = tests::LoadExampleScenario(file);

  // As written (the scenario's own faults included), and each call of it failing.
  const Swept asWritten = SweepOne(scenario, engine, Fault{}, "as written: ");
  ExpectEnginesAgree(scenario, engine, Fault{}, asWritten, "as written: ");
  if ((asWritten.endPs > kLongBootPs) != kSweepLongBoots) {
    FAIL() << file << " boots in " << asWritten.endPs / (sim::kPsPerSecond / 1000) << " ms of virtual time: "
           << (kSweepLongBoots ? "take it out of" : "add it to")
           << " PEI_LONG_SWEEP_SCENARIOS in tests/reliability/CMakeLists.txt";
  }
  unsigned boots = 0;
  for (Service s : kSwept) {
    std::vector<std::optional<uint32_t>> lefts{std::nullopt};
    if (outputs == Outputs::Written) {
      lefts.clear();
      for (uint32_t value : reliability::LeftValues(s)) lefts.emplace_back(value);
    }
    for (unsigned nth = 1; nth <= asWritten.counts.at(s); ++nth) {
      for (const std::optional<uint32_t>& left : lefts) {
        SCOPED_TRACE(std::string(sim::ToString(s)) + " call " + std::to_string(nth) + " fails " +
                     reliability::LeftName(left));
        const Fault f{s, nth, left};
        const Swept swept = SweepOne(scenario, engine, f, "");
        ExpectEnginesAgree(scenario, engine, f, swept, "");
        ExpectOutputsTakenAsStated(scenario, engine, f, swept);
        ++boots;
      }
    }
  }
  EXPECT_GE(boots, 10u);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioFaultSweep,
                         ::testing::ValuesIn(SweepCases()),
                         [](const auto& info) {
                           const std::string& file = info.param.file;
                           std::string name = file.substr(0, file.size() - 5);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + "_" + boot::NameOf(info.param.engine) +
                                  (info.param.outputs == Outputs::Written ? "_written" : "");
                         });

}  // namespace
