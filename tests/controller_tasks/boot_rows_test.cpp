// Whole boots: the timing, VGA and mailbox rows of the task table as a
// controller behind chipset root port 5 sees them in each boot mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/boot/boot.h"
#include "tests/common/param_names.h"

namespace {

// The command words a controller receives, as the protocol defines them.
constexpr uint32_t kBootOnWord = 0x31;  // Boot On, mode 1
constexpr uint32_t kUsbOnWord = 0x33;
constexpr uint32_t kSxExitWord = 0x09;
constexpr uint32_t kSxExitS4Word = 0x109;

struct ModeCase {
  const char* name;
  EFI_BOOT_MODE bootMode;
  uint8_t bootOnMode;
  uint8_t cmosFlags;
  std::vector<uint32_t> words;  // command words the controller receives, in order
  friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
};

class BootRowsTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(BootRowsTest, RowsRunForTheBootMode) {
  const ModeCase& c = GetParam();
  sim::BootScenario scenario;
  scenario.bootMode = c.bootMode;
  // Chipset root port 5: device 28, function 5 by the default function map.
  scenario.platform.controllers[0] = {.rootPort = {28, 5}, .rootPortBusNumbers = 0x00030300,
                                      .rootPortBridgeControl = 0x001B};
  scenario.platform.timingRegister = 0x00000004;
  scenario.platform.cmos.flagByte = c.cmosFlags;
  scenario.setup = sim::MakeSetup({.usbOnEnable = 1, .bootOnMode = c.bootOnMode, .controllerEnabled = {1, 0}});
  scenario.board = [](DKelConfig& record) {
    record.Controller[0].RootPortType = 1;
    record.Controller[0].RootPortNumber = 6;
  };
  sim::Boot boot(scenario);
  boot.Run();

  sim::Platform& p = boot.platform();
  EXPECT_EQ(p.timingRegister.Value(), 0x00000007u);
  EXPECT_EQ(p.rootPorts.At(28, 5).BridgeControl(), 0x0003);
  EXPECT_EQ(p.rootPorts.At(28, 5).BusNumbers(), 0x00030300u) << "every window closed";
  EXPECT_EQ(p.rootPorts.Controller(0)->CommandWords(), c.words);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BootRowsTest,
    ::testing::Values(
        ModeCase{"normal_boot_on_then_usb_on", BOOT_WITH_FULL_CONFIGURATION, 1, 0x00, {kBootOnWord, kUsbOnWord}},
        ModeCase{"s3_sx_exit_for_the_flagged_controller", BOOT_ON_S3_RESUME, 1, 0x01, {kSxExitWord}},
        ModeCase{"s3_no_flag_no_command", BOOT_ON_S3_RESUME, 1, 0x00, {}},
        ModeCase{"s4_usb_on_then_sx_exit_variant", BOOT_ON_S4_RESUME, 2, 0x00, {kUsbOnWord, kSxExitS4Word}}),
    param_names::PrintedName());

}  // namespace
