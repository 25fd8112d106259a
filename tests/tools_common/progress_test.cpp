// The progress line: shown where a person reads it, only after the work has
// lasted a while, throttled, and cleared at the end. The host clock is the
// test's own, stepped by hand.
#include "tools/common/progress.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <sstream>

namespace {

using namespace std::chrono_literals;
using pei_tools::ProgressLine;

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  ProgressLine::Clock Fn() {
    return [this] { return now; };
  }
};

TEST(ProgressLine, AppearsAfterTheDelayAtMostOncePerIntervalAndIsClearedAtTheEnd) {
  FakeClock clock;
  std::ostringstream terminal;
  {
    ProgressLine line(terminal, true, clock.Fn(), 1000ms, 200ms);
    line.Update("early");
    EXPECT_EQ(terminal.str(), "") << "work shorter than the delay says nothing";
    clock.now += 1000ms;
    line.Update(line.Counted(16, 64, "boots"));
    EXPECT_EQ(terminal.str(), "\r16 of 64 boots, about 3 s left\x1b[K");
    clock.now += 100ms;
    line.Update("too soon");
    EXPECT_EQ(terminal.str().find("too soon"), std::string::npos);
    clock.now += 100ms;
    EXPECT_TRUE(line.Due());
    line.Update(line.Counted(32, 64, "boots"));
    EXPECT_NE(terminal.str().find("\r32 of 64 boots, about 1 s left\x1b[K"), std::string::npos) << terminal.str();
  }
  EXPECT_TRUE(terminal.str().ends_with("\r\x1b[K")) << "cleared when the work ends";
}

TEST(ProgressLine, DisabledShowsNothing) {
  FakeClock clock;
  std::ostringstream terminal;
  {
    ProgressLine line(terminal, false, clock.Fn(), 0ms, 0ms);
    clock.now += 10s;
    EXPECT_FALSE(line.Due());
    line.Update("anything");
    EXPECT_EQ(line.Counted(1, 4, "boots"), "1 of 4 boots");
  }
  EXPECT_EQ(terminal.str(), "");
}

TEST(ProgressLine, HostDurationsReadAsAPersonSaysThem) {
  const struct {
    long long seconds;
    const char* text;
  } rows[] = {{0, "0 s"}, {45, "45 s"}, {60, "1 min 00 s"}, {200, "3 min 20 s"}, {3599, "59 min 59 s"},
              {3600, "1 h 00 min"}, {7500, "2 h 05 min"}};
  for (const auto& row : rows) {
    EXPECT_EQ(pei_tools::HostDuration(std::chrono::seconds(row.seconds)), row.text);
  }
}

// Standard error on a pseudo-terminal shows progress, a pipe does not, an
// output of the command on that stream keeps it off, and the options win.
TEST(ShouldShowProgress, ATerminalOnlyUnlessAskedOtherwise) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  EXPECT_TRUE(pei_tools::ShouldShowProgress(std::nullopt, slave, false));
  EXPECT_FALSE(pei_tools::ShouldShowProgress(std::nullopt, slave, true));
  EXPECT_FALSE(pei_tools::ShouldShowProgress(std::nullopt, pipe[1], false));
  EXPECT_TRUE(pei_tools::ShouldShowProgress(true, pipe[1], false));
  EXPECT_FALSE(pei_tools::ShouldShowProgress(false, slave, false));
  for (int fd : {master, slave, pipe[0], pipe[1]}) ::close(fd);
}

}  // namespace
