// The JUnit files: a suite per boot with a case for the boot and one per
// kind of finding, failing exactly for the kinds --fail-on names, with the
// finding lines as the failure's text or the case's output and the boot's
// virtual time as the suite's time; a sweep writes one suite per boot. The
// sweep's own table holds no reading of the host clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>

#include "tests/pei_sim/cli_run.h"
#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/pei-sim/cli.h"
#include "tools/pei-sim/outputs/junit.h"

namespace peisim {
namespace {

std::vector<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

struct JunitCase {
  const char* what;
  const char* scenario;
  std::vector<std::string> failOn;
  const char* tests;
  const char* failures;
  std::vector<std::string> failing;  // the cases with a <failure>, in order
  std::vector<std::string> passing;  // the finding cases that pass
};

TEST(Junit, ACasePerKindFailingForTheKindsNamed) {
  const JunitCase cases[] = {
      {"no finding: the boot's case alone", "normal-boot", {"all"}, "1", "0", {}, {}},
      {"a kind not named passes, its lines as output", "controller-absent", {}, "2", "0", {}, {"mailbox-no-answer"}},
      {"the kind named fails", "controller-absent", {"mailbox-no-answer"}, "2", "1", {"mailbox-no-answer"}, {}},
      {"of two kinds, the one named fails", "policy-ppi-missing", {"ppi-not-found"}, "3", "1", {"ppi-not-found"},
       {"task-error"}},
  };
  for (const JunitCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = Boot(Example(c.scenario));
    const BootResult r = BootResult::Of(*run);
    std::vector<std::string> failOn = c.failOn;
    if (failOn == std::vector<std::string>{"all"}) {
      failOn.clear();
      for (const FindingKindInfo& k : kFindingKinds) failOn.emplace_back(k.name);
    }
    std::ostringstream out;
    WriteJunit(r, failOn, out);
    const std::string xml = out.str();
    EXPECT_EQ(Matches(xml, "<testsuite name=\"[^\"]*\" tests=\"(\\d+)\""), std::vector<std::string>{c.tests});
    EXPECT_EQ(Matches(xml, "<testsuite name=\"[^\"]*\" tests=\"\\d+\" failures=\"(\\d+)\""),
              std::vector<std::string>{c.failures});
    EXPECT_EQ(Matches(xml, "<testcase name=\"(boot)\""), std::vector<std::string>{"boot"});
    EXPECT_EQ(Matches(xml, "<failure type=\"([a-z-]+)\""), c.failing);
    std::vector<std::string> passing;
    for (const std::string& kind : Matches(xml, "<testcase name=\"finding ([a-z-]+)\"")) {
      if (std::find(c.failing.begin(), c.failing.end(), kind) == c.failing.end()) passing.push_back(kind);
    }
    EXPECT_EQ(passing, c.passing);
    // Every finding's line is in the file, under its kind's case.
    for (const Finding& f : r.findings()) {
      const size_t at = xml.find("<testcase name=\"finding " + std::string(f.KindName()) + "\"");
      ASSERT_NE(at, std::string::npos);
      EXPECT_NE(xml.find(f.text, at), std::string::npos) << f.Line();
    }
    // The suite's time is the boot's virtual time in seconds.
    const std::vector<std::string> times = Matches(xml, "<testsuite [^>]* time=\"([0-9.]+)\"");
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(std::llround(std::stold(times[0]) * 1e12L), static_cast<long long>(r.endPs()));
  }
}

TEST(Junit, ASweepWritesASuitePerBoot) {
  const CliResult r = Cli({"sweep", "--boot-mode", "s3", "--junit", "-"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const std::vector<std::string> suites = Matches(r.out, "<testsuite name=\"([^\"]*)\"");
  ASSERT_EQ(suites.size(), 64u);
  EXPECT_EQ(suites.front(), "normal-boot: boot mode s3, BootOnMode 0, UsbOnEnable 0, SxExitOption 0, CMOS flags 0");
  EXPECT_EQ(suites.back(), "normal-boot: boot mode s3, BootOnMode 3, UsbOnEnable 1, SxExitOption 1, CMOS flags 3");
  EXPECT_EQ(r.out.rfind("<?xml", 0), 0u);
  // The table went to standard error, and ends with the findings.
  EXPECT_NE(r.err.find("Findings (boots that showed each kind)"), std::string::npos);
}

TEST(Junit, TheSweepTableHoldsNoHostTime) {
  const CliResult first = Cli({"sweep", "--boot-mode", "s3"});
  ASSERT_EQ(first.code, kExitOk) << first.err;
  EXPECT_EQ(first.out.find("host time"), std::string::npos) << first.out;
  // Its last line is the findings summary.
  EXPECT_NE(first.out.rfind("Findings (boots that showed each kind): none\n"), std::string::npos);
  EXPECT_EQ(first.out.size() - first.out.rfind("Findings (boots that showed each kind): none\n"),
            std::string("Findings (boots that showed each kind): none\n").size());
}

}  // namespace
}  // namespace peisim
