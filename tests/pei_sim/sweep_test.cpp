// The sweep's decisions against the rules written out here, and the
// guide's copy of the built-in board's decision table.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/docs/guide_tables.h"
#include "tools/pei-sim/sweep.h"

namespace peisim {
namespace {

// What controller 0 of the default board receives, by the behaviour's rules.
std::string ExpectedCommands(const SweepRow& r) {
  const bool s3 = r.bootMode == 0x11, s4 = r.bootMode == 0x05, normal = !s3 && !s4;
  const bool flag = (r.cmosFlags & 1) != 0;
  std::string list;
  auto add = [&](const char* c) { list += (list.empty() ? "" : " ") + std::string(c); };
  if (normal && r.bootOnMode == 1) add("Boot-On");
  if (normal && r.bootOnMode == 2) add("Boot-On-2");
  if ((normal || s4) && r.usbOnEnable && !(s4 && flag)) add("USB-On");
  if (s3 || s4) {
    bool sx = flag || r.bootOnMode == 2;
    if (s4 && r.sxExitOption == 1 && r.bootOnMode == 0) sx = false;
    if (sx) add(s4 && r.bootOnMode == 2 ? "Sx-Exit-S4" : "Sx-Exit");
  }
  return list;
}

TEST(Sweep, EveryCombinationSendsWhatTheRulesSay) {
  const ParseResult base = DefaultScenario();
  ASSERT_TRUE(base.ok());
  const std::vector<SweepRow> rows = Sweep(base.value());
  ASSERT_EQ(rows.size(), 4u * 4 * 2 * 2 * 4);
  for (const SweepRow& r : rows) {
    EXPECT_EQ(r.commands[0], ExpectedCommands(r))
        << "mode " << r.bootMode << " BootOn " << int(r.bootOnMode) << " USB " << int(r.usbOnEnable) << " SxO "
        << int(r.sxExitOption) << " CMOS " << int(r.cmosFlags);
    EXPECT_EQ(r.commands[1], "") << "controller 1 is not enabled";
    // 100 ms per command's two stalls (done on the third poll), plus the
    // pulse, the forced power and the calibration.
    EXPECT_GT(r.bootPs, 20'000'000'000ull);
  }
  const std::string table = SweepTable(rows);
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  // S3 resume: only controller 0's CMOS flag (or BootOnMode 2) brings Sx-Exit.
  EXPECT_NE(table.find("s3                0,1,3  *   *   0,2   -  "), std::string::npos) << table;
  EXPECT_NE(table.find("                  0,1,3  *   *   1,3   Sx-Exit  "), std::string::npos) << table;
  EXPECT_NE(table.find("                  2      *   *   *     Sx-Exit  "), std::string::npos) << table;
}

TEST(Sweep, TheGuideHoldsTheDecisionTableOfTheBuiltInBoard) {
  const std::string guide = ReadText(SourcePath("docs/integration-guide.md"));
  for (const pei_docs::DocBlock& b : pei_docs::DocBlocks(true)) {
    if (b.name != "sweep") continue;
    const std::string block = "<!-- BEGIN GENERATED: sweep -->\n" + b.text + "<!-- END GENERATED: sweep -->";
    EXPECT_NE(guide.find(block), std::string::npos)
        << "docs/integration-guide.md is out of date: scripts/update-docs.sh rewrites the block 'sweep'";
  }
}

}  // namespace
}  // namespace peisim
