// Text that leads the TOML library in use into undefined behaviour (or, with
// assertions on, into one of its assertions) is refused by the scenario
// parser with its place: characters beyond ASCII outside strings and
// comments, bytes that are not UTF-8, a table header whose name does not
// start with a key, and a '}' where an array expects a value. Characters
// beyond ASCII inside comments and strings reach the scenario as written.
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

// Outside strings and comments a character beyond ASCII is no TOML, and
// there the library would ask whether it is whitespace: refused first.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, UnsupportedCharacter,
    ::testing::Values(
        Case{"table_name", "[\xC3\xA9]\n", {}, "board.toml", 1, 2, "U+00E9 stands outside a string or comment"},
        Case{"non_ascii_name", "[\xE4\xB8\x80]\n", {}, "board.toml", 1, 2, "U+4E00"},
        Case{"after_a_key", "name = \"x\"\nboot-mode \xD0\x96= 1\n", {}, "board.toml", 2, 11, "U+0416"},
        Case{"after_a_string", "name = \"\xC3\xA9\"\xC3\xA9\n", {}, "board.toml", 1, 11, "U+00E9"},
        Case{"after_a_literal_string", "name = '\xC3\xA9'\xC3\xA9\n", {}, "board.toml", 1, 11, "U+00E9"},
        Case{"middle_range", "\n\n  \xE3\x80\x81", {}, "board.toml", 3, 3, "U+3001"},
        Case{"ideographic_space", "name = \"x\"\xE3\x80\x80\n", {}, "board.toml", 1, 11, "U+3000"},
        // After a backslash of a basic string the library asks too; no
        // escape begins with such a character.
        Case{"escaped", "description = \"\"\"\\\xC3\xA9\"\"\"\n", {}, "board.toml", 1, 19,
             "expected an escape sequence after '\\', saw U+00E9"},
        // Bytes that are not UTF-8, wherever they stand.
        Case{"stray_continuation_in_a_comment", "# \x80\n", {}, "board.toml", 1, 3, "not valid UTF-8 (byte 0x80)"},
        Case{"cut_short_in_a_string", "name = \"\xC3\"\n", {}, "board.toml", 1, 9, "not valid UTF-8 (byte 0xC3)"},
        Case{"overlong", "name = '\xC0\xAF'\n", {}, "board.toml", 1, 9, "not valid UTF-8 (byte 0xC0)"},
        Case{"surrogate", "name = \"\xED\xA0\x80\"\n", {}, "board.toml", 1, 9, "not valid UTF-8 (byte 0xED)"},
        Case{"past_the_last_code_point", "# \xF4\x90\x80\x80\n", {}, "board.toml", 1, 3, "not valid UTF-8 (byte 0xF4)"}),
    param_names::PrintedName());

// Text the TOML format allows in comments and strings reaches the scenario
// as it was written.
TEST(SupportedCharacter, CommentsAndStringsHoldAnyCharacter) {
  const struct {
    const char* text;
    const char* name;
    const char* description;
  } cases[] = {
      {"# carte m\xC3\xA8re\nname = \"x\"\n", "x", ""},
      {"name = \"carte m\xC3\xA8re\"\n", "carte m\xC3\xA8re", ""},
      // Characters the library's whitespace question cannot answer.
      {"name = \"\xC3\xA9\xD0\x96\xE3\x80\x81\xEF\xBB\xAF\"\n", "\xC3\xA9\xD0\x96\xE3\x80\x81\xEF\xBB\xAF", ""},
      // Literal strings keep backslashes and quotes as they stand.
      {"name = '\xE4\xB8\x80 \\ \"q\"'\n", "\xE4\xB8\x80 \\ \"q\"", ""},
      {"description = '''\n\xC3\xA9\\\"\"\"'''\n", "unnamed", "\xC3\xA9\\\"\"\""},
      {"description = '''\xC3\xA9'''''\n", "unnamed", "\xC3\xA9''"},
      // A line-ending backslash takes the blanks up to the next character.
      {"description = \"\"\"\xC3\xA9\\\n   \xC3\xA8\"\"\"\n", "unnamed", "\xC3\xA9\xC3\xA8"},
      {"description = \"\\u00E9\xF0\x9F\x98\x80\"  # \xE3\x80\x80\n", "unnamed", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"\xEF\xBB\xBFname = \"\xC3\xA9\"\n", "\xC3\xA9", ""},
  };
  for (const auto& c : cases) {
    const peisim::ParseResult r = peisim::ParseScenario(c.text, "board.toml");
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().ToString();
    EXPECT_EQ(r.value().name, c.name) << c.text;
    EXPECT_EQ(r.value().description, c.description) << c.text;
  }
  // An override's value outside ASCII is a string.
  const peisim::ParseResult set = peisim::ParseScenario("", "board.toml", {"name=carte m\xC3\xA8re"});
  ASSERT_TRUE(set.ok()) << set.error().ToString();
  EXPECT_EQ(set.value().name, "carte m\xC3\xA8re");
}

// The library's places are put back into the original text, counted in
// characters: after an escape it was given in place of a character, and
// inside a literal string it was given as a basic one.
TEST(SupportedCharacter, PlacesAfterItAreThoseOfTheOriginalText) {
  const struct {
    const char* text;
    uint32_t line;
    uint32_t column;
  } cases[] = {
      {"name = \"\xC3\xA9\xC3\xA9\" = 1\n", 1, 13},  // malformed TOML, as the library finds it
      {"name = '\xC3\xA9\\\"' 1\n", 1, 14},
      {"boot-mode = \"\xF0\x9F\x98\x80\"\n", 1, 13},  // a value the reader refuses
      {"description = \"\xC3\xA9\"\nboot-mode = \"\xC3\xA9\" x\n", 2, 17},
      {"description = '''\xC3\xA9\n\xC3\xA9\xC3\xA9''' = 1\n", 2, 7},
  };
  for (const auto& c : cases) {
    const peisim::ParseResult r = peisim::ParseScenario(c.text, "board.toml");
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().line, c.line) << c.text << ": " << r.error().ToString();
    EXPECT_EQ(r.error().column, c.column) << c.text << ": " << r.error().ToString();
  }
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
                      Case{"at_the_end", "name = \"x\"\n[\x01", {}, "board.toml", 2, 2, "byte 0x01"},
                      Case{"in_an_override", "name = \"x\"\n", {"[=x]=1"}, "--set [=x]=1", 0, 0, "'='"}),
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
                      Case{"in_an_override", "name = \"x\"\n", {"name=[}"}, "--set name=[}", 0, 0, ""}),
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
