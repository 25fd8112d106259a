// The command line of guide_tables: what --help and --version print, the
// usage it refuses before generating anything, and the exit status when
// the blocks cannot be written. What it prints is compared with the
// documents by the ctest test docs_guide_tables.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/common/version.h"
#include "tools/docs/guide_tables_cli.h"

namespace pei_docs {
namespace {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome Invoke(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = RunGuideTables(args, out, err);
  return {code, out.str(), err.str()};
}

TEST(GuideTablesCli, HelpNamesTheExitStatusesOnStandardOutput) {
  const Outcome r = Invoke({"--help"});
  EXPECT_EQ(r.code, kExitDone);
  EXPECT_NE(r.out.find("Usage: guide_tables"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  2  wrong usage"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  3  the blocks could not be written"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("BEGIN GENERATED"), std::string::npos) << "help generates nothing";
  EXPECT_EQ(r.err, "");
}

TEST(GuideTablesCli, VersionNamesTheCommitItWasBuiltFrom) {
  const Outcome r = Invoke({"--version"});
  EXPECT_EQ(r.code, kExitDone);
  EXPECT_EQ(r.out, "guide_tables " + std::string(pei_tools::BuildVersion()) + "\n");
  EXPECT_EQ(r.err, "");
}

TEST(GuideTablesCli, WrongUsageIsRefusedBeforeAnythingIsGenerated) {
  const struct {
    std::vector<std::string> args;
    const char* named;  // what the message names
  } cases[] = {
      {{"--tables"}, "--tables"},
      {{"docs/integration-guide.md"}, "docs/integration-guide.md"},
      {{"--output", "-"}, "--output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Outcome r = Invoke(c.args);
    EXPECT_EQ(r.code, kExitUsage);
    EXPECT_EQ(r.out, "") << "nothing generated";
    EXPECT_EQ(r.err.rfind("guide_tables: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: guide_tables"), std::string::npos) << r.err;
  }
}

// Standard output that takes nothing (a full disk, a closed descriptor).
TEST(GuideTablesCli, BlocksThatCannotBeWrittenEndWithStatusThree) {
  std::ostream broken(nullptr);
  std::ostringstream err;
  EXPECT_EQ(RunGuideTables({}, broken, err), kExitNotWritten);
  EXPECT_EQ(err.str().rfind("guide_tables: the blocks could not be written to standard output (", 0), 0u) << err.str();
}

}  // namespace
}  // namespace pei_docs
