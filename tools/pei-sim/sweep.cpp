/*
 * Boots a base scenario once for every combination of the swept settings and turns the outcomes
 * into text. Sweep gives each combination its own BootRun and SweepRowOf condenses the finished
 * boot into a row, so no state passes from one boot to the next. SweepLines folds rows with equal
 * outcomes together by repeated calls of MergeOver, and SweepTable lays the folded lines out in
 * columns. SweepFindings counts on the unfolded rows, since a folded line no longer tells how many
 * boots it covers.
 */
#include "tools/pei-sim/sweep.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "controller_init/setup_layout.h"
#include "pi/uefi_types.h"
#include "tools/pei-sim/analysis.h"
#include "tools/pei-sim/result/boot_result.h"
#include "tools/pei-sim/session.h"

namespace peisim {

// The order matters: BootModeClassOf treats entry 0 as the class of every mode that matches no
// later entry, so the normal class must stay first.
const std::array<BootModeClass, 4> kBootModeClasses = {{
    {"normal", BOOT_WITH_FULL_CONFIGURATION, "a normal boot"},
    {"no-config-change", BOOT_ASSUMING_NO_CONFIGURATION_CHANGES, "a normal boot without the pulse"},
    {"s3", BOOT_ON_S3_RESUME, "its own task rows, no configuration HOB, no pulse"},
    {"s4", BOOT_ON_S4_RESUME, "its own task rows, the S4 forms of USB-On and Sx-Exit"},
}};

size_t BootModeClassOf(uint32_t mode) {
  // Starts at 1 because class 0 is the fallback; its own representative reaches it by matching
  // nothing here.
  for (size_t i = 1; i < kBootModeClasses.size(); ++i) {
    if (kBootModeClasses[i].representative == mode) return i;
  }
  return 0;
}

std::vector<std::string_view> BootModeNamesOf(size_t cls) {
  std::vector<std::string_view> names;
  for (const BootModeName& m : kBootModeNames) {
    if (BootModeClassOf(m.value) == cls) names.push_back(m.name);
  }
  return names;
}

namespace {
// Must stay a power of two: SweepRowOf uses kCmosValues - 1, here 3, as the mask that keeps the
// swept bits.
constexpr uint8_t kCmosValues = 4;  // bits 0 and 1: one flag per controller
}  // namespace

SweepRow SweepRowOf(const BootResult& result) {
  const Scenario& s = result.scenario();
  // Filled by position, so it follows the field order of SweepRow; the empty braces are commands,
  // tasks and exchanges, of which the loops below fill what the boot produced.
  SweepRow row{s.bootMode, s.setup.bootOnMode, s.setup.usbOnEnable, s.setup.sxExitOption,
               static_cast<uint8_t>(s.cmosFlagByte & (kCmosValues - 1)), {}, result.endPs(), {}, {}, result.findings()};
  for (const TaskRun& t : result.analysis().tasks) row.tasks.push_back(t.row);
  for (const Exchange& x : result.analysis().exchanges) {
    // A negative number stands for no controller and would index outside the two-element arrays
    // below.
    if (x.controller < 0) continue;
    row.exchanges[x.controller].push_back(x);
    std::string& list = row.commands[x.controller];
    if (!list.empty()) list += " ";
    list += CommandName(x.word);
    if (x.outcome == Outcome::Timeout) list += "?";
    if (x.outcome == Outcome::NoAnswer) list += "-";
  }
  return row;
}

std::vector<SweepRow> Sweep(const Scenario& base, const EngineOptions& engine, std::optional<uint32_t> only,
                            const SweepProgress& progress) {
  std::vector<uint32_t> modes;
  if (only) {
    modes.push_back(*only);
  } else {
    for (const BootModeClass& c : kBootModeClasses) modes.push_back(c.representative);
  }
  // The factors repeat the loop bounds below and must change with them: one mode gives 4 * 2 * 2 *
  // 4 = 64 boots, the four classes 256.
  const size_t total = modes.size() * 4 * 2 * 2 * kCmosValues;
  std::vector<SweepRow> rows;
  for (uint32_t mode : modes) {
    for (uint8_t bootOn = 0; bootOn <= 3; ++bootOn) {
      for (uint8_t usb = 0; usb <= 1; ++usb) {
        for (uint8_t sx = 0; sx <= 1; ++sx) {
          for (uint8_t cmos = 0; cmos < kCmosValues; ++cmos) {
            // A fresh copy for each boot, so the erased raw bytes and changed settings never reach
            // the base or the next combination.
            Scenario s = base;
            s.bootMode = mode;
            s.setup.bootOnMode = bootOn;
            s.setup.usbOnEnable = usb;
            s.setup.sxExitOption = sx;
            // Raw bytes of the file would write over the swept settings.
            s.setup.rawBytes.erase(kSetupUsbOnEnable);
            s.setup.rawBytes.erase(kSetupBootOnMode);
            s.setup.rawBytes.erase(kSetupSxExitOption);
            // Only the two low bits are swept and the rest of the base byte is kept: 0xF5 with
            // cmos 2 becomes 0xF4 | 2 = 0xF6.
            s.cmosFlagByte = static_cast<uint8_t>((base.cmosFlagByte & ~3u) | cmos);
            BootRun run(s, engine);
            // Set before Run(), which installs its event observer only when a tick is present.
            // While the boot runs, rows.size() still counts just the finished ones.
            if (progress) run.WhileRunning([&](BootRun& b) { progress(rows.size(), total, &b); });
            run.Run();
            rows.push_back(SweepRowOf(BootResult::Of(run)));
            // Comes after the push, so the count includes the boot that just ended.
            if (progress) progress(rows.size(), total, nullptr);
          }
        }
      }
    }
  }
  return rows;
}

namespace {

// `prefix`, then the words of `text` in lines of at most 79 columns; each
// line after the first indented as wide as the prefix.
std::string Wrapped(const std::string& prefix, const std::string& text) {
  std::string out;
  std::string line = prefix;
  bool empty = true;  // no word on the line yet
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    // The 1 is the space before the word, so a line of exactly 79 columns still fits. A word too
    // long for a line is not cut: on an empty line it is placed whole.
    if (!empty && line.size() + 1 + word.size() > 79) {
      out += line + "\n";
      line = std::string(prefix.size(), ' ');
      empty = true;
    }
    line += (empty ? "" : " ") + word;
    empty = false;
  }
  return out + line + "\n";
}

// "minimal, diagnostics, defaults, s5, s2, recovery and every unnamed value"
std::string OthersOf(size_t cls, uint32_t booted) {
  std::vector<std::string> names;
  for (std::string_view n : BootModeNamesOf(cls)) {
    // The booted mode is left out by its name, so the list holds just the other members of the
    // class.
    if (n != BootModeToString(booted)) names.emplace_back(n);
  }
  if (cls == 0) {
    // BootModeToString gives a value without a name as hex, so a leading "0x" means the booted
    // mode is itself one of the unnamed values.
    names.emplace_back(BootModeToString(booted).rfind("0x", 0) == 0 ? "every other unnamed value" : "every unnamed value");
  }
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // Three names join as "a, b and c", two as "a and b", and one stands alone.
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return text;
}

}  // namespace

std::string SweepBootModes(std::optional<uint32_t> only) {
  char mode[64];
  if (only) {
    const size_t cls = BootModeClassOf(*only);
    const std::string name = BootModeToString(*only);
    if (name.rfind("0x", 0) == 0) {
      std::snprintf(mode, sizeof mode, "%s", name.c_str());  // a value without a name
    } else {
      std::snprintf(mode, sizeof mode, "%s (0x%02" PRIX32 ")", name.c_str(), *only);
    }
    std::string text = "Boot mode " + std::string(mode) + " only, of the class " + std::string(kBootModeClasses[cls].name) +
                       " (" + std::string(kBootModeClasses[cls].what) + ")";
    const std::string others = OthersOf(cls, *only);
    text += others.empty() ? "." : "; " + others + " boot the same.";
    return Wrapped("", text);
  }
  std::string out = "The modules tell four classes of boot mode apart; the sweep boots one of each:\n";
  for (size_t cls = 0; cls < kBootModeClasses.size(); ++cls) {
    const BootModeClass& c = kBootModeClasses[cls];
    char name[40];
    std::snprintf(name, sizeof name, "%s (0x%02" PRIX32 ")", std::string(c.name).c_str(), c.representative);
    // The prefix is 2 + 24 + 1 = 27 columns for names of up to 24 characters, and Wrapped indents
    // the following lines by the same width.
    std::snprintf(mode, sizeof mode, "  %-24s ", name);
    std::string text(c.what);
    const std::string others = OthersOf(cls, c.representative);
    if (!others.empty()) text += "; " + others + " boot the same";
    out += Wrapped(mode, text);
  }
  return out;
}

namespace {

constexpr size_t kDimensions = 4;
// Indexed like SweepLine::values. Each size must equal the number of values Sweep runs for that
// setting, because SetText prints "*" when a set reaches it.
constexpr uint8_t kDimensionSize[kDimensions] = {4, 2, 2, kCmosValues};

// Merges lines that differ only in dimension d and agree in their outcome.
std::vector<SweepLine> MergeOver(const std::vector<SweepLine>& lines, size_t d) {
  std::vector<SweepLine> out;
  for (const SweepLine& l : lines) {
    auto same = [&](const SweepLine& m) {
      if (m.bootMode != l.bootMode || m.commands[0] != l.commands[0] || m.commands[1] != l.commands[1]) return false;
      for (size_t k = 0; k < kDimensions; ++k) {
        // The other sets must be equal, or the union would claim combinations with another
        // outcome: USB 0 with CMOS 0,1 and USB 1 with CMOS 0 must not merge over USB, as that
        // would include USB 1 with CMOS 1.
        if (k != d && m.values[k] != l.values[k]) return false;
      }
      return true;
    };
    auto it = std::find_if(out.begin(), out.end(), same);
    if (it == out.end()) {
      out.push_back(l);
      continue;
    }
    // The set sorts and drops duplicates, so {0,2} and {1} give {0,1,2}. Later merges compare
    // these vectors directly and need that one fixed order.
    std::set<uint8_t> merged(it->values[d].begin(), it->values[d].end());
    merged.insert(l.values[d].begin(), l.values[d].end());
    it->values[d].assign(merged.begin(), merged.end());
    // Boot time is not part of the outcome compared above; the merged line just widens its range.
    it->minPs = std::min(it->minPs, l.minPs);
    it->maxPs = std::max(it->maxPs, l.maxPs);
  }
  return out;
}

std::string SetText(const std::vector<uint8_t>& values, uint8_t size) {
  // Comparing sizes is enough because merged values are distinct: of four possible values, {0,1}
  // prints "0,1" and {0,1,2,3} prints "*".
  if (values.size() == size) return "*";
  std::string text;
  for (uint8_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

std::string Time(uint64_t minPs, uint64_t maxPs) {
  char text[40];
  // Picoseconds divided by 1e9 are milliseconds. 120.0 and 120.4 ms print as "120.4 ms", the
  // larger one; 120 and 125 ms print as "120-125 ms". The unsigned difference needs minPs <=
  // maxPs.
  if (maxPs - minPs < 1'000'000'000ull) {  // within 1 ms: one figure
    std::snprintf(text, sizeof text, "%.1f ms", maxPs / 1e9);
  } else {
    std::snprintf(text, sizeof text, "%.0f-%.0f ms", minPs / 1e9, maxPs / 1e9);
  }
  return text;
}

}  // namespace

std::vector<SweepLine> SweepLines(const std::vector<SweepRow>& rows) {
  std::vector<SweepLine> lines;
  for (const SweepRow& r : rows) {
    SweepLine l;
    l.bootMode = r.bootMode;
    l.values = {std::vector<uint8_t>{r.bootOnMode}, std::vector<uint8_t>{r.usbOnEnable},
                std::vector<uint8_t>{r.sxExitOption}, std::vector<uint8_t>{r.cmosFlags}};
    l.commands[0] = r.commands[0];
    l.commands[1] = r.commands[1];
    l.minPs = l.maxPs = r.bootPs;
    lines.push_back(std::move(l));
  }
  // CMOS flags first, then SxExitOption, UsbOnEnable, BootOnMode; a second
  // pass catches merges that the first made possible.
  for (int pass = 0; pass < 2; ++pass) {
    // If all 64 boots of a mode agree, the steps leave 16, 8, 4 and finally 1 line.
    for (size_t d : {size_t{3}, size_t{2}, size_t{1}, size_t{0}}) lines = MergeOver(lines, d);
  }
  return lines;
}

std::string SweepTable(const std::vector<SweepRow>& rows) {
  const std::vector<SweepLine> lines = SweepLines(rows);
  // The cells, header first; an empty boot-mode cell repeats the line above.
  constexpr size_t kColumns = 8;
  std::vector<std::array<std::string, kColumns>> cells;
  cells.push_back({"boot mode", "BootOn", "USB", "SxO", "CMOS", "controller 0", "controller 1", "time"});
  uint32_t lastMode = 0xFFFFFFFF;
  for (const SweepLine& l : lines) {
    cells.push_back({l.bootMode == lastMode ? "" : BootModeToString(l.bootMode),
                     SetText(l.values[0], kDimensionSize[0]), SetText(l.values[1], kDimensionSize[1]),
                     SetText(l.values[2], kDimensionSize[2]), SetText(l.values[3], kDimensionSize[3]),
                     l.commands[0].empty() ? "-" : l.commands[0], l.commands[1].empty() ? "-" : l.commands[1],
                     Time(l.minPs, l.maxPs)});
    lastMode = l.bootMode;
  }
  // At least the widths of the table as it has always looked, wider where
  // a cell needs it (two controllers' command lists, a long mode name).
  std::array<size_t, kColumns> width = {17, 6, 3, 3, 5, 18, 12, 0};
  for (const auto& row : cells) {
    // The last column is skipped, as nothing follows it that would need aligning.
    for (size_t c = 0; c + 1 < kColumns; ++c) width[c] = std::max(width[c], row[c].size());
  }
  // The lines; when they would not fit 80 columns, the boot mode leaves its
  // column for a line of its own above its rows.
  auto render = [&](size_t first, const std::string& indent) {
    std::vector<std::string> text;
    for (const auto& row : cells) {
      std::string line = indent;
      for (size_t c = first; c < kColumns; ++c) {
        line += row[c];
        // The subtraction cannot wrap, since each width was raised to its widest cell above; the
        // added 1 separates the columns.
        if (c + 1 < kColumns) line += std::string(width[c] + 1 - row[c].size(), ' ');
      }
      text.push_back(std::move(line));
    }
    return text;
  };
  std::vector<std::string> text = render(0, "");
  size_t widest = 0;
  for (const std::string& line : text) widest = std::max(widest, line.size());
  const bool modeLines = widest > 80;
  if (modeLines) {
    // Dropping column 0 saves at least 18 columns and the indent costs 2. The width is measured
    // again because the rule under the header uses it.
    text = render(1, "  ");
    widest = 0;
    for (const std::string& line : text) widest = std::max(widest, line.size());
  }
  std::ostringstream o;
  for (size_t r = 0; r < text.size(); ++r) {
    // Cells and text share their row index. A blank mode cell means the mode of the line above, so
    // each heading appears once per run of lines; row 0 is the header.
    if (modeLines && r > 0 && !cells[r][0].empty()) o << cells[r][0] << ":\n";
    o << text[r] << "\n";
    if (r == 0) o << std::string(std::max<size_t>(widest, 79), '-') << "\n";
  }
  o << "\nCommands in the order each controller received them; '?' after one that\n"
       "timed out, '-' after one that found no answer. A list of values shares one\n"
       "outcome; '*' stands for every value.\n";
  return o.str();
}

std::string SweepFindings(const std::vector<SweepRow>& rows) {
  std::map<FindingKind, size_t> boots;  // kind: boots that showed it
  for (const SweepRow& r : rows) {
    // A set per boot, so three findings of one kind in the same boot count as one boot.
    std::set<FindingKind> kinds;
    for (const Finding& f : r.findings) kinds.insert(f.kind);
    for (FindingKind k : kinds) boots[k] += 1;
  }
  std::ostringstream o;
  o << "Findings (boots that showed each kind):";
  if (boots.empty()) o << " none";
  o << "\n";
  for (const auto& [kind, count] : boots) {
    char text[120];
    std::snprintf(text, sizeof text, "  %-23s %zu of %zu\n", std::string(NameOf(kind)).c_str(), count, rows.size());
    o << text;
  }
  return o.str();
}

}  // namespace peisim
