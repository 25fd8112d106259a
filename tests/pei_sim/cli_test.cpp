// The command line's exit codes, diagnostics and files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/pei-sim/cli.h"

namespace peisim {
namespace {

struct CliResult {
  int code;
  std::string out;
  std::string err;
};

CliResult Cli(std::vector<std::string> args) {
  args.insert(args.begin(), "pei-sim");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::ostringstream out, err;
  const int code = RunCli(static_cast<int>(argv.size()), argv.data(), out, err);
  return {code, out.str(), err.str()};
}

std::filesystem::path TempFile(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("pei_sim_test_" + std::to_string(::getpid()) + "_" + name);
}

TEST(Cli, RunsTheDefaultBoard) {
  const CliResult r = Cli({"run"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_NE(r.out.find("pei-sim: normal-boot"), std::string::npos);
  EXPECT_NE(r.out.find("Send_USB_On_Mailbox"), std::string::npos);
  EXPECT_TRUE(r.err.empty()) << r.err;
}

struct CliCase {
  const char* what;
  std::vector<std::string> args;
  const char* fileContent;  // written to a temporary file named in args as "@"
  int code;
  const char* err;  // a part of standard error
};

class CliErrorTest : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliErrorTest, ExitsNonZeroWithoutRunning) {
  CliCase c = GetParam();
  const auto path = TempFile("bad.toml");
  if (c.fileContent != nullptr) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(c.fileContent, f);
    std::fclose(f);
  }
  for (std::string& a : c.args) {
    if (a == "@") a = path.string();
  }
  const CliResult r = Cli(c.args);
  EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
  std::string expected = c.err;
  if (const size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, path.string());
  EXPECT_NE(r.err.find(expected), std::string::npos) << c.what << ": " << r.err;
  EXPECT_EQ(r.out.find("Tasks"), std::string::npos) << c.what << ": nothing ran";
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliErrorTest,
    ::testing::Values(
        CliCase{"malformed file", {"run", "@"}, "[setup\n", kExitBadScenario, "@:1:7: malformed TOML"},
        CliCase{"unknown key", {"check", "@"}, "\n\nbogus = 1\n", kExitBadScenario, "@:3:1: unknown key 'bogus'"},
        CliCase{"value too large", {"sweep", "@"}, "[cmos]\nflag-byte = 0x100\n", kExitBadScenario,
                "@:2:13: cmos.flag-byte: expected an integer from 0 to 255"},
        CliCase{"bad --set", {"run", "--set", "setup.size=70000"}, nullptr, kExitBadScenario,
                "--set:1:12: setup.size: expected an integer from 0 to 65536"},
        CliCase{"bad --boot-mode", {"run", "--boot-mode", "s9"}, nullptr, kExitBadScenario, "expected a boot mode"},
        CliCase{"missing file", {"run", "/nonexistent/board.toml"}, nullptr, kExitFailure,
                "/nonexistent/board.toml: cannot open the scenario file"},
        CliCase{"board the model cannot build", {"run", "@"},
                "[setup]\ncontroller-enabled = [1, 1]\n[controller.0]\nroot-port-type = 1\nroot-port-number = 5\n"
                "[controller.0.device]\n[controller.1]\nroot-port-type = 1\nroot-port-number = 5\n"
                "[controller.1.device]\n",
                kExitBadScenario, "the board cannot be built"},
        CliCase{"no subcommand", {}, nullptr, kExitBadScenario, "subcommand"}));

TEST(Cli, CheckPrintsAResolvedScenarioThatParsesBack) {
  const CliResult r = Cli({"check", SourcePath("scenarios/s4-resume.toml").string(), "--set", "cmos.flag-byte=2"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const ParseResult again = ParseScenario(r.out, "resolved.toml");
  ASSERT_TRUE(again.ok()) << again.error().ToString();
  EXPECT_EQ(again.value(), Example("s4-resume", {"cmos.flag-byte=2"}));
}

TEST(Cli, WritesTheOutputFiles) {
  const auto trace = TempFile("trace.jsonl"), vcd = TempFile("wave.vcd"), timeline = TempFile("timeline.json");
  const CliResult r = Cli({"run", "--boot-mode", "s4", "--trace", trace.string(), "--vcd", vcd.string(), "--timeline",
                           timeline.string()});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_NE(r.out.find("boot mode s4"), std::string::npos);
  for (const auto& path : {trace, vcd, timeline}) {
    EXPECT_GT(std::filesystem::file_size(path), 100u) << path;
    std::filesystem::remove(path);
  }
  const CliResult bad = Cli({"run", "--vcd", "/nonexistent/dir/wave.vcd"});
  EXPECT_EQ(bad.code, kExitFailure);
  EXPECT_NE(bad.err.find("cannot create the file"), std::string::npos);
}

}  // namespace
}  // namespace peisim
