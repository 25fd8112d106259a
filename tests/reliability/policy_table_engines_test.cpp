// Policy tables of every shape the toggle task's lookup tells apart, booted
// on both engines: the shipped image must agree with the native build, and
// only a table whose controller block is whole lets the task walk go on
// past task 1 (whose failure ends it) to task 2's timing register write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controller_init/config.h"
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

}  // namespace
}  // namespace engines
