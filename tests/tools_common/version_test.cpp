// --version of the image checker and the ROM builder: one line on standard
// output, "TOOL VERSION", with the commit the build read; exit status 0,
// whatever else the command line holds (pei-sim's own is in its CLI test).
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pe_check_cli.h"
#include "rom_builder_cli.h"
#include "tools/common/version.h"

namespace {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

using Tool = std::function<Outcome(const std::vector<std::string>&)>;

Outcome PeCheck(const std::vector<std::string>& args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out, err;
  const int code = pe_check::RunPeCheck(views, out, err);
  return {code, out.str(), err.str()};
}

Outcome RomBuilder(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = rom_builder::RunRomBuilder(args, out, err);
  return {code, out.str(), err.str()};
}

TEST(Version, IsACommitOrUnknown) {
  // "8b8760a", "8b8760a-dirty", a tag with its distance ("v1.2-3-g8b8760a"), or "unknown".
  const std::string version(pei_tools::BuildVersion());
  EXPECT_TRUE(std::regex_match(version, std::regex("unknown|[^\\s\"]+"))) << version;
  EXPECT_EQ(pei_tools::VersionLine("tool"), "tool " + version);
}

TEST(Version, EachToolPrintsItsLineAndExitsZero) {
  const struct {
    const char* tool;
    Tool run;
    std::vector<std::string> args;
  } cases[] = {
      {"pe_check", PeCheck, {"--version"}},
      {"pe_check", PeCheck, {"--max-writable", "4", "--version"}},
      {"rom_builder", RomBuilder, {"--version"}},
      // Asked for alone: the options a build needs are not required then.
      {"rom_builder", RomBuilder, {"--size", "64K", "--version"}},
  };
  for (const auto& c : cases) {
    const Outcome r = c.run(c.args);
    EXPECT_EQ(r.code, 0) << c.tool << ": " << r.err;
    EXPECT_EQ(r.out, pei_tools::VersionLine(c.tool) + "\n") << c.tool;
    EXPECT_EQ(r.err, "") << c.tool;
  }
}

}  // namespace
