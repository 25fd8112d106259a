// DKelToggleGPIO: the 10 ms pulse on each enabled controller's toggle pad.
#include "controller_init/tasks.h"
#include "tests/power_gpio_tasks/task_board.h"

namespace tasks {
namespace {

// The cast keeps only the low 32 bits, so the result names the same object only if that object
// lies below 4 GB. The fault rows further down need this form to plant a pointer as a service's
// output.
uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Both controllers enabled with their own toggle pads, the policy PPI
// published with this module's block as the second block.
struct ToggleBoard : TaskBoard {
  // The platform must be passed in here because the base class takes it at construction.
  // Controller fields may still be changed afterwards, since the task gets the config's address
  // only when a test calls it.
  explicit ToggleBoard(EFI_BOOT_MODE mode = BOOT_WITH_FULL_CONFIGURATION, uint8_t byte32 = 0x00,
                       sim::PlatformConfig platform = {})
      : TaskBoard(platform) {
    config.Controller[0].Enabled = 1;
    config.Controller[0].TogglePad = kPadA;
    config.Controller[1].Enabled = 1;
    config.Controller[1].TogglePad = kPadB;
    p.core.SetBootMode(mode);
    Policy(StandardPolicy(byte32));
  }

  // The pads pulsed, in order; each pulse checked as high, at least 10 ms, low.
  std::vector<uint32_t> Pulsed() const {
    // Writes are taken two at a time, high then low. With an odd count the parity check fails and
    // the last write is left out, so the loop never reads past the end. No writes give an empty
    // list. The checks are EXPECT because a fatal ASSERT cannot be used in a function that returns
    // a value.
    const std::vector<PadWrite> writes = PadWrites();
    std::vector<uint32_t> pulsed;
    EXPECT_EQ(writes.size() % 2, 0u);
    for (size_t i = 0; i + 1 < writes.size(); i += 2) {
      EXPECT_EQ(writes[i].address, writes[i + 1].address);
      EXPECT_EQ(writes[i].value & 1, 1u);
      EXPECT_EQ(writes[i + 1].value & 1, 0u);
      EXPECT_GE(writes[i + 1].ps - writes[i].ps, 10 * sim::kPsPerMillisecond);
      pulsed.push_back(writes[i].address);
    }
    return pulsed;
  }
};

TEST(ToggleGpio, NormalBootPulsesBothControllersInOrder) {
  ToggleBoard b;
  EXPECT_EQ(DKelToggleGPIO(&b.config), EFI_SUCCESS);
  // Vector equality also fixes the order: pad A's pulse has to be finished before pad B's begins.
  EXPECT_EQ(b.Pulsed(), (std::vector<uint32_t>{kPadAConfig, kPadBConfig}));
  const auto stalls = b.Stalls();
  ASSERT_EQ(stalls.size(), 2u);
  for (uint64_t ps : stalls) ExpectStall(ps, 10000);
  EXPECT_EQ(b.p.gpio.PadConfig(kPadA) & 1, 0u);
  EXPECT_EQ(b.p.gpio.PadConfig(kPadB) & 1, 0u);
}

TEST(ToggleGpio, BootModeAndPolicyDecideThePulse) {
  // In the S4 rows any of bits 3:0 allows the pulse: 0x01 and 0x08 do, while 0x10 has an empty low
  // nibble and does not. The S3 and no-change rows carry 0x0F to show that set bits cannot bring
  // the pulse back in those modes.
  const struct {
    EFI_BOOT_MODE mode;
    uint8_t byte32;
    bool pulse;
    const char* shows;
  } cases[] = {
      {BOOT_WITH_FULL_CONFIGURATION, 0x00, true, "normal boot ignores the policy bits"},
      {BOOT_WITH_MINIMAL_CONFIGURATION, 0x00, true, "any other mode is a normal boot"},
      {BOOT_ASSUMING_NO_CONFIGURATION_CHANGES, 0x0F, false, "no configuration changes"},
      {BOOT_ON_S3_RESUME, 0x0F, false, "S3 resume"},
      {BOOT_ON_S4_RESUME, 0x01, true, "S4 resume with the policy bit set"},
      {BOOT_ON_S4_RESUME, 0x08, true, "S4 resume, bit 3"},
      {BOOT_ON_S4_RESUME, 0x10, false, "S4 resume, only bits 7:4 set"},
      {BOOT_ON_S4_RESUME, 0x00, false, "S4 resume without the bit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    // A new board per row starts the call counts and the trace afresh, which the exact counts
    // below rely on.
    ToggleBoard b(c.mode, c.byte32);
    EXPECT_EQ(DKelToggleGPIO(&b.config), EFI_SUCCESS);
    EXPECT_EQ(b.Pulsed().size(), c.pulse ? 2u : 0u);
    EXPECT_EQ(b.Stalls().size(), c.pulse ? 2u : 0u);
    // The PPIs and the block are looked up whether or not a pulse follows.
    EXPECT_EQ(b.p.core.log().Count(sim::Service::GetBootMode), 1u);
    EXPECT_EQ(b.Locates(kVariablePpi), 1u);
    EXPECT_EQ(b.Locates(kPolicyPpi), 1u);
    if (!c.pulse) {
      // Stricter than an empty pulse list: even a device read would fail here.
      EXPECT_TRUE(b.p.machine.trace().DeviceAccesses().empty());
    }
  }
}

TEST(ToggleGpio, EachControllerNeedsEnabledOneAndAPad) {
  // Enabled counts only when it is exactly 1, so 2 and 5 both leave a controller out. Controller 1
  // keeps pad B from the constructor, and a skipped controller 0 must not stop it.
  const struct {
    uint8_t enabled0;
    uint32_t pad0;
    uint8_t enabled1;
    std::vector<uint32_t> pulsed;
    const char* shows;
  } cases[] = {
      {2, kPadA, 1, {kPadBConfig}, "Enabled 2 is not enabled"},
      {1, 0, 1, {kPadBConfig}, "no toggle pad on controller 0"},
      {1, kPadA, 0, {kPadAConfig}, "controller 1 disabled"},
      {0, kPadA, 5, {}, "neither enabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    ToggleBoard b;
    b.config.Controller[0].Enabled = c.enabled0;
    b.config.Controller[0].TogglePad = c.pad0;
    b.config.Controller[1].Enabled = c.enabled1;
    EXPECT_EQ(DKelToggleGPIO(&b.config), EFI_SUCCESS);
    EXPECT_EQ(b.Pulsed(), c.pulsed);
  }
}

// The level changes are not examined: a pad the host does not own gets no
// write, yet the pulse still waits its 10 ms.
TEST(ToggleGpio, RefusedPadStillWaits) {
  sim::PlatformConfig platform;
  platform.gpio.pads = {{.pad = kPadA, .owner = 2}};
  ToggleBoard b(BOOT_WITH_FULL_CONFIGURATION, 0, platform);
  // With controller 1 off, the single stall expected below can only come from the refused pad.
  b.config.Controller[1].Enabled = 0;
  EXPECT_EQ(DKelToggleGPIO(&b.config), EFI_SUCCESS);
  EXPECT_TRUE(b.PadWrites().empty());
  ASSERT_EQ(b.Stalls().size(), 1u);
  ExpectStall(b.Stalls()[0], 10000);
}

TEST(ToggleGpio, MissingServicesStopTheTaskBeforeAnyPad) {
  // The expected statuses differ by step. Errors from GetBootMode and from the first LocatePpi
  // call come back unchanged, but a failure of the second call becomes EFI_NOT_FOUND, even when
  // the service reported EFI_DEVICE_ERROR.
  const struct {
    const char* shows;
    std::function<void(ToggleBoard&)> arrange;
    EFI_STATUS status;
  } cases[] = {
      {"GetBootMode fails", [](ToggleBoard& b) { b.p.core.faults().FailAll(sim::Service::GetBootMode, EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR},
      {"the variable PPI cannot be located",
       [](ToggleBoard& b) { b.p.core.faults().Fail(sim::Service::LocatePpi, 1, EFI_INVALID_PARAMETER); },
       EFI_INVALID_PARAMETER},
      {"the policy PPI cannot be located",
       [](ToggleBoard& b) { b.p.core.faults().Fail(sim::Service::LocatePpi, 2, EFI_DEVICE_ERROR); }, EFI_NOT_FOUND},
      {"no block of this module", [](ToggleBoard& b) { b.PolicyBytes()[36 + 40 + 8] ^= 0xFF; }, EFI_NOT_FOUND},
      // Failing services that still leave an output fail all the same.
      {"GetBootMode fails leaving a normal boot",
       [](ToggleBoard& b) { b.p.core.faults().FailWriting(sim::Service::GetBootMode, 1, EFI_DEVICE_ERROR, 0); },
       EFI_DEVICE_ERROR},
      {"the variable PPI lookup fails leaving the PPI",
       [](ToggleBoard& b) {
         // The output is a usable pointer although the status is an error, so a task that tested
         // only the pointer would carry on and pulse the pads.
         b.p.core.faults().FailWriting(sim::Service::LocatePpi, 1, EFI_NOT_FOUND, Address(b.p.core.VariablePpi()));
       },
       EFI_NOT_FOUND},
      {"the policy PPI lookup fails leaving the table",
       [](ToggleBoard& b) {
         b.p.core.faults().FailWriting(sim::Service::LocatePpi, 2, EFI_DEVICE_ERROR, Address(b.PolicyBytes().data()));
       },
       EFI_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    ToggleBoard b;
    // Runs on the finished board, because some rows alter or point at policy bytes that the
    // constructor publishes.
    c.arrange(b);
    EXPECT_EQ(DKelToggleGPIO(&b.config), c.status);
    EXPECT_TRUE(b.p.machine.trace().DeviceAccesses().empty());
    EXPECT_TRUE(b.Stalls().empty());
  }
}

TEST(ToggleGpio, UnpublishedPpisAreNotFound) {
  {
    TaskBoard b;  // no policy PPI
    b.config.Controller[0].Enabled = 1;
    b.config.Controller[0].TogglePad = kPadA;
    EXPECT_EQ(DKelToggleGPIO(&b.config), EFI_NOT_FOUND);
    EXPECT_TRUE(b.PadWrites().empty());
  }
  // The first board is already destroyed when this platform is built, as its scope has closed.
  sim::Platform p;  // no variable PPI: LocatePpi's own status comes back
  DKelConfig config{};
  EXPECT_EQ(DKelToggleGPIO(&config), EFI_NOT_FOUND);
  // One lookup means the task stopped at the variable PPI and did not go on to the policy PPI. The
  // zeroed config enables no controller, so the lookup also comes before any check of Enabled.
  EXPECT_EQ(p.core.log().Count(sim::Service::LocatePpi), 1u);
}

// A policy PPI whose interface is null has no table to search.
TEST(ToggleGpio, PolicyPpiWithoutTableIsNotFound) {
  TaskBoard b;
  // Here the PPI is installed, unlike in the test above, yet the task has to end with the same
  // status.
  b.p.core.InstallOwnedPpi(kPolicyPpi, nullptr);
  EXPECT_EQ(DKelToggleGPIO(&b.config), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace tasks
