// The picture of one boot. What is drawn comes from the boot's result
// (result/boot_result.h): the tasks and their stalls, the mailbox
// handshakes, the bus windows, the pad levels from its analysis, and every
// one of its findings; this file only decides what each wait is called,
// where things go, and how they look.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include "controller_init/tasks.h"
#include "tools/pei-sim/outputs/svg/svg.h"
#include "tools/pei-sim/outputs/svg/axis.h"
#include "tools/pei-sim/outputs/svg/text.h"
#include "tools/pei-sim/plural.h"

namespace peisim {

namespace {

using svg::Escape;
using svg::Num;
using svg::TextWidth;
using svg::TimeInterval;

// --- what is drawn -----------------------------------------------------------

// A wait inside a task, drawn dark on the task's bar and labelled.
struct WaitItem {
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  std::string label;
  std::string detail;  // for the tooltip only
};

struct TaskLane {
  int row = 0;
  std::string name;
  bool ran = false;
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  std::vector<WaitItem> waits;
  std::vector<TimeInterval> calibrations;  // TSC calibrations inside its stalls
};

struct ControllerLane {
  int index = 0;
  std::string port;  // where it is fitted, "" when it is not
  std::vector<TimeInterval> windows;
  std::vector<Exchange> commands;
};

struct PadLane {
  uint32_t pad = 0;
  std::string role;
  std::optional<uint32_t> initial;  // the level the boot found, when the scenario says
  std::vector<SignalChange> changes;
};

// A finding, drawn where it happened.
enum class LaneKind : uint8_t { Dispatch, Task, Controller, Pad };
struct Marker {
  std::optional<uint64_t> ps;  // none: it has no one moment (listed only)
  std::string kind;
  std::string text;  // the report's line
  const Finding* finding = nullptr;  // in the result, for its place
};

struct Scene {
  std::vector<TopCall> calls;
  std::vector<TaskLane> tasks;
  std::vector<ControllerLane> controllers;
  std::vector<PadLane> pads;
  std::vector<Marker> markers;
};

bool Inside(uint64_t startPs, uint64_t endPs, const TimeInterval& in) {
  return in.startPs <= startPs && endPs <= in.endPs;
}

bool TaskIs(int row, DKelTaskHandler handler) { return row >= 1 && DKelTaskTable[row - 1].Handler == handler; }

// What a stall outside any handshake is for: the task it is in says.
std::string StallLabel(int row, uint64_t waitedPs) {
  const std::string time = svg::TimeLabel(waitedPs);
  // DKelToggleGPIO holds a controller's toggle pad high for the stall.
  if (TaskIs(row, &DKelToggleGPIO)) return "pulse " + time;
  // DKelForcePower waits ForcePowerDelayMs after driving the pad.
  if (TaskIs(row, &DKelForcePower)) return "forced-power delay " + time;
  return "stall " + time;
}

std::vector<TimeInterval> Windows(const BootAnalysis& a) {
  std::vector<TimeInterval> windows;
  for (const Span& s : a.spans) {
    if (s.category == "window") windows.push_back(TimeInterval{s.startPs, s.endPs});
  }
  return windows;
}

// The waits of one task: its stalls by what they are for, its handshakes
// with their polls, its sideband messages. Stalls inside a handshake are its
// polling interval; stalls in a bus window before its first command are
// the presence wait of the Sx-exit task or the wait for done to clear,
// those after a command the Sx-exit's after-command wait; runs of these are
// one wait each.
void CollectWaits(const BootAnalysis& a, TaskLane& lane) {
  const std::vector<TimeInterval> windows = Windows(a);
  std::vector<WaitItem> waits;
  enum class Kind : uint8_t { None, Before, After };
  Kind open = Kind::None;
  uint32_t grouped = 0;
  auto close = [&] {
    if (open == Kind::None) return;
    WaitItem& w = waits.back();
    const std::string time = svg::TimeLabel(w.endPs - w.startPs);
    if (open == Kind::After) {
      w.label = "after-command wait " + time;
    } else if (TaskIs(lane.row, &Send_Sx_Exit_Mailbox)) {
      w.label = "presence wait " + time;
      w.detail = " (" + Plural(grouped, "stall", "stalls") + " of 1 ms)";
    } else {
      w.label = "done-clear wait " + time;
    }
    open = Kind::None;
  };
  for (const Stall& s : a.stalls) {
    if (s.taskRow != lane.row || s.startPs < lane.startPs || s.endPs > lane.endPs) continue;
    if (s.calibrationPs > 0) lane.calibrations.push_back(TimeInterval{s.startPs, s.startPs + s.calibrationPs});
    bool polling = false;
    for (const Exchange& x : a.exchanges) polling = polling || Inside(s.startPs, s.endPs, {x.startPs, x.endPs});
    if (polling) continue;
    const auto window = std::find_if(windows.begin(), windows.end(),
                                     [&](const TimeInterval& w) { return Inside(s.startPs, s.endPs, w); });
    if (window == windows.end()) {
      close();
      waits.push_back(WaitItem{s.startPs, s.endPs, StallLabel(lane.row, s.endPs - s.startPs - s.calibrationPs),
                               s.calibrationPs > 0 ? ", after a TSC calibration of " + svg::TimeLabel(s.calibrationPs) : ""});
      continue;
    }
    bool afterCommand = false;
    for (const Exchange& x : a.exchanges) {
      afterCommand = afterCommand || (x.startPs >= window->startPs && x.endPs <= s.startPs);
    }
    const Kind kind = afterCommand ? Kind::After : Kind::Before;
    if (open == kind) {
      waits.back().endPs = s.endPs;
      grouped += 1;
      continue;
    }
    close();
    waits.push_back(WaitItem{s.startPs, s.endPs, "", ""});
    open = kind;
    grouped = 1;
  }
  close();
  for (const Exchange& x : a.exchanges) {
    if (x.taskRow != lane.row || x.startPs < lane.startPs || x.endPs > lane.endPs) continue;
    waits.push_back(WaitItem{x.startPs, x.endPs,
                             CommandName(x.word) + ": " + Plural(x.polls, "poll", "polls") + ", " +
                                 svg::TimeLabel(x.endPs - x.startPs),
                             x.outcome == Outcome::Done      ? ", done"
                             : x.outcome == Outcome::Timeout ? ", timed out"
                                                             : ", no answer (the status reads all-ones)"});
  }
  for (const Span& s : a.spans) {
    if (s.category != "sideband" || s.startPs < lane.startPs || s.endPs > lane.endPs) continue;
    waits.push_back(WaitItem{s.startPs, s.endPs, "sideband " + svg::TimeLabel(s.endPs - s.startPs), " (a message to a chipset port)"});
  }
  std::stable_sort(waits.begin(), waits.end(), [](const WaitItem& x, const WaitItem& y) { return x.startPs < y.startPs; });
  lane.waits = std::move(waits);
}

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, v);
  return text;
}

// Every finding of the boot, in the report's words: a marker where it
// happened (on its controller's lane, else its task's, else its pad's, else
// the dispatch lane), and a line in the list; one without a moment of the
// boot (the state at end of PEI) is listed only.
std::vector<Marker> CollectMarkers(const BootResult& run) {
  std::vector<Marker> markers;
  for (const Finding& f : run.findings()) {
    Marker m;
    m.ps = f.ps;
    m.kind = std::string(f.KindName());
    m.text = f.Line();
    m.finding = &f;
    markers.push_back(std::move(m));
  }
  std::stable_sort(markers.begin(), markers.end(), [](const Marker& x, const Marker& y) {
    if (x.ps.has_value() != y.ps.has_value()) return x.ps.has_value();
    return x.ps.value_or(0) < y.ps.value_or(0);
  });
  return markers;
}

std::string PadRole(const BootResult& run, uint32_t pad) {
  std::string role;
  auto add = [&](const std::string& r) { role += (role.empty() ? "" : ", ") + r; };
  const std::optional<DKelConfig>& record = run.record();
  for (int i = 0; i < 2; ++i) {
    const uint32_t toggle = record ? record->Controller[i].TogglePad : run.scenario().controllers[i].entry.togglePad;
    const uint32_t force = record ? record->Controller[i].ForcePowerPad
                                  : run.scenario().controllers[i].entry.forcePowerPad;
    if (toggle == pad) add("TogglePad [" + std::to_string(i) + "]");
    if (force == pad) add("ForcePowerPad [" + std::to_string(i) + "]");
  }
  return role.empty() ? "driven by the boot" : role;
}

Scene MakeScene(const BootResult& run) {
  const BootAnalysis& a = run.analysis();
  Scene scene;
  scene.calls = a.calls;
  // Task lanes: the rows the boot mode selects and any row that ran, in table order.
  std::vector<int> rows = run.taskReasons().modeRows;
  for (const TaskRun& t : a.tasks) rows.push_back(t.row);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (int row : rows) {
    const auto ran = std::find_if(a.tasks.begin(), a.tasks.end(), [&](const TaskRun& t) { return t.row == row; });
    TaskLane lane;
    lane.row = row;
    lane.name = DKelTaskTable[row - 1].Name;
    if (ran != a.tasks.end()) {
      lane.ran = true;
      lane.startPs = ran->startPs;
      lane.endPs = ran->endPs;
      CollectWaits(a, lane);
    }
    scene.tasks.push_back(std::move(lane));
  }
  for (int c = 0; c < 2; ++c) {
    ControllerLane lane;
    lane.index = c;
    if (run.booted().devicePort[c]) lane.port = DevFnText(*run.booted().devicePort[c]);
    std::optional<uint64_t> openedPs;
    for (const SignalChange& s : a.window[c]) {
      if (s.value != 0 && !openedPs) openedPs = s.ps;
      if (s.value == 0 && openedPs) {
        lane.windows.push_back(TimeInterval{*openedPs, s.ps});
        openedPs.reset();
      }
    }
    if (openedPs) lane.windows.push_back(TimeInterval{*openedPs, run.endPs()});
    for (const Exchange& x : a.exchanges) {
      if (x.controller == c) lane.commands.push_back(x);
    }
    if (!lane.port.empty() || !lane.windows.empty() || !lane.commands.empty()) scene.controllers.push_back(lane);
  }
  for (const auto& [pad, changes] : a.padLevels) {
    PadLane lane{pad, PadRole(run, pad), std::nullopt, changes};
    for (const GpioPadState& p : run.scenario().pads) {
      if (p.pad == pad) lane.initial = p.level;
    }
    scene.pads.push_back(std::move(lane));
  }
  scene.markers = CollectMarkers(run);
  return scene;
}

svg::TimeAxis MakeAxis(const Scene& scene, uint64_t endPs, const svg::AxisOptions& options) {
  std::vector<uint64_t> boundaries;
  std::vector<TimeInterval> waits;
  std::vector<TimeInterval> tasks;
  auto both = [&](uint64_t a, uint64_t b) {
    boundaries.push_back(a);
    boundaries.push_back(b);
  };
  for (const TopCall& c : scene.calls) both(c.startPs, c.endPs);
  for (const TaskLane& t : scene.tasks) {
    if (!t.ran) continue;
    both(t.startPs, t.endPs);
    tasks.push_back(TimeInterval{t.startPs, t.endPs});
    for (const WaitItem& w : t.waits) {
      both(w.startPs, w.endPs);
      waits.push_back(TimeInterval{w.startPs, w.endPs});
    }
  }
  for (const ControllerLane& c : scene.controllers) {
    for (const TimeInterval& w : c.windows) both(w.startPs, w.endPs);
    for (const Exchange& x : c.commands) both(x.startPs, x.endPs);
  }
  for (const PadLane& p : scene.pads) {
    for (const SignalChange& s : p.changes) boundaries.push_back(s.ps);
  }
  for (const Marker& m : scene.markers) {
    if (m.ps) boundaries.push_back(*m.ps);
  }
  return svg::TimeAxis::Make(endPs, std::move(boundaries), waits, tasks, options);
}

// --- how it is drawn ---------------------------------------------------------

constexpr double kWidth = 1200;
constexpr double kMargin = 16;
constexpr double kPlotLeft = 256;
constexpr double kPlotRight = kWidth - 28;
// Inside a lane, from its top: the first line of labels, the bar, then
// the lane's further label lines, when it needs them.
constexpr double kLaneHeight = 34;  // with one line of labels
constexpr double kLabelBaseline = 11;
constexpr double kBarTop = 14;
constexpr double kBarHeight = 14;
constexpr double kLowerBaseline = kBarTop + kBarHeight + 11;  // the second line
constexpr double kLineStep = 13;
constexpr double kFontPx = 11;
constexpr double kLabelGapPx = 10;
// The axis: its line with one line of break durations above the ticks;
// each further line of durations moves it down.
constexpr double kFirstAxisY = 112;
constexpr double kBreakLineStep = 12;

// The baseline of a lane's label line, from the lane's top.
double LabelBaseline(int row) { return row == 0 ? kLabelBaseline : kLowerBaseline + kLineStep * (row - 1); }
double LaneHeight(int lines) { return lines <= 1 ? kLaneHeight : LabelBaseline(lines - 1) + 6; }

constexpr const char* kStyle =
    "text{font-size:11px;fill:#1b1f24}"
    ".h1{font-size:15px;font-weight:bold}"
    ".lt{font-size:12px}"
    ".ls{font-size:10px;fill:#5a6270}"
    ".tick{font-size:10px;fill:#3b4350;text-anchor:middle}"
    ".brk{font-size:10px;fill:#7a4b00;text-anchor:middle;font-weight:bold}"
    ".fl{fill:#b51d1e}"
    ".task{fill:#86aee6;stroke:#3f6fb5}"
    ".wait{fill:#2b5797}"
    ".cal{fill:#9467bd}"
    ".call{fill:#b9bec6;stroke:#7d848e}"
    ".win{fill:#d6e6f7;stroke:#8fb2d9}"
    ".closed{stroke:#9aa1ab;stroke-width:1}"
    ".done{fill:#2e9e44}"
    ".timeout{fill:#d62728}"
    ".noanswer{fill:#f0a030}"
    ".level{fill:none;stroke:#1b1f24;stroke-width:1.5}"
    ".unknown{fill:none;stroke:#9aa1ab;stroke-width:1.2;stroke-dasharray:3 3}"
    ".grid{stroke:#e6e9ed;stroke-width:1}"
    ".axis{stroke:#3b4350;stroke-width:1}"
    ".cut{stroke:#ffffff;stroke-width:1.5}"
    ".marker{fill:#d62728}"
    ".stripe{fill:#f5f7fa}"
    ".sep{stroke:#c9ced6;stroke-width:1}";

// A label as placed on its lane: where it starts, on which of the lane's
// label lines, and the text drawn; when that is shortened, `full` holds
// the whole text, which the label's tooltip shows.
struct PlacedLabel {
  double x = 0;
  int row = 0;
  std::string shown;
  std::string full;
  double fontPx = kFontPx;
  const char* cls = nullptr;
};

// What a lane asks to label: the text, and where it belongs. A label
// starts within [from, to] (over its item), or, when `leftward`, ends a
// little after `from` (so that it still ends over or just before its item).
struct LabelRequest {
  std::string text;
  double from = 0;
  double to = 0;
  bool leftward = true;
  double fontPx = kFontPx;
  const char* cls = nullptr;
};

// The label lines of one lane, or of the break durations above the axis
// (the hatching of shortened time covers the bars, never these lines):
// labels on one line keep kLabelGapPx apart. A label goes where it fits:
// shifted along its line, else on a further line (up to kMostLines), else
// shortened (its whole text in its tooltip), else on a new line; it never
// goes missing.
class LabelLines {
 public:
  // A label may end up to `leftSlackPx` after where its item starts.
  explicit LabelLines(double leftSlackPx = 60) : leftSlackPx_(leftSlackPx) {}

  PlacedLabel Place(const LabelRequest& r) {
    const size_t length = svg::Characters(r.text);
    const auto attempt = [&](int row, const std::string& shown, bool anywhere) -> std::optional<PlacedLabel> {
      const auto x = Find(row, TextWidth(shown, r.fontPx), r, anywhere);
      if (!x) return std::nullopt;
      Take(row, *x, *x + TextWidth(shown, r.fontPx));
      return PlacedLabel{*x, row, shown, shown == r.text ? "" : r.text, r.fontPx, r.cls};
    };
    // Whole on the lines there are (up to kMostLines), then shortened.
    const int lines = std::max<int>(kMostLines, static_cast<int>(used_.size()));
    for (int row = 0; row < lines; ++row) {
      if (auto p = attempt(row, r.text, false)) return *p;
    }
    for (size_t n = length - 1; n >= std::min(length, kLeastCharacters) && n < length; --n) {
      const std::string shown = svg::Shorten(r.text, n);
      for (int row = 0; row < lines; ++row) {
        if (auto p = attempt(row, shown, false)) return *p;
      }
    }
    // A new line holds nothing yet: the label goes at its item, or as
    // near it as the picture's right edge lets it (shortened only when it
    // is wider than the plot).
    const int row = static_cast<int>(std::max<size_t>(used_.size(), kMostLines));
    for (size_t n = length; n >= 1 && n <= length; --n) {
      if (auto p = attempt(row, svg::Shorten(r.text, n), true)) return *p;
    }
    return PlacedLabel{kPlotLeft, row, "", r.text, r.fontPx, r.cls};
  }

  // Whether [x0, x1] is free on the line; takes it when it is.
  bool TakeIfFree(int row, double x0, double x1) {
    if (!Free(row, x0, x1)) return false;
    Take(row, x0, x1);
    return true;
  }
  // Takes [x0, x1] on the line whatever is there (a marker's triangle).
  void Take(int row, double x0, double x1) {
    if (used_.size() <= static_cast<size_t>(row)) used_.resize(row + 1);
    used_[row].emplace_back(x0, x1);
  }

  // The lines holding something, at least one.
  int Lines() const {
    int n = 1;
    for (size_t row = 0; row < used_.size(); ++row) {
      if (!used_[row].empty()) n = static_cast<int>(row) + 1;
    }
    return n;
  }

 private:
  static constexpr int kMostLines = 5;
  static constexpr size_t kLeastCharacters = 14;

  bool Free(int row, double x0, double x1) const {
    if (static_cast<size_t>(row) >= used_.size()) return true;
    for (const auto& [a, b] : used_[row]) {
      if (x0 < b + kLabelGapPx - 0.01 && x1 + kLabelGapPx > a + 0.01) return false;
    }
    return true;
  }

  // The best free place on the line for a label `width` wide: the leftmost
  // in its window to the right of `from`, else the nearest to the left;
  // `anywhere`: the nearest to `from` in the whole plot.
  std::optional<double> Find(int row, double width, const LabelRequest& r, bool anywhere) const {
    const double rightmost = kWidth - kMargin - width;
    const double to = std::max(r.from, r.to);
    const double least = r.from - width - leftSlackPx_;
    std::vector<double> candidates = {r.from, std::min(r.from, rightmost), kPlotLeft, rightmost};
    if (static_cast<size_t>(row) < used_.size()) {
      for (const auto& [a, b] : used_[row]) {
        candidates.push_back(b + kLabelGapPx);
        candidates.push_back(a - kLabelGapPx - width);
      }
    }
    std::optional<double> best;
    const auto rank = [&](double v) {
      if (anywhere) return std::abs(v - r.from);
      return v >= r.from ? v - r.from : 1e6 + (r.from - v);
    };
    for (double x : candidates) {
      if (x < kPlotLeft - 0.01 || x > rightmost + 0.01 || !Free(row, x, x + width)) continue;
      const bool right = x >= r.from && x <= to + 0.01;
      const bool left = r.leftward && x < r.from && x >= least;
      if (!anywhere && !right && !left) continue;
      if (!best || rank(x) < rank(*best)) best = x;
    }
    return best;
  }

  double leftSlackPx_;
  std::vector<std::vector<std::pair<double, double>>> used_;
};

std::string CommandLabel(const Exchange& x) {
  const std::string result = x.outcome == Outcome::Done      ? "done, " + Plural(x.polls, "poll", "polls")
                             : x.outcome == Outcome::Timeout ? "timed out, " + Plural(x.polls, "poll", "polls")
                                                             : "no answer";
  char code[16];
  std::snprintf(code, sizeof code, "0x%" PRIX32, x.word);
  return CommandName(x.word) + " (" + code + "): " + result;
}

class Painter {
 public:
  Painter(const BootResult& run, const Scene& scene, const svg::TimeAxis& axis, svg::Layout* layout)
      : run_(run), scene_(scene), axis_(axis), layout_(layout) {}

  std::string Paint() {
    LayOut();
    Header();
    Stripes();
    Breaks();
    Axis();
    Dispatch();
    for (const TaskLane& t : scene_.tasks) Task(t);
    for (const ControllerLane& c : scene_.controllers) Controller(c);
    for (const PadLane& p : scene_.pads) Pad(p);
    Markers();
    FindingList();
    Legend();
    std::ostringstream doc;
    doc << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Num(kWidth) << "\" height=\"" << Num(height_)
        << "\" viewBox=\"0 0 " << Num(kWidth) << " " << Num(height_) << "\" font-family=\"" << svg::kFontFamily
        << "\">\n";
    doc << "<title>" << Escape("pei-sim: " + run_.scenario().name) << "</title>\n";
    doc << "<style>" << kStyle << "</style>\n";
    doc << "<defs><pattern id=\"hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
           "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#fbf3e4\"/>"
           "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#efd9b0\" stroke-width=\"2\"/></pattern></defs>\n";
    doc << "<rect width=\"" << Num(kWidth) << "\" height=\"" << Num(height_) << "\" fill=\"#ffffff\"/>\n";
    doc << body_.str() << "</svg>\n";
    return doc.str();
  }

 private:
  struct LanePlan {
    double y = 0;
    int lines = 1;
    std::vector<PlacedLabel> labels;
  };

  // The labels each lane asks for, in the order its items are drawn.
  std::vector<LabelRequest> DispatchLabels() const {
    std::vector<LabelRequest> labels;
    const std::vector<TopCall>& calls = scene_.calls;
    for (size_t i = 0; i < calls.size();) {
      size_t j = i + 1;
      while (j < calls.size() && calls[j].name == calls[i].name) ++j;
      const std::string label = calls[i].name + (j - i > 1 ? " \u00D7" + std::to_string(j - i) : "");
      const auto [x0, x1] = axis_.Span(calls[i].startPs, calls[j - 1].endPs);
      const double w = TextWidth(label, kFontPx);
      // Calls follow one another: a label never goes left of its call,
      // and a run of short calls is labelled in reading order after it.
      labels.push_back(LabelRequest{label, x0, std::max(x0 + kCallLabelReachPx, x1 - w), false});
      i = j;
    }
    return labels;
  }
  std::vector<LabelRequest> TaskLabels(const TaskLane& t) const {
    std::vector<LabelRequest> labels;
    for (const WaitItem& w : t.waits) {
      const auto [w0, w1] = axis_.Span(w.startPs, w.endPs);
      labels.push_back(LabelRequest{w.label, w0, std::max(w0 + 40, w1 - TextWidth(w.label, kFontPx))});
    }
    return labels;
  }
  std::vector<LabelRequest> ControllerLabels(const ControllerLane& c) const {
    std::vector<LabelRequest> labels;
    for (const Exchange& x : c.commands) {
      const auto [x0, x1] = axis_.Span(x.startPs, x.endPs);
      const std::string label = CommandLabel(x);
      labels.push_back(LabelRequest{label, x0, std::max(x0 + 40, x1 - TextWidth(label, kFontPx))});
    }
    return labels;
  }
  std::vector<LabelRequest> PadLabels(const PadLane& p) const {
    std::vector<LabelRequest> labels;
    for (const SignalChange& s : p.changes) {
      const double at = axis_.X(s.ps);
      labels.push_back(LabelRequest{s.value != 0 ? "high" : "low", at + 2, at + 30, true, 10, "ls"});
    }
    return labels;
  }

  // Where everything goes: the break durations above the axis (on as many
  // lines as they need), then each lane's labels, the findings' numbers
  // first so that the labels of waits and commands make room for them,
  // then the lanes from the top: the dispatch lane, the tasks, the
  // controllers, the pads, each as tall as its label lines need.
  void LayOut() {
    LabelLines durations(24);
    for (const svg::AxisBreak& b : axis_.breaks()) {
      const std::string label = svg::TimeLabel(b.endPs - b.startPs);
      const double w = TextWidth(label, 10);
      const double mid = (b.x0 + b.x1) / 2;
      breakLabels_.push_back(durations.Place(LabelRequest{label, mid - w / 2, mid - w / 2 + 12, true, 10, "brk"}));
    }
    axisY_ = kFirstAxisY + kBreakLineStep * (durations.Lines() - 1);

    order_.push_back(Key(LaneKind::Dispatch, 0));
    for (const TaskLane& t : scene_.tasks) order_.push_back(Key(LaneKind::Task, static_cast<uint32_t>(t.row)));
    for (const ControllerLane& c : scene_.controllers) {
      order_.push_back(Key(LaneKind::Controller, static_cast<uint32_t>(c.index)));
    }
    for (const PadLane& p : scene_.pads) order_.push_back(Key(LaneKind::Pad, p.pad));
    std::map<uint64_t, LabelLines> lines;
    for (uint64_t key : order_) {
      lanes_[key] = LanePlan{};
      lines.emplace(key, LabelLines());
    }
    int n = 0;
    for (const Marker& m : scene_.markers) {
      ++n;
      const auto lane = MarkerLane(m);
      std::optional<PlacedLabel> number;
      if (lane) {
        const double x = axis_.X(*m.ps);
        const std::string text = std::to_string(n);
        const double w = TextWidth(text, kFontPx);
        LabelLines& labels = lines.at(*lane);
        // The triangle and the number beside it, or the number where it fits.
        if (labels.TakeIfFree(0, x - 5, x + 6 + w)) {
          number = PlacedLabel{x + 6, 0, text, "", kFontPx, "fl"};
        } else {
          labels.Take(0, x - 5, x + 5);
          number = labels.Place(LabelRequest{text, x + 6, x + 40, true, kFontPx, "fl"});
        }
      }
      markerNumbers_.push_back(number);
    }
    auto plan = [&](uint64_t key, const std::vector<LabelRequest>& requests) {
      LabelLines& labels = lines.at(key);
      for (const LabelRequest& r : requests) lanes_[key].labels.push_back(labels.Place(r));
    };
    plan(Key(LaneKind::Dispatch, 0), DispatchLabels());
    for (const TaskLane& t : scene_.tasks) plan(Key(LaneKind::Task, static_cast<uint32_t>(t.row)), TaskLabels(t));
    for (const ControllerLane& c : scene_.controllers) {
      plan(Key(LaneKind::Controller, static_cast<uint32_t>(c.index)), ControllerLabels(c));
    }
    for (const PadLane& p : scene_.pads) plan(Key(LaneKind::Pad, p.pad), PadLabels(p));

    double y = axisY_ + 10;
    LaneKind group = LaneKind::Dispatch;
    for (uint64_t key : order_) {
      const auto kind = static_cast<LaneKind>(key >> 32);
      // A gap after the dispatch lane and between the groups of lanes.
      if (kind != group || key == order_.front()) {
        if (key != order_.front()) y += kGroupGap;
        group = kind;
      }
      LanePlan& lane = lanes_[key];
      lane.lines = lines.at(key).Lines();
      lane.y = y;
      y += LaneHeight(lane.lines);
    }
    lanesBottom_ = y;
    listTop_ = y + 26;
  }

  double LaneY(LaneKind kind, uint32_t id) const { return lanes_.at(Key(kind, id)).y; }

  // The lane a finding is drawn on: its controller's, else its task's,
  // else its pad's, else the dispatch lane; none for a finding without a
  // moment.
  std::optional<uint64_t> MarkerLane(const Marker& m) const {
    if (!m.ps) return std::nullopt;
    const Finding& f = *m.finding;
    const auto has = [&](LaneKind kind, uint32_t id) { return lanes_.count(Key(kind, id)) > 0; };
    if (f.controller && has(LaneKind::Controller, static_cast<uint32_t>(*f.controller))) {
      return Key(LaneKind::Controller, static_cast<uint32_t>(*f.controller));
    }
    if (f.taskRow && has(LaneKind::Task, static_cast<uint32_t>(*f.taskRow))) {
      return Key(LaneKind::Task, static_cast<uint32_t>(*f.taskRow));
    }
    if (f.pad && has(LaneKind::Pad, *f.pad)) return Key(LaneKind::Pad, *f.pad);
    return Key(LaneKind::Dispatch, 0);
  }

  void Header() {
    const Scenario& s = run_.scenario();
    Text(kMargin, 24, "pei-sim: " + s.name, "h1");
    if (!s.description.empty()) Text(kMargin, 41, svg::Shorten(s.description, 160), "ls");
    size_t ran = 0;
    for (const TaskLane& t : scene_.tasks) ran += t.ran ? 1 : 0;
    char mode[16];
    std::snprintf(mode, sizeof mode, "0x%02" PRIX32, s.bootMode);
    std::string line = "boot mode " + BootModeToString(s.bootMode) + " (" + mode + "), engine " +
                       sim::ToString(run_.engine().engine) + ", " + svg::TimeLabel(run_.endPs()) +
                       " of virtual time, " + Plural(static_cast<uint32_t>(ran), "task", "tasks") + " ran, " +
                       Plural(static_cast<uint32_t>(scene_.markers.size()), "finding", "findings");
    Text(kMargin, 57, line);
    const size_t breaks = axis_.breaks().size();
    Text(kMargin, 72,
         breaks == 0 ? "time axis linear"
                     : "time axis broken: " + Plural(static_cast<uint32_t>(breaks), "wait", "waits") +
                           " drawn shortened (hatched), each labelled with its real duration above the axis",
         "ls");
  }

  void Stripes() {
    body_ << "<g id=\"lanes\">";
    bool odd = false;
    for (uint64_t key : order_) {
      const LanePlan& lane = lanes_.at(key);
      if (odd) {
        body_ << "<rect class=\"stripe\" x=\"0\" y=\"" << Num(lane.y) << "\" width=\"" << Num(kWidth)
              << "\" height=\"" << Num(LaneHeight(lane.lines)) << "\"/>";
      }
      odd = !odd;
    }
    body_ << "</g>\n";
  }

  // The hatching of shortened time: a column of it across each lane's bar
  // and down from the axis line, so that the lines of labels between the
  // bars stay clear; the tick labels above the axis keep off its columns.
  void Breaks() {
    for (const svg::AxisBreak& b : axis_.breaks()) {
      const std::string duration = svg::TimeLabel(b.endPs - b.startPs);
      auto hatch = [&](double top, double bottom) {
        body_ << "<rect fill=\"url(#hatch)\" x=\"" << Num(b.x0) << "\" y=\"" << Num(top) << "\" width=\""
              << Num(b.x1 - b.x0) << "\" height=\"" << Num(bottom - top) << "\"/>";
        if (layout_) layout_->Add(svg::Layout::Kind::Hatch, svg::Box{b.x0, top, b.x1, bottom}, duration);
      };
      hatch(axisY_, axisY_ + 10);
      for (uint64_t key : order_) hatch(lanes_.at(key).y + kBarTop, lanes_.at(key).y + kBarTop + kBarHeight);
      // The tick labels' band: not hatched, kept clear all the same.
      if (layout_) layout_->Add(svg::Layout::Kind::Hatch, svg::Box{b.x0, axisY_ - kTickBandPx, b.x1, axisY_}, duration);
    }
    if (!axis_.breaks().empty()) body_ << "\n";
  }

  void Axis() {
    body_ << "<g id=\"axis\" data-knots=\"";
    for (size_t i = 0; i < axis_.knots().size(); ++i) {
      body_ << (i ? " " : "") << axis_.knots()[i].ps << ":" << Num(axis_.knots()[i].x);
    }
    body_ << "\" data-breaks=\"" << axis_.breaks().size() << "\" data-min-span=\"" << Num(axis_.options().minSpanPx)
          << "\">";
    for (const svg::Tick& t : axis_.Ticks(10, 10)) {
      Line(t.x, axisY_, t.x, lanesBottom_, "grid");
      Line(t.x, axisY_ - 4, t.x, axisY_, "axis");
      Text(t.labelX, axisY_ - 7, t.label, "tick");
    }
    // The axis line, cut where time is shortened, with the real duration above.
    double from = kPlotLeft;
    for (size_t i = 0; i < axis_.breaks().size(); ++i) {
      const svg::AxisBreak& b = axis_.breaks()[i];
      Line(from, axisY_, b.x0, axisY_, "axis");
      const double mid = (b.x0 + b.x1) / 2;
      for (double dx : {-3.0, 3.0}) Line(mid + dx - 3, axisY_ + 5, mid + dx + 3, axisY_ - 5, "axis");
      const PlacedLabel& label = breakLabels_[i];
      // Centred on its x (the style's text-anchor), on its line upwards.
      Label(label, label.x + TextWidth(label.shown, label.fontPx) / 2, axisY_ - 21 - kBreakLineStep * label.row);
      from = b.x1;
    }
    Line(from, axisY_, kPlotRight, axisY_, "axis");
    body_ << "</g>\n";
  }

  void LaneTitle(double y, const std::string& title, const std::string& sub) {
    Text(kMargin, y + 15, svg::Shorten(title, 32), "lt");
    if (!sub.empty()) Text(kMargin, y + 28, svg::Shorten(sub, 38), "ls");
  }

  // A lane's labels where the layout placed them.
  void LaneLabels(uint64_t key) {
    const LanePlan& lane = lanes_.at(key);
    for (const PlacedLabel& l : lane.labels) Label(l, l.x, lane.y + LabelBaseline(l.row));
  }

  void Dispatch() {
    const double y = LaneY(LaneKind::Dispatch, 0);
    body_ << "<g class=\"lane-dispatch\">";
    LaneTitle(y, "PEI dispatch", "entry points, notifications");
    for (const TopCall& c : scene_.calls) {
      const auto [x0, x1] = axis_.Span(c.startPs, c.endPs);
      body_ << "<rect class=\"call\" x=\"" << Num(x0) << "\" y=\"" << Num(y + kBarTop + 3) << "\" width=\""
            << Num(x1 - x0) << "\" height=\"" << Num(kBarHeight - 6) << "\"><title>"
            << Escape(c.name + " (" + c.step + "), " + svg::TimeLabel(c.startPs) + " to " + svg::TimeLabel(c.endPs))
            << "</title></rect>";
    }
    LaneLabels(Key(LaneKind::Dispatch, 0));
    body_ << "</g>\n";
  }

  void Task(const TaskLane& t) {
    const double y = LaneY(LaneKind::Task, static_cast<uint32_t>(t.row));
    body_ << "<g class=\"lane-task\" data-row=\"" << t.row << "\" data-name=\"" << Escape(t.name) << "\" data-ran=\""
          << (t.ran ? 1 : 0) << "\" data-bar=\"" << Num(y + kBarTop) << " " << Num(y + kBarTop + kBarHeight) << "\">";
    LaneTitle(y, std::to_string(t.row) + " " + t.name,
              t.ran ? svg::TimeLabel(t.endPs - t.startPs) : "not run (the walk ended before it)");
    if (!t.ran) {
      body_ << "</g>\n";
      return;
    }
    const auto [x0, x1] = axis_.Span(t.startPs, t.endPs);
    body_ << "<rect class=\"task\" x=\"" << Num(x0) << "\" y=\"" << Num(y + kBarTop) << "\" width=\"" << Num(x1 - x0)
          << "\" height=\"" << Num(kBarHeight) << "\"><title>"
          << Escape(t.name + ": " + svg::TimeLabel(t.startPs) + " to " + svg::TimeLabel(t.endPs) + ", " +
                    svg::TimeLabel(t.endPs - t.startPs))
          << "</title></rect>";
    for (const WaitItem& w : t.waits) {
      const auto [w0, w1] = axis_.Span(w.startPs, w.endPs);
      body_ << "<rect class=\"wait\" x=\"" << Num(w0) << "\" y=\"" << Num(y + kBarTop + 2) << "\" width=\""
            << Num(w1 - w0) << "\" height=\"" << Num(kBarHeight - 4) << "\"><title>" << Escape(w.label + w.detail)
            << "</title></rect>";
    }
    for (const TimeInterval& c : t.calibrations) {
      const auto [c0, c1] = axis_.Span(c.startPs, c.endPs);
      body_ << "<rect class=\"cal\" x=\"" << Num(c0) << "\" y=\"" << Num(y + kBarTop + 2) << "\" width=\""
            << Num(c1 - c0) << "\" height=\"" << Num(kBarHeight - 4) << "\"><title>TSC calibration "
            << Escape(svg::TimeLabel(c.endPs - c.startPs)) << "</title></rect>";
    }
    Cuts(t.startPs, t.endPs, y + kBarTop, kBarHeight);
    LaneLabels(Key(LaneKind::Task, static_cast<uint32_t>(t.row)));
    body_ << "</g>\n";
  }

  void Controller(const ControllerLane& c) {
    const double y = LaneY(LaneKind::Controller, static_cast<uint32_t>(c.index));
    body_ << "<g class=\"lane-controller\" data-controller=\"" << c.index << "\">";
    LaneTitle(y, "controller " + std::to_string(c.index),
              c.port.empty() ? "not fitted" : "behind root port " + c.port);
    Line(kPlotLeft, y + kBarTop + kBarHeight / 2, kPlotRight, y + kBarTop + kBarHeight / 2, "closed");
    for (const TimeInterval& w : c.windows) {
      const auto [x0, x1] = axis_.Span(w.startPs, w.endPs);
      body_ << "<rect class=\"win\" x=\"" << Num(x0) << "\" y=\"" << Num(y + kBarTop) << "\" width=\"" << Num(x1 - x0)
            << "\" height=\"" << Num(kBarHeight) << "\"><title>bus window 0xF0 open, "
            << Escape(svg::TimeLabel(w.startPs) + " to " + svg::TimeLabel(w.endPs)) << "</title></rect>";
    }
    for (const Exchange& x : c.commands) {
      const auto [x0, x1] = axis_.Span(x.startPs, x.endPs);
      const char* outcome = x.outcome == Outcome::Done ? "done" : x.outcome == Outcome::Timeout ? "timeout" : "noanswer";
      body_ << "<rect class=\"" << outcome << "\" x=\"" << Num(x0) << "\" y=\"" << Num(y + kBarTop + 3)
            << "\" width=\"" << Num(x1 - x0) << "\" height=\"" << Num(kBarHeight - 6) << "\"><title>"
            << Escape(CommandLabel(x) + ", " + svg::TimeLabel(x.endPs - x.startPs)) << "</title></rect>";
    }
    for (const TimeInterval& w : c.windows) Cuts(w.startPs, w.endPs, y + kBarTop, kBarHeight);
    LaneLabels(Key(LaneKind::Controller, static_cast<uint32_t>(c.index)));
    body_ << "</g>\n";
  }

  void Pad(const PadLane& p) {
    const double y = LaneY(LaneKind::Pad, p.pad);
    const double high = y + kBarTop + 1;
    const double low = y + kBarTop + kBarHeight - 1;
    body_ << "<g class=\"lane-pad\" data-pad=\"" << Hex32(p.pad) << "\">";
    LaneTitle(y, "pad " + Hex32(p.pad), p.role);
    // Before the boot drives it, the level the scenario gives it, or unknown.
    double x = kPlotLeft;
    std::optional<uint32_t> level = p.initial;
    std::string path;
    auto levelY = [&](uint32_t v) { return v != 0 ? high : low; };
    const double firstX = p.changes.empty() ? kPlotRight : axis_.X(p.changes.front().ps);
    if (!level) {
      Line(x, (high + low) / 2, firstX, (high + low) / 2, "unknown");
    } else {
      path = "M" + Num(x) + " " + Num(levelY(*level));
    }
    for (const SignalChange& s : p.changes) {
      const double at = axis_.X(s.ps);
      if (path.empty()) {
        path = "M" + Num(at) + " " + Num(levelY(s.value));
      } else {
        path += " H" + Num(at) + " V" + Num(levelY(s.value));
      }
      level = s.value;
      x = at;
    }
    if (!path.empty()) {
      path += " H" + Num(kPlotRight);
      body_ << "<path class=\"level\" d=\"" << path << "\"/>";
    }
    LaneLabels(Key(LaneKind::Pad, p.pad));
    body_ << "</g>\n";
  }

  // Two white strokes across a bar where it passes through a shortened
  // stretch of time: the bar is drawn shorter than it lasted.
  void Cuts(uint64_t startPs, uint64_t endPs, double top, double height) {
    for (const svg::AxisBreak& b : axis_.breaks()) {
      if (b.startPs < startPs || b.endPs > endPs) continue;
      const double mid = (b.x0 + b.x1) / 2;
      for (double dx : {-2.5, 2.5}) Line(mid + dx - 2, top + height, mid + dx + 2, top, "cut");
    }
  }

  void Markers() {
    body_ << "<g id=\"findings\">";
    for (size_t i = 0; i < scene_.markers.size(); ++i) {
      const Marker& m = scene_.markers[i];
      const std::optional<uint64_t> lane = MarkerLane(m);
      if (!lane) continue;
      const double y = lanes_.at(*lane).y;
      const double x = axis_.X(*m.ps);
      body_ << "<g class=\"finding\" data-kind=\"" << m.kind << "\" data-ps=\"" << *m.ps << "\"" << Place(*m.finding)
            << "><path class=\"marker\" d=\"M" << Num(x - 5) << " " << Num(y + 3) << " H" << Num(x + 5) << " L"
            << Num(x) << " " << Num(y + kBarTop - 1) << " Z\"><title>" << Escape(m.text) << "</title></path>";
      if (const auto& number = markerNumbers_[i]) Label(*number, number->x, y + LabelBaseline(number->row));
      body_ << "</g>";
    }
    body_ << "</g>\n";
  }

  // What a finding names, as attributes: the same place the report and
  // the JSON report give it.
  static std::string Place(const Finding& f) {
    std::string place;
    if (f.taskRow) place += " data-task=\"" + std::to_string(*f.taskRow) + "\"";
    if (f.controller) place += " data-controller=\"" + std::to_string(*f.controller) + "\"";
    if (f.pad) place += " data-pad=\"" + Hex32(*f.pad) + "\"";
    if (f.command) place += " data-command=\"" + Hex32(*f.command) + "\"";
    return place;
  }

  // Every finding, numbered as its marker, in the report's words; a long
  // line wraps under itself.
  void FindingList() {
    double y = listTop_;
    Line(kMargin, lanesBottom_ + 8, kWidth - kMargin, lanesBottom_ + 8, "sep");
    Text(kMargin, y, scene_.markers.empty() ? "Findings: none" : "Findings", "lt");
    y += 20;
    int n = 0;
    for (const Marker& m : scene_.markers) {
      ++n;
      const std::string when = m.ps ? svg::TimeLabel(*m.ps) : "end of PEI";
      body_ << "<g class=\"finding-line\" data-kind=\"" << m.kind << "\"";
      if (m.ps) body_ << " data-ps=\"" << *m.ps << "\"";
      body_ << Place(*m.finding) << ">";
      Text(kMargin, y, std::to_string(n), "fl");
      Text(kMargin + 28, y, when);
      for (const std::string& line : svg::Wrap(m.text, kListCharacters)) {
        Text(kMargin + 132, y, line);
        y += 16;
      }
      body_ << "</g>";
    }
    legendTop_ = y + 8;
  }

  // The legend: each swatch with its text beside it, a whole swatch and
  // text moving to the next line when they do not fit on this one.
  void Legend() {
    double x = kMargin;
    double y = legendTop_;
    Line(kMargin, y - 12, kWidth - kMargin, y - 12, "sep");
    using Draw = std::string (*)(double x, double y);
    auto swatch = [&](Draw draw, const std::string& text) {
      const double w = kSwatchPx + 6 + TextWidth(text, 10) + 18;
      if (x + w > kWidth - kMargin) {
        x = kMargin;
        y += 20;
      }
      body_ << draw(x, y);
      if (layout_) layout_->Add(svg::Layout::Kind::Swatch, svg::Box{x, y, x + kSwatchPx, y + 12}, text);
      Text(x + kSwatchPx + 6, y + 9, text, "ls");
      x += w;
    };
    swatch([](double x, double y) { return Box("task", x, y); }, "task");
    swatch([](double x, double y) { return Box("wait", x, y, 2); }, "wait: stall, polls, presence wait");
    swatch([](double x, double y) { return Box("cal", x, y, 2); }, "TSC calibration");
    swatch([](double x, double y) { return Box("call", x, y, 3); }, "module call");
    swatch([](double x, double y) { return Box("win", x, y); }, "bus window open");
    swatch([](double x, double y) { return Box("done", x, y, 3); }, "command done");
    swatch([](double x, double y) { return Box("timeout", x, y, 3); }, "timed out");
    swatch([](double x, double y) { return Box("noanswer", x, y, 3); }, "no answer");
    swatch(
        [](double x, double y) {
          return "<path class=\"level\" d=\"M" + Num(x) + " " + Num(y + 11) + " H" + Num(x + 8) + " V" + Num(y + 1) +
                 " H" + Num(x + kSwatchPx) + "\"/>";
        },
        "pad level");
    swatch(
        [](double x, double y) {
          return "<line class=\"unknown\" x1=\"" + Num(x) + "\" y1=\"" + Num(y + 6) + "\" x2=\"" + Num(x + kSwatchPx) +
                 "\" y2=\"" + Num(y + 6) + "\"/>";
        },
        "level unknown");
    swatch(
        [](double x, double y) {
          return "<path class=\"marker\" d=\"M" + Num(x + 6) + " " + Num(y) + " H" + Num(x + 16) + " L" + Num(x + 11) +
                 " " + Num(y + 10) + " Z\"/>";
        },
        "finding");
    swatch(
        [](double x, double y) {
          return "<rect fill=\"url(#hatch)\" x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(kSwatchPx) +
                 "\" height=\"12\"/>";
        },
        "time shortened");
    body_ << "\n";
    height_ = std::ceil(y + 12 + 14);
  }
  static std::string Box(const char* cls, double x, double y, double inset = 0) {
    return "<rect class=\"" + std::string(cls) + "\" x=\"" + Num(x) + "\" y=\"" + Num(y + inset) + "\" width=\"" +
           Num(kSwatchPx) + "\" height=\"" + Num(12 - 2 * inset) + "\"/>";
  }

  // A line of text; its place goes into the layout's record. The style
  // gives each class its size and anchor.
  void Text(double x, double y, const std::string& text, const char* cls = nullptr, const std::string& full = "") {
    body_ << "<text";
    if (cls) body_ << " class=\"" << cls << "\"";
    body_ << " x=\"" << Num(x) << "\" y=\"" << Num(y) << "\">";
    if (!full.empty()) body_ << "<title>" << Escape(full) << "</title>";
    body_ << Escape(text) << "</text>";
    if (layout_) {
      const std::string c = cls ? cls : "";
      const double size = c == "h1" ? 15 : c == "lt" ? 12 : c == "ls" || c == "tick" || c == "brk" ? 10 : kFontPx;
      const svg::Anchor anchor = c == "tick" || c == "brk" ? svg::Anchor::Middle : svg::Anchor::Start;
      layout_->Add(svg::Layout::Kind::Text, svg::TextBox(x, y, text, size, anchor), text);
    }
  }
  void Label(const PlacedLabel& l, double x, double y) { Text(x, y, l.shown, l.cls, l.full); }
  void Line(double x1, double y1, double x2, double y2, const char* cls) {
    body_ << "<line class=\"" << cls << "\" x1=\"" << Num(x1) << "\" y1=\"" << Num(y1) << "\" x2=\"" << Num(x2)
          << "\" y2=\"" << Num(y2) << "\"/>";
  }
  static uint64_t Key(LaneKind kind, uint32_t key) { return (static_cast<uint64_t>(kind) << 32) | key; }

  // Characters of a finding's line that fit beside its number and time.
  static constexpr size_t kListCharacters = 150;
  static constexpr double kGroupGap = 8;
  static constexpr double kSwatchPx = 22;
  // From the axis line up over the tick labels.
  static constexpr double kTickBandPx = 16;
  static constexpr double kCallLabelReachPx = 160;

  const BootResult& run_;
  const Scene& scene_;
  const svg::TimeAxis& axis_;
  svg::Layout* layout_;
  std::ostringstream body_;
  double axisY_ = kFirstAxisY;
  std::vector<uint64_t> order_;  // the lanes from the top
  std::map<uint64_t, LanePlan> lanes_;
  std::vector<PlacedLabel> breakLabels_;
  std::vector<std::optional<PlacedLabel>> markerNumbers_;
  double lanesBottom_ = 0;
  double listTop_ = 0;
  double legendTop_ = 0;
  double height_ = 0;
};

svg::AxisOptions BootAxisOptions() {
  svg::AxisOptions o;
  o.left = kPlotLeft;
  o.width = kPlotRight - kPlotLeft;
  return o;
}

}  // namespace

void WriteBootSvg(const BootResult& run, std::ostream& out, svg::Layout* layout) {
  const Scene scene = MakeScene(run);
  const svg::TimeAxis axis = MakeAxis(scene, run.endPs(), BootAxisOptions());
  out << Painter(run, scene, axis, layout).Paint();
}

}  // namespace peisim
