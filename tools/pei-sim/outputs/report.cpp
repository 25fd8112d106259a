/*
 * Builds the text report of one boot as a single string. Report passes one Writer through the
 * section functions in a fixed order; each reads the finished BootResult and appends its lines, so
 * the sections share no state but the Writer's output. The Writer owns wrapping and colour:
 * sections hand it whole lines, already coloured, and name the column where continuation lines
 * start. Colour is decided by the caller through ReportStyle, for which StdoutWantsColour gives
 * the answer for standard output.
 */
#include "tools/pei-sim/outputs/report.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string_view>

#include "controller_init/config.h"
#include "controller_init/tasks.h"

namespace peisim {

// The presence of NO_COLOR alone turns colour off, whatever its value, even an empty one. An unset
// TERM counts as no colour, and has to be tested before strcmp reads it.
bool StdoutWantsColour() {
  const char* term = std::getenv("TERM");
  return isatty(STDOUT_FILENO) != 0 && std::getenv("NO_COLOR") == nullptr && term != nullptr &&
         std::strcmp(term, "dumb") != 0;
}

namespace {

// Collects the report, wrapping by visible width so that colour codes do not shorten a line. It
// keeps a reference to the style, which therefore has to outlive it.
class Writer {
 public:
  explicit Writer(const ReportStyle& style) : style_(style) {}

  void Heading(const std::string& text) {
    out_ << "\n" << Bold(text) << "\n";
  }
  // A line, wrapped at the report width; continuation lines are indented
  // to `hang` columns. The text is walked by position, never copied per
  // piece: a long scenario description stays linear in its length.
  void Line(std::string_view rest, size_t hang = 4) {
    bool first = true;
    while (!rest.empty()) {
      // Only the first line has the full width: at width 80 and hang 4 it takes 80 columns, the
      // following ones 76. The width has to be greater than `hang`, since the subtraction is
      // unsigned.
      const size_t room = style_.width - (first ? 0 : hang);
      std::string_view piece;
      const size_t limit = ByteOfColumn(rest, room);
      if (limit >= rest.size()) {
        piece = rest;
        rest = {};
      } else {
        size_t cut = rest.rfind(' ', limit);
        // Breaks at the last space, unless that would leave less than half the line used. With a
        // limit of 80, a last space at 30 is passed over and the word is cut at 80; this also
        // stops the leading indent of a long word from being taken as the place to break.
        if (cut == std::string_view::npos || cut < limit / 2) cut = limit;
        piece = rest.substr(0, cut);
        // Spaces at the break are dropped, so the next line starts exactly at the hang column.
        rest.remove_prefix(cut);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      }
      while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
      out_ << (first ? "" : std::string(hang, ' ')) << piece << "\n";
      first = false;
    }
  }
  // The byte index at which `columns` visible characters end (colour
  // escapes take no column, a character of several UTF-8 bytes takes one),
  // or the text's size.
  static size_t ByteOfColumn(std::string_view text, size_t columns) {
    // Stops at the first byte of the character that no longer fits, so neither a UTF-8 character
    // nor a colour code is split. In "\033[1mAB" with one column, the escape takes bytes 0 to 3, A
    // is byte 4, and the answer is 5. A colour reset after the last fitting character does not
    // cause a wrap, as the scan then reaches the end of the text.
    size_t visible = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\033') {
        while (i < text.size() && text[i] != 'm') ++i;
        continue;
      }
      if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
      if (visible == columns) return i;
      ++visible;
    }
    return text.size();
  }
  std::string Bold(const std::string& t) const { return style_.colour ? "\033[1m" + t + "\033[0m" : t; }
  std::string Yellow(const std::string& t) const { return style_.colour ? "\033[33m" + t + "\033[0m" : t; }
  std::string Green(const std::string& t) const { return style_.colour ? "\033[32m" + t + "\033[0m" : t; }
  std::string Red(const std::string& t) const { return style_.colour ? "\033[31m" + t + "\033[0m" : t; }
  // Zero is success, the top bit marks an error, and any other value is shown as a warning.
  std::string Status(uint32_t status) const {
    const std::string text = StatusToString(status);
    return status == 0 ? Green(text) : (status & 0x80000000u) ? Red(text) : Yellow(text);
  }
  std::string str() const { return out_.str(); }

 private:
  const ReportStyle& style_;
  std::ostringstream out_;
};

std::string Ms(uint64_t ps) {
  char text[32];
  // Ten columns for the number and three for " ms" make 13. Sections put two spaces after it,
  // which is where their hang of 15 comes from (17 where the line is indented by two more).
  // 1'234'567'890 ps shows as 1.235 ms.
  std::snprintf(text, sizeof text, "%10.3f ms", ps / 1e9);
  return text;
}

std::string Describe(const RootPortRef& r) {
  if (r.type == kRootPortChipset) return "chipset root port " + std::to_string(r.number);
  if (r.type == kRootPortProcessor) return "processor root port " + std::to_string(r.number);
  return "root port type " + std::to_string(r.type) + " number " + std::to_string(r.number);
}

void Header(Writer& w, const BootResult& run) {
  const Scenario& s = run.scenario();
  w.Line(w.Bold("pei-sim: " + s.name));
  if (!s.description.empty()) w.Line(s.description, 0);
  char text[160];
  // Stays "absent" unless the scenario gives a device ID.
  char id[16] = "absent";
  if (s.lpcDeviceId) std::snprintf(id, sizeof id, "0x%04X", *s.lpcDeviceId);
  const uint8_t series = run.booted().series;
  std::snprintf(text, sizeof text, "boot mode %s (0x%02" PRIX32 "), chipset series %s (LPC device ID %s), TSC %.3f GHz",
                BootModeToString(s.bootMode).c_str(), s.bootMode,
                series == 0xFF ? "not recognised" : std::to_string(series).c_str(), id, s.tscHz / 1e9);
  w.Line(text);
  const EngineOptions& engine = run.engine();
  w.Line(engine.engine == sim::Engine::Image
             ? std::string("engine image: the PE32 images on the emulated processor, module data ") +
                   sim::ToString(engine.moduleData)
             : std::string("engine native: the module sources built into the simulator, module data ") +
                   sim::ToString(engine.moduleData));
  for (unsigned i = 0; i < 2; ++i) {
    const auto& device = run.booted().devicePort[i];
    std::string line = "controller " + std::to_string(i) + ": ";
    line += device ? "fitted at root port " + DevFnText(*device) : std::string("not fitted");
    const RootPortRef& named = s.controllers[i].entry.rootPort;
    // A default-constructed reference stands for a board that names no root port.
    line += named == RootPortRef{} ? "; the board names no root port" : "; the board names " + Describe(named);
    if (run.booted().setupOverride[i]) line += " (Setup moves it to processor root port 1)";
    w.Line(line);
  }
  for (const std::string& note : run.booted().notes) w.Line(w.Yellow("note: " + note));
  const std::vector<std::string>& changes = run.booted().debuggerChanges;
  if (!changes.empty()) {
    w.Line(w.Yellow("changed by the debugger (" + std::to_string(changes.size()) +
                    (changes.size() == 1 ? " write" : " writes") + "): this is not the scenario's own boot"));
    for (const std::string& change : changes) w.Line(w.Yellow("  " + change), 4);
  }
}

void Dispatch(Writer& w, const BootResult& run) {
  w.Heading("Modules and notifications");
  std::vector<std::pair<uint64_t, std::string>> lines;
  // The router's entry is written directly at time 0, and the loop below skips its call so that it
  // does not appear twice.
  w.Line(Ms(0) + "  RscRouterPei entered:  RscRouterPeiEntry -> " + w.Status(run.routerStatus()));
  const sim::PlatformOutcome& p = run.platformOutcome();
  for (const TopCall& c : run.analysis().calls) {
    std::string what;
    if (c.name == "RscRouterPeiEntry") continue;
    if (c.name == "DKelInitPeiEntry") {
      what = "DKelInitPei entered:   DKelInitPeiEntry -> " + w.Status(run.moduleStatus());
    } else if (c.name == "Register") {
      what = "platform module: Register(console) -> " + w.Status(p.registerStatus);
    } else if (c.name == "ReportStatusCode") {
      what = "platform module: ReportStatusCode";
    } else if (c.step.find("install") != std::string::npos || c.step == "end of PEI") {
      // The 8 is the length of "install ", so a step "install X" leaves "X".
      std::string ppi = c.step == "end of PEI" ? "end-of-PEI PPI" : c.step.substr(c.step.find("install ") + 8);
      what = "notification:  " + ppi + " -> " + c.name;
      if (c.name == "DKelOnEndOfPei") {
        const bool ran = !run.analysis().tasks.empty();
        what += ran ? " (runs the tasks)" : " (no task walk: no controller enabled)";
      }
    } else {
      what = c.step + ": " + c.name;
    }
    // Lines are gathered before any is written, because merging repeats needs to see the lines
    // that follow.
    lines.emplace_back(c.startPs, what);
  }
  // The same call several times in a row is one line with a count.
  for (size_t i = 0; i < lines.size();) {
    // Only neighbours with the same text are joined, and the time shown is that of the first:
    // three equal calls in a row give one line ending in (x3), while an equal call after a
    // different one gets a line of its own.
    size_t j = i + 1;
    while (j < lines.size() && lines[j].second == lines[i].second) ++j;
    w.Line(Ms(lines[i].first) + "  " + lines[i].second + (j - i > 1 ? " (x" + std::to_string(j - i) + ")" : ""), 15);
    i = j;
  }
  if (!p.published.empty()) {
    std::string list;
    for (const std::string& s : p.published) list += (list.empty() ? "" : ", ") + s;
    w.Line("               platform module published: " + list, 15);
  }
  for (const std::string& note : p.notes) w.Line(w.Yellow("               platform module: " + note), 15);
}

void Tasks(Writer& w, const BootResult& run) {
  const TaskReasons& reasons = run.taskReasons();
  std::string rowList;
  for (int r : reasons.modeRows) rowList += " " + std::to_string(r);
  // When the boot mode could not be read, `mode` is not worth showing, so the heading gives the
  // status of the read instead.
  if (reasons.read && EFI_ERROR(reasons.read->status)) {
    w.Heading("Tasks (GetBootMode failed with " + StatusToString(reasons.read->status) + ": no mode bit, no row selected)");
  } else {
    w.Heading("Tasks (mode bit of boot mode " + BootModeToString(reasons.mode) + " selects rows" + rowList + ")");
  }
  if (run.analysis().tasks.empty()) {
    w.Line("  no task ran");
    return;
  }
  for (const TaskRun& t : run.analysis().tasks) {
    char title[120];
    std::snprintf(title, sizeof title, "%d %-28s %-10s", t.row, t.name.c_str(), Duration(t.endPs - t.startPs).c_str());
    w.Line("  " + w.Bold(title) + (t.status ? " -> " + w.Status(*t.status) : std::string()));
    const TaskRowReason* reason = reasons.Row(t.row);
    const bool known = reason != nullptr && !reason->why.empty();
    // A task without actions gets this line only if no reason is known; a known reason is written
    // after the actions and explains more.
    if (t.actions.empty() && !known) w.Line("      (no hardware touched)", 6);
    for (const Action& a : t.actions) {
      std::string line = Ms(a.ps) + "  " + a.text;
      if (a.repeat > 1) line += " (x" + std::to_string(a.repeat) + ")";
      w.Line("  " + line, 17);
    }
    if (known) w.Line("      nothing done: " + reason->why, 6);
  }
}

void ConsoleSection(Writer& w, const BootResult& run) {
  w.Heading("Console (status codes the console callback received)");
  if (run.console().empty()) w.Line("  nothing received");
  for (const ConsoleLine& c : run.console()) {
    // A copy is trimmed because Line ends each line itself and counts a line break as a visible
    // character.
    std::string text = c.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    char prefix[48];
    if (c.debug) {
      std::snprintf(prefix, sizeof prefix, "DEBUG %08" PRIX32 " ", c.errorLevel);
    } else {
      std::snprintf(prefix, sizeof prefix, "CODE  ");
    }
    w.Line(Ms(c.ps) + "  " + prefix + text, 15);
  }
}

void RecordSection(Writer& w, const BootResult& run) {
  const std::optional<DKelConfig>& record = run.record();
  w.Heading("Configuration record at end of PEI (DKelConfigPpi)");
  // Has to come before the fields are read: without a published record there is nothing to
  // dereference.
  if (!record) {
    w.Line(w.Yellow("  not published (an allocation at the module's entry failed)"));
    return;
  }
  char text[200];
  std::snprintf(text, sizeof text, "  BootOnMode %u  UsbOnEnable %u  ForcePowerEnable %u  ForcePowerDelayMs %u",
                record->BootOnMode, record->UsbOnEnable, record->ForcePowerEnable,
                static_cast<unsigned>(record->ForcePowerDelayMs));
  // Line copies the text into the output at once, so the same buffer can be filled again for the
  // next line.
  w.Line(text, 2);
  std::snprintf(text, sizeof text, "  SxExitOption %u  OpaqueByte5 0x%02X  OpaqueByte6 0x%02X", record->SxExitOption,
                record->OpaqueByte5, record->OpaqueByte6);
  w.Line(text, 2);
  for (int i = 0; i < 2; ++i) {
    const DKelControllerConfig& c = record->Controller[i];
    std::snprintf(text, sizeof text, "  [%d] Enabled %u  RootPortType %u  RootPortNumber %u", i, c.Enabled,
                  c.RootPortType, c.RootPortNumber);
    w.Line(text, 6);
    std::snprintf(text, sizeof text, "      TogglePad 0x%08" PRIX32 "  ForcePowerPad 0x%08" PRIX32 "  ForcePowerLevel %u",
                  static_cast<uint32_t>(c.TogglePad), static_cast<uint32_t>(c.ForcePowerPad), c.ForcePowerLevel);
    w.Line(text, 6);
  }
}

void HobSection(Writer& w, const BootResult& run) {
  w.Heading("HOBs at end of PEI");
  for (const DecodedHob& h : run.hobs()) {
    char line[120];
    std::snprintf(line, sizeof line, "  +0x%04" PRIX32 "  %s, %u bytes", h.offset, h.title.c_str(), h.length);
    w.Line(line, 10);
    for (const HobField& f : h.fields) w.Line("           " + f.Text(), 11);
  }
  if (!run.configHob()) {
    // On boot mode 0x11 the missing HOB is expected and stated plainly; on any other mode it is
    // coloured as a warning.
    w.Line(run.scenario().bootMode == 0x11 ? "  no DKelConfigHob: none is built on S3 resume"
                                           : w.Yellow("  no DKelConfigHob: later phases will not find one"));
  }
}

void TimeSection(Writer& w, const BootResult& run) {
  w.Heading("Virtual boot time");
  const uint64_t total = run.endPs();
  uint64_t inTasks = 0;
  for (const TaskRun& t : run.analysis().tasks) {
    const uint64_t d = t.endPs - t.startPs;
    // The time outside the tasks is what this sum leaves of the total. The subtraction is
    // unsigned, so it relies on the tasks not overlapping and lying within the boot.
    inTasks += d;
    char line[120];
    std::snprintf(line, sizeof line, "  %d %-26s %s  %5.1f %%  (stalls %s)", t.row, t.name.c_str(), Ms(d).c_str(),
                  total ? 100.0 * d / total : 0.0, Duration(t.stallPs).c_str());
    w.Line(line);
  }
  char line[120];
  std::snprintf(line, sizeof line, "    %-26s %s  %5.1f %%", "outside the tasks", Ms(total - inTasks).c_str(),
                total ? 100.0 * (total - inTasks) / total : 0.0);
  w.Line(line);
  std::snprintf(line, sizeof line, "    %-26s %s", "total", Ms(total).c_str());
  w.Line(w.Bold(line));
  if (run.analysis().calibrations == 1) {
    w.Line("    (the TSC calibration, " + Duration(run.analysis().calibrationPs) +
           ", lies inside the first stall of the boot)");
  } else if (run.analysis().calibrations > 1) {
    w.Line("    (" + std::to_string(run.analysis().calibrations) + " TSC calibrations, " +
           Duration(run.analysis().calibrationPs) + " in all: no frequency HOB could be kept)");
  }
}

void ServiceSection(Writer& w, const BootResult& run) {
  w.Heading("PEI services the modules called");
  // Maps keep both lists sorted by text, so their order does not depend on the order of the calls.
  std::map<std::string, unsigned> counts;
  std::map<std::string, unsigned> failures;
  for (const ServiceCallRecord& c : run.calls()) {
    counts[c.name] += 1;
    // Only statuses with the error bit count as failures; warnings do not. Equal service, status
    // and origin share one entry, so two such failures read "2 times".
    if ((c.status & 0x80000000u) != 0) {
      failures[c.name + " answered " + StatusToString(c.status) + (c.injected ? " (injected)" : "")] += 1;
    }
  }
  // Holds every failure, not just the injected ones; those carry "(injected)" in their text.
  std::vector<std::string> injected;
  for (const auto& [text, n] : failures) injected.push_back(text + (n > 1 ? " " + std::to_string(n) + " times" : ""));
  std::string line = " ";
  for (const auto& [name, n] : counts) line += " " + name + " " + std::to_string(n) + ",";
  // Each name adds a comma after its count, so the last one is taken off again.
  if (!line.empty() && line.back() == ',') line.pop_back();
  w.Line(counts.empty() ? "  none" : line, 2);
  for (const std::string& i : injected) w.Line(w.Yellow("  " + i), 4);
}

void FindingSection(Writer& w, const BootResult& run) {
  w.Heading("Findings");
  if (run.findings().empty()) w.Line("  none");
  for (const Finding& f : run.findings()) w.Line(w.Yellow("  ! " + f.Line()), 4);
}

}  // namespace

// The section order here is the order of the report. `style` is only referred to by the Writer,
// which is gone before the function returns.
std::string Report(const BootResult& run, const ReportStyle& style) {
  Writer w(style);
  Header(w, run);
  Dispatch(w, run);
  Tasks(w, run);
  ConsoleSection(w, run);
  RecordSection(w, run);
  HobSection(w, run);
  ServiceSection(w, run);
  TimeSection(w, run);
  FindingSection(w, run);
  return w.str();
}

}  // namespace peisim
