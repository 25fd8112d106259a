// The recorder's flags, made from the emulator's translated blocks, against
// the exact ones: under the engine's measuring mode every instruction is
// hooked, and the instructions and jump directions seen one instruction at
// a time must be those the blocks recorded, on every example board and the
// default board with both module-data choices (the boards of long boots in
// a program of their own). A block size the emulator reported wrong, a
// block cut by a primitive and marked past the cut, or a jump resolved by
// the wrong next block shows here as an offset in one set and not in the
// other.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "sim/image/code_coverage.h"
#include "tests/boot/engine_choice.h"
#include "tests/common/example_scenario.h"
#include "tools/pei-sim/scenario.h"
#include "tools/pei-sim/session.h"

namespace {

namespace coverage = sim::coverage;

struct Board {
  std::string file;  // in scenarios/, or "" for the built-in default board
  sim::ModuleData data;
};

void PrintTo(const Board& board, std::ostream* out) {
  *out << (board.file.empty() ? "the default board" : board.file) << ", module data " << sim::ToString(board.data);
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

TEST_P(BlocksAgainstInstructions, RecordTheSameInstructionsAndDirections) {
  coverage::Record();
  coverage::ClearBoot();
  peisim::BootRun run(tests::LoadExampleScenario(GetParam().file), {sim::Engine::Image, GetParam().data, sim::DefaultImageDir(), true});
  run.Run();
  const std::vector<coverage::BootSet> sets = coverage::BootSets();
  ASSERT_FALSE(sets.empty());
  size_t reached = 0, directions = 0;
  for (const coverage::BootSet& set : sets) {
    ASSERT_EQ(set.fromBlocks.size(), set.fromInstructions.size());
    std::vector<std::string> onlyBlocks, onlyInstructions;
    for (uint32_t offset = 0; offset < set.fromBlocks.size(); ++offset) {
      const uint8_t b = set.fromBlocks[offset], i = set.fromInstructions[offset];
      if (b & ~i) onlyBlocks.push_back(Describe(offset, b & ~i));
      if (i & ~b) onlyInstructions.push_back(Describe(offset, i & ~b));
      reached += (b & coverage::kReached) ? 1 : 0;
      directions += ((b & coverage::kTaken) ? 1 : 0) + ((b & coverage::kNotTaken) ? 1 : 0);
    }
    EXPECT_TRUE(onlyBlocks.empty()) << set.name << ": recorded from blocks only: " << testing::PrintToString(onlyBlocks);
    EXPECT_TRUE(onlyInstructions.empty())
        << set.name << ": seen instruction by instruction only: " << testing::PrintToString(onlyInstructions);
  }
  // Both images ran, and jumps went both ways.
  EXPECT_GT(reached, 100u);
  EXPECT_GT(directions, 20u);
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
  return name + "_" + sim::ToString(info.param.data);
}

INSTANTIATE_TEST_SUITE_P(ExampleBoards, BlocksAgainstInstructions, ::testing::ValuesIn(Boards()), BoardName);

}  // namespace
