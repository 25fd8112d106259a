// The USB-On task.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "controller_init/tasks.h"
#include "tests/common/param_names.h"
#include "tests/controller_tasks/tasks_fixture.h"

namespace {

using namespace board;

// The USB-On command word, as the protocol defines it.
constexpr uint32_t kUsbOnWord = 0x33;

// A wait step as it appears in the event lists. The worst-case test at the end counts 100 of them
// in ten seconds, so each lasts a tenth of a second.
const std::string S = Stall(100);

struct ExchangeCase {
  const char* name;
  sim::ControllerBehaviour behaviour;
  UINT8 usbOnEnable;
  UINT8 bootOnMode;
  // An empty list still expects the window to open and close, with no mailbox access between the
  // two.
  Events exchange;  // inside controller 0's window
  friend void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }
};

class UsbOnExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(UsbOnExchangeTest, ClosesWithoutFollowUpWrite) {
  const ExchangeCase& c = GetParam();
  // Only controller 0 is enabled, so any access for the second controller would show up as an
  // extra event and fail the comparison.
  TaskBoard b(TwoControllers(c.behaviour));
  b.Enable(0);
  b.record.UsbOnEnable = c.usbOnEnable;
  b.record.BootOnMode = c.bootOnMode;
  EXPECT_EQ(Send_USB_On_Mailbox(&b.record), EFI_SUCCESS);
  EXPECT_EQ(b.Events(), Concat({Open0(), c.exchange, Close0(false)}));
}

const Events kUsbOn = Handshake(kUsbOnWord);

// BootOnMode 0 sends the command straight away, while 1 and 2 first write zero to the command
// register and read the status until it is clear. With doneClearsAfterReads = 2 the status reads
// 1, 1, 0, so two stalls fall between three reads. The 0x80 row shows that UsbOnEnable is tested
// for non-zero, not for 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbOnExchangeTest,
    ::testing::Values(
        ExchangeCase{"usb_on_disabled", {}, 0, 1, {}},
        ExchangeCase{"boot_on_off_sends_at_once", {}, 1, 0, kUsbOn},
        ExchangeCase{"boot_on_1_withdraws_and_waits_for_clear", {}, 1, 1,
                     Concat({{W32(kCommand, 0), R32(kStatus, 0)}, kUsbOn})},
        ExchangeCase{"stale_done_cleared_before_the_command", {.doneClearsAfterReads = 2, .doneAtStart = true}, 1, 2,
                     Concat({{W32(kCommand, 0), R32(kStatus, 1), S, R32(kStatus, 1), S, R32(kStatus, 0)}, kUsbOn})},
        ExchangeCase{"any_non_zero_usb_on_enable", {}, 0x80, 0, kUsbOn}),
    param_names::PrintedName());

TEST(SendUsbOnMailbox, OnS4ResumeTheCmosFlagHoldsTheCommandBackPerController) {
  TaskBoard b;
  b.Enable(0);
  b.Enable(1);
  b.BootMode(BOOT_ON_S4_RESUME);
  // Bit 1 is set and bit 0 is clear: controller 0 gets the command and controller 1 does not. The
  // byte is read again inside each controller's window.
  b.CmosFlags(0x02);
  b.record.UsbOnEnable = 1;
  EXPECT_EQ(Send_USB_On_Mailbox(&b.record), EFI_SUCCESS);
  EXPECT_EQ(b.Events(), Concat({Open0(), CmosRead(0x02), kUsbOn, Close0(false), Open1(), CmosRead(0x02),
                                Close1(false)}));
}

TEST(SendUsbOnMailbox, OnANormalBootBothGetItWhateverTheFlags) {
  TaskBoard b;
  b.Enable(0);
  b.Enable(1);
  // Both hold-back bits are set, yet no CMOS read is expected: outside S4 resume the flags are not
  // even looked at.
  b.CmosFlags(0x03);
  b.record.UsbOnEnable = 1;
  EXPECT_EQ(Send_USB_On_Mailbox(&b.record), EFI_SUCCESS);
  EXPECT_EQ(b.Events(), Concat({Open0(), kUsbOn, Close0(false), Open1(), kUsbOn, Close1(false)}));
  EXPECT_EQ(b.p.core.log().Count(sim::Service::GetBootMode), 2u) << "asked once per controller";
}

TEST(SendUsbOnMailbox, FailedBootModeQueryCountsAsNormalBootAndBecomesTheResult) {
  struct Case {
    const char* name;
    bool everyCall;
    EFI_STATUS result;
    // Command words that controller 1 receives. If only the first query fails, the second one
    // truly reports S4 resume and flag bit 1 holds the command back, so the list is empty.
    std::vector<uint32_t> words1;
  };
  // Whatever the failing query leaves in the boot mode: nothing, S4 resume
  // itself, or the core's fill pattern.
  const std::optional<uint32_t> kLeft[] = {std::nullopt, BOOT_ON_S4_RESUME, sim::CoreConfig{}.FillWord()};
  for (const Case& c : {Case{"first_query_fails", false, EFI_SUCCESS, {}},
                       Case{"every_query_fails", true, EFI_DEVICE_ERROR, {kUsbOnWord}}}) {
    for (const std::optional<uint32_t>& left : kLeft) {
      SCOPED_TRACE(std::string(c.name) + (left ? ", leaving " + std::to_string(*left) : ", leaving nothing"));
      TaskBoard b;
      b.Enable(0);
      b.Enable(1);
      b.BootMode(BOOT_ON_S4_RESUME);
      b.CmosFlags(0x03);
      b.record.UsbOnEnable = 1;
      if (left) {
        // The failing call also writes a boot mode, so the task passes only if it goes by the
        // status and ignores the value.
        b.p.core.faults().FailWriting(sim::Service::GetBootMode, 1, EFI_DEVICE_ERROR, *left, c.everyCall);
      } else {
        b.p.core.faults().Fail(sim::Service::GetBootMode, 1, EFI_DEVICE_ERROR, c.everyCall);
      }
      // The last query decides the result: a later success replaces the first error.
      EXPECT_EQ(Send_USB_On_Mailbox(&b.record), c.result);
      EXPECT_EQ(b.Controller(0).CommandWords(), std::vector<uint32_t>{kUsbOnWord}) << "sent: not taken for S4";
      EXPECT_EQ(b.Controller(1).CommandWords(), c.words1);
    }
  }
}

TEST(SendUsbOnMailbox, FailedLookupTouchesNothingButTheQueryStillDecidesTheResult) {
  struct Case {
    const char* name;
    UINT8 usbOnEnable;
    EFI_STATUS result;
    size_t queries;
    Events events;
  };
  // Two queries are expected although controller 1 cannot be looked up: its query still runs and
  // its success replaces the lookup error. With USB-On disabled nothing is queried, so
  // EFI_INVALID_PARAMETER remains.
  for (const Case& c : {Case{"usb_on_enabled", 1, EFI_SUCCESS, 2, Concat({Open0(), kUsbOn, Close0(false)})},
                        Case{"usb_on_disabled", 0, EFI_INVALID_PARAMETER, 0, Concat({Open0(), Close0(false)})}}) {
    SCOPED_TRACE(c.name);
    TaskBoard b;
    b.Enable(0);
    b.Enable(1);
    b.record.Controller[1].RootPortNumber = 0;
    b.record.UsbOnEnable = c.usbOnEnable;
    EXPECT_EQ(Send_USB_On_Mailbox(&b.record), c.result);
    EXPECT_EQ(b.Events(), c.events);
    EXPECT_EQ(b.p.core.log().Count(sim::Service::GetBootMode), c.queries);
  }
}

TEST(SendUsbOnMailbox, EnabledOtherThanOneIsSkipped) {
  TaskBoard b;
  // Unlike UsbOnEnable, this field must be exactly 1, so 2 counts as not enabled.
  b.Enable(0, 2);
  b.Enable(1, 0);
  b.record.UsbOnEnable = 1;
  EXPECT_EQ(Send_USB_On_Mailbox(&b.record), EFI_SUCCESS);
  EXPECT_TRUE(b.p.machine.trace().DeviceAccesses().empty());
  EXPECT_EQ(b.p.core.log().Count(sim::Service::GetBootMode), 0u);
}

// Done stays set through the whole clearing wait, then the command is
// never reported done.
TEST(SendUsbOnMailbox, WorstCaseIsTenSecondsPerController) {
  TaskBoard b(TwoControllers({.doneAfterPolls = std::nullopt, .doneClearsAfterReads = 50, .doneAtStart = true}));
  b.Enable(0);
  b.record.UsbOnEnable = 1;
  b.record.BootOnMode = 1;
  EXPECT_EQ(Send_USB_On_Mailbox(&b.record), EFI_SUCCESS);
  EXPECT_EQ(CountOf(b.Events(), S), 100u);
  EXPECT_GE(b.Seconds(), 10.0);
  // The 0.2 percent margin leaves 20 ms for register accesses. One stall too many would give at
  // least 10.1 seconds and fail.
  EXPECT_LT(b.Seconds(), 10.0 * 1.002);
}

}  // namespace
