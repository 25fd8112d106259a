// The timing-register task and the VGA-bit task.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_init/tasks.h"
#include "tests/common/param_names.h"
#include "tests/controller_tasks/tasks_fixture.h"

namespace {

using namespace board;

// The trace must be exactly one read and one write, so the task ORs 0x3 into the value it read:
// 0x00000004 becomes 0x00000007. The write follows even when both bits are already set, as the
// 0x00000003 case shows, and the other bits keep their values.
TEST(DKelSetTRvo25Timing, SetsBitsOneAndZeroWithOneReadAndOneWrite) {
  struct Case {
    uint32_t before, after;
  };
  for (const Case c : {Case{0x00000004, 0x00000007}, Case{0x00000003, 0x00000003}, Case{0xFFFFFFFC, 0xFFFFFFFF},
                       Case{0x00000000, 0x00000003}}) {
    SCOPED_TRACE(c.before);
    sim::PlatformConfig config;
    config.timingRegister = c.before;
    TaskBoard b(config);
    EXPECT_EQ(DKelSetTRvo25Timing(&b.record), EFI_SUCCESS);
    EXPECT_EQ(b.Events(), (Events{R32(kTimingRegister, c.before), W32(kTimingRegister, c.after)}));
    EXPECT_EQ(b.p.timingRegister.Value(), c.after);
  }
}

// Offset 0x3E is the Bridge Control register in a PCI bridge's configuration header.
constexpr uint32_t kVga0 = Bus0(28, 4, 0x3E);
constexpr uint32_t kVga1 = Bus0(1, 1, 0x3E);

sim::PlatformConfig WithBridgeControl(uint16_t control0, uint16_t control1) {
  sim::PlatformConfig config = TwoControllers();
  config.controllers[0]->rootPortBridgeControl = control0;
  config.controllers[1]->rootPortBridgeControl = control1;
  return config;
}

// Bits 3 and 4 are masked off: 0x001B & ~0x0018 = 0x0003. Only controller 0 needs the function map
// read, because its port is a chipset one.
TEST(DKelClearVgaRegisters, ClearsBothVgaBitsOfEachEnabledControllersRootPort) {
  TaskBoard b(WithBridgeControl(0x001B, 0x0807));
  b.Enable(0);
  b.Enable(1);
  EXPECT_EQ(DKelClearVgaRegisters(&b.record), EFI_SUCCESS);
  EXPECT_EQ(b.Events(), Concat({Locate0(),
                                {R16(kVga0, 0x001B), W16(kVga0, 0x0003)},
                                {R16(kVga1, 0x0807), W16(kVga1, 0x0807)}}));
  EXPECT_EQ(b.p.rootPorts.At(28, 4).BridgeControl(), 0x0003);
  EXPECT_EQ(b.p.rootPorts.At(1, 1).BridgeControl(), 0x0807) << "without bits 3 and 4, written back unchanged";
}

// The second pass repeats the map read and finds 0xFFE7, the value the first pass left, so nothing
// is cached between controllers. The port fields are set after Enable, which would otherwise
// overwrite them.
TEST(DKelClearVgaRegisters, BothControllersOnOneRootPortClearItTwice) {
  TaskBoard b(WithBridgeControl(0xFFFF, 0));
  b.Enable(0);
  b.Enable(1);
  b.record.Controller[1].RootPortType = 1;
  b.record.Controller[1].RootPortNumber = 5;
  EXPECT_EQ(DKelClearVgaRegisters(&b.record), EFI_SUCCESS);
  EXPECT_EQ(b.Events(), Concat({Locate0(), {R16(kVga0, 0xFFFF), W16(kVga0, 0xFFE7)}, Locate0(),
                                {R16(kVga0, 0xFFE7), W16(kVga0, 0xFFE7)}}));
}

struct VgaCase {
  const char* name;
  UINT8 enabled0, number0, enabled1, number1;
  EFI_STATUS result;
  Events events;
  friend void PrintTo(const VgaCase& c, std::ostream* os) { *os << c.name; }
};

class ClearVgaSelectionTest : public ::testing::TestWithParam<VgaCase> {};

// The port numbers are replaced after Enable because Enable fills in valid ones.
TEST_P(ClearVgaSelectionTest, TouchesOnlyEnabledControllersWithARootPort) {
  const VgaCase& c = GetParam();
  TaskBoard b(WithBridgeControl(0x0018, 0x0018));
  b.Enable(0, c.enabled0);
  b.Enable(1, c.enabled1);
  b.record.Controller[0].RootPortNumber = c.number0;
  b.record.Controller[1].RootPortNumber = c.number1;
  EXPECT_EQ(DKelClearVgaRegisters(&b.record), c.result);
  EXPECT_EQ(b.Events(), c.events);
}

const Events kClear0 = Concat({Locate0(), {R16(kVga0, 0x0018), W16(kVga0, 0x0000)}});
const Events kClear1 = {R16(kVga1, 0x0018), W16(kVga1, 0x0000)};

INSTANTIATE_TEST_SUITE_P(
    Cases, ClearVgaSelectionTest,
    ::testing::Values(VgaCase{"none_enabled", 0, 5, 0, 2, EFI_SUCCESS, {}},
                      VgaCase{"enabled_2_is_skipped", 2, 5, 2, 2, EFI_SUCCESS, {}},
                      VgaCase{"only_controller_1", 0, 5, 1, 2, EFI_SUCCESS, kClear1},
                      VgaCase{"number_0_first_then_valid_second", 1, 0, 1, 2, EFI_SUCCESS, kClear1},
                      VgaCase{"valid_first_then_number_0_second", 1, 5, 1, 0, EFI_INVALID_PARAMETER, kClear0},
                      VgaCase{"processor_number_4_refused", 0, 5, 1, 4, EFI_INVALID_PARAMETER, {}}),
    param_names::PrintedName());

}  // namespace
