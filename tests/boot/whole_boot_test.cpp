// The typical boots of both controllers, end to end through the PEI
// Foundation model: which tasks ran in which order (seen in the trace),
// what each controller received, what the root ports hold afterwards, and
// how long the boot took in virtual time. On both engines, with module data
// that keeps its stores and with module data that drops them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/boot/boot.h"
#include "tests/boot/engine_choice.h"

namespace boot {
namespace {

constexpr uint32_t kTogglePad = 0x030C0005;  // series 1, group 12 (port 0x6D), pad 5
constexpr uint32_t kTogglePadConfig = 0xFD6D0A50;  // 0x0A00 + 16 * 5
constexpr uint32_t kForcePowerPad = 0x03000003;  // group 0 (port 0x6E), pad 3
constexpr uint32_t kForcePowerPadConfig = 0xFD6E0630;  // 0x0600 + 16 * 3
constexpr uint32_t kTimingRegister = 0xFE001818;
constexpr uint32_t kRootPort5BridgeControl = 0xE00E403E;  // bus 0, device 28, function 4
constexpr uint32_t kControllerCommand = 0xEF00054C;
// The command words a controller receives, as the protocol defines them.
constexpr uint32_t kBootOnWord = 0x31;  // Boot On, mode 1
constexpr uint32_t kUsbOnWord = 0x33;
constexpr uint32_t kSxExitWord = 0x09;  // leave a sleep state
constexpr uint32_t kSaved0 = 0x00010100;  // bus numbers of 28.4 as the boot finds them
constexpr uint32_t kSaved1 = 0x00020200;  // and of 1.0
constexpr uint16_t kForcePowerDelayMs = 20;
constexpr uint64_t kMs = sim::kPsPerMillisecond;

struct Board {
  EFI_BOOT_MODE mode = BOOT_WITH_FULL_CONFIGURATION;
  bool both = false;
  uint8_t bootOnMode = 1;
  uint8_t cmosFlags = 0;
  uint8_t pulseOnS4Resume = 0;
  sim::ControllerBehaviour behaviour0{.doneAfterPolls = 2};
  sim::ControllerBehaviour behaviour1{.doneAfterPolls = 1};
};

// Controller 0 behind chipset root port 5 (bus 0, device 28, function 4 by
// the default function map), controller 1 behind processor root port 1.
sim::BootScenario Typical(const EngineChoice& engine, const Board& b) {
  sim::BootScenario s;
  Apply(engine, s);
  s.bootMode = b.mode;
  s.platform.controllers[0] = {.rootPort = {28, 4}, .behaviour = b.behaviour0, .rootPortBusNumbers = kSaved0,
                               .rootPortBridgeControl = 0x001B};
  s.platform.controllers[1] = {.rootPort = {1, 0}, .behaviour = b.behaviour1, .rootPortBusNumbers = kSaved1,
                               .rootPortBridgeControl = 0x0018};
  s.platform.cmos.flagByte = b.cmosFlags;
  s.platform.timingRegister = 0x00000004;
  s.setup = sim::MakeSetup({.usbOnEnable = 1,
                            .bootOnMode = b.bootOnMode,
                            .forcePowerEnable = 1,
                            .forcePowerDelayMs = kForcePowerDelayMs,
                            .controllerEnabled = {1, static_cast<uint8_t>(b.both ? 1 : 0)}});
  s.board = [](DKelConfig& r) {
    r.Controller[0].RootPortType = 1;
    r.Controller[0].RootPortNumber = 5;
    r.Controller[0].TogglePad = kTogglePad;
    r.Controller[0].ForcePowerPad = kForcePowerPad;
    r.Controller[0].ForcePowerLevel = 1;
    r.Controller[1].RootPortType = 2;
    r.Controller[1].RootPortNumber = 1;
    r.Controller[1].ForcePowerLevel = 2;  // its pad is left alone
  };
  s.policyTable = sim::MakePolicyTable(b.pulseOnS4Resume);
  return s;
}

// The first trace position of each task's own hardware access, or npos.
struct TaskMarks {
  size_t toggle, timing, forcePower, vga, bootOn, usbOn, sxExit;
};

size_t FirstWrite(const sim::Trace& t, uint32_t address, std::optional<uint32_t> value = std::nullopt) {
  return t.Find([&](const sim::Access& a) {
    return a.kind == sim::AccessKind::MemWrite && a.address == address && (!value || a.value == *value);
  });
}

TaskMarks Marks(const sim::Trace& t) {
  return {FirstWrite(t, kTogglePadConfig), FirstWrite(t, kTimingRegister),     FirstWrite(t, kForcePowerPadConfig),
          FirstWrite(t, kRootPort5BridgeControl), FirstWrite(t, kControllerCommand, kBootOnWord),
          FirstWrite(t, kControllerCommand, kUsbOnWord), FirstWrite(t, kControllerCommand, kSxExitWord)};
}

void ExpectRootPortsRestored(sim::Boot& boot) {
  EXPECT_EQ(boot.platform().rootPorts.At(28, 4).BusNumbers(), kSaved0);
  EXPECT_EQ(boot.platform().rootPorts.At(1, 0).BusNumbers(), kSaved1);
  EXPECT_TRUE(boot.machine().trace().Unclaimed().empty()) << boot.machine().trace().Dump();
}

std::vector<uint32_t> Words(sim::Boot& boot, unsigned slot) {
  return boot.platform().rootPorts.Controller(slot)->CommandWords();
}

// The first stall of a boot also holds the TSC calibration against the PM
// timer: a little over 1 ms.
constexpr uint64_t kCalibration = 1 * kMs;

// Virtual time is at least the waits the hardware protocol asks for, and
// above them only by the model's small per-access prices.
void ExpectBootTime(sim::Boot& boot, uint64_t mandatedPs) {
  const uint64_t took = boot.machine().NowPs();
  EXPECT_GE(took, mandatedPs);
  EXPECT_LE(took, mandatedPs + mandatedPs / 200 + kMs) << "boot took " << took / 1e9 << " ms";
}

class WholeBoot : public ::testing::TestWithParam<EngineChoice> {
 protected:
  void SetUp() override { RequireEngine(GetParam().engine); }
};

TEST_P(WholeBoot, NormalBootRunsTasksOneToSixInOrder) {
  sim::Boot boot(Typical(GetParam(), {}));
  boot.Run();
  const sim::Trace& t = boot.machine().trace();
  const TaskMarks m = Marks(t);
  ASSERT_NE(m.toggle, sim::Trace::npos);
  EXPECT_LT(m.toggle, m.timing);
  EXPECT_LT(m.timing, m.forcePower);
  EXPECT_LT(m.forcePower, m.vga);
  EXPECT_LT(m.vga, m.bootOn);
  EXPECT_LT(m.bootOn, m.usbOn);
  EXPECT_EQ(m.sxExit, sim::Trace::npos);
  EXPECT_EQ(Words(boot, 0), (std::vector<uint32_t>{kBootOnWord, kUsbOnWord}));
  EXPECT_TRUE(Words(boot, 1).empty()) << "controller 1 is not enabled";

  // The pulse: level high, then low, at least 10 ms of virtual time apart.
  const auto pulse = t.WritesTo(kTogglePadConfig);
  ASSERT_EQ(pulse.size(), 2u);
  EXPECT_EQ(pulse[0].value & 1, 1u);
  EXPECT_EQ(pulse[1].value & 1, 0u);
  EXPECT_GE(pulse[1].firstPs - pulse[0].lastPs, 10 * kMs);
  EXPECT_LE(pulse[1].firstPs - pulse[0].lastPs, 10 * kMs + kCalibration + kMs / 10);

  sim::Platform& p = boot.platform();
  EXPECT_EQ(p.timingRegister.Value(), 0x00000007u);
  EXPECT_EQ(p.gpio.PadConfig(kForcePowerPad) & 1, 1u) << "forced power driven high";
  EXPECT_EQ(p.rootPorts.At(28, 4).BridgeControl(), 0x0003) << "VGA bits cleared";
  ExpectRootPortsRestored(boot);
  EXPECT_NE(boot.ConfigHob(), nullptr);
  // Calibration, the pulse, the forced-power delay, two 100 ms polls for
  // Boot-On and two for USB-On.
  ExpectBootTime(boot, kCalibration + 10 * kMs + kForcePowerDelayMs * kMs + 4 * 100 * kMs);
}

TEST_P(WholeBoot, S3ResumeRunsTasksOneToFourAndSxExit) {
  sim::Boot boot(Typical(GetParam(), {.mode = BOOT_ON_S3_RESUME, .cmosFlags = 0x01}));
  boot.Run();
  const TaskMarks m = Marks(boot.machine().trace());
  EXPECT_EQ(m.toggle, sim::Trace::npos) << "no pulse on S3 resume";
  EXPECT_LT(m.timing, m.forcePower);
  EXPECT_LT(m.forcePower, m.vga);
  EXPECT_LT(m.vga, m.sxExit);
  EXPECT_EQ(m.bootOn, sim::Trace::npos);
  EXPECT_EQ(m.usbOn, sim::Trace::npos);
  EXPECT_EQ(Words(boot, 0), (std::vector<uint32_t>{kSxExitWord}));
  ExpectRootPortsRestored(boot);
  EXPECT_EQ(boot.ConfigHob(), nullptr) << "no HOB on S3 resume";
}

TEST_P(WholeBoot, S4ResumeRunsTasksOneToFourUsbOnAndSxExit) {
  sim::Boot boot(Typical(GetParam(), {.mode = BOOT_ON_S4_RESUME, .cmosFlags = 0x01, .pulseOnS4Resume = 0x01}));
  boot.Run();
  const TaskMarks m = Marks(boot.machine().trace());
  EXPECT_LT(m.toggle, m.timing) << "the policy asks for the pulse on S4 resume";
  EXPECT_LT(m.timing, m.forcePower);
  EXPECT_LT(m.forcePower, m.vga);
  EXPECT_EQ(m.bootOn, sim::Trace::npos);
  EXPECT_EQ(m.usbOn, sim::Trace::npos) << "the CMOS flag holds USB-On back on S4 resume";
  EXPECT_LT(m.vga, m.sxExit);
  EXPECT_EQ(Words(boot, 0), (std::vector<uint32_t>{kSxExitWord}));
  ExpectRootPortsRestored(boot);
  EXPECT_NE(boot.ConfigHob(), nullptr);
}

TEST_P(WholeBoot, BothControllersGetTheirCommandsControllerZeroFirst) {
  sim::Boot boot(Typical(GetParam(), {.both = true}));
  boot.Run();
  EXPECT_EQ(Words(boot, 0), (std::vector<uint32_t>{kBootOnWord, kUsbOnWord}));
  EXPECT_EQ(Words(boot, 1), (std::vector<uint32_t>{kBootOnWord, kUsbOnWord}));
  const auto& c0 = boot.platform().rootPorts.Controller(0)->Commands();
  const auto& c1 = boot.platform().rootPorts.Controller(1)->Commands();
  EXPECT_LT(c0.front().timePs, c1.front().timePs);
  ExpectRootPortsRestored(boot);
  // Two forced-power delays (the second controller's pad is left alone but
  // its delay still runs), Boot-On 2 + 1 polls, USB-On 2 + 1 polls.
  ExpectBootTime(boot, kCalibration + 10 * kMs + 2 * kForcePowerDelayMs * kMs + 6 * 100 * kMs);
}

TEST_P(WholeBoot, AControllerThatNeverAnswersEndsEveryHandshakeAtOnce) {
  sim::ControllerBehaviour absent{.identificationAfterReads = std::nullopt,
                                  .classAfterReads = std::nullopt,
                                  .mailboxAnswersReads = 0};
  sim::Boot boot(Typical(GetParam(), {.behaviour0 = absent}));
  boot.Run();
  // The words are written (the mailbox reads all-ones), then given up at once.
  EXPECT_EQ(Words(boot, 0), (std::vector<uint32_t>{kBootOnWord, kUsbOnWord}));
  ExpectRootPortsRestored(boot);
  ExpectBootTime(boot, kCalibration + 10 * kMs + kForcePowerDelayMs * kMs);
}

TEST_P(WholeBoot, AControllerThatAnswersOnlyAfterThePresenceWaitStillGetsSxExit) {
  sim::Boot boot(Typical(GetParam(), {.mode = BOOT_ON_S3_RESUME,
                          .cmosFlags = 0x01,
                          .behaviour0 = {.classAfterReads = 5, .doneAfterPolls = 0}}));
  boot.Run();
  EXPECT_EQ(Words(boot, 0), (std::vector<uint32_t>{kSxExitWord}));
  ExpectRootPortsRestored(boot);
  // Five presence-wait stalls of 1 ms; the forced-power delay; the Sx-exit
  // command is done at once and the controller is then present, so the
  // after-command wait stops at its first pass.
  ExpectBootTime(boot, kCalibration + kForcePowerDelayMs * kMs + 5 * kMs);
}

TEST_P(WholeBoot, WithoutThePolicyPpiOrItsBlockTheWalkStopsAtTheFirstTask) {
  for (bool blockMissing : {false, true}) {
    SCOPED_TRACE(blockMissing ? "policy block missing" : "policy PPI missing");
    sim::BootScenario s = Typical(GetParam(), {});
    if (blockMissing) {
      s.policyTable = sim::MakePolicyTable(0);
      (*s.policyTable)[76 + 8] ^= 0xFF;  // the controller block's GUID no longer matches
    } else {
      s.policyTable.reset();
    }
    sim::Boot boot(s);
    boot.Run();
    EXPECT_TRUE(boot.machine().trace().DeviceAccesses().empty()) << boot.machine().trace().Dump();
    EXPECT_TRUE(Words(boot, 0).empty());
    EXPECT_EQ(boot.platform().timingRegister.Value(), 0x00000004u);
    EXPECT_NE(boot.ConfigHob(), nullptr) << "the HOB is built before the tasks";
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, WholeBoot, ::testing::ValuesIn(kEngineChoices),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace
}  // namespace boot
