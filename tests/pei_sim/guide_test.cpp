// The integration guide cannot drift from the code: its generated tables
// equal what the code generates now (the sweep table: test_pei_sim_sweep), and its Setup table is checked by
// booting with each listed byte set.
#include <gtest/gtest.h>

#include <regex>

#include "controller_init/config.h"
#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/pei-sim/guide_tables.h"

namespace peisim {
namespace {

std::string Guide() { return ReadText(SourcePath("docs/integration-guide.md")); }

std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
  const size_t a = text.find(begin);
  if (a == std::string::npos) return "<" + begin + " missing>";
  const size_t from = a + begin.size();
  const size_t b = text.find(end, from);
  if (b == std::string::npos) return "<" + end + " missing>";
  return text.substr(from, b - from);
}

TEST(Guide, GeneratedTablesMatchTheCode) {
  const std::string guide = Guide();
  for (const auto& [name, text] : GuideTableBlocks(false)) {
    EXPECT_EQ(Between(guide, "<!-- BEGIN GENERATED: " + name + " -->\n", "<!-- END GENERATED: " + name + " -->"), text)
        << "docs/integration-guide.md is out of date: paste the block '" << name
        << "' from `pei-sim tables` into it";
  }
}

TEST(Guide, EverySetupByteItListsReachesItsRecordField) {
  // Rows of the checked table: | Setup offset | width | field | record offset |
  const std::string table = Between(Guide(), "<!-- BEGIN CHECKED: setup-bytes -->\n", "<!-- END CHECKED: setup-bytes -->");
  const std::regex row(R"(\| (\d+) \| (\d) \| `(\w+(?:\[\d\]\.\w+)?)` \| (\d+) \|)");
  size_t rows = 0;
  for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it) {
    ++rows;
    const unsigned offset = std::stoul((*it)[1]);
    const unsigned width = std::stoul((*it)[2]);
    const unsigned recordOffset = std::stoul((*it)[4]);
    // Each byte of the field gets a distinct value; controller 0 stays
    // enabled so that the mapping runs on a real board.
    std::vector<std::string> sets = {"setup.controller-enabled=[1, 0]"};
    std::string bytes = "setup.bytes." + std::to_string(offset) + "=[";
    for (unsigned i = 0; i < width; ++i) bytes += (i ? ", " : "") + std::to_string(0x41 + i);
    sets.push_back(bytes + "]");
    auto run = Boot(Example("normal-boot", sets));
    const auto* record = reinterpret_cast<const uint8_t*>(run->boot().Record());
    ASSERT_NE(record, nullptr);
    for (unsigned i = 0; i < width; ++i) {
      EXPECT_EQ(record[recordOffset + i], 0x41 + i) << (*it)[3] << ": Setup byte " << offset + i;
    }
  }
  EXPECT_EQ(rows, 7u);
}

}  // namespace
}  // namespace peisim
