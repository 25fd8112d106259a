// The sweep's decision table as a grid: one line per boot mode and set of
// switch values that share one outcome (the tasks that ran, the commands
// each controller received and the kinds of finding), a cell per task
// row, the boot time as a bar on one linear scale for the whole table,
// and the findings.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

#include "controller_init/task_rows.h"
#include "tools/pei-sim/outputs/svg/svg.h"
#include "tools/pei-sim/outputs/svg/text.h"

namespace peisim {

namespace {

using svg::Escape;
using svg::Num;

constexpr size_t kDimensions = 4;  // BootOnMode, UsbOnEnable, SxExitOption, CMOS flags
// How many values each dimension can take, in the order of the title array and of
// GridLine::values. SetText compares a set's size with this number to decide on "*", so a switch
// that gains a value has to be counted here too.
constexpr std::array<uint8_t, kDimensions> kDimensionSize = {4, 2, 2, 4};
constexpr std::array<const char*, kDimensions> kDimensionTitle = {"BootOn", "USB", "SxO", "CMOS"};

// Starts as a single boot with one value in each set, then grows as MergeOver folds others into
// it. A line stands for the full product of its sets: {0,1} for USB and {0,2} for CMOS means all
// four pairings were booted with this outcome.
struct GridLine {
  uint32_t bootMode = 0;
  std::array<std::set<uint8_t>, kDimensions> values;
  // Task numbers as shown in the column heads, counting from 1.
  std::vector<int> tasks;
  std::string commands[2];
  std::set<std::string> findings;  // the kinds
  // Shortest and longest boot time among the merged boots, in picoseconds. minPs never exceeds
  // maxPs, which the unsigned subtraction in TimeText relies on.
  uint64_t minPs = 0;
  uint64_t maxPs = 0;

  // Boot times are left out on purpose of the comparison: boots that differ only in time still
  // merge, and the spread shows in the bar. The boot mode is in it, so no line ever spans two
  // modes.
  bool SameOutcome(const GridLine& o) const {
    return bootMode == o.bootMode && tasks == o.tasks && commands[0] == o.commands[0] &&
           commands[1] == o.commands[1] && findings == o.findings;
  }
};

// Lines that differ only in dimension d and share their outcome become one.
std::vector<GridLine> MergeOver(const std::vector<GridLine>& lines, size_t d) {
  // Each line joins the first fitting one already in the result, or is appended. Lines therefore
  // keep the order of first appearance, and those of one boot mode stay adjacent if they came in
  // adjacent.
  std::vector<GridLine> out;
  for (const GridLine& l : lines) {
    const auto same = std::find_if(out.begin(), out.end(), [&](const GridLine& m) {
      if (!m.SameOutcome(l)) return false;
      for (size_t k = 0; k < kDimensions; ++k) {
        // The other sets must be equal, not merely overlap, or the merged line would claim boots
        // with another outcome. Joining BootOn 0 with USB 0 and BootOn 1 with USB 1 would also
        // claim the pairs 0/1 and 1/0.
        if (k != d && m.values[k] != l.values[k]) return false;
      }
      return true;
    });
    if (same == out.end()) {
      out.push_back(l);
      continue;
    }
    same->values[d].insert(l.values[d].begin(), l.values[d].end());
    same->minPs = std::min(same->minPs, l.minPs);
    same->maxPs = std::max(same->maxPs, l.maxPs);
  }
  return out;
}

std::vector<GridLine> Lines(const std::vector<SweepRow>& rows) {
  std::vector<GridLine> lines;
  for (const SweepRow& r : rows) {
    GridLine l;
    l.bootMode = r.bootMode;
    l.values = {std::set<uint8_t>{r.bootOnMode}, std::set<uint8_t>{r.usbOnEnable}, std::set<uint8_t>{r.sxExitOption},
                std::set<uint8_t>{r.cmosFlags}};
    l.tasks = r.tasks;
    l.commands[0] = r.commands[0];
    l.commands[1] = r.commands[1];
    // The set drops repeats and sorts the kinds, so two boots compare equal however often or in
    // whatever order the same kinds were found.
    for (const Finding& f : r.findings) l.findings.emplace(f.KindName());
    l.minPs = l.maxPs = r.bootPs;
    lines.push_back(std::move(l));
  }
  // The CMOS flags first, then SxExitOption, UsbOnEnable, BootOnMode; a
  // second pass takes the merges the first made possible.
  for (int pass = 0; pass < 2; ++pass) {
    // Each call sees the sets already widened by the previous ones. Eight boots with one outcome,
    // USB 0-1 by CMOS 0-3, become two lines after dimension 3 and one line after dimension 1.
    for (size_t d : {size_t{3}, size_t{2}, size_t{1}, size_t{0}}) lines = MergeOver(lines, d);
  }
  return lines;
}

std::string SetText(const std::set<uint8_t>& values, uint8_t size) {
  // A count is enough here as long as the values stay within 0 to size - 1. With size 4, {0,1,2,3}
  // gives "*" and {0,2} gives "0,2".
  if (values.size() == size) return "*";
  std::string text;
  for (uint8_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

std::string TimeText(uint64_t minPs, uint64_t maxPs) {
  char text[64];
  // A millisecond is 1e9 ps. 12.3e9 to 12.9e9 ps prints the longer time alone, "12.9 ms"; 12.3e9
  // to 15e9 ps prints both ends.
  if (maxPs - minPs < 1'000'000'000ull) {  // within 1 ms: one figure
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(maxPs) / 1e9);
  } else {
    std::snprintf(text, sizeof text, "%.1f\u2013%.1f ms", static_cast<double>(minPs) / 1e9,
                  static_cast<double>(maxPs) / 1e9);
  }
  return text;
}

// The task rows of the table, "END_OF_TASK" left out.
int TaskRows() {
  int n = 0;
  // Keeps the number of the last row rather than counting. The columns then pair number t + 1 with
  // DKelTaskTable[t], so rows must be numbered from 1 in table order.
  for (const TaskRowView t : DKelTaskRows()) n = t.Number;
  return n;
}

constexpr double kMargin = 16;
constexpr double kRowHeight = 20;
constexpr double kModeX = kMargin;
constexpr double kValuesX = 180;
constexpr double kValueWidth = 50;
// The columns follow one another from left to right: 180 + 4 * 50 + 8 puts the first task cell at
// 388. Positions further right depend on the number of task rows and are worked out in
// WriteSweepSvg.
constexpr double kTasksX = kValuesX + kDimensions * kValueWidth + 8;
constexpr double kCellWidth = 24;
constexpr double kCommandWidth = 170;
constexpr double kTimeBarWidth = 150;
constexpr double kTimeTextWidth = 116;  // "5021.0\u20135021.0 ms"
constexpr double kFindingsWidth = 250;

// What the sweep booted: every class of boot mode, or one mode alone.
std::string ModesSwept(const std::vector<SweepRow>& rows) {
  std::set<uint32_t> modes;
  for (const SweepRow& r : rows) modes.insert(r.bootMode);
  std::set<uint32_t> classes;
  for (const BootModeClass& c : kBootModeClasses) classes.insert(c.representative);
  // Comparing sets makes the order and the repeats of the rows irrelevant; one class missing or
  // one extra mode is enough to get the modes listed instead.
  if (modes == classes) return "every boot mode class";
  std::string text;
  for (uint32_t m : modes) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02" PRIX32, m);
    const std::string name = BootModeToString(m);
    // When the name is itself the hex form, it is printed once instead of as "0x.. (0x..)".
    text += (text.empty() ? "" : ", ") + (name == hex ? name : name + " (" + hex + ")");
  }
  return (modes.size() == 1 ? "boot mode " : "boot modes ") + text + " only";
}

// The font sizes and the centring of class c are repeated in the text lambda of WriteSweepSvg,
// which reports boxes to the layout. Change both together, or the recorded places no longer match
// the picture.
constexpr const char* kStyle =
    "text{font-size:11px;fill:#1b1f24}"
    ".h1{font-size:15px;font-weight:bold}"
    ".hd{font-size:11px;font-weight:bold}"
    ".ls{font-size:10px;fill:#5a6270}"
    ".c{text-anchor:middle}"
    ".ran{fill:#86aee6;stroke:#3f6fb5}"
    ".idle{fill:#ffffff;stroke:#c9ced6}"
    ".time{fill:#2b5797}"
    ".span{fill:#aac3e6}"
    ".stripe{fill:#f5f7fa}"
    ".sep{stroke:#c9ced6;stroke-width:1}";

}  // namespace

void WriteSweepSvg(const std::string& scenarioName, const std::vector<SweepRow>& rows, std::ostream& out,
                   svg::Layout* layout) {
  const std::vector<GridLine> lines = Lines(rows);
  const int taskRows = TaskRows();
  const double commandsX = kTasksX + taskRows * kCellWidth + 16;
  const double timeX = commandsX + 2 * kCommandWidth;
  const double findingsX = timeX + kTimeBarWidth + 8 + kTimeTextWidth;
  const double width = findingsX + kFindingsWidth + kMargin;
  // Starts at 1 because the bar widths divide by it: an empty sweep or boots of zero time must not
  // give a zero divisor.
  uint64_t longest = 1;
  for (const GridLine& l : lines) longest = std::max(longest, l.maxPs);

  // The drawing is collected here first, since the header needs the height and that is known only
  // once the legend has wrapped.
  std::ostringstream body;
  // A line of text, its place recorded; the style gives each class its
  // size and anchor.
  auto text = [&](double x, double y, const std::string& t, const char* cls = nullptr, const std::string& full = "") {
    body << "<text";
    if (cls) body << " class=\"" << cls << "\"";
    body << " x=\"" << Num(x) << "\" y=\"" << Num(y) << "\">";
    if (!full.empty() && full != t) body << "<title>" << Escape(full) << "</title>";
    body << Escape(t) << "</text>";
    if (layout) {
      const std::string c = cls ? cls : "";
      const double size = c == "h1" ? 15 : c == "ls" ? 10 : 11;
      // The class string is compared as a whole, so a centred head must be spelled exactly "hd c"
      // to be recorded as centred.
      const svg::Anchor anchor = c == "c" || c == "hd c" ? svg::Anchor::Middle : svg::Anchor::Start;
      layout->Add(svg::Layout::Kind::Text, svg::TextBox(x, y, t, size, anchor), t);
    }
  };
  auto line = [&](double x1, double y1, double x2, double y2) {
    body << "<line class=\"sep\" x1=\"" << Num(x1) << "\" y1=\"" << Num(y1) << "\" x2=\"" << Num(x2) << "\" y2=\""
         << Num(y2) << "\"/>";
  };

  text(kMargin, 24, "pei-sim sweep: " + scenarioName, "h1");
  text(kMargin, 42,
       std::to_string(rows.size()) + " boots: " + ModesSwept(rows) +
           " and every combination of BootOnMode, UsbOnEnable, SxExitOption and the CMOS flags; a line for each set "
           "that shares one outcome",
       "ls");
  double y = 72;
  text(kModeX, y, "boot mode", "hd");
  for (size_t d = 0; d < kDimensions; ++d) text(kValuesX + d * kValueWidth + kValueWidth / 2, y, kDimensionTitle[d], "hd c");
  text(kTasksX + taskRows * kCellWidth / 2, y - 14, "tasks that ran", "hd c");
  for (int t = 0; t < taskRows; ++t) text(kTasksX + t * kCellWidth + kCellWidth / 2, y, std::to_string(t + 1), "hd c");
  text(commandsX, y, "controller 0", "hd");
  text(commandsX + kCommandWidth, y, "controller 1", "hd");
  text(timeX, y, "boot time (virtual)", "hd");
  text(findingsX, y, "findings", "hd");
  y += 8;
  line(kMargin, y, width - kMargin, y);

  // Marks that no line has been drawn yet, so the first mode gets no separator above it. The mode
  // label is written only where the mode changes.
  uint32_t lastMode = 0xFFFFFFFF;
  bool odd = false;
  body << "<g id=\"grid\">";
  for (const GridLine& l : lines) {
    const bool first = l.bootMode != lastMode;
    if (first && lastMode != 0xFFFFFFFF) line(kMargin, y, width - kMargin, y);
    lastMode = l.bootMode;
    std::string tasks;
    for (int t : l.tasks) tasks += (tasks.empty() ? "" : " ") + std::to_string(t);
    char mode[16];
    std::snprintf(mode, sizeof mode, "0x%02" PRIX32, l.bootMode);
    std::string findings;
    for (const std::string& kind : l.findings) findings += (findings.empty() ? "" : ", ") + kind;
    // The attributes carry the full lists, while the visible findings may be shortened. They are
    // written before the "-" placeholder is set, so a line without findings has an empty
    // attribute.
    body << "<g class=\"row\" data-boot-mode=\"" << mode << "\" data-tasks=\"" << tasks << "\" data-findings=\""
         << findings << "\">";
    // SVG paints in document order, so the stripe has to come before the cells and texts that lie
    // on it.
    if (odd) {
      body << "<rect class=\"stripe\" x=\"" << Num(kMargin) << "\" y=\"" << Num(y) << "\" width=\""
           << Num(width - 2 * kMargin) << "\" height=\"" << Num(kRowHeight) << "\"/>";
    }
    odd = !odd;
    const double baseline = y + 14;
    if (first) text(kModeX + 4, baseline, BootModeToString(l.bootMode) + " (" + mode + ")");
    for (size_t d = 0; d < kDimensions; ++d) {
      text(kValuesX + d * kValueWidth + kValueWidth / 2, baseline, SetText(l.values[d], kDimensionSize[d]), "c");
    }
    for (int t = 0; t < taskRows; ++t) {
      const bool ran = std::find(l.tasks.begin(), l.tasks.end(), t + 1) != l.tasks.end();
      body << "<rect class=\"" << (ran ? "ran" : "idle") << "\" x=\"" << Num(kTasksX + t * kCellWidth + 3) << "\" y=\""
           << Num(y + 4) << "\" width=\"" << Num(kCellWidth - 6) << "\" height=\"" << Num(kRowHeight - 8)
           << "\"><title>" << Escape(std::to_string(t + 1) + " " + DKelTaskTable[t].Name + (ran ? ": ran" : ": not run"))
           << "</title></rect>";
    }
    for (int c = 0; c < 2; ++c) {
      text(commandsX + c * kCommandWidth, baseline, svg::Shorten(l.commands[c].empty() ? "-" : l.commands[c], 24));
    }
    // With a longest boot of 5000 ms, a line from 2500 to 4000 ms gets 75 and 120 of the 150
    // pixels. The floor of one pixel keeps very short boots visible.
    const double minW = std::max(1.0, kTimeBarWidth * static_cast<double>(l.minPs) / static_cast<double>(longest));
    const double maxW = std::max(1.0, kTimeBarWidth * static_cast<double>(l.maxPs) / static_cast<double>(longest));
    // The wide light bar goes first and the dark one covers its left part, leaving 45 pixels of
    // spread visible in that example.
    if (maxW > minW) {
      body << "<rect class=\"span\" x=\"" << Num(timeX) << "\" y=\"" << Num(y + 5) << "\" width=\"" << Num(maxW)
           << "\" height=\"" << Num(kRowHeight - 10) << "\"/>";
    }
    body << "<rect class=\"time\" x=\"" << Num(timeX) << "\" y=\"" << Num(y + 5) << "\" width=\"" << Num(minW)
         << "\" height=\"" << Num(kRowHeight - 10) << "\"/>";
    text(timeX + kTimeBarWidth + 8, baseline, TimeText(l.minPs, l.maxPs));
    const auto fit = static_cast<size_t>(kFindingsWidth / (11 * svg::kAdvancePerEm));
    if (findings.empty()) findings = "-";
    // Passing the full list as well adds it as a tooltip when the shown text had to be cut.
    text(findingsX, baseline, svg::Shorten(findings, fit), nullptr, findings);
    body << "</g>";
    y += kRowHeight;
  }
  body << "</g>\n";
  line(kMargin, y, width - kMargin, y);

  // What the columns mean.
  y += 22;
  double x = kMargin;
  for (int t = 0; t < taskRows; ++t) {
    const std::string name = std::to_string(t + 1) + " " + DKelTaskTable[t].Name;
    const double w = svg::TextWidth(name, 10) + 18;
    // Wraps before drawing, so a name that would cross the right margin starts the next row. The
    // width is measured at size 10, that of class ls.
    if (x + w > width - kMargin) {
      x = kMargin;
      y += 16;
    }
    text(x, y, name, "ls");
    x += w;
  }
  y += 18;
  text(kMargin, y,
       "Values: the Setup switches BootOnMode, UsbOnEnable and SxExitOption and the CMOS flag byte (bit n: controller n); "
       "'*' stands for every value.",
       "ls");
  y += 16;
  text(kMargin, y,
       "Commands in the order each controller received them; '?' after one that timed out, '-' after one that found "
       "no answer. Bars: boot time, the lighter part the spread over a line's boots.",
       "ls");
  y += 16;
  text(kMargin, y, "Findings: the kinds of finding the line's boots had ('-': none).",
       "ls");
  const double height = std::ceil(y + 16);

  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Num(width) << "\" height=\"" << Num(height)
      << "\" viewBox=\"0 0 " << Num(width) << " " << Num(height) << "\" font-family=\"" << svg::kFontFamily << "\">\n"
      << "<title>" << Escape("pei-sim sweep: " + scenarioName) << "</title>\n"
      << "<style>" << kStyle << "</style>\n"
      << "<rect width=\"" << Num(width) << "\" height=\"" << Num(height) << "\" fill=\"#ffffff\"/>\n"
      << body.str() << "</svg>\n";
}

}  // namespace peisim
