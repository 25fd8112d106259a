// Text that leads the TOML library in use into undefined behaviour (or, with
// assertions on, into one of its assertions) is refused by the scenario
// parser with its place: certain characters wherever they stand, a table
// header whose name does not start with a key, and a '}' where an array
// expects a value.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/common/param_names.h"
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

// The case's text and overrides are refused at its place, with a message
// that holds `words`.
void ExpectRefused(const Case& c, const std::string& words) {
  const peisim::ParseResult result = peisim::ParseScenario(c.text, "board.toml", c.overrides);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().file, c.file);
  EXPECT_EQ(result.error().line, c.line);
  EXPECT_EQ(result.error().column, c.column);
  EXPECT_NE(result.error().message.find(words), std::string::npos) << result.error().message;
}

class UnsupportedCharacter : public ::testing::TestWithParam<Case> {};

TEST_P(UnsupportedCharacter, IsRefusedWithItsPlace) {
  ExpectRefused(GetParam(), GetParam().code);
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
    param_names::PrintedName());

TEST(SupportedCharacter, IdeographicSpaceAndOtherTextReachTheLibrary) {
  // U+3000 and U+4E00 are classified by the library without trouble.
  EXPECT_TRUE(peisim::ParseScenario("description = \"\xE3\x80\x80\xE4\xB8\x80\"\n", "board.toml").ok());
  const peisim::ParseResult spaced = peisim::ParseScenario("name = \"x\"\xE3\x80\x80\n", "board.toml");
  ASSERT_FALSE(spaced.ok());
  EXPECT_EQ(spaced.error().message.find("U+3000"), std::string::npos);
}

// A '[' or "[[" at the start of a line followed by something that cannot
// start a key. The first two are byte flips of the built-in board found with
// the library's assertions on ("[setup]" became "[=etup]" and "[\netup]").
std::string DefaultWithSetupHeader(char second) {
  std::string text(peisim::DefaultScenarioText());
  const size_t at = text.find("\n[setup]\n");
  text[at + 2] = second;
  return text;
}

class HeaderWithoutKey : public ::testing::TestWithParam<Case> {};

TEST_P(HeaderWithoutKey, IsRefusedWithItsPlace) {
  ExpectRefused(GetParam(), std::string("after '[' in a table header, saw ") + GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, HeaderWithoutKey,
    ::testing::Values(Case{"equals_sign", DefaultWithSetupHeader('='), {}, "board.toml", 11, 2, "'='"},
                      Case{"line_break", DefaultWithSetupHeader('\n'), {}, "board.toml", 11, 2, "byte 0x0A"},
                      Case{"carriage_return", "name = \"x\"\n[\r\n", {}, "board.toml", 2, 2, "byte 0x0D"},
                      Case{"array_of_tables", "[[ =pad]]\n", {}, "board.toml", 1, 4, "'='"},
                      Case{"blanks_around", "  [ \t#x]\n", {}, "board.toml", 1, 6, "'#'"},
                      Case{"third_bracket", "[[[x]]]\n", {}, "board.toml", 1, 3, "'['"},
                      Case{"after_byte_order_mark", "\xEF\xBB\xBF[+x]\n", {}, "board.toml", 1, 2, "'+'"},
                      Case{"non_ascii_name", "[\xE4\xB8\x80]\n", {}, "board.toml", 1, 2, "byte 0xE4"},
                      Case{"at_the_end", "name = \"x\"\n[\x01", {}, "board.toml", 2, 2, "byte 0x01"},
                      Case{"in_an_override", "name = \"x\"\n", {"[=x]=1"}, "--set", 1, 2, "'='"}),
    param_names::PrintedName());

TEST(HeaderWithKey, ReachesTheLibrary) {
  // Headers that start with a key, quoted or bare, with blanks or not.
  for (const char* text : {"[ setup ]\nboot-on-mode = 2\n", "[\"setup\"]\nboot-on-mode = 2\n",
                           "[ 'setup']\nboot-on-mode = 2\n", "[[gpio.pad]]\npad = 0x03010000\n"}) {
    const peisim::ParseResult r = peisim::ParseScenario(text, "board.toml");
    EXPECT_TRUE(r.ok()) << text << ": " << r.error().ToString();
  }
  // The library refuses these itself, with its own words.
  for (const char* text : {"[]\n", "[ [x]]\n", "[", "name = \"[=\"\n"}) {
    const peisim::ParseResult r = peisim::ParseScenario(text, "board.toml");
    if (r.ok()) continue;
    EXPECT_EQ(r.error().message.find("in a table header, saw"), std::string::npos) << text;
  }
}

// A '}' where an array expects a value: right after its '[' or a comma,
// with blanks, line breaks and comments between. The first rows are the
// shapes a campaign of the scenario parser found with the library's
// assertions on ("lr =[}" and "[[[[}" in byte-mangled boards).
class ArrayWithoutValue : public ::testing::TestWithParam<Case> {};

TEST_P(ArrayWithoutValue, IsRefusedWithItsPlace) {
  ExpectRefused(GetParam(), "in an array, saw '}'");
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ArrayWithoutValue,
    ::testing::Values(Case{"after_the_bracket", "name =[}\n", {}, "board.toml", 1, 8, ""},
                      Case{"nested", "name = [[[[}]]]]\n", {}, "board.toml", 1, 12, ""},
                      Case{"after_a_comma", "name = [1,}\n", {}, "board.toml", 1, 11, ""},
                      Case{"after_blanks_and_a_comment", "name = [ 1 , # one\n\t}\n", {}, "board.toml", 2, 2, ""},
                      Case{"in_an_inline_table", "t = { a = [ }\n", {}, "board.toml", 1, 13, ""},
                      Case{"after_strings", "name = [\"a\", '}',}\n", {}, "board.toml", 1, 18, ""},
                      Case{"column_in_characters", "d = \"\xE4\xB8\x80\"\nn = [\"\xE4\xB8\x80\",}", {}, "board.toml", 2, 10,
                           ""},
                      Case{"in_an_override", "name = \"x\"\n", {"name=[}"}, "--set", 1, 7, ""}),
    param_names::PrintedName());

TEST(ArrayWithValue, ReachesTheLibrary) {
  // A '}' inside strings and comments is not this check's business.
  for (const char* text : {"description = \"[}\"\n", "# [}\nname = \"x\"\n", "description = '[,}'\n",
                           "description = \"\"\"\n[}\\\"[}\"\"\"\n", "description = '''[}'''\n",
                           // Up to two quotes after the closing three belong to the string.
                           "description = [\"\"\"a\"\"\"\",  \"[}\"]\n", "description = ['''a''''',  '[}']\n"}) {
    const peisim::ParseResult r = peisim::ParseScenario(text, "board.toml");
    if (r.ok()) continue;
    EXPECT_EQ(r.error().message.find("in an array, saw"), std::string::npos) << text << ": " << r.error().ToString();
  }
  // A dangling comma of an inline table the library refuses itself.
  const peisim::ParseResult r = peisim::ParseScenario("t = { a = 1, }\n", "board.toml");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.find("in an array, saw"), std::string::npos) << r.error().ToString();
}

}  // namespace
