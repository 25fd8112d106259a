// The sweep's boot modes and its table: every name of a class boots like
// the mode booted for it, the four classes boot differently, --boot-mode
// boots one mode alone, and the columns line up however wide the cells.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/pei_sim/pei_sim_fixture.h"
#include "tools/pei-sim/sweep.h"

namespace peisim {
namespace {

// What a boot did, apart from the boot mode's value itself: every device
// access and processor primitive with its time, every service call with its
// result, and the HOBs the module built.
std::string Signature(const Scenario& s) {
  auto run = Boot(s);
  std::ostringstream out;
  for (const sim::Access& a : run->machine().trace().Entries()) {
    out << a.Describe() << " x" << a.count << " " << a.firstPs << ".." << a.lastPs << "\n";
  }
  // GetBootMode's detail is the mode itself.
  for (const sim::ServiceCall& c : run->core().log().All()) {
    out << c.name << " " << (c.service == sim::Service::GetBootMode ? "" : c.detail) << " -> " << c.result << "\n";
  }
  out << "config HOB " << (run->boot().ConfigHob() != nullptr) << "\n";
  return out.str();
}

// Settings under which every class does something of its own: both
// controllers enabled, Boot-On mode 2, USB-On, the Sx-exit option and both
// CMOS flags set, the pulse asked for on S4 resume.
Scenario Busy(uint32_t mode) {
  Scenario s = Example("both-controllers", {"setup.boot-on-mode=2", "setup.sx-exit-option=1", "cmos.flag-byte=3",
                                            "policy.pulse-on-s4-resume=1"});
  s.bootMode = mode;
  return s;
}

// The first line where two signatures differ (a full diff of texts this
// long takes more memory than a 32-bit test has).
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::istringstream x(a), y(b);
  std::string l, m;
  for (size_t line = 1;; ++line) {
    const bool more = static_cast<bool>(std::getline(x, l)), moreToo = static_cast<bool>(std::getline(y, m));
    if (!more && !moreToo) return "none";
    if (!more || !moreToo || l != m) return "line " + std::to_string(line) + ": " + l + " | " + m;
  }
}

TEST(SweepModes, EveryNameOfAClassBootsLikeTheModeBootedForIt) {
  std::vector<std::string> representatives;
  for (const BootModeClass& c : kBootModeClasses) representatives.push_back(Signature(Busy(c.representative)));
  std::vector<uint32_t> modes;
  for (const BootModeName& m : kBootModeNames) modes.push_back(m.value);
  modes.push_back(0x42);  // a value without a name
  for (uint32_t mode : modes) {
    const size_t cls = BootModeClassOf(mode);
    const std::string signature = Signature(Busy(mode));
    EXPECT_TRUE(signature == representatives[cls])
        << BootModeToString(mode) << " does not boot like " << kBootModeClasses[cls].name << ", first difference at "
        << FirstDifference(signature, representatives[cls]);
  }
  // And the classes are four: no two of them boot alike.
  for (size_t a = 0; a < representatives.size(); ++a) {
    for (size_t b = a + 1; b < representatives.size(); ++b) {
      EXPECT_NE(representatives[a], representatives[b])
          << kBootModeClasses[a].name << " and " << kBootModeClasses[b].name << " boot alike";
    }
  }
}

TEST(SweepModes, EveryNameBelongsToOneClassAndTheTextSaysWhich) {
  size_t named = 0;
  for (size_t cls = 0; cls < kBootModeClasses.size(); ++cls) named += BootModeNamesOf(cls).size();
  EXPECT_EQ(named, kBootModeNames.size());
  EXPECT_EQ(BootModeNamesOf(BootModeClassOf(0x11)), (std::vector<std::string_view>{"s3"}));
  const std::string text = SweepBootModes();
  EXPECT_NE(text.find("normal (0x00)            a normal boot; minimal, diagnostics, defaults, s5,\n"
                      "                           s2, recovery and every unnamed value boot the same\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  no-config-change (0x02)  a normal boot without the pulse\n"), std::string::npos) << text;
  EXPECT_EQ(SweepBootModes(0x06),
            "Boot mode s5 (0x06) only, of the class normal (a normal boot); normal, minimal,\n"
            "diagnostics, defaults, s2, recovery and every unnamed value boot the same.\n");
}

TEST(SweepModes, BootModeBootsThatModeAlone) {
  const std::vector<SweepRow> rows = Sweep(Example("normal-boot"), {}, 0x06);
  ASSERT_EQ(rows.size(), 4u * 2 * 2 * 4);
  for (const SweepRow& r : rows) EXPECT_EQ(r.bootMode, 0x06u);
  const std::string table = SweepTable(rows);
  EXPECT_NE(table.find("\ns5                0,3    0   *   *     -  "), std::string::npos) << table;
  EXPECT_EQ(table.find("\nnormal "), std::string::npos) << table;
}

// The table's lines from the header to the blank line before the notes,
// the rule under the header left out.
std::vector<std::string> TableLines(const std::string& table) {
  std::vector<std::string> lines;
  std::istringstream in(table);
  for (std::string line; std::getline(in, line) && !line.empty();) {
    if (line.find_first_not_of('-') != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Each column of the header starts where its cell starts in every row:
// after a space, with a character that is not one.
void ExpectAligned(const std::string& table, bool modeColumn) {
  const std::vector<std::string> lines = TableLines(table);
  ASSERT_GT(lines.size(), 2u) << table;
  const std::string& header = lines[0];
  EXPECT_EQ(header.rfind("boot mode", 0) == 0, modeColumn) << header;
  std::vector<size_t> starts;
  for (const char* name : {"BootOn", "USB", "SxO", "CMOS", "controller 0", "controller 1", "time"}) {
    const size_t at = header.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    starts.push_back(at);
  }
  size_t rows = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_LE(line.size(), 80u) << line;
    if (!modeColumn && line.back() == ':') continue;  // a boot mode above its rows
    ++rows;
    for (size_t at : starts) {
      ASSERT_LT(at, line.size()) << line;
      EXPECT_EQ(line[at - 1], ' ') << "column at " << at << ":\n" << header << "\n" << line;
      EXPECT_NE(line[at], ' ') << "column at " << at << ":\n" << header << "\n" << line;
    }
  }
  EXPECT_GT(rows, 0u);
}

TEST(SweepModes, ColumnsStayAlignedWithTwoControllers) {
  // The resume modes give both controllers their longest command lists
  // ("USB-On Sx-Exit-S4"): too wide for the boot-mode column in 80
  // columns, so each mode gets a line of its own above its rows.
  const Scenario both = Example("both-controllers");
  std::vector<SweepRow> rows = Sweep(both, {}, 0x11);
  const std::vector<SweepRow> s4 = Sweep(both, {}, 0x05);
  rows.insert(rows.end(), s4.begin(), s4.end());
  const std::string table = SweepTable(rows);
  ExpectAligned(table, false);
  EXPECT_NE(table.find("\ns3:\n"), std::string::npos) << table;
  EXPECT_NE(table.find("\ns4:\n"), std::string::npos) << table;
  EXPECT_NE(table.find("USB-On Sx-Exit-S4  USB-On Sx-Exit-S4"), std::string::npos) << table;
}

TEST(SweepModes, ColumnsStayAlignedWithOneController) {
  // The built-in board keeps the boot-mode column and the widths it has
  // always had.
  const std::vector<SweepRow> rows = Sweep(Example("normal-boot"), {}, 0x05);
  const std::string table = SweepTable(rows);
  ExpectAligned(table, true);
  EXPECT_EQ(table.rfind("boot mode         BootOn USB SxO CMOS  controller 0       controller 1 time\n", 0), 0u)
      << table;
}

TEST(SweepModes, FindingsAreCountedByBoot) {
  const std::vector<SweepRow> rows = Sweep(Example("controller-never-done"), {}, 0x11);
  // S3 resume: Sx-Exit goes out (and times out) when the controller's CMOS
  // flag is set or BootOnMode is 2: 8 of the 16 settings of each of the
  // other three BootOnMode values, all 16 of mode 2.
  EXPECT_EQ(SweepFindings(rows), "Findings (boots that showed each kind):\n  mailbox-timeout         40 of 64\n");
  EXPECT_EQ(SweepFindings(Sweep(Example("normal-boot"), {}, 0x11)), "Findings (boots that showed each kind): none\n");
}

}  // namespace
}  // namespace peisim
