// Every PEI service call of a whole boot failing in turn: no crash, nothing
// written outside what the module owns, and the failure handled as stated.
// On both engines and with both module-data choices; on the image engine
// each boot must also agree with the native boot of the same case.
//
// Swept twice: with failing calls that leave their outputs alone, and with
// failing calls that write them (tests/reliability/written_outputs.h); a
// boot of the second kind must be the boot of the first kind, except where
// a module takes the output as it is.
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "tests/boot/boot_fixture.h"
#include "tests/boot/engine_choice.h"
#include "sim/compare/engine_comparison.h"
#include "tests/reliability/written_outputs.h"

namespace boot {
namespace {

using sim::Service;

constexpr Service kSwept[] = {Service::AllocatePool, Service::InstallPpi,  Service::NotifyPpi, Service::LocatePpi,
                              Service::GetBootMode,  Service::GetVariable, Service::CreateHob, Service::GetHobList};

constexpr EFI_STATUS FailureOf(Service s) {
  return s == Service::AllocatePool || s == Service::CreateHob ? EFI_OUT_OF_RESOURCES : EFI_DEVICE_ERROR;
}

struct Reference {
  std::map<Service, unsigned> counts;
  std::vector<sim::ServiceCall> calls;
};

sim::BootScenario Scenario(EFI_BOOT_MODE mode, const EngineChoice& engine) {
  sim::BootScenario s = DefaultScenario(mode);
  Apply(engine, s);
  return s;
}

Reference RunReference(const sim::BootScenario& scenario) {
  sim::Boot boot(scenario);
  boot.Run();
  Reference r;
  for (Service s : kSwept) r.counts[s] = boot.core().faults().Calls(s);
  r.calls = boot.core().log().All();
  return r;
}

// The reference boot's nth call of a service (1-based).
const sim::ServiceCall& NthCall(const Reference& r, Service s, unsigned nth) {
  unsigned seen = 0;
  for (const auto& c : r.calls) {
    if (c.service == s && ++seen == nth) return c;
  }
  throw std::logic_error("no such call");
}

bool Mentions(const sim::ServiceCall& c, const EFI_GUID& guid) {
  return c.detail.find(sim::GuidToString(guid)) != std::string::npos;
}

// The stated failure behaviour of a boot whose nth call of service s
// failed, leaving `left` in its outputs; `reference` is the undisturbed
// boot of the same case.
void ExpectFailureHandled(sim::Boot& boot, const Reference& reference, EFI_BOOT_MODE mode, Service s, unsigned nth,
                          std::optional<uint32_t> left) {
  const sim::ServiceCall& faulted = NthCall(reference, s, nth);

  // The entry answers with its second NotifyPpi's status.
  const auto notifies = boot.core().log().Of(Service::NotifyPpi);
  ASSERT_GE(notifies.size(), 2u);
  EXPECT_EQ(boot.entryStatus(), notifies[1].result);

  // The record is missing exactly when one of its two allocations failed.
  const bool allocationFailed = s == Service::AllocatePool && nth <= 2;
  const bool installFailed = s == Service::InstallPpi && Mentions(faulted, kDKelConfigPpiGuid);
  EXPECT_EQ(boot.Record() == nullptr, allocationFailed || installFailed);

  // The HOB is missing on S3, without a record, or when its own creation
  // or its record lookup failed.
  const bool hobCreateFailed = s == Service::CreateHob && faulted.args.at(1) == kDKelConfigHobLength;
  // Record lookups of an undisturbed boot: the Setup mapping's, the HOB
  // publisher's (not on S3), the gate's, the dispatcher's.
  unsigned lookups = 0, recordLookups = 0, publisherLookup = 0;
  for (const auto& c : reference.calls) {
    if (c.service != Service::LocatePpi) continue;
    ++lookups;
    if (Mentions(c, kDKelConfigPpiGuid) && ++recordLookups == 2 && mode != BOOT_ON_S3_RESUME) {
      publisherLookup = lookups;
    }
  }
  const bool hobLookupFailed = s == Service::LocatePpi && nth == publisherLookup;
  // Without the end-of-PEI list nothing runs at end of PEI.
  const bool endOfPeiListFailed = s == Service::NotifyPpi && nth == 2;
  // The publisher's boot-mode query is the boot's first: when it fails the
  // publisher goes on with what it left, or with the starting value, full
  // configuration, even on S3.
  const bool publisherFailed = s == Service::GetBootMode && nth == 1;
  const uint32_t publisherMode = !publisherFailed ? mode : left ? *left : BOOT_WITH_FULL_CONFIGURATION;
  const bool treatedAsS3 = publisherMode == BOOT_ON_S3_RESUME;
  const bool expectHob = !treatedAsS3 && boot.Record() != nullptr && !hobCreateFailed && !hobLookupFailed &&
                         !endOfPeiListFailed;
  EXPECT_EQ(boot.ConfigHob() != nullptr, expectHob);
}

// Whether the failing calls leave their outputs alone or write them.
enum class Outputs : uint8_t { Untouched, Written };
void PrintTo(Outputs o, std::ostream* os) { *os << (o == Outputs::Written ? "outputs written" : "outputs untouched"); }

using SweepCase = std::tuple<EngineChoice, EFI_BOOT_MODE, Outputs>;

// Both engines with both module-data choices, the failing calls leaving
// their outputs alone; and both engines with module data that keeps its
// stores, the failing calls writing them (what a failing service writes has
// nothing to do with where module data lies).
std::vector<SweepCase> SweepCases() {
  std::vector<SweepCase> cases;
  for (const EngineChoice& engine : kEngineChoices) {
    for (EFI_BOOT_MODE mode : {BOOT_WITH_FULL_CONFIGURATION, BOOT_ON_S3_RESUME, BOOT_ON_S4_RESUME}) {
      cases.emplace_back(engine, mode, Outputs::Untouched);
      if (engine.moduleData == sim::ModuleData::Stick) cases.emplace_back(engine, mode, Outputs::Written);
    }
  }
  return cases;
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override { RequireEngine(std::get<0>(GetParam()).engine); }
};

TEST_P(FaultSweep, EveryServiceCallFailingInTurn) {
  const auto [engine, mode, outputs] = GetParam();
  const Reference reference = RunReference(Scenario(mode, engine));
  ASSERT_GT(reference.counts.at(Service::AllocatePool), 0u);
  for (Service s : kSwept) {
    std::vector<std::optional<uint32_t>> lefts{std::nullopt};
    if (outputs == Outputs::Written) {
      lefts.clear();
      for (uint32_t value : reliability::LeftValues(s)) lefts.emplace_back(value);
    }
    for (unsigned nth = 1; nth <= reference.counts.at(s); ++nth) {
      for (const std::optional<uint32_t>& left : lefts) {
        SCOPED_TRACE(std::string(ToString(s)) + " call " + std::to_string(nth) + " fails " +
                     reliability::LeftName(left));
        auto prepare = [s, nth](std::optional<uint32_t> leaving) {
          return [s, nth, leaving](sim::Boot& boot) {
            const uint8_t* sentinel = AddSentinelHob(boot, 64);
            reliability::Inject(boot.core().faults(), s, nth, FailureOf(s), leaving);
            return sentinel;
          };
        };
        std::optional<engines::EngineRun> ran;
        {
          sim::Boot boot(Scenario(mode, engine));
          const uint8_t* sentinel = prepare(left)(boot);
          boot.Run();
          for (const std::string& problem : CheckInvariants(boot, sentinel, 64)) ADD_FAILURE() << problem;
          ExpectFailureHandled(boot, reference, mode, s, nth, left);
          ran = engines::Capture(boot);
        }
        if (engine.engine == sim::Engine::Image) {
          // The native boot of the same case, made once the image boot is
          // gone, so that both machines have the same RAM slot.
          const engines::EngineRun native =
              engines::BootAndCapture(Scenario(mode, engine), sim::Engine::Native, prepare(left));
          const std::string difference = engines::CompareEngines(native, *ran);
          EXPECT_EQ(difference, "") << "the engines disagree:\n" << difference;
        } else if (left) {
          // The same boot as with the outputs left alone, but where a module
          // takes the output as it is (checked above for the HOB).
          const engines::EngineRun untouched =
              engines::BootAndCapture(Scenario(mode, engine), sim::Engine::Native, prepare(std::nullopt));
          const size_t call = reliability::NthCall(untouched.calls, s, nth);
          if (reliability::IsPublisherQuery(untouched.calls, call) ||
              reliability::IsSxExitCommandQuery(untouched.calls, untouched.trace, call)) {
            continue;
          }
          const std::string difference = engines::CompareEngines(untouched, *ran);
          EXPECT_EQ(difference, "") << "what the failing call left in its outputs changed the boot:\n" << difference;
        }
      }
    }
  }
}

std::string ModeName(EFI_BOOT_MODE mode) {
  switch (mode) {
    case BOOT_ON_S3_RESUME: return "s3";
    case BOOT_ON_S4_RESUME: return "s4";
    default: return "normal";
  }
}

INSTANTIATE_TEST_SUITE_P(BootModes, FaultSweep,
                         ::testing::ValuesIn(SweepCases()),
                         [](const auto& info) {
                           return NameOf(std::get<0>(info.param)) + "_" + ModeName(std::get<1>(info.param)) +
                                  (std::get<2>(info.param) == Outputs::Written ? "_written" : "");
                         });

}  // namespace
}  // namespace boot
