// Sideband waits that run out while the forced-power task opens the output
// lock of its pad, on both engines. Each wait that runs out costs
// 0x0FFFFFFF status reads, so these boots take a while on the image engine.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/compare/engine_comparison.h"
#include "tests/boot/engine_choice.h"
#include "tests/reliability/force_power_board.h"

namespace engines {
namespace {

// The bridge at 0:31.1: status word and message address register.
constexpr uint32_t kSidebandStatus = 0xE00F90D8;
constexpr uint32_t kSidebandAddress = 0xE00F90D0;
constexpr uint64_t kMaxPolls = 0x0FFFFFFF;
constexpr uint32_t kPad = 0x0301000B;  // output-locked forced-power pad

struct TimeoutCase {
  const char* name;
  std::optional<uint64_t> busyReadsAtStart;
  std::vector<sim::SidebandReply> script;
  // Messages set up: the unlock's is not when the bridge never went idle.
  size_t messagesSetUp;
};

const TimeoutCase kCases[] = {
    // Busy for every permitted poll before the unlock: it gives up without
    // setting anything up; the bridge is idle again for the relock.
    {"BusyBeforeTheUnlock", kMaxPolls, {}, 1},
    // The unlock is still busy at its last permitted poll; the relock's
    // first read finds it done.
    {"UnlockNeverDoneInTime", 0, {{.busyReads = kMaxPolls}}, 2},
};

class SidebandTimeoutEngines : public ::testing::TestWithParam<TimeoutCase> {
 protected:
  void SetUp() override { boot::RequireEngine(sim::Engine::Image); }
};

TEST_P(SidebandTimeoutEngines, AgreeAndGiveUpAfterTheLastPoll) {
  const TimeoutCase& c = GetParam();
  sim::BootScenario board = ForcePowerBoard(kPad);
  board.platform.gpio.pads = {{.pad = kPad, .outputLocked = true}};
  board.platform.sideband.busyReadsAtStart = c.busyReadsAtStart;
  board.platform.sideband.script = c.script;
  const auto none = [](sim::Boot&) {};
  const EngineRun native = BootAndCapture(board, sim::Engine::Native, none);
  const EngineRun image = BootAndCapture(board, sim::Engine::Image, none);
  EXPECT_EQ(CompareEngines(native, image), "");
  size_t busyRuns = 0;
  size_t setUps = 0;
  for (const sim::Access& a : image.trace) {
    if (a.kind == sim::AccessKind::MemRead && a.width == 16 && a.address == kSidebandStatus && (a.value & 1) != 0 &&
        a.count == kMaxPolls) {
      ++busyRuns;
    }
    setUps += a.kind == sim::AccessKind::MemWrite && a.address == kSidebandAddress ? 1 : 0;
  }
  EXPECT_EQ(busyRuns, 1u) << "one wait polls busy 0x0FFFFFFF times and gives up";
  EXPECT_EQ(setUps, c.messagesSetUp);
}

INSTANTIATE_TEST_SUITE_P(Waits, SidebandTimeoutEngines, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace engines
