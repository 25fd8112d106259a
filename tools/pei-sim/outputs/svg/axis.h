// The virtual-time axis of a boot picture: a map from picoseconds to x.
//
// It is linear while the task walk reads well at a linear scale. It breaks
// when the waits would squash the rest: when three or more tasks in a row
// would crowd into the width of three minimal spans. The longest waits are
// then drawn shortened, each to a width that grows with the logarithm of
// its length, and labelled with their real duration; the rest of the boot
// shares the remaining width at one linear scale. The waits shortened are
// the k longest for the largest k at which the k-th longest is still more
// than `breakRatio` times as long as everything left unshortened, so that
// nothing left at the linear scale is squashed by a wait 20 times its
// whole length, and two equal timeouts are shortened together.
//
// Only stretches of time that lie wholly inside a wait (a stall, a mailbox
// handshake's polls, a presence wait) and hold no drawn event can be
// shortened: the boundaries given cut the time into such stretches.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace peisim::svg {

struct TimeInterval {
  uint64_t startPs = 0;
  uint64_t endPs = 0;
};

struct AxisOptions {
  double left = 0;
  double width = 1000;
  double minSpanPx = 3;  // the narrowest a span is drawn
  double breakRatio = 20;
  double minBreakPx = 34;  // a shortened wait: this wide, ...
  double breakPxPerDecade = 14;  // ... plus this for each factor of ten over the shortest one shortened
  double maxBreakPx = 90;
  double maxBreakShare = 0.4;  // of the width, all shortened waits together
  double minTickPx = 80;  // between two ticks
};

// A point of the piecewise-linear map.
struct Knot {
  uint64_t ps = 0;
  double x = 0;
};

// A stretch of time drawn shortened.
struct AxisBreak {
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  double x0 = 0;
  double x1 = 0;
};

struct Tick {
  uint64_t ps = 0;
  double x = 0;
  std::string label;
  double labelX = 0;  // the middle of its label: at x, or moved right off a break the stretch starts at
};

class TimeAxis {
 public:
  // `endPs`: the end of the boot; `boundaries`: times at which something
  // drawn begins or ends; `waits`: where the boot only waits; `tasks`: the
  // spans of the tasks in the order they ran.
  static TimeAxis Make(uint64_t endPs, std::vector<uint64_t> boundaries, const std::vector<TimeInterval>& waits,
                       const std::vector<TimeInterval>& tasks, const AxisOptions& options);

  double X(uint64_t ps) const;
  // The two edges of a span, at least minSpanPx apart and inside the plot.
  std::pair<double, double> Span(uint64_t startPs, uint64_t endPs) const;

  const std::vector<Knot>& knots() const { return knots_; }
  const std::vector<AxisBreak>& breaks() const { return breaks_; }
  // Pixels per picosecond of the linear part.
  double scale() const { return scale_; }
  uint64_t endPs() const { return endPs_; }
  const AxisOptions& options() const { return options_; }

  // Ticks at a round step of the linear scale: from 0 with absolute labels
  // ("50 ms"); after a break, the stretch's start with its absolute time and
  // the ticks after it relative to it ("+200 ns"). A label keeps `gapPx`
  // from every other and stays off every break (the start's label moves
  // right off the break it follows); a tick whose label has no such room
  // is left out.
  std::vector<Tick> Ticks(double fontPx = 10, double gapPx = 10) const;

 private:
  AxisOptions options_;
  uint64_t endPs_ = 0;
  double scale_ = 0;
  std::vector<Knot> knots_;
  std::vector<AxisBreak> breaks_;
};

// Whether three or more tasks in a row would crowd into three minimal spans
// at the given scale (pixels per picosecond).
bool WalkSquashed(const std::vector<TimeInterval>& tasks, double scale, double minSpanPx);

// A round step (1, 2 or 5 times a power of ten picoseconds) at least
// `minPx` wide at the scale.
uint64_t TickStep(double scale, double minPx);

// A time at a tick: in the unit of the step, with the decimals the step
// needs ("0", "50 ms", "1.5 s", "200 ns").
std::string TickText(uint64_t ps, uint64_t step);

}  // namespace peisim::svg
