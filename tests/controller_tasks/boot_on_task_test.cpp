// The Boot-On task.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "controller_init/tasks.h"
#include "tests/common/param_names.h"
#include "tests/controller_tasks/tasks_fixture.h"

namespace {

using namespace board;

// The words of the two Boot-On commands and how long a controller that never
// reports done holds each up (50 and 30 polls of 100 ms), as the protocol
// defines them.
constexpr uint32_t kBootOnWord = 0x31;
constexpr uint32_t kBootOnMode2Word = 0x3D;
constexpr double kBootOnTimeoutSeconds = 5.0;
constexpr double kBootOnMode2TimeoutSeconds = 3.0;

struct ModeCase {
  const char* name;
  UINT8 bootOnMode;
  Events exchange;  // inside each window
  friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
};

class BootOnModeTest : public ::testing::TestWithParam<ModeCase> {};

// The controllers are served in index order, and the window of the first is closed before that of
// the second opens. Modes 0 and 3 still open and close both windows, with no command in between.
TEST_P(BootOnModeTest, EachEnabledControllerGetsTheModesCommandInsideItsWindow) {
  const ModeCase& c = GetParam();
  TaskBoard b;
  b.Enable(0);
  b.Enable(1);
  b.record.BootOnMode = c.bootOnMode;
  EXPECT_EQ(Send_Boot_On_Mailbox(&b.record), EFI_SUCCESS);
  EXPECT_EQ(b.Events(), Concat({Open0(), c.exchange, Close0(true), Open1(), c.exchange, Close1(true)}));
}

INSTANTIATE_TEST_SUITE_P(Modes, BootOnModeTest,
                         ::testing::Values(ModeCase{"mode_0_no_command", 0, {}},
                                           ModeCase{"mode_1_boot_on", 1, Handshake(kBootOnWord)},
                                           ModeCase{"mode_2_boot_on_mode_2", 2, Handshake(kBootOnMode2Word)},
                                           ModeCase{"mode_3_no_command", 3, {}}),
                         param_names::PrintedName());

struct SelectionCase {
  const char* name;
  UINT8 enabled0, number0, enabled1, number1;
  EFI_STATUS result;
  std::vector<uint32_t> words0, words1;
  friend void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }
};

class BootOnSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(BootOnSelectionTest, HandlesExactlyTheEnabledControllersWithARootPort) {
  const SelectionCase& c = GetParam();
  TaskBoard b;
  b.Enable(0, c.enabled0);
  b.Enable(1, c.enabled1);
  // Number 0 makes the root port lookup fail with EFI_INVALID_PARAMETER; 5 and 2 lead to the ports
  // at 28:4 and 1:1.
  b.record.Controller[0].RootPortNumber = c.number0;
  b.record.Controller[1].RootPortNumber = c.number1;
  b.record.BootOnMode = 1;
  EXPECT_EQ(Send_Boot_On_Mailbox(&b.record), c.result);
  EXPECT_EQ(b.Controller(0).CommandWords(), c.words0);
  EXPECT_EQ(b.Controller(1).CommandWords(), c.words1);
  // Holds for skipped controllers too: the bus numbers are either never touched or put back when
  // the window closes.
  EXPECT_EQ(b.p.rootPorts.At(28, 4).BusNumbers(), kSaved0);
  EXPECT_EQ(b.p.rootPorts.At(1, 1).BusNumbers(), kSaved1);
}

const std::vector<uint32_t> kBootOn{kBootOnWord};

INSTANTIATE_TEST_SUITE_P(
    Cases, BootOnSelectionTest,
    ::testing::Values(SelectionCase{"none_enabled", 0, 5, 0, 2, EFI_SUCCESS, {}, {}},
                      SelectionCase{"enabled_2_is_skipped", 2, 5, 1, 2, EFI_SUCCESS, {}, kBootOn},
                      SelectionCase{"second_lookup_overwrites_first_failure", 1, 0, 1, 2, EFI_SUCCESS, {}, kBootOn},
                      SelectionCase{"last_lookup_failure_is_the_result", 1, 5, 1, 0, EFI_INVALID_PARAMETER, kBootOn, {}},
                      SelectionCase{"disabled_failure_does_not_count", 1, 5, 0, 0, EFI_SUCCESS, kBootOn, {}}),
    param_names::PrintedName());

TEST(SendBootOnMailbox, NoEntryEnabledTouchesNothing) {
  TaskBoard b;
  EXPECT_EQ(Send_Boot_On_Mailbox(&b.record), EFI_SUCCESS);
  EXPECT_TRUE(b.p.machine.trace().DeviceAccesses().empty());
}

TEST(SendBootOnMailbox, FailedLookupLeavesThatControllerAlone) {
  TaskBoard b;
  b.Enable(0);
  b.Enable(1);
  // Type 3 makes the lookup fail before any window is opened, so controller 0 has no events at
  // all. Its error is then replaced by the success of controller 1.
  b.record.Controller[0].RootPortType = 3;
  b.record.BootOnMode = 2;
  EXPECT_EQ(Send_Boot_On_Mailbox(&b.record), EFI_SUCCESS);
  EXPECT_EQ(b.Events(), Concat({Open1(), Handshake(kBootOnMode2Word), Close1(true)}));
}

TEST(SendBootOnMailbox, TimeoutsAreNoErrorAndLastTheirPolls) {
  struct Case {
    UINT8 mode;
    double seconds;
  };
  for (const Case c : {Case{1, kBootOnTimeoutSeconds}, Case{2, kBootOnMode2TimeoutSeconds}}) {
    SCOPED_TRACE(c.mode);
    // Without a poll count the controllers never report done, so the task has to use up all its
    // polls.
    TaskBoard b(TwoControllers({.doneAfterPolls = std::nullopt}));
    // One controller only; a second would wait as well and double the time.
    b.Enable(0);
    b.record.BootOnMode = c.mode;
    EXPECT_EQ(Send_Boot_On_Mailbox(&b.record), EFI_SUCCESS);
    EXPECT_GE(b.Seconds(), c.seconds);
    // The margin of 0.2 percent allows 5.01 s or 3.006 s. One poll too many adds 0.1 s and fails,
    // while the short register accesses around the polls still fit.
    EXPECT_LT(b.Seconds(), c.seconds * 1.002);
    EXPECT_EQ(b.p.rootPorts.At(28, 4).BusNumbers(), kSaved0) << "the window is closed after a timeout";
  }
}

}  // namespace
