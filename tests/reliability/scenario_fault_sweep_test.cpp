// Every example scenario (scenarios/*.toml), booted once as written and then
// once for every PEI service call of that boot with that one call failing.
// Each boot must pass every check of boot_invariants.h and show the stated
// failure behaviour:
// - the entry returns the status of its second NotifyPpi;
// - the record is published exactly when both its allocations and its
//   InstallPpi succeeded;
// - the configuration HOB is made exactly when the record is published, the
//   end-of-PEI list was registered, the publisher's boot mode (its query
//   is the boot's first; a failed query leaves full configuration) is not
//   S3 and its lookup of the record succeeded; it exists exactly when that
//   CreateHob succeeded;
// - when the dispatcher's boot-mode query fails, no task touches hardware.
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
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "controller_init/config.h"
#include "tests/boot/engine_choice.h"
#include "tests/reliability/boot_invariants.h"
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

peisim::Scenario Load(const std::string& file) {
  const std::filesystem::path path = std::filesystem::path(PEI_SOURCE_DIR) / "scenarios" / file;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const peisim::ParseResult r = peisim::ParseScenario(text.str(), path.string());
  if (!r.ok()) throw std::runtime_error(r.error().ToString());
  return r.value();
}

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
    const bool s3 = !IsError(modes[0].result) && boot.scenario().bootMode == BOOT_ON_S3_RESUME;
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

// One boot of the sweep: what the sweep goes on with, and on the image
// engine what the comparison needs.
struct Swept {
  std::map<Service, unsigned> counts;
  uint64_t endPs = 0;
  std::optional<engines::EngineRun> image;
};

// Boots the scenario with the nth call of s failing (none when nth is 0)
// and checks it.
Swept SweepOne(const peisim::Scenario& scenario, const boot::EngineChoice& engine, Service s, unsigned nth,
               const std::string& label) {
  peisim::BootRun run(scenario, {engine.engine, engine.moduleData});  // the scenario's faults come first
  if (nth != 0) run.core().faults().Fail(s, nth, FailureOf(s));
  reliability::CheckedBoot checked(run.boot());
  run.Run();
  for (const std::string& p : checked.Problems()) ADD_FAILURE() << label << p;
  for (const std::string& p : FailureBehaviour(run)) ADD_FAILURE() << label << p;
  Swept swept;
  for (Service k : kSwept) swept.counts[k] = run.core().faults().Calls(k);
  swept.endPs = run.machine().NowPs();
  if (engine.engine == sim::Engine::Image) swept.image = engines::Capture(run.boot());
  return swept;
}

// On the image engine: the native boot of the same case, made once the
// image boot is gone (so that both machines have the same RAM slot), must
// agree with it.
void ExpectEnginesAgree(const peisim::Scenario& scenario, const boot::EngineChoice& engine, Service s, unsigned nth,
                        const Swept& swept, const std::string& label) {
  if (!swept.image) return;
  peisim::BootRun run(scenario, {sim::Engine::Native, engine.moduleData});
  if (nth != 0) run.core().faults().Fail(s, nth, FailureOf(s));
  run.Run();
  const std::string difference = engines::CompareEngines(engines::Capture(run.boot()), *swept.image);
  EXPECT_EQ(difference, "") << label << "the engines disagree:\n" << difference;
}

class ScenarioFaultSweep : public ::testing::TestWithParam<std::tuple<std::string, boot::EngineChoice>> {
 protected:
  void SetUp() override { boot::RequireEngine(std::get<1>(GetParam()).engine); }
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
  const auto& [file, engine] = GetParam();
  const peisim::Scenario scenario = Load(file);

  // As written (the scenario's own faults included), and each call of it failing.
  const Swept written = SweepOne(scenario, engine, Service::InstallPpi, 0, "as written: ");
  ExpectEnginesAgree(scenario, engine, Service::InstallPpi, 0, written, "as written: ");
  if ((written.endPs > kLongBootPs) != kSweepLongBoots) {
    FAIL() << file << " boots in " << written.endPs / (sim::kPsPerSecond / 1000) << " ms of virtual time: "
           << (kSweepLongBoots ? "take it out of" : "add it to")
           << " PEI_LONG_SWEEP_SCENARIOS in tests/reliability/CMakeLists.txt";
  }
  unsigned boots = 0;
  for (Service s : kSwept) {
    for (unsigned nth = 1; nth <= written.counts.at(s); ++nth) {
      SCOPED_TRACE(std::string(sim::ToString(s)) + " call " + std::to_string(nth) + " fails");
      ExpectEnginesAgree(scenario, engine, s, nth, SweepOne(scenario, engine, s, nth, ""), "");
      ++boots;
    }
  }
  EXPECT_GE(boots, 10u);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioFaultSweep,
                         ::testing::Combine(::testing::ValuesIn(ScenarioFiles()),
                                            ::testing::ValuesIn(boot::kEngineChoices)),
                         [](const auto& info) {
                           const std::string& file = std::get<0>(info.param);
                           std::string name = file.substr(0, file.size() - 5);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + "_" + boot::NameOf(std::get<1>(info.param));
                         });

}  // namespace
