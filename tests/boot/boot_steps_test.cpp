// The one boot sequence and the platform module's options: the steps its
// observers hear, when the read-only variable PPI appears (seen in the
// module's own LocatePpi of it in the call log), what a reporting board's
// module reports through the router (its calls reach a registered
// callback), and the fields it writes into the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pi/read_only_variable.h"
#include "sim/boot/boot.h"

namespace boot {
namespace {

// Every status code the router passes to the console callback.
std::vector<EFI_STATUS_CODE_TYPE> gReported;
EFI_STATUS EFIAPI Console(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE, UINT32,
                          const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  gReported.push_back(type);
  return EFI_SUCCESS;
}

struct StepsCase {
  std::string name;
  bool router;
  bool reports;
  bool trigger;
  std::vector<std::string> steps;
  std::vector<std::string> published;
  std::vector<EFI_STATUS_CODE_TYPE> reported;  // 1 progress, 3 debug
  friend void PrintTo(const StepsCase& c, std::ostream* os) { *os << c.name; }
};

class BootSteps : public ::testing::TestWithParam<StepsCase> {};

TEST_P(BootSteps, ObserversHearEachStepInOrder) {
  const StepsCase& c = GetParam();
  sim::BootScenario s;
  s.router = c.router;
  s.trigger = c.trigger;
  if (c.reports) s.reports = sim::PlatformReports{.console = Console, .boardName = "board"};
  gReported.clear();
  sim::Boot boot(s);
  std::vector<std::string> steps;
  boot.AddStepObserver([&](std::string_view step) { steps.emplace_back(step); });
  boot.Run();
  EXPECT_EQ(steps, c.steps);
  EXPECT_EQ(boot.platformOutcome().published, c.published);
  EXPECT_EQ(gReported, c.reported);
  EXPECT_EQ(boot.routerStatus(), c.router ? EFI_SUCCESS : EFI_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(
    Boot, BootSteps,
    ::testing::Values(
        StepsCase{"Plain",
                  false,
                  false,
                  true,
                  {"DKelInitPei", "platform module", "platform module: install PPIs",
                   "platform module: install TriggerPpi", "end of PEI"},
                  {"policy PPI", "TriggerPpi"},
                  {}},
        StepsCase{"WithoutTrigger",
                  true,
                  false,
                  false,
                  {"RscRouterPei", "DKelInitPei", "platform module", "platform module: install PPIs", "end of PEI"},
                  {"policy PPI"},
                  {}},
        // The console hears the debug message naming the board only after
        // it is registered, so: the controller message, then the progress code.
        StepsCase{"ReportingBoard",
                  true,
                  true,
                  true,
                  {"RscRouterPei", "DKelInitPei", "platform module", "platform module: Register(console)",
                   "platform module: ReportStatusCode", "platform module: ReportStatusCode",
                   "platform module: install PPIs", "platform module: install TriggerPpi", "end of PEI"},
                  {"policy PPI", "TriggerPpi"},
                  {3, 3, 1}}),
    [](const auto& info) { return info.param.name; });

// The variable PPI is in the database before the module's entry, or only
// once the platform module publishes it; either way before TriggerPpi, so
// the module's lookup of it in the trigger's callback (the call log's one
// LocatePpi of it) finds it, and without it finds nothing.
TEST(BootVariablePpi, AppearsWhereTheScenarioPlacesIt) {
  struct Row {
    sim::VariablePpiAt at;
    bool atEntry;
    bool published;
    EFI_STATUS lookup;
  };
  for (const Row& row : {Row{sim::VariablePpiAt::Start, true, false, EFI_SUCCESS},
                         Row{sim::VariablePpiAt::PlatformModule, false, true, EFI_SUCCESS},
                         Row{sim::VariablePpiAt::Never, false, false, EFI_NOT_FOUND}}) {
    SCOPED_TRACE(static_cast<int>(row.at));
    sim::BootScenario s;
    s.variablePpi = row.at;
    sim::Boot boot(s);
    boot.EnterModule();
    EXPECT_EQ(boot.core().FindPpi(kReadOnlyVariable2PpiGuid) != nullptr, row.atEntry);
    boot.PlatformModule();
    const auto& published = boot.platformOutcome().published;
    EXPECT_EQ(std::find(published.begin(), published.end(), "read-only variable PPI") != published.end(), row.published);
    std::vector<EFI_STATUS> lookups;
    for (const sim::ServiceCall& call : boot.core().log().Of(sim::Service::LocatePpi)) {
      if (call.args.at(0) == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&kReadOnlyVariable2PpiGuid))) {
        lookups.push_back(call.result);
      }
    }
    EXPECT_EQ(lookups, std::vector<EFI_STATUS>{row.lookup});
  }
}

// The board's fields land in the record before TriggerPpi runs the tasks;
// without a record the module writes none and says so.
TEST(BootPlatformModule, WritesTheBoardFieldsIntoTheRecord) {
  sim::BootScenario s;
  s.board = [](DKelConfig& record) { record.Controller[1].TogglePad = 0x0301000A; };
  sim::Boot boot(s);
  boot.Run();
  ASSERT_NE(boot.Record(), nullptr);
  const uint32_t pad = boot.Record()->Controller[1].TogglePad;  // a packed field: read, not bound to
  EXPECT_EQ(pad, 0x0301000Au);
  EXPECT_TRUE(boot.platformOutcome().record);
  EXPECT_TRUE(boot.platformOutcome().notes.empty());
}

}  // namespace
}  // namespace boot
