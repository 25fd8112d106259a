// The comparison of a boot on the native engine with the same boot on the
// image engine: it finds every kind of difference, shows it with its
// neighbours, and tells the pointers of the two engines apart by region.
#include "sim/compare/engine_comparison.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "controller_init/config.h"
#include "tests/boot/engine_choice.h"

namespace engines {
namespace {

using ::testing::HasSubstr;
using sim::Service;

// Both modules, controller 0 enabled behind chipset root port 5.
sim::BootScenario Board() {
  sim::BootScenario s;
  s.router = true;
  // The root port is given as device 28, function 4. Functions count from zero, so this is the
  // fifth one, the port that the record below calls number 5.
  s.platform.controllers[0] = {.rootPort = {28, 4}, .behaviour = {.doneAfterPolls = 1},
                               .rootPortBusNumbers = 0x00010100};
  s.setup = sim::MakeSetup({.usbOnEnable = 1, .bootOnMode = 1, .controllerEnabled = {1, 0}});
  // These two record fields must name the same port as rootPort above: number 5 less one is
  // function 4. Changing one without the other describes a board whose record and hardware
  // disagree.
  s.board = [](DKelConfig& r) {
    r.Controller[0].RootPortType = 1;
    r.Controller[0].RootPortNumber = 5;
  };
  return s;
}

void NoPreparation(sim::Boot&) {}

// SetUp runs before every test, so each starts from its own pair of runs and no test sees what
// another changed.
class EngineComparison : public ::testing::Test {
 protected:
  void SetUp() override {
    boot::RequireEngine(sim::Engine::Image);
    // A skip or fatal failure raised inside RequireEngine only returns from RequireEngine. Without
    // this check SetUp would go on to boot an engine that was just reported as unavailable.
    if (IsSkipped() || HasFatalFailure()) return;
    // Both runs get the same board and the same empty preparation and differ only in the engine,
    // so a reported difference comes from the engine or from a test's own change.
    native_ = BootAndCapture(Board(), sim::Engine::Native, NoPreparation);
    image_ = BootAndCapture(Board(), sim::Engine::Image, NoPreparation);
  }

  // The first call of a service in a run.
  static sim::ServiceCall& First(EngineRun& run, Service s) {
    // The result is a reference into run.calls, so a caller can edit the logged call in place. It
    // stays good only while that vector is not resized.
    for (sim::ServiceCall& c : run.calls) {
      if (c.service == s) return c;
    }
    // A row that names a service the boot never called ends its test here, as there is no call to
    // refer to.
    throw std::logic_error("no such call");
  }

  EngineRun native_, image_;
};

TEST_F(EngineComparison, TheSameBoardAgreesOnBothEngines) {
  // Two empty runs would also compare equal, so the trace and the record must exist before
  // agreement means anything.
  ASSERT_FALSE(native_.trace.empty());
  ASSERT_NE(native_.recordAddress, 0u);
  EXPECT_EQ(CompareEngines(native_, image_), "");
}

TEST_F(EngineComparison, PointerArgumentsFallIntoTheRegionsOfTheirEngine) {
  struct Row {
    const char* what;
    Service service;
    size_t argument;
    Region native, image;
  };
  // Arguments count from zero here, while the comparison's reports count from one. Only the
  // module's constants change region between engines: Program on the native one, Image on the
  // other. Locals, RAM data and plain numbers are classed alike on both.
  const Row rows[] = {
      {"the boot mode goes to a local", Service::GetBootMode, 0, Region::Stack, Region::Stack},
      {"a GUID the module looks up is its constant", Service::LocatePpi, 0, Region::Program, Region::Image},
      {"the instance is a number", Service::LocatePpi, 1, Region::Value, Region::Value},
      {"the pool size is a number", Service::AllocatePool, 0, Region::Value, Region::Value},
      {"the pool buffer pointer goes to a local", Service::AllocatePool, 1, Region::Stack, Region::Stack},
      {"the variable PPI lies in RAM", Service::GetVariable, 0, Region::RamData, Region::RamData},
      {"the variable name is the module's constant", Service::GetVariable, 1, Region::Program, Region::Image},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(RegionOf(native_, First(native_, row.service).args.at(row.argument)), row.native);
    EXPECT_EQ(RegionOf(image_, First(image_, row.service).args.at(row.argument)), row.image);
  }
  // The record's descriptor, in pool memory, points to the record GUID:
  // the module's constant, at different addresses, with the same bytes.
  ASSERT_FALSE(image_.pointed.empty());
}

TEST_F(EngineComparison, FindsEveryKindOfDifference) {
  struct Row {
    const char* what;
    std::function<void(EngineRun&)> change;
    const char* reported;
  };
  // Each change alters one thing in an otherwise agreeing run. The fixed positions need a boot
  // with at least six trace entries, since the highest index used is 5; at() throws on a shorter
  // one.
  const Row rows[] = {
      {"a later last time of a trace entry", [](EngineRun& r) { r.trace.at(3).lastPs += 1; },
       "trace entry 3 differs"},
      {"a trace entry's count", [](EngineRun& r) { r.trace.at(5).count += 1; }, "trace entry 5 differs"},
      {"an unclaimed access", [](EngineRun& r) { r.trace.at(4).claimed = !r.trace.at(4).claimed; },
       "trace entry 4 differs"},
      {"a trace that ends early", [](EngineRun& r) { r.trace.pop_back(); }, "trace entry"},
      {"a service's result", [](EngineRun& r) { First(r, Service::CreateHob).result = EFI_OUT_OF_RESOURCES; },
       "differs in its result"},
      {"an injected result", [](EngineRun& r) { First(r, Service::GetBootMode).injected = true; },
       "differs in its injected"},
      {"a call made later", [](EngineRun& r) { First(r, Service::NotifyPpi).timePs += 1000; },
       "differs in its time"},
      {"another GUID looked up", [](EngineRun& r) { First(r, Service::LocatePpi).detail += "0"; },
       "differs in its detail"},
      {"another RAM address", [](EngineRun& r) { First(r, Service::GetVariable).args.at(0) += 8; },
       "differs in its argument 1"},
      {"a RAM address where a local was", [](EngineRun& r) {
         // The argument was a stack address and becomes one in RAM, so this row differs in region,
         // whereas the row that adds 8 moves an address within RAM.
         sim::ServiceCall& c = First(r, Service::GetBootMode);
         c.args.at(0) = r.ramBase + 0x100;
       }, "differs in its argument 1"},
      {"another number", [](EngineRun& r) { First(r, Service::AllocatePool).args.at(0) += 4; },
       "differs in its argument 1"},
      {"a missing call", [](EngineRun& r) { r.calls.pop_back(); }, "one log ends"},
      {"another entry status", [](EngineRun& r) { r.entryStatus = EFI_DEVICE_ERROR; }, "entry returned"},
      {"a HOB byte", [](EngineRun& r) { r.hobs.at(r.hobs.size() - 12) ^= 1; }, "the HOB lists differ at byte"},
      {"a longer HOB list", [](EngineRun& r) { r.hobs.push_back(0); }, "the HOB lists hold"},
      {"other bytes behind a constant pointer in a HOB", [](EngineRun& r) { r.pointed.begin()->second[0] ^= 1; },
       "the HOB lists differ at byte"},
      {"a record byte", [](EngineRun& r) { r.record.at(56) ^= 0x80; }, "record byte 56"},
      {"no record", [](EngineRun& r) { r.recordAddress = 0; }, "the record lies at"},
      {"a finding of the image engine", [](EngineRun& r) { r.findings.push_back("DKelInitPei: a store"); },
       "DKelInitPei: a store"},
      {"an image engine that stopped", [](EngineRun& r) { r.engineError = "a load from 0x00000000"; },
       "the image engine stopped: a load from 0x00000000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh copy for each row keeps the changes from piling up; otherwise an earlier row's
    // difference could be reported in place of this one's.
    EngineRun changed = image_;
    row.change(changed);
    EXPECT_THAT(CompareEngines(native_, changed), HasSubstr(row.reported));
  }
}

TEST_F(EngineComparison, ShowsTheDifferenceWithTwoNeighboursOnEachSide) {
  EngineRun changed = image_;
  // Flipping the lowest bit changes the value whatever it was. Entry 6 with two neighbours on each
  // side gives 4 to 8, so the trace needs at least nine entries.
  changed.trace.at(6).value ^= 1;
  const std::string text = CompareEngines(native_, changed);
  // The native lines and the image lines, each from 4 to 8, 6 marked.
  for (const char* line : {"    4: ", "    5: ", "  > 6: ", "    7: ", "    8: "}) {
    const size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << line << " in\n" << text;
    // Searching on from just past the first match finds the second listing, so a line printed for
    // one engine only fails here.
    EXPECT_NE(text.find(line, first + 1), std::string::npos) << line << " twice in\n" << text;
  }
  // Entries 3 and 9 lie just outside the window, so finding either would mean it is wider than two
  // neighbours.
  EXPECT_EQ(text.find("    3: "), std::string::npos) << text;
  EXPECT_EQ(text.find("    9: "), std::string::npos) << text;
}

}  // namespace
}  // namespace engines
