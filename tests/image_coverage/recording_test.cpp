// The recorder's flags, made from the emulator's translated blocks, against
// the exact ones: under the engine's measuring mode every instruction is
// hooked, and the instructions and jump directions seen one instruction at
// a time must be those the blocks recorded, on every example board with
// both module-data choices. A block size the emulator reported wrong, a
// block cut by a primitive and marked past the cut, or a jump resolved by
// the wrong next block shows here as an offset in one set and not in the
// other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/image/code_coverage.h"
#include "tests/boot/engine_choice.h"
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

peisim::Scenario Load(const std::string& file) {
  if (file.empty()) return peisim::DefaultScenario().value();
  const std::filesystem::path path = std::filesystem::path(PEI_SOURCE_DIR) / "scenarios" / file;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const peisim::ParseResult r = peisim::ParseScenario(text.str(), path.string());
  if (!r.ok()) throw std::runtime_error(r.error().ToString());
  return r.value();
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
  peisim::BootRun run(Load(GetParam().file), {sim::Engine::Image, GetParam().data, sim::DefaultImageDir(), true});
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

std::vector<Board> Boards() {
  std::vector<Board> boards;
  std::vector<std::string> files = {""};
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(PEI_SOURCE_DIR) / "scenarios")) {
    if (entry.path().extension() == ".toml") files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    for (const sim::ModuleData data : {sim::ModuleData::Stick, sim::ModuleData::Drop}) boards.push_back({file, data});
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
