// Characters that lead the TOML library in use into undefined behaviour are
// refused by the scenario parser with their place, wherever they stand.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tools/pei-sim/scenario.h"

namespace {

struct Case {
  const char* name;
  std::string text;
  std::vector<std::string> overrides;
  std::string file;
  uint32_t line;
  uint32_t column;
  const char* code;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class UnsupportedCharacter : public ::testing::TestWithParam<Case> {};

TEST_P(UnsupportedCharacter, IsRefusedWithItsPlace) {
  const Case& c = GetParam();
  const peisim::ParseResult result = peisim::ParseScenario(c.text, "board.toml", c.overrides);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().file, c.file);
  EXPECT_EQ(result.error().line, c.line);
  EXPECT_EQ(result.error().column, c.column);
  EXPECT_NE(result.error().message.find(c.code), std::string::npos) << result.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, UnsupportedCharacter,
    ::testing::Values(
        // Where the library asks whether it is whitespace: a table name.
        Case{"table_name", "[\xC3\xA9]\n", {}, "board.toml", 1, 2, "U+00E9"},
        Case{"after_a_key", "name = \"x\"\nboot-mode \xD0\x96= 1\n", {}, "board.toml", 2, 11, "U+0416"},
        Case{"inside_a_string", "description = \"caf\xC3\xA9\"\n", {}, "board.toml", 1, 19, "U+00E9"},
        Case{"last_range", "# \xEF\xBB\xAF\n", {}, "board.toml", 1, 3, "U+FEEF"},
        Case{"middle_range", "\n\n  \xE3\x80\x81", {}, "board.toml", 3, 3, "U+3001"},
        Case{"in_an_override", "name = \"x\"\n", {"name=caf\xC3\xA9"}, "--set", 1, 9, "U+00E9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SupportedCharacter, IdeographicSpaceAndOtherTextReachTheLibrary) {
  // U+3000 and U+4E00 are classified by the library without trouble.
  EXPECT_TRUE(peisim::ParseScenario("description = \"\xE3\x80\x80\xE4\xB8\x80\"\n", "board.toml").ok());
  const peisim::ParseResult spaced = peisim::ParseScenario("name = \"x\"\xE3\x80\x80\n", "board.toml");
  ASSERT_FALSE(spaced.ok());
  EXPECT_EQ(spaced.error().message.find("U+3000"), std::string::npos);
}

}  // namespace
