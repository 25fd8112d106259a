/*
 * Turns boot results into JUnit XML on a stream. A single boot, or each row of a sweep, is first
 * reduced to a Suite that borrows its findings from the caller. One shared writer then goes over
 * the suites twice: once for the totals, since the root element's attributes precede its children,
 * and once to print them. The counts and the printed cases both rest on KindsOf and FailsOn, so
 * the totals agree with the cases that follow.
 */
#include "tools/pei-sim/outputs/junit.h"

#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <string_view>

#include "tools/pei-sim/outputs/svg/text.h"

namespace peisim {

namespace {

// Text for XML, as the pictures escape it (svg::Escape), but keeping the
// line breaks between finding lines.
std::string Escape(std::string_view text) {
  std::string out;
  // `start` may equal the size, so empty text takes one pass and a trailing break is kept: "a\n"
  // gives the piece "a" and a break, then an empty piece.
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    out += svg::Escape(text.substr(start, end - start));
    if (end < text.size()) out += "\n";
    start = end + 1;
  }
  return out;
}

// Virtual time in seconds, to the picosecond the simulator keeps.
std::string Seconds(uint64_t ps) {
  // Integer division keeps all twelve digits, which a double would lose on a long boot:
  // 1'500'000'000 ps gives 0.001500000000.
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64 ".%012" PRIu64, ps / 1'000'000'000'000ull, ps % 1'000'000'000'000ull);
  return text;
}

// What one suite holds: one boot's name, its time and its findings.
struct Suite {
  std::string name;
  std::string summary;  // the boot case's output
  uint64_t ps = 0;
  // Borrowed from the boot result or sweep row, which has to outlive the suite. Counting and
  // writing dereference it unchecked, so null is not allowed.
  const std::vector<Finding>* findings = nullptr;
};

struct Counts {
  size_t tests = 0;
  size_t failures = 0;
};

// The kinds a boot showed, in the order of the kinds.
std::vector<FindingKind> KindsOf(const std::vector<Finding>& findings) {
  std::vector<FindingKind> kinds;
  for (const FindingKindInfo& k : kFindingKinds) {
    for (const Finding& f : findings) {
      if (f.kind == k.kind) {
        kinds.push_back(k.kind);
        // One match is enough: a kind is listed once however many findings share it.
        break;
      }
    }
  }
  return kinds;
}

Counts CountsOf(const Suite& s, std::span<const std::string> failOn) {
  // The boot's own case counts as one test that cannot fail. A boot showing three kinds, one of
  // them named by --fail-on, gives 4 tests and 1 failure.
  Counts c{1, 0};
  for (FindingKind k : KindsOf(*s.findings)) {
    c.tests += 1;
    if (FailsOn(failOn, k)) c.failures += 1;
  }
  return c;
}

void WriteSuite(const Suite& s, const std::string& classname, std::span<const std::string> failOn, std::ostream& out) {
  const Counts c = CountsOf(s, failOn);
  out << " <testsuite name=\"" << Escape(s.name) << "\" tests=\"" << c.tests << "\" failures=\"" << c.failures
      << "\" errors=\"0\" skipped=\"0\" time=\"" << Seconds(s.ps) << "\">\n";
  out << "  <testcase name=\"boot\" classname=\"" << Escape(classname) << "\" time=\"" << Seconds(s.ps) << "\">\n";
  out << "   <system-out>" << Escape(s.summary) << "</system-out>\n";
  out << "  </testcase>\n";
  for (FindingKind k : KindsOf(*s.findings)) {
    std::string lines;
    size_t n = 0;
    for (const Finding& f : *s.findings) {
      if (f.kind != k) continue;
      lines += f.Line() + "\n";
      // Adds up the findings' own counts, so the number in the failure message can differ from the
      // number of lines below it.
      n += f.count;
    }
    const std::string name(NameOf(k));
    // The boot case already carries the suite's whole time, so a finding case takes none;
    // otherwise the cases would add up to more than the suite.
    out << "  <testcase name=\"finding " << name << "\" classname=\"" << Escape(classname) << "\" time=\"0\">\n";
    if (FailsOn(failOn, k)) {
      out << "   <failure type=\"" << name << "\" message=\"" << n << " finding(s) of kind " << name
          << ", named by --fail-on\">" << Escape(lines) << "</failure>\n";
    } else {
      out << "   <system-out>" << Escape(lines) << "</system-out>\n";
    }
    out << "  </testcase>\n";
  }
  out << " </testsuite>\n";
}

void WriteSuites(const std::string& name, const std::string& classname, const std::vector<Suite>& suites,
                 std::span<const std::string> failOn, std::ostream& out) {
  Counts all;
  uint64_t ps = 0;
  for (const Suite& s : suites) {
    const Counts c = CountsOf(s, failOn);
    all.tests += c.tests;
    all.failures += c.failures;
    ps += s.ps;
  }
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out << "<testsuites name=\"" << Escape(name) << "\" tests=\"" << all.tests << "\" failures=\"" << all.failures
      << "\" errors=\"0\" skipped=\"0\" time=\"" << Seconds(ps) << "\">\n";
  for (const Suite& s : suites) WriteSuite(s, classname, failOn, out);
  out << "</testsuites>\n";
}

std::string Summary(uint32_t bootMode, uint64_t ps, size_t findings) {
  return "boot mode " + BootModeToString(bootMode) + ", " + Duration(ps) + " of virtual time, " +
         std::to_string(findings) + " finding(s)";
}

}  // namespace

void WriteJunit(const BootResult& result, std::span<const std::string> failOn, std::ostream& out) {
  const Scenario& s = result.scenario();
  const std::string engine = sim::ToString(result.engine().engine);
  Suite suite{s.name, Summary(s.bootMode, result.endPs(), result.findings().size()) + ", engine " + engine,
              result.endPs(), &result.findings()};
  WriteSuites("pei-sim run " + s.name, "pei-sim." + s.name, {suite}, failOn, out);
}

void WriteSweepJunit(const Scenario& base, const std::vector<SweepRow>& rows, std::span<const std::string> failOn,
                     std::ostream& out) {
  std::vector<Suite> suites;
  for (const SweepRow& r : rows) {
    char values[120];
    // The braces in unsigned{...} refuse a narrowing conversion at compile time, so the arguments
    // keep matching %u if a field's type changes.
    std::snprintf(values, sizeof values, "BootOnMode %u, UsbOnEnable %u, SxExitOption %u, CMOS flags %u",
                  unsigned{r.bootOnMode}, unsigned{r.usbOnEnable}, unsigned{r.sxExitOption}, unsigned{r.cmosFlags});
    // `r` refers into `rows`, so the address of its findings holds until WriteSuites returns; a
    // loop by value would leave it dangling.
    suites.push_back(Suite{base.name + ": boot mode " + BootModeToString(r.bootMode) + ", " + values,
                           Summary(r.bootMode, r.bootPs, r.findings.size()), r.bootPs, &r.findings});
  }
  WriteSuites("pei-sim sweep " + base.name, "pei-sim." + base.name, suites, failOn, out);
}

}  // namespace peisim
