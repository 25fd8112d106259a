// Opening and closing the bus window on a root port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_init/mailbox.h"
#include "tests/common/param_names.h"
#include "tests/mailbox/mailbox_fixture.h"

namespace {

using board::Bus0;
using board::W32;
using board::R32;
using Events = std::vector<std::string>;

// Offset of a PCI bridge's bus number register: primary bus in the low byte, then secondary,
// subordinate and the latency timer.
constexpr uint32_t kBusNumbers = 0x18;
constexpr uint32_t kSavedWord = 0x40030201;  // latency 0x40, subordinate 3, secondary 2, primary 1

sim::PlatformConfig ControllerBehind284(uint32_t busNumbers) {
  sim::PlatformConfig config;
  config.controllers[0] = {.rootPort = {28, 4}, .rootPortBusNumbers = busNumbers};
  return config;
}

// The lent value 0x00F0F000 sets secondary and subordinate to 0xF0 and primary to 0. The write to
// 0xEF000000, which is 0xE0000000 + (0xF0 << 20), then reaches device 0 on that bus; it has to
// come after the register write, as nothing answers there before.
TEST(OpenControllerBusWindow, SavesLendsBusF0AndAddressesTheController) {
  board::Board b(ControllerBehind284(kSavedWord));
  EXPECT_EQ(b.p.pcie.Resolve(0xF0, 0, 0), nullptr) << "not reachable before the window";
  EXPECT_EQ(OpenControllerBusWindow(28, 4), kSavedWord);
  EXPECT_EQ(b.Events(), (Events{R32(Bus0(28, 4, kBusNumbers), kSavedWord), W32(Bus0(28, 4, kBusNumbers), 0x00F0F000),
                                W32(0xEF000000, 0)}));
  EXPECT_EQ(b.p.rootPorts.At(28, 4).BusNumbers(), 0x00F0F000u);
  EXPECT_EQ(b.p.pcie.Resolve(0xF0, 0, 0), &b.Controller(0));
}

// The stray bits must not reach the address. Unmasked, device 0x3C shifted by 15 would give
// 0x1E0000 and run into the bus field; masked to 28 it gives 0xE0000, and function 4 adds 0x4000.
TEST(OpenControllerBusWindow, MasksDeviceAndFunctionToTheirFields) {
  board::Board b(ControllerBehind284(kSavedWord));
  EXPECT_EQ(OpenControllerBusWindow(28 | 0x20, 4 | 0x8), kSavedWord);
  CloseControllerBusWindow(28 | 0xE0, 4 | 0xF8, kSavedWord, FALSE);
  EXPECT_EQ(b.Events(), (Events{R32(0xE00E4018, kSavedWord), W32(0xE00E4018, 0x00F0F000), W32(0xEF000000, 0),
                                W32(0xE00E4018, kSavedWord)}));
}

struct CloseCase {
  const char* name;
  uint32_t saved;
  BOOLEAN followUp;
  Events events;
  friend void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
};

class CloseTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseTest, RestoresEveryFieldAndWritesTheFollowUp) {
  const CloseCase& c = GetParam();
  board::Board b(ControllerBehind284(c.saved));
  const UINT32 saved = OpenControllerBusWindow(28, 4);
  // Drops the events of opening, so the expected lists hold what closing does and nothing else.
  b.p.machine.trace().Clear();
  CloseControllerBusWindow(28, 4, saved, c.followUp);
  EXPECT_EQ(b.Events(), c.events);
  EXPECT_EQ(b.p.rootPorts.At(28, 4).BusNumbers(), c.saved) << "restored exactly, latency timer included";
  EXPECT_EQ(b.p.pcie.Resolve(0xF0, 0, 0), nullptr) << "bus 0xF0 is given back";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseTest,
    ::testing::Values(
        CloseCase{"follow_up_on_primary_bus_1", kSavedWord, TRUE,
                  {W32(0xE00E4018, kSavedWord), W32(0xE0100000, 0)}},
        CloseCase{"primary_0_goes_to_bus_0_whatever_secondary", 0x00050500, TRUE,
                  {W32(0xE00E4018, 0x00050500), W32(0xE0000000, 0)}},
        CloseCase{"reset_value", 0x00000000, TRUE, {W32(0xE00E4018, 0), W32(0xE0000000, 0)}},
        CloseCase{"primary_field_only_low_byte", 0xFFFFFF07, TRUE,
                  {W32(0xE00E4018, 0xFFFFFF07), W32(0xE0700000, 0)}},
        CloseCase{"no_follow_up", kSavedWord, FALSE, {W32(0xE00E4018, kSavedWord)}}),
    param_names::PrintedName());

// Device 1, function 2 gives 0x8000 + 0x2000, hence register address 0xE000A018.
TEST(ControllerBusWindow, ProcessorRootPort) {
  sim::PlatformConfig config;
  config.controllers[0] = {.rootPort = {1, 2}, .rootPortBusNumbers = 0x00010100};
  board::Board b(config);
  const UINT32 saved = OpenControllerBusWindow(1, 2);
  EXPECT_EQ(b.p.pcie.Resolve(0xF0, 0, 0), &b.Controller(0));
  CloseControllerBusWindow(1, 2, saved, TRUE);
  EXPECT_EQ(b.Events(), (Events{R32(0xE000A018, 0x00010100), W32(0xE000A018, 0x00F0F000), W32(0xEF000000, 0),
                                W32(0xE000A018, 0x00010100), W32(0xE0000000, 0)}));
}

}  // namespace
