/*
 * Maps virtual time to horizontal pixels for a drawing and places the tick labels. The axis is
 * linear unless the tasks would be squashed too narrow; then Make shortens the waits that dominate
 * the boot into breaks, and the rest shares one larger linear scale. The result is a list of
 * knots, points of time and x, between which X interpolates; Span and Ticks go through X, so bars
 * and labels agree with the breaks.
 */
#include "tools/pei-sim/outputs/svg/axis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/pei-sim/outputs/svg/text.h"

namespace peisim::svg {

namespace {

// Picoseconds in each unit a label uses, largest first.
struct Unit {
  uint64_t ps;
  int digits;  // log10 of ps
  const char* name;
};
constexpr Unit kUnits[] = {{1'000'000'000'000ull, 12, "s"}, {1'000'000'000ull, 9, "ms"},
                           {1'000'000ull, 6, "\u00B5s"}, {1'000ull, 3, "ns"}, {1ull, 0, "ps"}};

const Unit& UnitFor(uint64_t ps) {
  for (const Unit& u : kUnits) {
    if (ps >= u.ps) return u;
  }
  // Reached only by zero, which is smaller than every unit.
  return kUnits[4];
}

uint64_t Pow10(int n) {
  uint64_t v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

// ps in the unit with `decimals` decimals, cut (not rounded) so that a
// label never shows a later time than the tick it stands at.
std::string Fixed(uint64_t ps, const Unit& unit, int decimals) {
  // More decimals than the unit has digits would make the divisor below zero picoseconds. For
  // 1'050'000 ps in µs with 2 decimals, `per` is 10'000 and `q` is 105, which prints as 1.05; the
  // zero padding keeps the 0 before the 5.
  decimals = std::clamp(decimals, 0, unit.digits);
  const uint64_t per = unit.ps / Pow10(decimals);
  const uint64_t q = ps / per;
  const uint64_t whole = q / Pow10(decimals);
  char text[64];
  if (decimals == 0) {
    std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(whole), unit.name);
  } else {
    std::snprintf(text, sizeof text, "%llu.%0*llu %s", static_cast<unsigned long long>(whole), decimals,
                  static_cast<unsigned long long>(q % Pow10(decimals)), unit.name);
  }
  return text;
}

// A time at the start of a stretch after a break: in the unit of its size,
// with enough decimals to tell it apart at the tick step.
std::string AbsoluteText(uint64_t ps, uint64_t step) {
  const Unit& unit = UnitFor(ps);
  // Adds decimals until the last one is no coarser than the step, up to six. 2'345'600'000 ps at a
  // step of 20'000'000 ps needs two: 2.34 ms.
  int decimals = 0;
  while (decimals < 6 && step > 0 && unit.ps / Pow10(decimals) > step) ++decimals;
  return Fixed(ps, unit, decimals);
}

}  // namespace

// True if any three consecutive tasks, gaps included, get less room than three bars of minimum
// width: at 2 px a bar, three tasks within 5 px are squashed. Fewer than three tasks never are.
// The min keeps the unsigned difference from wrapping when a start lies after the end.
bool WalkSquashed(const std::vector<TimeInterval>& tasks, double scale, double minSpanPx) {
  for (size_t i = 0; i + 2 < tasks.size(); ++i) {
    const uint64_t extent = tasks[i + 2].endPs - std::min(tasks[i].startPs, tasks[i + 2].endPs);
    if (static_cast<double>(extent) * scale < 3 * minSpanPx) return true;
  }
  return false;
}

// The smallest step of 1, 2 or 5 times a power of ten that is at least minPx wide. At 0.001 px per
// ps and 40 px it must cover 40'000 ps, so 50'000 is taken. A scale of zero, an axis made of
// breaks alone, gives 0, meaning no round ticks.
uint64_t TickStep(double scale, double minPx) {
  if (scale <= 0) return 0;
  const double least = minPx / scale;
  for (uint64_t decade = 1; decade <= 1'000'000'000'000'000ull; decade *= 10) {
    for (uint64_t m : {1, 2, 5}) {
      if (static_cast<double>(m * decade) >= least) return m * decade;
    }
  }
  return 1'000'000'000'000'000ull;
}

std::string TickText(uint64_t ps, uint64_t step) {
  if (ps == 0) return "0";
  // The unit follows the step, not the time, so labels along the axis share one unit; multiples of
  // a step from TickStep come out whole, such as 50 ns, 100 ns, 150 ns.
  return Fixed(ps, UnitFor(std::max<uint64_t>(step, 1)), 0);
}

TimeAxis TimeAxis::Make(uint64_t endPs, std::vector<uint64_t> boundaries, const std::vector<TimeInterval>& waits,
                        const std::vector<TimeInterval>& tasks, const AxisOptions& options) {
  TimeAxis axis;
  axis.options_ = options;
  axis.endPs_ = endPs;
  // A boot of no time at all still gets an axis: everything at its left end.
  const uint64_t end = std::max<uint64_t>(endPs, 1);
  const double linear = options.width / static_cast<double>(end);
  axis.scale_ = linear;
  axis.knots_ = {Knot{0, options.left}, Knot{end, options.left + options.width}};
  if (!WalkSquashed(tasks, linear, options.minSpanPx)) return axis;

  boundaries.push_back(0);
  boundaries.push_back(end);
  // Clamping can make boundaries coincide, so duplicates are removed only after sorting; each
  // segment then has a length above zero.
  for (uint64_t& b : boundaries) b = std::min(b, end);
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

  std::vector<TimeInterval> merged = waits;
  std::sort(merged.begin(), merged.end(),
            [](const TimeInterval& a, const TimeInterval& b) { return a.startPs < b.startPs; });
  std::vector<TimeInterval> wait;
  // Empty waits are dropped and touching or overlapping ones joined, so a segment covered by two
  // adjoining waits still counts as lying inside one.
  for (const TimeInterval& w : merged) {
    if (w.endPs <= w.startPs) continue;
    if (!wait.empty() && w.startPs <= wait.back().endPs) {
      wait.back().endPs = std::max(wait.back().endPs, w.endPs);
    } else {
      wait.push_back(w);
    }
  }

  // The stretches between two boundaries that lie wholly inside a wait.
  struct Candidate {
    size_t segment;
    uint64_t length;
  };
  std::vector<Candidate> candidates;
  // Boundaries and waits both ascend, so `w` only moves forward and one pass serves all segments.
  size_t w = 0;
  for (size_t i = 0; i + 1 < boundaries.size(); ++i) {
    const uint64_t a = boundaries[i];
    const uint64_t b = boundaries[i + 1];
    while (w < wait.size() && wait[w].endPs <= a) ++w;
    if (w < wait.size() && wait[w].startPs <= a && b <= wait[w].endPs) candidates.push_back(Candidate{i, b - a});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& x, const Candidate& y) { return x.length > y.length; });
  size_t chosen = 0;
  uint64_t shortened = 0;
  // Goes through all candidates, longest first, without stopping at a failure, since each one
  // removed shrinks the rest. With ratio 0.5 and waits of 30, 30 and 30 in 100, the first fails
  // (30 against 35), the second passes (30 against 20), the third too (30 against 5), and all
  // three are shortened.
  for (size_t k = 0; k < candidates.size(); ++k) {
    shortened += candidates[k].length;
    const double rest = static_cast<double>(end - shortened);
    if (static_cast<double>(candidates[k].length) > options.breakRatio * rest) chosen = k + 1;
  }
  if (chosen == 0) return axis;

  // Widths of the shortened waits: logarithmic in their length.
  std::vector<double> widths(boundaries.size(), -1);
  const double shortest = static_cast<double>(candidates[chosen - 1].length);
  double total = 0;
  uint64_t broken = 0;
  for (size_t k = 0; k < chosen; ++k) {
    // The shortest chosen wait gets minBreakPx; one 100 times as long gets two decades more, up to
    // maxBreakPx.
    const double decades = std::log10(static_cast<double>(candidates[k].length) / shortest);
    const double px = std::min(options.maxBreakPx, options.minBreakPx + options.breakPxPerDecade * decades);
    widths[candidates[k].segment] = px;
    total += px;
    broken += candidates[k].length;
  }
  const uint64_t rest = end - broken;
  const double room = rest > 0 ? options.maxBreakShare * options.width : options.width;
  // Breaks beyond their share shrink in proportion: 400 px into a room of 300 multiplies each by
  // 0.75. With no linear time left they are fitted to the full width, which may also widen them.
  if (total > room || rest == 0) {
    for (double& px : widths) {
      if (px >= 0) px *= room / total;
    }
    total = room;
  }
  axis.scale_ = rest > 0 ? (options.width - total) / static_cast<double>(rest) : 0;

  axis.knots_.clear();
  double x = options.left;
  axis.knots_.push_back(Knot{0, x});
  for (size_t i = 0; i + 1 < boundaries.size(); ++i) {
    const uint64_t a = boundaries[i];
    const uint64_t b = boundaries[i + 1];
    if (widths[i] < 0) {
      x += static_cast<double>(b - a) * axis.scale_;
      continue;
    }
    // A break at time 0 or right after another finds its starting knot in place. A second knot at
    // the same time would make X divide by zero.
    if (axis.knots_.back().ps != a) axis.knots_.push_back(Knot{a, x});
    axis.breaks_.push_back(AxisBreak{a, b, x, x + widths[i]});
    x += widths[i];
    axis.knots_.push_back(Knot{b, x});
  }
  if (axis.knots_.back().ps != end) axis.knots_.push_back(Knot{end, x});
  // Rounding must not move the right end.
  axis.knots_.back().x = options.left + options.width;
  return axis;
}

double TimeAxis::X(uint64_t ps) const {
  if (ps <= knots_.front().ps) return knots_.front().x;
  if (ps >= knots_.back().ps) return knots_.back().x;
  // The early returns leave only times strictly between the outer knots, so `after` has a knot
  // before it and is not the end.
  const auto after = std::upper_bound(knots_.begin(), knots_.end(), ps,
                                      [](uint64_t t, const Knot& k) { return t < k.ps; });
  const Knot& b = *after;
  const Knot& a = *(after - 1);
  return a.x + (b.x - a.x) * static_cast<double>(ps - a.ps) / static_cast<double>(b.ps - a.ps);
}

std::pair<double, double> TimeAxis::Span(uint64_t startPs, uint64_t endPs) const {
  double x0 = X(startPs);
  double x1 = X(std::max(startPs, endPs));
  // A bar too narrow to see is widened to the right, then moved back if it passes the axis end:
  // with the end at 1000 and a minimum of 3, a bar at 999 is drawn from 997 to 1000.
  if (x1 - x0 < options_.minSpanPx) x1 = x0 + options_.minSpanPx;
  const double right = options_.left + options_.width;
  if (x1 > right) {
    x0 -= x1 - right;
    x1 = right;
  }
  return {x0, x1};
}

std::vector<Tick> TimeAxis::Ticks(double fontPx, double gapPx) const {
  // A label this far from a break still reads as the time beside it.
  constexpr double kBreakGapPx = 2;
  const uint64_t step = TickStep(scale_, options_.minTickPx);
  if (step == 0) return {Tick{0, X(0), "0", X(0)}};
  const uint64_t end = knots_.back().ps;
  // Stretches drawn at the linear scale, between the breaks.
  std::vector<TimeInterval> stretches;
  uint64_t from = 0;
  for (const AxisBreak& b : breaks_) {
    stretches.push_back(TimeInterval{from, b.startPs});
    from = b.endPs;
  }
  stretches.push_back(TimeInterval{from, end});
  // The start of each stretch first (it says where the stretch is), then
  // the round ticks where they do not crowd a label already placed.
  std::vector<Tick> starts;
  std::vector<Tick> rounds;
  for (const TimeInterval& s : stretches) {
    if (s.startPs != 0 && s.endPs <= s.startPs) continue;  // two breaks back to back
    if (s.startPs == 0) {
      starts.push_back(Tick{0, X(0), "0", X(0)});
      for (uint64_t t = step; t <= s.endPs; t += step) rounds.push_back(Tick{t, X(t), TickText(t, step), X(t)});
      continue;
    }
    const double x = X(s.startPs);
    const std::string label = AbsoluteText(s.startPs, step);
    // The break ends where the stretch starts: the label begins right of it.
    starts.push_back(Tick{s.startPs, x, label, x + kBreakGapPx + TextWidth(label, fontPx) / 2});
    // Ticks after a break count from the start of their stretch, hence the "+": they are added to
    // the absolute label there.
    for (uint64_t d = step; s.startPs + d <= s.endPs; d += step) {
      const double at = X(s.startPs + d);
      rounds.push_back(Tick{s.startPs + d, at, "+" + TickText(d, step), at});
    }
  }
  std::vector<std::pair<double, double>> used;
  std::vector<Tick> ticks;
  for (std::vector<Tick>* group : {&starts, &rounds}) {
    for (Tick& t : *group) {
      const double half = TextWidth(t.label, fontPx) / 2;
      const auto near = [&](double gap) {
        return [&, gap](const std::pair<double, double>& u) {
          // The strict comparisons let a label exactly `gap` away stand. Beside a label ending at
          // 140 with a gap of 6, one starting at 145 is dropped and one at 146 kept.
          return t.labelX - half < u.second + gap && t.labelX + half + gap > u.first;
        };
      };
      const bool onBreak = std::any_of(breaks_.begin(), breaks_.end(), [&](const AxisBreak& b) {
        return near(kBreakGapPx)(std::make_pair(b.x0, b.x1));
      });
      const bool crowded = std::any_of(used.begin(), used.end(), near(gapPx));
      if (onBreak || crowded) continue;
      used.emplace_back(t.labelX - half, t.labelX + half);
      ticks.push_back(std::move(t));
    }
  }
  // Starts were placed before rounds to give them priority, so the order by time has to be
  // restored.
  std::stable_sort(ticks.begin(), ticks.end(), [](const Tick& a, const Tick& b) { return a.ps < b.ps; });
  return ticks;
}

}  // namespace peisim::svg
