// The time axis of the boot pictures: when it breaks, which waits it
// shortens and how wide it draws them, its ticks, and the narrowest span.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/pei-sim/outputs/svg/axis.h"
#include "tools/pei-sim/outputs/svg/text.h"

namespace peisim::svg {
namespace {

constexpr uint64_t kNs = 1'000;
constexpr uint64_t kUs = 1'000'000;
constexpr uint64_t kMs = 1'000'000'000;
constexpr uint64_t kS = 1'000'000'000'000;

AxisOptions Plot() {
  AxisOptions o;
  o.left = 100;
  o.width = 900;
  return o;
}

// A walk: its tasks and its waits, each wait inside a task.
struct Walk {
  uint64_t endPs;
  std::vector<TimeInterval> tasks;
  std::vector<TimeInterval> waits;
};

TimeAxis AxisOf(const Walk& w) {
  std::vector<uint64_t> boundaries;
  for (const TimeInterval& t : w.tasks) boundaries.insert(boundaries.end(), {t.startPs, t.endPs});
  for (const TimeInterval& t : w.waits) boundaries.insert(boundaries.end(), {t.startPs, t.endPs});
  return TimeAxis::Make(w.endPs, boundaries, w.waits, w.tasks, Plot());
}

// The default board's walk: a 10 ms pulse, a 20 ms delay and two 200 ms
// handshakes, with 200 ns and 300 ns register tasks between them.
Walk DefaultLike() {
  return Walk{431172 * kUs,
              {{1 * kUs, 11005 * kUs},
               {11005 * kUs, 11005 * kUs + 200 * kNs},
               {11006 * kUs, 31023 * kUs},
               {31023 * kUs, 31023 * kUs + 300 * kNs},
               {31024 * kUs, 231097 * kUs},
               {231098 * kUs, 431172 * kUs}},
              {{2 * kUs, 11004 * kUs}, {11007 * kUs, 31022 * kUs}, {31025 * kUs, 231096 * kUs},
               {231099 * kUs, 431171 * kUs}}};
}

// Four register tasks of 15 to 400 ns, then a handshake that times out after 5 s.
Walk TimeoutLike(bool second) {
  Walk w{second ? 10'004'701 * kUs : 5'002'852 * kUs,
         {{100 * kNs, 115 * kNs}, {120 * kNs, 320 * kNs}, {325 * kNs, 325 * kNs}, {330 * kNs, 730 * kNs},
          {740 * kNs, 5'002'851 * kUs}},
         {{1 * kUs, 5'002'850 * kUs}}};
  if (second) {
    w.tasks.push_back({5'002'851 * kUs + 100 * kNs, 10'004'701 * kUs});
    w.waits.push_back({5'002'852 * kUs, 10'004'700 * kUs});
  }
  return w;
}

void ExpectSound(const TimeAxis& axis, const std::string& what) {
  const std::vector<Knot>& k = axis.knots();
  ASSERT_GE(k.size(), 2u) << what;
  EXPECT_EQ(k.front().ps, 0u) << what;
  EXPECT_DOUBLE_EQ(k.front().x, 100) << what;
  EXPECT_EQ(k.back().ps, std::max<uint64_t>(axis.endPs(), 1)) << what;
  EXPECT_DOUBLE_EQ(k.back().x, 1000) << what;
  for (size_t i = 1; i < k.size(); ++i) {
    EXPECT_GT(k[i].ps, k[i - 1].ps) << what << ": knot " << i;
    EXPECT_GE(k[i].x, k[i - 1].x) << what << ": knot " << i;
  }
}

TEST(SvgAxis, BreaksOnlyWhereAWaitWouldSquashTheWalk) {
  struct Case {
    const char* what;
    Walk walk;
    size_t breaks;
  };
  const Case cases[] = {
      {"waits of 10 to 200 ms beside 200 ns register tasks: the walk reads well at a linear scale", DefaultLike(), 0},
      {"a 5 s timeout beside 15 to 400 ns register tasks is shortened", TimeoutLike(false), 1},
      {"two equal 5 s timeouts are shortened together", TimeoutLike(true), 2},
      {"a crowded walk, but the wait is not 20 times the rest (1 us of dispatch before it)",
       Walk{11 * kUs,
            {{1 * kUs, 1 * kUs + 1 * kNs},
             {1 * kUs + 1 * kNs, 1 * kUs + 2 * kNs},
             {1 * kUs + 2 * kNs, 1 * kUs + 3 * kNs},
             {1 * kUs + 3 * kNs, 11 * kUs}},
            {{1 * kUs + 4 * kNs, 11 * kUs}}},
       0},
      {"a long task that does not wait is not shortened",
       Walk{5 * kS, {{0, 10 * kNs}, {10 * kNs, 20 * kNs}, {20 * kNs, 30 * kNs}, {30 * kNs, 5 * kS}}, {}}, 0},
      {"a boot of no time at all", Walk{0, {{0, 0}, {0, 0}, {0, 0}}, {}}, 0},
  };
  for (const Case& c : cases) {
    const TimeAxis axis = AxisOf(c.walk);
    EXPECT_EQ(axis.breaks().size(), c.breaks) << c.what;
    ExpectSound(axis, c.what);
  }
}

TEST(SvgAxis, ShortenedWaitsLeaveTheRestOfTheWidthToTheWalk) {
  const TimeAxis axis = AxisOf(TimeoutLike(false));
  ASSERT_EQ(axis.breaks().size(), 1u);
  const AxisBreak& b = axis.breaks()[0];
  // The wait's stretch between its boundaries, drawn at the narrowest break width.
  EXPECT_EQ(b.startPs, 1 * kUs);
  EXPECT_EQ(b.endPs, 5'002'850 * kUs);
  EXPECT_NEAR(b.x1 - b.x0, Plot().minBreakPx, 0.01);
  // The 3 us left (the first microsecond with four tasks, and two after
  // the wait) share the rest of the width at one scale.
  EXPECT_NEAR(axis.scale() * 3 * kUs, 900 - Plot().minBreakPx, 0.01);
  EXPECT_NEAR(axis.X(1 * kUs) - axis.X(0), (900 - Plot().minBreakPx) / 3, 0.01);
  // Each register task is wider than three minimal spans.
  for (const auto& [start, end] : std::vector<std::pair<uint64_t, uint64_t>>{{120 * kNs, 320 * kNs}, {330 * kNs, 730 * kNs}}) {
    EXPECT_GT(axis.X(end) - axis.X(start), 9) << start;
  }
  // A time inside the wait lies inside the break, in order.
  EXPECT_GT(axis.X(2 * kS), b.x0);
  EXPECT_LT(axis.X(2 * kS), b.x1);
  EXPECT_LT(axis.X(2 * kS), axis.X(3 * kS));
}

TEST(SvgAxis, ShortenedWidthGrowsWithTheLogarithmOfTheWait) {
  // Register tasks, then a 10 ms wait and a 1 s wait: both more than 20
  // times the microsecond left; the longer one two decades wider.
  Walk w{1010 * kMs + 3 * kUs,
         {{0, 10 * kNs}, {10 * kNs, 20 * kNs}, {20 * kNs, 30 * kNs}, {1 * kUs, 10 * kMs + 2 * kUs},
          {10 * kMs + 2 * kUs, 1010 * kMs + 3 * kUs}},
         {{2 * kUs, 10 * kMs + 2 * kUs}, {10 * kMs + 3 * kUs, 1010 * kMs + 3 * kUs}}};
  const TimeAxis axis = AxisOf(w);
  ASSERT_EQ(axis.breaks().size(), 2u);
  const double shorter = axis.breaks()[0].x1 - axis.breaks()[0].x0;
  const double longer = axis.breaks()[1].x1 - axis.breaks()[1].x0;
  EXPECT_NEAR(shorter, Plot().minBreakPx, 0.01);
  EXPECT_NEAR(longer, Plot().minBreakPx + 2 * Plot().breakPxPerDecade, 0.01);
}

TEST(SvgAxis, EverySpanIsAtLeastTheNarrowestWidthAndInsideThePlot) {
  const TimeAxis axis = AxisOf(DefaultLike());
  struct Case {
    uint64_t start;
    uint64_t end;
  };
  for (const Case c : {Case{0, 0}, Case{11005 * kUs, 11005 * kUs + 200 * kNs}, Case{431172 * kUs, 431172 * kUs},
                       Case{431172 * kUs - 1, 431172 * kUs}, Case{0, 431172 * kUs}}) {
    const auto [x0, x1] = axis.Span(c.start, c.end);
    EXPECT_GE(x1 - x0, Plot().minSpanPx - 1e-9) << c.start;
    EXPECT_GE(x0, 100) << c.start;
    EXPECT_LE(x1, 1000) << c.start;
  }
  // A span at the right end keeps its width by moving left.
  const auto [x0, x1] = axis.Span(431172 * kUs, 431172 * kUs);
  EXPECT_DOUBLE_EQ(x1, 1000);
  EXPECT_DOUBLE_EQ(x0, 1000 - Plot().minSpanPx);
}

TEST(SvgAxis, TicksAtRoundStepsWithRoomBetweenTheirLabels) {
  const TimeAxis axis = AxisOf(DefaultLike());
  const std::vector<Tick> ticks = axis.Ticks();
  std::vector<std::string> labels;
  for (const Tick& t : ticks) labels.push_back(t.label);
  // 431 ms over 900 px: 80 px is at least 38 ms, so a step of 50 ms.
  EXPECT_EQ(labels, (std::vector<std::string>{"0", "50 ms", "100 ms", "150 ms", "200 ms", "250 ms", "300 ms", "350 ms",
                                              "400 ms"}));
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i].x - ticks[i - 1].x, Plot().minTickPx - 1e-9);
}

TEST(SvgAxis, TickLabelsStayOffTheBreaks) {
  for (bool second : {false, true}) {
    const TimeAxis axis = AxisOf(TimeoutLike(second));
    ASSERT_FALSE(axis.breaks().empty());
    const std::vector<Tick> ticks = axis.Ticks(10, 10);
    for (const Tick& t : ticks) {
      const double half = TextWidth(t.label, 10) / 2;
      for (const AxisBreak& b : axis.breaks()) {
        EXPECT_FALSE(t.labelX - half < b.x1 && b.x0 < t.labelX + half)
            << t.label << " at " << t.labelX << " on the break " << b.x0 << "-" << b.x1;
      }
    }
    // The start of the stretch after the first break is still labelled, right of it.
    const auto start = std::find_if(ticks.begin(), ticks.end(),
                                    [&](const Tick& t) { return t.ps == axis.breaks()[0].endPs; });
    ASSERT_NE(start, ticks.end());
    EXPECT_DOUBLE_EQ(start->x, axis.breaks()[0].x1);
    EXPECT_GE(start->labelX - TextWidth(start->label, 10) / 2, axis.breaks()[0].x1);
  }
}

TEST(SvgAxis, AfterABreakTheStretchStartsAtItsTimeAndTicksCountFromIt) {
  const TimeAxis axis = AxisOf(TimeoutLike(true));
  ASSERT_EQ(axis.breaks().size(), 2u);
  const std::vector<Tick> ticks = axis.Ticks();
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.front().label, "0");
  const auto at = [&](uint64_t ps) {
    for (const Tick& t : ticks) {
      if (t.ps == ps) return t.label;
    }
    return std::string("(none)");
  };
  // The stretch after the first break begins where its wait ends, to the
  // microsecond at this step (4 us over 832 px: 500 ns), and counts on.
  const uint64_t start = axis.breaks()[0].endPs;
  EXPECT_EQ(at(start), "5.002850 s");
  bool relative = false;
  for (const Tick& t : ticks) relative = relative || (t.ps > start && t.label.rfind("+", 0) == 0);
  EXPECT_TRUE(relative);
  for (size_t i = 1; i < ticks.size(); ++i) {
    const double room = (TextWidth(ticks[i].label, 10) + TextWidth(ticks[i - 1].label, 10)) / 2;
    EXPECT_GE(ticks[i].x - ticks[i - 1].x, room) << ticks[i - 1].label << " / " << ticks[i].label;
  }
}

TEST(SvgAxis, TickStepsAndTheirText) {
  struct Case {
    double pxPerPs;
    uint64_t step;
  };
  for (const Case c : {Case{900.0 / (431 * kMs), 50 * kMs}, Case{900.0 / (10 * kS), 1 * kS},
                       Case{900.0 / (2 * kUs), 200 * kNs}, Case{80.0 / (1 * kMs) * 1.001, 1 * kMs},
                       Case{80.0 / (1 * kMs) * 0.999, 2 * kMs}}) {
    EXPECT_EQ(TickStep(c.pxPerPs, 80), c.step) << c.pxPerPs;
  }
  EXPECT_EQ(TickStep(0, 80), 0u);
  struct Text {
    uint64_t ps;
    uint64_t step;
    const char* text;
  };
  for (const Text t : {Text{0, kMs, "0"}, Text{150 * kMs, 50 * kMs, "150 ms"}, Text{1500 * kMs, 500 * kMs, "1500 ms"},
                       Text{2 * kS, 1 * kS, "2 s"}, Text{400 * kNs, 200 * kNs, "400 ns"},
                       Text{20 * kUs, 10 * kUs, "20 \u00B5s"}}) {
    EXPECT_EQ(TickText(t.ps, t.step), t.text);
  }
}

TEST(SvgAxis, WalkSquashedCountsThreeTasksInARow) {
  const double scale = 900.0 / (431 * kMs);  // about 2 px per ms
  // Two tiny tasks between long ones are not a squash; three in a row are.
  EXPECT_FALSE(WalkSquashed({{0, 10 * kMs}, {10 * kMs, 10 * kMs + 1}, {10 * kMs + 1, 10 * kMs + 2}, {11 * kMs, 30 * kMs}},
                            scale, 3));
  EXPECT_TRUE(WalkSquashed({{0, 10 * kMs}, {10 * kMs, 10 * kMs + 1}, {10 * kMs + 1, 10 * kMs + 2},
                            {10 * kMs + 2, 10 * kMs + 3}},
                           scale, 3));
  EXPECT_FALSE(WalkSquashed({{0, 1}, {1, 2}}, scale, 3));
}

}  // namespace
}  // namespace peisim::svg
