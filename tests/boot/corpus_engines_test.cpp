// The whole-boot fuzz target's committed corpus, replayed through both
// engines with the differential target's comparison: every seed's board,
// with module data that keeps its stores and with module data that drops
// them, must boot alike natively and from the shipped images, and the
// image engine's boot must pass every boot check. The differential
// target's own seeds are replayed as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/differential/differential_boot.h"
#include "tests/boot/engine_choice.h"

namespace boot {
namespace {

struct Seed {
  std::string name;  // for the test name
  std::vector<uint8_t> bytes;  // a differential input
};

std::vector<uint8_t> Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string TestName(std::string name) {
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

std::vector<Seed> Seeds() {
  const std::filesystem::path fuzz = std::filesystem::path(PEI_SOURCE_DIR) / "fuzz";
  std::vector<Seed> seeds;
  for (const auto& file : FilesIn(fuzz / "whole_boot" / "corpus")) {
    const std::vector<uint8_t> board = Read(file);
    for (uint8_t choice : {0x00, 0x01}) {
      std::vector<uint8_t> bytes{choice};
      bytes.insert(bytes.end(), board.begin(), board.end());
      seeds.push_back({TestName(file.filename().string()) + (choice ? "_drop" : "_stick"), std::move(bytes)});
    }
  }
  for (const auto& file : FilesIn(fuzz / "differential" / "corpus")) {
    seeds.push_back({"differential_" + TestName(file.filename().string()), Read(file)});
  }
  return seeds;
}

void PrintTo(const Seed& seed, std::ostream* out) { *out << seed.name; }

class WholeBootCorpus : public ::testing::TestWithParam<Seed> {
 protected:
  void SetUp() override { RequireEngine(sim::Engine::Image); }
};

TEST(WholeBootCorpusFiles, AreThere) { EXPECT_GE(Seeds().size(), 2 * 20u); }

TEST_P(WholeBootCorpus, BootsAlikeOnBothEngines) {
  const fuzz::DifferentialOutcome outcome = fuzz::BootOnBothEngines(GetParam().bytes);
  SCOPED_TRACE(outcome.board);
  if (!outcome.built) GTEST_SKIP() << "a board the platform model cannot build";
  EXPECT_EQ(outcome.difference, "") << "the engines disagree:\n" << outcome.difference;
  for (const std::string& problem : outcome.problems) ADD_FAILURE() << problem;
}

INSTANTIATE_TEST_SUITE_P(Seeds, WholeBootCorpus, ::testing::ValuesIn(Seeds()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace boot
