// The Sx-exit task: the per-controller decision, the shared presence-wait
// budget and the results.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "controller_init/tasks.h"
#include "tests/common/param_names.h"
#include "tests/controller_tasks/tasks_fixture.h"

namespace {

using namespace board;

// The two Sx-exit command words, as the protocol defines them.
constexpr uint32_t kSxExitWord = 0x09;
// Differs from the plain word only by bit 8.
constexpr uint32_t kSxExitS4Word = 0x109;

// Any value other than all-ones lets the presence wait end; this one is what the tests expect once
// the controller answers.
constexpr uint32_t kClassValue = 0x0C033002;  // the model's default
constexpr uint32_t kIdValue = 0x5A1C1D0B;
const std::string S1 = Stall(1);

// SendSxExitCommand with a controller that answers at once.
const Events kSxExit = Concat({Handshake(kSxExitWord), {R32(kStatus, 0), R32(kIdentification, kIdValue)}});

struct DecisionCase {
  const char* name;
  EFI_BOOT_MODE bootMode;
  uint8_t flags;
  UINT8 bootOnMode;
  UINT8 sxExitOption;
  std::optional<uint32_t> word;  // the command controller 0 gets, if any
  friend void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }
};

class SxExitDecisionTest : public ::testing::TestWithParam<DecisionCase> {};

// Checks the two ends of the trace as well as the command: the flag byte is read after the window
// opens, and the saved bus numbers are restored even when nothing is sent. The size assertion
// comes first because the head comparison would otherwise step past the end of a short trace.
TEST_P(SxExitDecisionTest, DecidesFromFlagBootModeBootOnModeAndOption) {
  const DecisionCase& c = GetParam();
  TaskBoard b;
  b.Enable(0);
  b.BootMode(c.bootMode);
  b.CmosFlags(c.flags);
  b.record.BootOnMode = c.bootOnMode;
  b.record.SxExitOption = c.sxExitOption;
  EXPECT_EQ(Send_Sx_Exit_Mailbox(&b.record), EFI_SUCCESS);
  EXPECT_EQ(b.Controller(0).CommandWords(), c.word ? std::vector<uint32_t>{*c.word} : std::vector<uint32_t>{});
  const Events events = b.Events();
  const Events head = Concat({Open0(), CmosRead(c.flags)});
  ASSERT_GE(events.size(), head.size());
  EXPECT_EQ(Events(events.begin(), events.begin() + head.size()), head) << "decided inside the open window";
  EXPECT_EQ(events.back(), CloseWindow(28, 4, kSaved0, true).back()) << "closed with the follow-up write";
  EXPECT_EQ(b.p.rootPorts.At(28, 4).BusNumbers(), kSaved0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SxExitDecisionTest,
    ::testing::Values(DecisionCase{"s3_flag_boot_on_off_option_1", BOOT_ON_S3_RESUME, 0x01, 0, 1, kSxExitWord},
                      DecisionCase{"s4_flag_boot_on_off_option_1", BOOT_ON_S4_RESUME, 0x01, 0, 1, std::nullopt},
                      DecisionCase{"s4_flag_boot_on_off_option_0", BOOT_ON_S4_RESUME, 0x01, 0, 0, kSxExitWord},
                      DecisionCase{"s4_flag_boot_on_off_option_2", BOOT_ON_S4_RESUME, 0x01, 0, 2, kSxExitWord},
                      DecisionCase{"s4_flag_boot_on_1_option_1", BOOT_ON_S4_RESUME, 0x01, 1, 1, kSxExitWord},
                      DecisionCase{"s4_flag_boot_on_3_option_1", BOOT_ON_S4_RESUME, 0x01, 3, 1, kSxExitWord},
                      DecisionCase{"s4_no_flag_boot_on_2_option_1", BOOT_ON_S4_RESUME, 0x00, 2, 1, kSxExitS4Word},
                      DecisionCase{"s3_no_flag_boot_on_2", BOOT_ON_S3_RESUME, 0x00, 2, 0, kSxExitWord},
                      DecisionCase{"s3_no_flag_boot_on_1", BOOT_ON_S3_RESUME, 0x00, 1, 0, std::nullopt},
                      DecisionCase{"s4_no_flag_boot_on_off_option_0", BOOT_ON_S4_RESUME, 0x00, 0, 0, std::nullopt},
                      DecisionCase{"other_controllers_flag_only", BOOT_ON_S3_RESUME, 0x02, 0, 0, std::nullopt}),
    param_names::PrintedName());

// The controller answers its first class read, so no stall or extra poke appears before the
// command. After the handshake the task reads status and identification once more, still inside
// the window, and then closes it.
TEST(SendSxExitMailbox, SentSequenceInsideTheWindow) {
  TaskBoard b;
  b.Enable(0);
  b.BootMode(BOOT_ON_S3_RESUME);
  b.CmosFlags(0x01);
  EXPECT_EQ(Send_Sx_Exit_Mailbox(&b.record), EFI_SUCCESS);
  EXPECT_EQ(b.Events(), Concat({Open0(), CmosRead(0x01), {R32(kClassCode, kClassValue)}, kSxExit, Close0(true)}));
}

// One flag byte serves both controllers, so 0x01 and 0x02 must each reach one controller only and
// 0x03 both.
TEST(SendSxExitMailbox, EachControllerIsDecidedOnItsOwnFlag) {
  struct Case {
    uint8_t flags;
    std::vector<uint32_t> words0, words1;
  };
  for (const Case& c :
       {Case{0x01, {kSxExitWord}, {}}, Case{0x02, {}, {kSxExitWord}}, Case{0x03, {kSxExitWord}, {kSxExitWord}}}) {
    SCOPED_TRACE(c.flags);
    TaskBoard b;
    b.Enable(0);
    b.Enable(1, 2);  // any non-zero Enabled is handled here
    b.BootMode(BOOT_ON_S3_RESUME);
    b.CmosFlags(c.flags);
    EXPECT_EQ(Send_Sx_Exit_Mailbox(&b.record), EFI_SUCCESS);
    EXPECT_EQ(b.Controller(0).CommandWords(), c.words0);
    EXPECT_EQ(b.Controller(1).CommandWords(), c.words1);
  }
}

// The S4 word goes out although SxExitOption is 1, since that option holds back only the
// flag-driven command.
TEST(SendSxExitMailbox, BootOnMode2SendsToEveryHandledController) {
  TaskBoard b;
  b.Enable(0, 7);
  b.Enable(1);
  b.BootMode(BOOT_ON_S4_RESUME);
  b.record.BootOnMode = 2;
  b.record.SxExitOption = 1;
  EXPECT_EQ(Send_Sx_Exit_Mailbox(&b.record), EFI_SUCCESS);
  EXPECT_EQ(b.Controller(0).CommandWords(), std::vector<uint32_t>{kSxExitS4Word});
  EXPECT_EQ(b.Controller(1).CommandWords(), std::vector<uint32_t>{kSxExitS4Word});
}

// A warning status has its top bit clear, so it does not count as an EFI error and the task
// carries on; with no entry enabled, no later lookup replaces it. A real error returns at once,
// before even the root port lookup, though both entries are enabled and flagged.
TEST(SendSxExitMailbox, ResultsAndNothingTouched) {
  struct Case {
    const char* name;
    std::optional<EFI_STATUS> bootModeFault;
    UINT8 enabled;
    EFI_STATUS result;
  };
  constexpr EFI_STATUS kWarning = 0x00000004;
  for (const Case& c : {Case{"no_entry_enabled", std::nullopt, 0, EFI_SUCCESS},
                        Case{"warning_of_the_query_is_the_result", kWarning, 0, kWarning},
                        Case{"failed_query_returns_before_any_access", EFI_DEVICE_ERROR, 1, EFI_DEVICE_ERROR}}) {
    SCOPED_TRACE(c.name);
    TaskBoard b;
    b.Enable(0, c.enabled);
    b.Enable(1, c.enabled);
    b.BootMode(BOOT_ON_S3_RESUME);
    b.CmosFlags(0x03);
    if (c.bootModeFault) b.p.core.faults().Fail(sim::Service::GetBootMode, 1, *c.bootModeFault);
    EXPECT_EQ(Send_Sx_Exit_Mailbox(&b.record), c.result);
    EXPECT_TRUE(b.p.machine.trace().DeviceAccesses().empty());
  }
}

// Each lookup overwrites the status of the one before. Entry 0 failing therefore ends in
// EFI_SUCCESS once entry 1 is found, while entry 1 failing gives EFI_INVALID_PARAMETER even though
// controller 0 got its full sequence.
TEST(SendSxExitMailbox, FailedLookupLeavesThatControllerAloneAndFollowsTheLastLookup) {
  struct Case {
    const char* name;
    UINT8 number0, number1;
    EFI_STATUS result;
    Events events;
  };
  // The flag byte is read again inside each controller's own window, so both expected traces hold
  // a CmosRead.
  const Events kHandle0 = Concat({Open0(), CmosRead(0x03), {R32(kClassCode, kClassValue)}, kSxExit, Close0(true)});
  const Events kHandle1 = Concat({Open1(), CmosRead(0x03), {R32(kClassCode, kClassValue)}, kSxExit, Close1(true)});
  for (const Case& c : {Case{"first_fails", 0, 2, EFI_SUCCESS, kHandle1},
                        Case{"second_fails", 5, 0, EFI_INVALID_PARAMETER, kHandle0}}) {
    SCOPED_TRACE(c.name);
    TaskBoard b;
    b.Enable(0);
    b.Enable(1);
    b.record.Controller[0].RootPortNumber = c.number0;
    b.record.Controller[1].RootPortNumber = c.number1;
    b.BootMode(BOOT_ON_S3_RESUME);
    b.CmosFlags(0x03);
    EXPECT_EQ(Send_Sx_Exit_Mailbox(&b.record), c.result);
    EXPECT_EQ(b.Events(), c.events);
  }
}

// With classAfterReads = 2 the first two reads return all-ones and the third answers. Each miss
// costs one 1 ms stall and one write of 0 to the identification register before the next read.
TEST(SendSxExitMailbox, PresenceWaitStallsPokesAndReadsUntilTheClassAnswers) {
  TaskBoard b(TwoControllers({.classAfterReads = 2}));
  b.Enable(0);
  b.BootMode(BOOT_ON_S3_RESUME);
  b.CmosFlags(0x01);
  EXPECT_EQ(Send_Sx_Exit_Mailbox(&b.record), EFI_SUCCESS);
  // All-ones is what a read returns when no device responds, so the task takes it as absence.
  const std::string gone = R32(kClassCode, 0xFFFFFFFF);
  const std::string poke = W32(kIdentification, 0);
  EXPECT_EQ(b.Events(), Concat({Open0(), CmosRead(0x01),
                                {gone, S1, poke, gone, S1, poke, R32(kClassCode, kClassValue)}, kSxExit,
                                Close0(true)}));
}

// A controller that never answers uses the whole presence budget of a run,
// and no more: its first read, then 1000 passes of stall, poke and read,
// then a last stall and poke without a read; the sequence still follows.
TEST(SendSxExitMailbox, PresenceWaitOfAControllerThatNeverAnswersHoldsExactlyTheBudget) {
  TaskBoard b(TwoControllers({.classAfterReads = std::nullopt}));
  b.Enable(0);
  b.BootMode(BOOT_ON_S3_RESUME);
  b.CmosFlags(0x01);
  EXPECT_EQ(Send_Sx_Exit_Mailbox(&b.record), EFI_SUCCESS);

  const std::string gone = R32(kClassCode, 0xFFFFFFFF);
  const std::string poke = W32(kIdentification, 0);
  // Adds up to 1 + 1000 = 1001 reads, 1000 + 1 = 1001 stalls and 1001 pokes, with Open0 supplying
  // the 1002nd poke.
  Events expected = Concat({Open0(), CmosRead(0x01), {gone}});
  Repeat(expected, {S1, poke, gone}, 1000);
  expected = Concat({expected, {S1, poke}, kSxExit, Close0(true)});

  const Events events = b.Events();
  EXPECT_EQ(CountOf(events, S1), 1001u);
  EXPECT_EQ(CountOf(events, poke), 1002u) << "one poke per pass, one as the window opens";
  EXPECT_EQ(CountOf(events, gone), 1001u);
  // The four-iterator form stops at the end of the shorter list, so a missing or extra tail is
  // caught by requiring both iterators to be at their ends. Reporting just the first difference
  // keeps a failure readable with thousands of events.
  const auto [ours, theirs] = std::mismatch(events.begin(), events.end(), expected.begin(), expected.end());
  EXPECT_TRUE(ours == events.end() && theirs == expected.end())
      << "first difference at event " << (ours - events.begin()) << ": "
      << (ours == events.end() ? "(none)" : *ours) << " where " << (theirs == expected.end() ? "(none)" : *theirs)
      << " was expected";
  // An exhausted wait does not cancel the command; it is sent as if the controller had answered.
  EXPECT_EQ(b.Controller(0).CommandWords(), std::vector<uint32_t>{0x09});
}

}  // namespace
