// The sweep grid of every example and of the crowded board: no text
// overlaps, each line names the kinds of finding its boots had, and the
// subtitle says which boot modes were swept.
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/svg/layout_check.h"
#include "tools/pei-sim/outputs/svg/svg.h"

namespace peisim {
namespace {

struct Grid {
  std::string svg;
  svg::Layout layout;
  double width = 0;
};

Grid Draw(const Scenario& s, std::optional<uint32_t> only = std::nullopt) {
  Grid g;
  std::ostringstream out;
  WriteSweepSvg(s.name, Sweep(s, {}, only), out, &g.layout);
  g.svg = out.str();
  const std::smatch m = [&] {
    std::smatch found;
    std::regex_search(g.svg, found, std::regex("<svg [^>]*width=\"([0-9.]+)\""));
    return found;
  }();
  g.width = m.empty() ? 0 : std::stod(m[1].str());
  return g;
}

TEST(SvgSweepLayout, NoTextOverlapsOnAnyBoard) {
  for (const auto& path : PictureBoards()) {
    const Grid g = Draw(Board(path));
    ASSERT_GT(g.width, 0) << path;
    ExpectTextClear(g.layout, g.width, "sweep grid of " + path.filename().string());
  }
}

TEST(SvgSweepLayout, EachLineNamesItsFindingsAndTheSubtitleTheModesSwept) {
  struct Case {
    const char* board;
    std::optional<uint32_t> only;
    std::set<std::string> kinds;  // the lists of kinds the lines show
    const char* swept;
  };
  const Case cases[] = {
      // The toggle pad is driven on every normal boot, and only then.
      {"pad-not-host-owned", std::nullopt, {"", "pad-not-driven"}, "256 boots: every boot mode class and"},
      {"pad-not-host-owned", 0x00, {"pad-not-driven"}, "64 boots: boot mode normal (0x00) only and"},
      // A command times out on the boots that send one.
      {"controller-never-done", 0x05, {"", "mailbox-timeout"}, "64 boots: boot mode s4 (0x05) only and"},
      {"normal-boot", std::nullopt, {""}, "256 boots: every boot mode class and"},
  };
  for (const Case& c : cases) {
    const Scenario s = Example(c.board);
    const std::vector<SweepRow> rows = Sweep(s, {}, c.only);
    std::ostringstream out;
    WriteSweepSvg(s.name, rows, out);
    const std::string svg = out.str();
    // Each line's kinds are those of its boots: the lists the boots had, and no other.
    std::set<std::string> boots;
    for (const SweepRow& r : rows) {
      std::set<std::string> kinds;
      for (const Finding& f : r.findings) kinds.emplace(f.KindName());
      std::string list;
      for (const std::string& k : kinds) list += (list.empty() ? "" : ", ") + k;
      boots.insert(list);
    }
    const std::vector<std::string> lines = All(svg, "<g class=\"row\" [^>]*data-findings=\"([^\"]*)\"");
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), boots) << c.board;
    EXPECT_EQ(boots, c.kinds) << c.board;
    for (const std::string& kinds : lines) {
      if (kinds.empty()) continue;
      EXPECT_NE(svg.find(">" + kinds + "</text>"), std::string::npos) << c.board << ": " << kinds;
    }
    EXPECT_NE(svg.find(">" + std::string(c.swept) + " every combination"), std::string::npos) << c.board;
  }
}

}  // namespace
}  // namespace peisim
