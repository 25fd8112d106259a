// DKelForcePower: each enabled controller's forced-power pad, then its wait.
#include "controller_init/tasks.h"
#include "tests/power_gpio_tasks/task_board.h"

namespace tasks {
namespace {

// Starts with forced power on and controller 0 enabled on pad A. Controller 1 sits on pad B and
// stays disabled unless enabled1 is given. Both share the one delay, and a test overrides single
// fields after construction.
struct ForceBoard : TaskBoard {
  ForceBoard(uint16_t delayMs, uint8_t level0, uint8_t level1 = 0, uint8_t enabled1 = 0) {
    config.ForcePowerEnable = 1;
    config.ForcePowerDelayMs = delayMs;
    config.Controller[0].Enabled = 1;
    config.Controller[0].ForcePowerPad = kPadA;
    config.Controller[0].ForcePowerLevel = level0;
    config.Controller[1].Enabled = enabled1;
    config.Controller[1].ForcePowerPad = kPadB;
    config.Controller[1].ForcePowerLevel = level1;
  }
};

// Level 2 causes no device access at all, yet the 300 ms delay still shows up as one spin of
// 300000 us.
TEST(ForcePower, LevelTwoLeavesThePadButWaits) {
  ForceBoard b(300, 2);
  EXPECT_EQ(DKelForcePower(&b.config), EFI_SUCCESS);
  EXPECT_TRUE(b.p.machine.trace().DeviceAccesses().empty());
  ASSERT_EQ(b.Stalls().size(), 1u);
  ExpectStall(b.Stalls()[0], 300000);
}

TEST(ForcePower, DisabledDoesNothingAtAll) {
  ForceBoard b(300, 1, 1, 1);
  b.config.ForcePowerEnable = 0;
  EXPECT_EQ(DKelForcePower(&b.config), EFI_SUCCESS);
  EXPECT_TRUE(b.p.machine.trace().Entries().empty());
}

// Pad B starts with bit 0 set, so the 0 written for level 0 shows that the bit is cleared.
TEST(ForcePower, BothControllersControllerZeroFirst) {
  ForceBoard b(5, 1, 0, 1);
  b.p.gpio.SetPadConfig(kPadB, 0x00000001);
  EXPECT_EQ(DKelForcePower(&b.config), EFI_SUCCESS);
  const auto writes = b.PadWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].address, kPadAConfig);
  EXPECT_EQ(writes[0].value, 1u);
  EXPECT_EQ(writes[1].address, kPadBConfig);
  EXPECT_EQ(writes[1].value, 0u);
  const auto stalls = b.Stalls();
  ASSERT_EQ(stalls.size(), 2u);
  ExpectStall(stalls[0], 5000);
  ExpectStall(stalls[1], 5000);
  // Controller 1's pad is driven only after controller 0's wait.
  EXPECT_GE(writes[1].ps - writes[0].ps, 5 * sim::kPsPerMillisecond);
}

// Controller 1 holds 2 in Enabled, which is nonzero but does not count as enabled. The whole trace
// must stay empty, so neither controller may even wait.
TEST(ForcePower, OnlyEnabledOneCounts) {
  ForceBoard b(1, 1, 1, 2);
  b.config.Controller[0].Enabled = 0;
  EXPECT_EQ(DKelForcePower(&b.config), EFI_SUCCESS);
  EXPECT_TRUE(b.p.machine.trace().Entries().empty());
}

// The largest 16-bit delay becomes 65535 * 1000 = 65,535,000 us, or 131,070,000,000 ticks at the
// cached 2 GHz; neither a 16-bit microsecond count nor a 32-bit tick count could hold it.
TEST(ForcePower, LongestDelayIsWaitedInFull) {
  ForceBoard b(65535, 2);
  EXPECT_EQ(DKelForcePower(&b.config), EFI_SUCCESS);
  ASSERT_EQ(b.Stalls().size(), 1u);
  ExpectStall(b.Stalls()[0], 65535000);
}

// An invalid pad is refused by the GPIO library; the wait still follows.
TEST(ForcePower, RefusedPadStillWaits) {
  ForceBoard b(2, 1);
  b.config.Controller[0].ForcePowerPad = 0x04000000;
  // The refusal does not reach the caller: the status is still success.
  EXPECT_EQ(DKelForcePower(&b.config), EFI_SUCCESS);
  EXPECT_TRUE(b.p.machine.trace().DeviceAccesses().empty());
  ASSERT_EQ(b.Stalls().size(), 1u);
  ExpectStall(b.Stalls()[0], 2000);
}

TEST(ForcePower, BootModeIsNotAsked) {
  ForceBoard b(1, 1);
  EXPECT_EQ(DKelForcePower(&b.config), EFI_SUCCESS);
  EXPECT_EQ(b.p.core.log().Count(sim::Service::GetBootMode), 0u);
}

}  // namespace
}  // namespace tasks
