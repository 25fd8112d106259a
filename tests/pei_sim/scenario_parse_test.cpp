// The scenario parser: every kind of bad input is reported with its file,
// line and column and what was expected; values the modules must cope with
// stay expressible; a resolved scenario parses back to itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/pei-sim/scenario.h"

namespace peisim {
namespace {

// Feeds TOML text and key=value overrides to the scenario parser and checks either the parsed
// values or the place and wording of the diagnostic. A table of bad inputs drives one
// parameterised test, where each row pairs an input with the report it must produce. The remaining
// tests take the accepting side: limits, edge values, overrides, the built-in board, and the round
// trip from text to scenario to resolved text and back. Some of them read the example scenarios
// and their README from the source tree, so they depend on PEI_SOURCE_DIR pointing there.
std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are on disk, so line ends are not translated before the
  // parser sees them.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives an empty string and no error here, so the failure shows up
  // only in the caller's own checks.
  text << file.rdbuf();
  return text.str();
}

// One row of the bad-input table. The row holds the input, text plus overrides, and the exact
// place of the report. A fault in the text is placed by line and column, both counted from 1. A
// fault in an override has no place in the text, so its row expects "--set " plus the override as
// the file, and 0 for both numbers.
struct BadInput {
  const char* what;
  const char* text;
  std::vector<std::string> overrides;
  const char* file;  // where the diagnostic points
  uint32_t line;
  uint32_t column;
  // Matched as a substring, so a row can pin the part that matters and leave out long lists of
  // accepted values.
  const char* message;  // a part of the message
  // GoogleTest finds this by argument-dependent lookup and prints the short description for a
  // parameter instead of a dump of the struct's bytes.
  friend void PrintTo(const BadInput& b, std::ostream* os) { *os << b.what; }
};

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, IsReportedWithItsPlace) {
  const BadInput& c = GetParam();
  // "board.toml" is only the label that diagnostics carry; the text comes from the row.
  const ParseResult r = ParseScenario(c.text, "board.toml", c.overrides);
  // Fatal on purpose: the checks below read r.error(), which has meaning only after a failed
  // parse.
  ASSERT_FALSE(r.ok()) << c.what;
  EXPECT_EQ(r.error().file, c.file) << c.what;
  EXPECT_EQ(r.error().line, c.line) << c.what << ": " << r.error().ToString();
  EXPECT_EQ(r.error().column, c.column) << c.what << ": " << r.error().ToString();
  EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.what << ": " << r.error().ToString();
}

// Columns point at the offending token: a bad key gives the key's column, a bad value the value's.
// In "boot-on-mode = 256" the value starts at column 16. Offsets run from 0 to size - 1: with size
// 1682, the run at 0x690 (1680) covers 1680 to 1682, and its last byte falls outside. Duplicates
// are compared by number, not spelling, and reported at the later entry: 0x4B4 is 1204, and a run
// of three at 0x4C4 (1220) already covers 1222. Rows that declare no size rely on the default one.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadInput{"malformed TOML", "name = \"x\"\nboot-mode = = 3\n", {}, "board.toml", 2, 13, "malformed TOML"},
        BadInput{"unknown top-level key", "name = \"x\"\nbootmode = \"s3\"\n", {}, "board.toml", 2, 1,
                 "unknown key 'bootmode' in the top level; expected one of: name, description, boot-mode"},
        BadInput{"unknown key in a table", "[setup]\nboot-on-mode = 1\nusb-on = 1\n", {}, "board.toml", 3, 1,
                 "unknown key 'usb-on' in [setup]"},
        BadInput{"unknown controller index", "[controller.2]\nroot-port-number = 1\n", {}, "board.toml", 1, 13,
                 "unknown key '2' in [controller]"},
        BadInput{"boot mode that does not exist", "boot-mode = \"s7\"\n", {}, "board.toml", 1, 13,
                 "boot-mode: expected a boot mode (normal, minimal, no-config-change"},
        BadInput{"byte field too large", "[setup]\nboot-on-mode = 256\n", {}, "board.toml", 2, 16,
                 "setup.boot-on-mode: expected an integer from 0 to 255, found 256"},
        BadInput{"16-bit field too large", "[setup]\nforce-power-delay-ms = 65536\n", {}, "board.toml", 2, 24,
                 "expected an integer from 0 to 65535"},
        BadInput{"negative pad", "[controller.0]\ntoggle-pad = -1\n", {}, "board.toml", 2, 14,
                 "controller.0.toggle-pad: expected an integer from 0 to 0xFFFFFFFF, found -1"},
        BadInput{"wrong type", "[cmos]\nflag-byte = \"one\"\n", {}, "board.toml", 2, 13,
                 "cmos.flag-byte: expected an integer from 0 to 255, found \"one\""},
        BadInput{"raw byte outside the variable", "[setup]\nsize = 1300\n[setup.bytes]\n1300 = 1\n", {}, "board.toml",
                 4, 1, "setup.bytes: offset 1300 lies outside the variable's declared size of 1300 bytes"},
        BadInput{"raw run reaching past the end", "[setup]\nsize = 1682\n[setup.bytes]\n0x690 = [1, 2, 3]\n", {},
                 "board.toml", 4, 1, "(3 bytes) lies outside"},
        BadInput{"raw byte value too large", "[setup.bytes]\n10 = 300\n", {}, "board.toml", 2, 6,
                 "bytes.10: expected an integer from 0 to 255"},
        BadInput{"offset that is no number", "[setup.bytes]\nabc = 1\n", {}, "board.toml", 2, 1,
                 "expected a byte offset"},
        BadInput{"named field outside a short variable", "[setup]\nsize = 1000\nboot-on-mode = 1\n", {}, "board.toml",
                 3, 16, "lies at byte 1209, outside the variable's declared size of 1000 bytes"},
        BadInput{"array of the wrong length", "[setup]\ncontroller-enabled = [1]\n", {}, "board.toml", 2, 22,
                 "expected an array of 2 integers"},
        BadInput{"unknown fault service", "[[fault]]\nservice = \"Stall\"\nstatus = 1\n", {}, "board.toml", 2, 11,
                 "fault.service: expected one of InstallPpi"},
        BadInput{"unknown status name", "[[fault]]\nservice = \"CreateHob\"\nstatus = \"EFI_OOPS\"\n", {},
                 "board.toml", 3, 10, "a status name"},
        BadInput{"fault call 0", "[[fault]]\nservice = \"CreateHob\"\ncall = 0\nstatus = 1\n", {}, "board.toml", 3, 8,
                 "fault.call: expected an integer from 1"},
        BadInput{"count neither number nor never", "[controller.0.device]\ndone-after-polls = \"soon\"\n", {},
                 "board.toml", 2, 20, "expected a count from 0 to 4294967295 or \"never\""},
        BadInput{"sideband response beyond two bits", "[sideband]\nresponse = 4\n", {}, "board.toml", 2, 12,
                 "expected an integer from 0 to 3"},
        BadInput{"TSC rate of zero", "tsc-hz = 0\n", {}, "board.toml", 1, 10, "tsc-hz: expected an integer"},
        BadInput{"array one short", "[chipset]\nfunction-maps = [1]\n", {}, "board.toml", 2, 17,
                 "expected an array of 6 integers, found an array of 1 element"},
        // Names and descriptions are shown as they are: nothing in them may
        // break a report's lines or reorder what it shows.
        BadInput{"control character in a name", "name = \"a\\u0007b\"\n", {}, "board.toml", 1, 8,
                 "name: expected text without control characters, found U+0007"},
        BadInput{"line break in a description", "description = \"\"\"a\nb\"\"\"\n", {}, "board.toml", 1, 15,
                 "found U+000A"},
        BadInput{"C1 control in a description", "description = \"\\u0085\"\n", {}, "board.toml", 1, 15,
                 "found U+0085"},
        BadInput{"right-to-left override in a name", "name = \"abc\xE2\x80\xAE" "def\"\n", {}, "board.toml", 1, 8,
                 "name: expected text without bidirectional overrides or isolates, found U+202E"},
        BadInput{"isolate in an override of a description", "", {"description=x\xE2\x81\xA6y"},
                 "--set description=x\xE2\x81\xA6y", 0, 0, "found U+2066"},
        BadInput{"override of an unknown key", "", {"setup.bootonmode=2"}, "--set setup.bootonmode=2", 0, 0,
                 "unknown key 'bootonmode' in [setup]"},
        BadInput{"override with a bad value", "", {"setup.boot-on-mode=999"}, "--set setup.boot-on-mode=999", 0, 0,
                 "expected an integer from 0 to 255, found 999"},
        BadInput{"override without '='", "", {"setup.boot-on-mode"}, "--set setup.boot-on-mode", 0, 0, "expected key=value"},
        BadInput{"override naming a bad boot mode", "", {"boot-mode=s9"}, "--set boot-mode=s9", 0, 0, "expected a boot mode"},
        // One value per pad and per Setup byte: a second would silently win.
        BadInput{"pad described twice", "[[gpio.pad]]\npad = 0x0301000A\n[[gpio.pad]]\npad = 0x0301000B\n"
                 "[[gpio.pad]]\npad = 0x0301000A\nlevel = 1\n", {}, "board.toml", 6, 7,
                 "gpio.pad: pad 0x0301000A is described twice, first at line 2"},
        BadInput{"pad described twice, in decimal the second time", "[[gpio.pad]]\npad = 0x0301000A\n[[gpio.pad]]\n"
                 "pad = 50397194\n", {}, "board.toml", 4, 7, "pad 0x0301000A is described twice"},
        // The pads of the layout the chipset selects: another is refused where it stands.
        BadInput{"pad of no group of the layout", "[[gpio.pad]]\npad = 0x03400000\n", {}, "board.toml", 2, 7,
                 "gpio.pad: pad 0x03400000 is not a pad of the series-1 layout"},
        BadInput{"pad past its group's count", "[[gpio.pad]]\npad = 0x0301FFFF\nowner = 1\n", {}, "board.toml", 2, 7,
                 "gpio.pad: pad 0x0301FFFF is not a pad of the series-1 layout"},
        BadInput{"series-1 pad on a series-2 chipset", "[chipset]\nlpc-device-id = 0x9D84\n[[gpio.pad]]\npad = 0x0301000A\n",
                 {}, "board.toml", 4, 7, "pad 0x0301000A is not a pad of the series-2 layout"},
        BadInput{"Setup byte given in decimal and in hexadecimal", "[setup.bytes]\n1204 = 1\n0x4B4 = 0\n", {},
                 "board.toml", 3, 1, "setup.bytes: byte 1204 is given twice: by '0x4B4' and by '1204' at line 2"},
        BadInput{"Setup byte inside an earlier run", "[setup.bytes]\n0x4C4 = [1, 1, 1]\n1222 = 2\n", {},
                 "board.toml", 3, 1, "byte 1222 is given twice: by '1222' and by '0x4C4' at line 2"},
        BadInput{"Setup runs that overlap", "[setup.bytes]\n100 = [1, 2]\n99 = [3, 4]\n", {}, "board.toml", 3, 1,
                 "byte 100 is given twice: by '99' and by '100'"},
        BadInput{"Setup byte of an override over a file's", "[setup.bytes]\n10 = 1\n", {"setup.bytes.0x0A=2"},
                 "--set setup.bytes.0x0A=2", 0, 0, "byte 10 is given twice: by '0x0A' and by '10' at board.toml:2"}));

// The counterpart of the overlap rows above: runs that merely touch are accepted. 98 covers 98 and
// 99, 100 covers 100 and 101, and 102 stands alone. The override spells its key just as the text
// does, so it replaces the value 3 with 7; the row that overrides 10 as 0x0A is refused as a
// duplicate instead.
TEST(ScenarioParse, NeighbouringSetupBytesAndOverridesOfTheSameKeyAreNoOverlap) {
  const ParseResult r = ParseScenario("[setup.bytes]\n100 = [1, 2]\n102 = 3\n98 = [4, 5]\n", "board.toml",
                                      {"setup.bytes.102=7"});
  ASSERT_TRUE(r.ok()) << r.error().ToString();
  // Runs are stored expanded, one map entry per byte, so the comparison also shows that no extra
  // offset was written.
  EXPECT_EQ(r.value().setup.rawBytes,
            (std::map<uint32_t, uint8_t>{{98, 4}, {99, 5}, {100, 1}, {101, 2}, {102, 7}}));
}

// The limit holds for any text handed to the parser, not only for files.
TEST(ScenarioParse, TextOverTheSizeLimitIsRefused) {
  std::string text = "name = \"big\"\n";
  // Pads with one TOML comment line to exactly the limit: the name line takes 13 bytes, the final
  // line break 1, and the '#' characters fill the rest.
  text += std::string(kMaxScenarioBytes - text.size() - 1, '#') + "\n";
  EXPECT_TRUE(ParseScenario(text, "board.toml").ok()) << "exactly at the limit";
  // A blank line is harmless TOML, so the size is the only possible reason for the refusal that
  // follows.
  text += "\n";
  const ParseResult r = ParseScenario(text, "board.toml");
  ASSERT_FALSE(r.ok());
  // The whole report is compared: it names the file without a line or column, because the fault
  // belongs to the text as a whole.
  EXPECT_EQ(r.error().ToString(), "board.toml: the scenario is 1048577 bytes, over the limit of 1048576 bytes (1 MiB)");
}

// Guards against the parser becoming too strict. Zero pads, a root port number of 0 and the last
// byte of an enlarged variable must get through, so that a scenario can put the modules in front
// of them. Offset 1699 is the highest one that size 1700 allows.
TEST(ScenarioParse, ValuesTheModulesMustCopeWithStayExpressible) {
  const ParseResult r = ParseScenario(R"(
[setup]
size = 1700
[setup.bytes]
1699 = 0xFF
[controller.0]
toggle-pad = 0
force-power-pad = 0x03FF0000
root-port-type = 3
root-port-number = 0
)",
                                      "edge.toml");
  ASSERT_TRUE(r.ok()) << r.error().ToString();
  EXPECT_EQ(r.value().setup.size, 1700u);
  EXPECT_EQ(r.value().setup.rawBytes.at(1699), 0xFF);
  EXPECT_EQ(r.value().controllers[0].entry.togglePad, 0u);
  EXPECT_EQ(r.value().controllers[0].entry.forcePowerPad, 0x03FF0000u);
  EXPECT_EQ(r.value().controllers[0].entry.rootPort, (RootPortRef{3, 0}));
}

TEST(ScenarioParse, OverridesApplyOverTheFile) {
  // Override values need no quotes around strings: s3 and never are given bare, where the TOML
  // text would quote them. Numbers may be hexadecimal, as 0x03 shows.
  const ParseResult r = DefaultScenario({"boot-mode=s3", "setup.boot-on-mode=2", "controller.1.device.fitted=true",
                                         "controller.0.device.done-after-polls=never", "cmos.flag-byte=0x03"});
  ASSERT_TRUE(r.ok()) << r.error().ToString();
  EXPECT_EQ(r.value().bootMode, 0x11u);
  EXPECT_EQ(r.value().setup.bootOnMode, 2);
  EXPECT_EQ(r.value().setup.usbOnEnable, 1) << "values the override does not name stay";
  EXPECT_TRUE(r.value().controllers[1].device.fitted);
  // "never" is held as an empty optional, which keeps it distinct from every number, 0 included.
  EXPECT_EQ(r.value().controllers[0].device.doneAfterPolls, std::nullopt);
  EXPECT_EQ(r.value().cmosFlagByte, 3);
}

// The built-in board and the example file must be changed together, or this test fails.
TEST(ScenarioParse, DefaultBoardIsTheNormalBootExample) {
  const ParseResult file = ParseScenario(ReadFile(std::filesystem::path(PEI_SOURCE_DIR) / "scenarios/normal-boot.toml"),
                                         "normal-boot.toml");
  ASSERT_TRUE(file.ok()) << file.error().ToString();
  const ParseResult builtIn = DefaultScenario();
  ASSERT_TRUE(builtIn.ok());
  // Compares the whole scenario, so a difference in any field that takes part in its equality is
  // caught.
  EXPECT_EQ(file.value(), builtIn.value());
  // Fixed values as well, because the comparison above would still hold if both sources changed in
  // the same way.
  EXPECT_EQ(builtIn.value().bootMode, 0u);
  EXPECT_EQ(builtIn.value().controllers[0].entry.rootPort, (RootPortRef{kRootPortChipset, 5}));
  EXPECT_EQ(builtIn.value().setup.bootOnMode, 1);
  EXPECT_EQ(builtIn.value().setup.usbOnEnable, 1);
}

TEST(ScenarioParse, EveryExampleParsesAndItsResolvedFormParsesBackToItself) {
  size_t examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(PEI_SOURCE_DIR) / "scenarios")) {
    // The folder holds other files too, such as the README.
    if (entry.path().extension() != ".toml") continue;
    ++examples;
    const ParseResult r = ParseScenario(ReadFile(entry.path()), entry.path().filename().string());
    ASSERT_TRUE(r.ok()) << r.error().ToString();
    EXPECT_EQ(r.value().name + ".toml", entry.path().filename().string()) << "a scenario is named after its file";
    // The resolved text must carry everything that equality looks at: a field left out of it would
    // come back as its default, and the comparison below would fail for an example that sets it
    // otherwise.
    const std::string resolved = ResolvedScenarioText(r.value());
    const ParseResult again = ParseScenario(resolved, "resolved.toml");
    ASSERT_TRUE(again.ok()) << again.error().ToString() << "\n" << resolved;
    EXPECT_EQ(again.value(), r.value()) << resolved;
  }
  // Without a minimum, a folder with no examples would pass, since the loop would check nothing.
  EXPECT_GE(examples, 10u);
}

TEST(ScenarioParse, NoInputCrashesTheParser) {
  // Truncations and byte flips of a real scenario: each either parses or
  // yields a diagnostic with a place.
  const std::string text(DefaultScenarioText());
  // Cuts at every seventh byte, beginning with the empty text, so that tokens, strings and tables
  // end in the middle. A prefix may well be valid, which is why success is accepted too.
  for (size_t cut = 0; cut < text.size(); cut += 7) {
    const ParseResult r = ParseScenario(std::string_view(text).substr(0, cut), "cut.toml");
    if (!r.ok()) {
      EXPECT_FALSE(r.error().message.empty());
      EXPECT_GT(r.error().line, 0u) << r.error().ToString();
    }
  }
  for (size_t at = 0; at < text.size(); at += 5) {
    // Bytes likely to upset a parser: a NUL, the characters that open strings and tables or split
    // keys from values, 0xFF, which is never valid in UTF-8, and a line break.
    for (char c : {'\0', '"', '[', '=', '\xff', '\n'}) {
      // A fresh copy each time, so exactly one position is replaced and the length stays the same.
      std::string flipped = text;
      flipped[at] = c;
      const ParseResult r = ParseScenario(flipped, "flip.toml");
      if (!r.ok()) {
        EXPECT_FALSE(r.error().message.empty());
        EXPECT_GT(r.error().line, 0u) << r.error().ToString();
      }
    }
  }
}

// Checks both directions for each table entry. It also needs the values to be distinct: if two
// names shared one, BootModeToString could return only one of them and the other would fail.
TEST(ScenarioParse, BootModeNamesRoundTrip) {
  for (const BootModeName& m : kBootModeNames) {
    const ParseResult r = ParseScenario("boot-mode = \"" + std::string(m.name) + "\"\n", "m.toml");
    ASSERT_TRUE(r.ok()) << m.name;
    EXPECT_EQ(r.value().bootMode, m.value);
    EXPECT_EQ(BootModeToString(m.value), m.name);
  }
  // A value without a name falls back to hexadecimal, so printing it still works.
  EXPECT_EQ(BootModeToString(0x7F), "0x7F");
}

}  // namespace
}  // namespace peisim

namespace peisim {
namespace {

TEST(ScenarioParse, EveryKeyIsDocumented) {
  // Each key the resolved form prints appears, in backquotes, in the
  // scenario folder's README.
  const std::string readme = ReadFile(std::filesystem::path(PEI_SOURCE_DIR) / "scenarios/README.md");
  // Gives one pad, one fault, one raw byte and a device setting, so that the keys of these entries
  // turn up in the resolved text and are checked as well.
  ParseResult r = ParseScenario("[[gpio.pad]]\npad = 0x03010000\n[[fault]]\nservice = \"CreateHob\"\nstatus = 1\n"
                                "[setup.bytes]\n1 = 2\n[controller.0.device]\nroot-port-number = 1\n",
                                "all.toml");
  ASSERT_TRUE(r.ok()) << r.error().ToString();
  std::istringstream lines(ResolvedScenarioText(r.value()));
  size_t keys = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find(" = ");
    // Keeps only lines that assign a named key. Table headers and lines without " = " are passed
    // over, and so are raw Setup bytes, whose keys are numeric offsets. The npos test comes first,
    // so line[0] is not used as a character of an empty line. The cast is needed because
    // std::isdigit is undefined for negative char values.
    if (equals == std::string::npos || line[0] == '[' || std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    ++keys;
    // Looks for the bare key without its table, so one mention in the README satisfies keys of the
    // same name in several tables.
    EXPECT_NE(readme.find("`" + line.substr(0, equals) + "`"), std::string::npos) << line.substr(0, equals);
  }
  // Guards against a change in the printed format that would make the filter above skip nearly
  // everything and let the test pass unnoticed.
  EXPECT_GT(keys, 40u);
}

}  // namespace
}  // namespace peisim
