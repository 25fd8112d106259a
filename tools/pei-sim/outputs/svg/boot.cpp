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
constexpr double kLaneHeight = 34;
// Inside a lane, from its top: the line of labels, then the bar.
constexpr double kLabelBaseline = 11;
constexpr double kBarTop = 14;
constexpr double kBarHeight = 14;
constexpr double kFontPx = 11;
constexpr double kLabelGapPx = 8;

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

// Labels on one line of a lane, kept from overlapping.
class LabelLine {
 public:
  // A free place for a label `width` wide: the leftmost that starts within
  // [from, to], else the nearest to the left of `from` that ends before
  // `from` + `width` (so that it still ends over its item); none when
  // there is no room.
  std::optional<double> Place(double width, double from, double to, bool leftward = true) {
    const double rightmost = kWidth - kMargin - width;
    std::vector<double> candidates = {from, std::min(from, rightmost)};
    for (const auto& [a, b] : used_) {
      candidates.push_back(b + kLabelGapPx);
      candidates.push_back(a - kLabelGapPx - width);
    }
    std::optional<double> best;
    for (double x : candidates) {
      if (x < kPlotLeft || x > rightmost || !Free(x, width)) continue;
      const bool right = x >= from && x <= std::max(from, to);
      const bool left = leftward && x < from && x >= from - width - kLeftSlackPx;
      if (!right && !left) continue;
      // Rightward places first (the leftmost of them), then leftward ones (the nearest).
      const auto rank = [&](double v) { return v >= from ? v - from : 1e6 + (from - v); };
      if (!best || rank(x) < rank(*best)) best = x;
    }
    if (best) used_.emplace_back(*best, *best + width);
    return best;
  }

 private:
  static constexpr double kLeftSlackPx = 60;
  bool Free(double x, double width) const {
    for (const auto& [a, b] : used_) {
      if (x < b + kLabelGapPx - 0.01 && x + width + kLabelGapPx > a + 0.01) return false;
    }
    return true;
  }
  std::vector<std::pair<double, double>> used_;
};

class Painter {
 public:
  Painter(const BootResult& run, const Scene& scene, const svg::TimeAxis& axis) : run_(run), scene_(scene), axis_(axis) {}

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
  // Lanes from the top: the dispatch lane, the tasks, the controllers, the pads.
  void LayOut() {
    double y = kAxisY + 10;
    dispatchY_ = y;
    y += kLaneHeight + kGroupGap;
    for (const TaskLane& t : scene_.tasks) {
      taskY_[t.row] = y;
      y += kLaneHeight;
    }
    if (!scene_.controllers.empty()) y += kGroupGap;
    for (const ControllerLane& c : scene_.controllers) {
      controllerY_[c.index] = y;
      y += kLaneHeight;
    }
    if (!scene_.pads.empty()) y += kGroupGap;
    for (const PadLane& p : scene_.pads) {
      padY_[p.pad] = y;
      y += kLaneHeight;
    }
    lanesBottom_ = y;
    listTop_ = y + 26;
    // The markers' numbers go first on their lanes' label lines, so that
    // the labels of waits and commands make room for them.
    int n = 0;
    for (const Marker& m : scene_.markers) {
      ++n;
      const std::optional<double> laneY = MarkerLaneY(m);
      std::optional<double> at;
      if (m.ps && laneY) {
        const double x = axis_.X(*m.ps);
        const double w = TextWidth(std::to_string(n), kFontPx);
        const auto lane = *MarkerLane(m);
        LabelLine& labels = labels_[Key(lane.first, lane.second)];
        // The triangle and the number beside it, or the number a little further on.
        if (labels.Place(w + 11, x - 5, x - 5)) {
          at = x + 6;
        } else {
          at = labels.Place(w, x + 6, x + 40);
        }
      }
      markerNumberX_.push_back(at);
    }
  }

  // The lane a finding is drawn on: its controller's, else its task's,
  // else its pad's, else the dispatch lane; none for a finding without a
  // moment.
  std::optional<std::pair<LaneKind, uint32_t>> MarkerLane(const Marker& m) const {
    if (!m.ps) return std::nullopt;
    const Finding& f = *m.finding;
    if (f.controller && controllerY_.count(*f.controller)) {
      return std::make_pair(LaneKind::Controller, static_cast<uint32_t>(*f.controller));
    }
    if (f.taskRow && taskY_.count(*f.taskRow)) return std::make_pair(LaneKind::Task, static_cast<uint32_t>(*f.taskRow));
    if (f.pad && padY_.count(*f.pad)) return std::make_pair(LaneKind::Pad, *f.pad);
    return std::make_pair(LaneKind::Dispatch, 0u);
  }
  std::optional<double> MarkerLaneY(const Marker& m) const {
    const auto lane = MarkerLane(m);
    if (!lane) return std::nullopt;
    switch (lane->first) {
      case LaneKind::Controller: return controllerY_.at(static_cast<int>(lane->second));
      case LaneKind::Task: return taskY_.at(static_cast<int>(lane->second));
      case LaneKind::Pad: return padY_.at(lane->second);
      case LaneKind::Dispatch: break;
    }
    return dispatchY_;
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
    auto stripe = [&](double y) {
      if (odd) body_ << "<rect class=\"stripe\" x=\"0\" y=\"" << Num(y) << "\" width=\"" << Num(kWidth)
                     << "\" height=\"" << Num(kLaneHeight) << "\"/>";
      odd = !odd;
    };
    stripe(dispatchY_);
    for (const TaskLane& t : scene_.tasks) stripe(taskY_[t.row]);
    for (const ControllerLane& c : scene_.controllers) stripe(controllerY_[c.index]);
    for (const PadLane& p : scene_.pads) stripe(padY_[p.pad]);
    body_ << "</g>\n";
  }

  void Breaks() {
    for (const svg::AxisBreak& b : axis_.breaks()) {
      body_ << "<rect fill=\"url(#hatch)\" x=\"" << Num(b.x0) << "\" y=\"" << Num(kAxisY) << "\" width=\""
            << Num(b.x1 - b.x0) << "\" height=\"" << Num(lanesBottom_ - kAxisY) << "\"/>";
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
    for (const svg::Tick& t : axis_.Ticks()) {
      Line(t.x, kAxisY, t.x, lanesBottom_, "grid");
      Line(t.x, kAxisY - 4, t.x, kAxisY, "axis");
      body_ << "<text class=\"tick\" x=\"" << Num(t.x) << "\" y=\"" << Num(kAxisY - 7) << "\">" << Escape(t.label)
            << "</text>";
    }
    // The axis line, cut where time is shortened, with the real duration above.
    double from = kPlotLeft;
    for (const svg::AxisBreak& b : axis_.breaks()) {
      Line(from, kAxisY, b.x0, kAxisY, "axis");
      const double mid = (b.x0 + b.x1) / 2;
      for (double dx : {-3.0, 3.0}) Line(mid + dx - 3, kAxisY + 5, mid + dx + 3, kAxisY - 5, "axis");
      body_ << "<text class=\"brk\" x=\"" << Num(mid) << "\" y=\"" << Num(kAxisY - 21) << "\">"
            << Escape(svg::TimeLabel(b.endPs - b.startPs)) << "</text>";
      from = b.x1;
    }
    Line(from, kAxisY, kPlotRight, kAxisY, "axis");
    body_ << "</g>\n";
  }

  void LaneTitle(double y, const std::string& title, const std::string& sub) {
    Text(kMargin, y + 15, svg::Shorten(title, 32), "lt");
    if (!sub.empty()) Text(kMargin, y + 28, svg::Shorten(sub, 38), "ls");
  }

  void Dispatch() {
    const double y = dispatchY_;
    body_ << "<g class=\"lane-dispatch\">";
    LaneTitle(y, "PEI dispatch", "entry points, notifications");
    LabelLine labels;
    for (size_t i = 0; i < scene_.calls.size();) {
      size_t j = i + 1;
      while (j < scene_.calls.size() && scene_.calls[j].name == scene_.calls[i].name) ++j;
      for (size_t k = i; k < j; ++k) {
        const TopCall& c = scene_.calls[k];
        const auto [x0, x1] = axis_.Span(c.startPs, c.endPs);
        body_ << "<rect class=\"call\" x=\"" << Num(x0) << "\" y=\"" << Num(y + kBarTop + 3) << "\" width=\""
              << Num(x1 - x0) << "\" height=\"" << Num(kBarHeight - 6) << "\"><title>"
              << Escape(c.name + " (" + c.step + "), " + svg::TimeLabel(c.startPs) + " to " + svg::TimeLabel(c.endPs))
              << "</title></rect>";
      }
      const std::string label = scene_.calls[i].name + (j - i > 1 ? " \u00D7" + std::to_string(j - i) : "");
      const auto [x0, x1] = axis_.Span(scene_.calls[i].startPs, scene_.calls[j - 1].endPs);
      const double w = TextWidth(label, kFontPx);
      // Calls follow one another: a label never goes left of its call.
      if (const auto x = labels.Place(w, x0, std::max(x0 + 24, x1 - w), false)) Text(*x, y + kLabelBaseline, label);
      i = j;
    }
    body_ << "</g>\n";
  }

  void Task(const TaskLane& t) {
    const double y = taskY_[t.row];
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
    LabelLine& labels = labels_[Key(LaneKind::Task, static_cast<uint32_t>(t.row))];
    for (const WaitItem& w : t.waits) {
      const auto [w0, w1] = axis_.Span(w.startPs, w.endPs);
      body_ << "<rect class=\"wait\" x=\"" << Num(w0) << "\" y=\"" << Num(y + kBarTop + 2) << "\" width=\""
            << Num(w1 - w0) << "\" height=\"" << Num(kBarHeight - 4) << "\"><title>" << Escape(w.label + w.detail)
            << "</title></rect>";
      const double width = TextWidth(w.label, kFontPx);
      if (const auto x = labels.Place(width, w0, std::max(w0 + 40, w1 - width))) Text(*x, y + kLabelBaseline, w.label);
    }
    for (const TimeInterval& c : t.calibrations) {
      const auto [c0, c1] = axis_.Span(c.startPs, c.endPs);
      body_ << "<rect class=\"cal\" x=\"" << Num(c0) << "\" y=\"" << Num(y + kBarTop + 2) << "\" width=\""
            << Num(c1 - c0) << "\" height=\"" << Num(kBarHeight - 4) << "\"><title>TSC calibration "
            << Escape(svg::TimeLabel(c.endPs - c.startPs)) << "</title></rect>";
    }
    Cuts(t.startPs, t.endPs, y + kBarTop, kBarHeight);
    body_ << "</g>\n";
  }

  void Controller(const ControllerLane& c) {
    const double y = controllerY_[c.index];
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
    LabelLine& labels = labels_[Key(LaneKind::Controller, static_cast<uint32_t>(c.index))];
    for (const Exchange& x : c.commands) {
      const auto [x0, x1] = axis_.Span(x.startPs, x.endPs);
      const char* outcome = x.outcome == Outcome::Done ? "done" : x.outcome == Outcome::Timeout ? "timeout" : "noanswer";
      const std::string result = x.outcome == Outcome::Done      ? "done, " + Plural(x.polls, "poll", "polls")
                                 : x.outcome == Outcome::Timeout ? "timed out, " + Plural(x.polls, "poll", "polls")
                                                                 : "no answer";
      char code[16];
      std::snprintf(code, sizeof code, "0x%" PRIX32, x.word);
      const std::string label = CommandName(x.word) + " (" + code + "): " + result;
      body_ << "<rect class=\"" << outcome << "\" x=\"" << Num(x0) << "\" y=\"" << Num(y + kBarTop + 3)
            << "\" width=\"" << Num(x1 - x0) << "\" height=\"" << Num(kBarHeight - 6) << "\"><title>"
            << Escape(label + ", " + svg::TimeLabel(x.endPs - x.startPs)) << "</title></rect>";
      const double width = TextWidth(label, kFontPx);
      if (const auto at = labels.Place(width, x0, std::max(x0 + 40, x1 - width))) Text(*at, y + kLabelBaseline, label);
    }
    for (const TimeInterval& w : c.windows) Cuts(w.startPs, w.endPs, y + kBarTop, kBarHeight);
    body_ << "</g>\n";
  }

  void Pad(const PadLane& p) {
    const double y = padY_[p.pad];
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
    LabelLine& labels = labels_[Key(LaneKind::Pad, p.pad)];
    for (const SignalChange& s : p.changes) {
      const std::string label = s.value != 0 ? "high" : "low";
      const double at = axis_.X(s.ps);
      if (const auto lx = labels.Place(TextWidth(label, 10), at + 2, at + 30)) {
        Text(*lx, y + kLabelBaseline, label, "ls");
      }
    }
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
      const std::optional<double> laneY = MarkerLaneY(m);
      if (!m.ps || !laneY) continue;
      const double y = *laneY;
      const double x = axis_.X(*m.ps);
      body_ << "<g class=\"finding\" data-kind=\"" << m.kind << "\" data-ps=\"" << *m.ps << "\"" << Place(*m.finding)
            << "><path class=\"marker\" d=\"M" << Num(x - 5) << " " << Num(y + 3) << " H" << Num(x + 5) << " L"
            << Num(x) << " " << Num(y + kBarTop - 1) << " Z\"><title>" << Escape(m.text) << "</title></path>";
      if (markerNumberX_[i]) Text(*markerNumberX_[i], y + kLabelBaseline, std::to_string(i + 1), "fl");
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

  void Legend() {
    double x = kMargin;
    double y = legendTop_;
    Line(kMargin, y - 12, kWidth - kMargin, y - 12, "sep");
    auto swatch = [&](const std::string& draw, const std::string& text) {
      const double w = 22 + 6 + TextWidth(text, 10) + 18;
      if (x + w > kWidth - kMargin) {
        x = kMargin;
        y += 20;
      }
      body_ << draw;
      Text(x + 28, y + 9, text, "ls");
      x += w;
    };
    auto box = [&](const char* cls, double inset = 0) {
      return "<rect class=\"" + std::string(cls) + "\" x=\"" + Num(x) + "\" y=\"" + Num(y + inset) + "\" width=\"22\" height=\"" +
             Num(12 - 2 * inset) + "\"/>";
    };
    swatch(box("task"), "task");
    swatch(box("wait", 2), "wait: stall, polls, presence wait");
    swatch(box("cal", 2), "TSC calibration");
    swatch(box("call", 3), "module call");
    swatch(box("win"), "bus window open");
    swatch(box("done", 3), "command done");
    swatch(box("timeout", 3), "timed out");
    swatch(box("noanswer", 3), "no answer");
    swatch("<path class=\"level\" d=\"M" + Num(x) + " " + Num(y + 11) + " H" + Num(x + 8) + " V" + Num(y + 1) + " H" +
               Num(x + 22) + "\"/>",
           "pad level");
    swatch("<line class=\"unknown\" x1=\"" + Num(x) + "\" y1=\"" + Num(y + 6) + "\" x2=\"" + Num(x + 22) + "\" y2=\"" +
               Num(y + 6) + "\"/>",
           "level unknown");
    swatch("<path class=\"marker\" d=\"M" + Num(x + 6) + " " + Num(y) + " H" + Num(x + 16) + " L" + Num(x + 11) + " " +
               Num(y + 10) + " Z\"/>",
           "finding");
    swatch("<rect fill=\"url(#hatch)\" x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"22\" height=\"12\"/>",
           "time shortened");
    body_ << "\n";
    height_ = std::ceil(y + 12 + 14);
  }

  void Text(double x, double y, const std::string& text, const char* cls = nullptr) {
    body_ << "<text";
    if (cls) body_ << " class=\"" << cls << "\"";
    body_ << " x=\"" << Num(x) << "\" y=\"" << Num(y) << "\">" << Escape(text) << "</text>";
  }
  void Line(double x1, double y1, double x2, double y2, const char* cls) {
    body_ << "<line class=\"" << cls << "\" x1=\"" << Num(x1) << "\" y1=\"" << Num(y1) << "\" x2=\"" << Num(x2)
          << "\" y2=\"" << Num(y2) << "\"/>";
  }
  static uint64_t Key(LaneKind kind, uint32_t key) { return (static_cast<uint64_t>(kind) << 32) | key; }

  static constexpr double kAxisY = 112;
  // Characters of a finding's line that fit beside its number and time.
  static constexpr size_t kListCharacters = 150;
  static constexpr double kGroupGap = 8;

  const BootResult& run_;
  const Scene& scene_;
  const svg::TimeAxis& axis_;
  std::ostringstream body_;
  double dispatchY_ = 0;
  std::map<int, double> taskY_;
  std::map<int, double> controllerY_;
  std::map<uint32_t, double> padY_;
  std::map<uint64_t, LabelLine> labels_;
  double lanesBottom_ = 0;
  double listTop_ = 0;
  double legendTop_ = 0;
  double height_ = 0;
  std::vector<std::optional<double>> markerNumberX_;
};

svg::AxisOptions BootAxisOptions() {
  svg::AxisOptions o;
  o.left = kPlotLeft;
  o.width = kPlotRight - kPlotLeft;
  return o;
}

}  // namespace

void WriteBootSvg(const BootResult& run, std::ostream& out) {
  const Scene scene = MakeScene(run);
  const svg::TimeAxis axis = MakeAxis(scene, run.endPs(), BootAxisOptions());
  out << Painter(run, scene, axis).Paint();
}

}  // namespace peisim
