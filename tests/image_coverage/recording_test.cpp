// The recorder's flags, made from the emulator's translated blocks, against
// the exact ones: under the engine's measuring mode every instruction is
// hooked, and the instructions and jump directions seen one instruction at
// a time must be those the blocks recorded, on every example board and the
// default board with both module-data choices (the boards of long boots in
// a program of their own). A block size the emulator reported wrong, a
// block cut by a primitive and marked past the cut, or a jump resolved by
// the wrong next block shows here as an offset in one set and not in the
// other. The same boot again with the busy-wait loops run on the host
// (sim/image/wait_loops.h) must record from its blocks and the host's
// passes exactly what the instructions showed: a pass the host ran leaves
// no emulator block, so its instructions and the jump directions it took
// are marked by the engine, and a mark too many or too few shows the same
// way. One board is also booted with the sideband bridge busy for a few
// dozen status reads, so that the status poll goes round.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "sim/image/code_coverage.h"
#include "sim/image/image_engine.h"
#include "tests/boot/engine_choice.h"
#include "tests/common/example_scenario.h"
#include "tools/pei-sim/scenario.h"
#include "tools/pei-sim/session.h"

namespace {

namespace coverage = sim::coverage;

struct Board {
  std::string file;  // in scenarios/, or "" for the built-in default board
  sim::ModuleData data;
  bool sidebandBusy = false;  // the bridge busy for a while before each message and after each start
};

void PrintTo(const Board& board, std::ostream* out) {
  *out << (board.file.empty() ? "the default board" : board.file) << ", module data " << sim::ToString(board.data)
       << (board.sidebandBusy ? ", sideband bridge busy" : "");
}

// Status reads the bridge answers busy before its first message and after
// each start: the poll goes round, far below its limit.
constexpr uint32_t kSidebandBusyReads = 40;

peisim::Scenario ScenarioOf(const Board& board) {
  peisim::Scenario scenario = tests::LoadExampleScenario(board.file);
  if (board.sidebandBusy) {
    scenario.sideband.busyAtStart = kSidebandBusyReads;
    scenario.sideband.busyReads = kSidebandBusyReads;
  }
  return scenario;
}

std::string Describe(uint32_t offset, uint8_t flags) {
  char text[48];
  std::snprintf(text, sizeof text, "RVA 0x%04X %s%s%s", offset, (flags & coverage::kReached) ? "r" : "",
                (flags & coverage::kTaken) ? "t" : "", (flags & coverage::kNotTaken) ? "n" : "");
  return text;
}

class BlocksAgainstInstructions : public ::testing::TestWithParam<Board> {
 protected:
  void SetUp() override { boot::RequireEngine(sim::Engine::Image); }
};

// The flags `a` holds and `b` lacks, one entry per offset.
std::vector<std::string> OnlyIn(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<std::string> only;
  for (uint32_t offset = 0; offset < a.size() && offset < b.size(); ++offset) {
    if (a[offset] & ~b[offset]) only.push_back(Describe(offset, a[offset] & ~b[offset]));
  }
  return only;
}

void ExpectEqualFlags(const std::string& name, const std::vector<uint8_t>& blocks,
                      const std::vector<uint8_t>& instructions) {
  ASSERT_EQ(blocks.size(), instructions.size()) << name;
  EXPECT_EQ(OnlyIn(blocks, instructions), std::vector<std::string>()) << name << ": recorded from blocks only";
  EXPECT_EQ(OnlyIn(instructions, blocks), std::vector<std::string>())
      << name << ": seen instruction by instruction only";
}

TEST_P(BlocksAgainstInstructions, RecordTheSameInstructionsAndDirections) {
  coverage::Record();
  coverage::ClearBoot();
  peisim::BootRun run(ScenarioOf(GetParam()), {sim::Engine::Image, GetParam().data, sim::DefaultImageDir(), true});
  run.Run();
  const std::vector<coverage::BootSet> sets = coverage::BootSets();
  ASSERT_FALSE(sets.empty());
  size_t reached = 0, directions = 0;
  for (const coverage::BootSet& set : sets) {
    ExpectEqualFlags(set.name, set.fromBlocks, set.fromInstructions);
    for (const uint8_t b : set.fromBlocks) {
      reached += (b & coverage::kReached) ? 1 : 0;
      directions += ((b & coverage::kTaken) ? 1 : 0) + ((b & coverage::kNotTaken) ? 1 : 0);
    }
  }
  // Both images ran, and jumps went both ways.
  EXPECT_GT(reached, 100u);
  EXPECT_GT(directions, 20u);
  const auto* measured = dynamic_cast<const sim::ImageEngine*>(run.machine().runner());
  ASSERT_NE(measured, nullptr);
  // Whether a busy-wait loop went round (boards refused early wait for nothing).
  const bool waited = measured->Figures().spinInstructions > 0;

  // The same boot with the host running the busy-wait loops' passes.
  coverage::ClearBoot();
  peisim::BootRun hostWaits(ScenarioOf(GetParam()),
                            {sim::Engine::Image, GetParam().data, sim::DefaultImageDir(), false});
  hostWaits.Run();
  const auto* engine = dynamic_cast<const sim::ImageEngine*>(hostWaits.machine().runner());
  ASSERT_NE(engine, nullptr);
  if (waited) {
    EXPECT_GT(engine->HostWaitPasses(), 0u) << "no wait ran on the host: the boot compared is the emulated one";
  }
  const std::vector<coverage::BootSet> hostSets = coverage::BootSets();
  ASSERT_EQ(hostSets.size(), sets.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    ASSERT_EQ(hostSets[i].name, sets[i].name);
    ExpectEqualFlags(sets[i].name + ", busy-wait loops on the host", hostSets[i].fromBlocks, sets[i].fromInstructions);
  }
}

// The boards this program checks (PEI_RECORDING_BOARDS, comma-separated;
// an empty name is the built-in default board), each with both module-data
// choices.
std::vector<Board> Boards() {
  std::vector<Board> boards;
  std::string_view list = PEI_RECORDING_BOARDS;
  for (;;) {
    const size_t comma = list.find(',');
    const std::string file(list.substr(0, comma));
    for (const sim::ModuleData data : {sim::ModuleData::Stick, sim::ModuleData::Drop}) boards.push_back({file, data});
    // The board whose forced-power pad is opened by sideband messages.
    if (file == "pad-not-host-owned.toml") boards.push_back({file, sim::ModuleData::Stick, true});
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return boards;
}

std::string BoardName(const ::testing::TestParamInfo<Board>& info) {
  std::string name = info.param.file.empty() ? "default_board" : info.param.file.substr(0, info.param.file.size() - 5);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name + "_" + sim::ToString(info.param.data) + (info.param.sidebandBusy ? "_sideband_busy" : "");
}

INSTANTIATE_TEST_SUITE_P(ExampleBoards, BlocksAgainstInstructions, ::testing::ValuesIn(Boards()), BoardName);

}  // namespace
