// Policy tables of every shape the toggle task's lookup tells apart, and
// PPIs published without an interface, booted on both engines: the shipped
// image must agree with the native build, and only a table whose controller
// block is whole lets the task walk go on past task 1 (whose failure ends
// it) to task 2's timing register write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controller_init/config.h"
#include "controller_init/policy_block.h"
#include "pi/read_only_variable.h"
#include "sim/compare/engine_comparison.h"
#include "tests/boot/engine_choice.h"

namespace engines {
namespace {

// The timing register task 2 writes.
constexpr uint32_t kTimingRegister = 0xFE001818;

void Put16(std::vector<uint8_t>& table, size_t at, uint16_t v) { std::memcpy(&table[at], &v, 2); }

// MakePolicyTable's table (36-byte header, a block of another kind, the
// controller block at 76 with its pulse byte at 76 + 32), then changed.
struct TableCase {
  const char* name;
  void (*change)(std::vector<uint8_t>& table);
  bool walkGoesOn;
};

const TableCase kTables[] = {
    {"Whole", [](std::vector<uint8_t>&) {}, true},
    {"NoBlocks", [](std::vector<uint8_t>& t) { Put16(t, 30, 0); }, false},
    // The total length ends inside the second block's 24-byte header.
    {"SecondHeaderPastTheEnd", [](std::vector<uint8_t>& t) { Put16(t, 2, 76 + 20); }, false},
    // The second header fits, its pulse byte does not.
    {"PulseBytePastTheEnd", [](std::vector<uint8_t>& t) { Put16(t, 2, 76 + 32); }, false},
    // Only blocks of another kind: the count ends the search.
    {"NoControllerBlock", [](std::vector<uint8_t>& t) { Put16(t, 30, 1); }, false},
};

class PolicyTableEngines : public ::testing::TestWithParam<TableCase> {
 protected:
  void SetUp() override { boot::RequireEngine(sim::Engine::Image); }
};

TEST_P(PolicyTableEngines, AgreeAndEndTheWalkWithoutAWholeBlock) {
  sim::BootScenario board;
  std::vector<uint8_t> table = sim::MakePolicyTable(1);
  GetParam().change(table);
  board.policyTable = table;
  board.setup = sim::MakeSetup({.controllerEnabled = {1, 0}});
  const auto none = [](sim::Boot&) {};
  const EngineRun native = BootAndCapture(board, sim::Engine::Native, none);
  const EngineRun image = BootAndCapture(board, sim::Engine::Image, none);
  EXPECT_EQ(CompareEngines(native, image), "");
  bool timingWritten = false;
  for (const sim::Access& a : image.trace) {
    timingWritten = timingWritten || (a.kind == sim::AccessKind::MemWrite && a.address == kTimingRegister);
  }
  EXPECT_EQ(timingWritten, GetParam().walkGoesOn);
}

INSTANTIATE_TEST_SUITE_P(Tables, PolicyTableEngines, ::testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.name); });

// A PPI whose descriptor names no interface, on both engines: the policy
// PPI without a table has no block, so task 1 fails and the walk ends; a
// variable PPI without its functions leaves Setup unread (no GetVariable
// call at all).
class NullPpiEngines : public ::testing::Test {
 protected:
  void SetUp() override { boot::RequireEngine(sim::Engine::Image); }
  void Boot(const EFI_GUID& guid, sim::BootScenario board) {
    board.setup = sim::MakeSetup({.controllerEnabled = {1, 0}});
    const auto prepare = [&guid](sim::Boot& boot) { boot.core().InstallOwnedPpi(guid, nullptr); };
    native_ = BootAndCapture(board, sim::Engine::Native, prepare);
    image_ = BootAndCapture(board, sim::Engine::Image, prepare);
    EXPECT_EQ(CompareEngines(native_, image_), "");
  }
  EngineRun native_, image_;
};

TEST_F(NullPpiEngines, PolicyPpiWithoutTableEndsTheWalkAtTask1) {
  sim::BootScenario board;
  board.policyTable.reset();
  Boot(kPolicyPpiGuid, board);
  for (const sim::Access& a : image_.trace) {
    EXPECT_FALSE(a.kind == sim::AccessKind::MemWrite && a.address == kTimingRegister);
  }
}

TEST_F(NullPpiEngines, VariablePpiWithoutFunctionsIsNeverCalled) {
  sim::BootScenario board;
  board.variablePpi = sim::VariablePpiAt::Never;
  Boot(kReadOnlyVariable2PpiGuid, board);
  ASSERT_FALSE(image_.calls.empty());
  for (const sim::ServiceCall& c : image_.calls) EXPECT_NE(c.service, sim::Service::GetVariable);
}

}  // namespace
}  // namespace engines
