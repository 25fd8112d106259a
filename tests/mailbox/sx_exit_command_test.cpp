// The Sx-exit command: its variant, its handshake and the wait for the
// controller to answer again.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "controller_init/mailbox.h"
#include "tests/common/param_names.h"
#include "tests/mailbox/mailbox_fixture.h"

namespace {

// The two Sx-exit command words and their poll budgets, as the protocol
// defines them.
constexpr uint32_t kSxExitWord = 0x09;
// Differs from the ordinary word in bit 8 only: 0x109 is 0x100 | 0x09.
constexpr uint32_t kSxExitS4Word = 0x109;
constexpr uint32_t kSxExitPollBudget = 50;
constexpr uint32_t kSxExitS4PollBudget = 30;

using board::Command;
using board::R32;
using board::Status;
using board::Stall;
using Events = std::vector<std::string>;

// One pause of either wait. The last test equates 99 of them with 9.9 s, so one is 100 ms of
// virtual time and the budgets above come to 5 s and 3 s.
const std::string S = Stall(100);

// bootMode is what the simulated boot-mode service reports and bootOnMode is the argument of the
// call; word and polls are what the pair must lead to.
struct VariantCase {
  const char* name;
  EFI_BOOT_MODE bootMode;
  UINT8 bootOnMode;
  uint32_t word;
  unsigned polls;
  // GoogleTest finds this by argument-dependent lookup, so a case prints as its short name and not
  // as the bytes of the struct.
  friend void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }
};

class SxExitVariantTest : public ::testing::TestWithParam<VariantCase> {};

// With a controller that never reports done, the handshake shows its poll
// count, and the after-command wait is left out.
TEST_P(SxExitVariantTest, SendsTheVariantWithItsPollCount) {
  const VariantCase& c = GetParam();
  // With nullopt done never shows, so the handshake ends only when its budget is spent and the
  // number of status and stall pairs is the budget itself.
  board::MailboxBoard b({.doneAfterPolls = std::nullopt}, c.bootMode);
  SendSxExitCommand(c.bootOnMode);
  Events expected{Command(c.word)};
  board::Repeat(expected, {Status(0), S}, c.polls);
  // The withdrawal follows a timeout too. The S4 variant thus gives 1 + 2 * 30 + 1 = 62 events and
  // the ordinary one 102.
  expected.push_back(Command(0));
  EXPECT_EQ(b.Events(), expected);
  EXPECT_EQ(b.p.core.log().Count(sim::Service::GetBootMode), 1u);
}

// Only S4 resume together with 2 selects 0x109. The neighbours 1 and 3 show that the value is
// compared for equality: a threshold would admit 3, and so would a test of bit 1.
INSTANTIATE_TEST_SUITE_P(
    Variants, SxExitVariantTest,
    ::testing::Values(VariantCase{"s4_boot_on_2", BOOT_ON_S4_RESUME, 2, kSxExitS4Word, kSxExitS4PollBudget},
                      VariantCase{"s4_boot_on_0", BOOT_ON_S4_RESUME, 0, kSxExitWord, kSxExitPollBudget},
                      VariantCase{"s4_boot_on_1", BOOT_ON_S4_RESUME, 1, kSxExitWord, kSxExitPollBudget},
                      VariantCase{"s4_boot_on_3", BOOT_ON_S4_RESUME, 3, kSxExitWord, kSxExitPollBudget},
                      VariantCase{"s3_boot_on_2", BOOT_ON_S3_RESUME, 2, kSxExitWord, kSxExitPollBudget},
                      VariantCase{"normal_boot_on_2", BOOT_WITH_FULL_CONFIGURATION, 2, kSxExitWord, kSxExitPollBudget}),
    param_names::PrintedName());

// The query's status is not examined: the variant follows whatever boot
// mode a failing query left, and the starting value (not S4) when it left
// nothing.
TEST(SendSxExitCommand, FailedBootModeQueryGoesOnWithWhatTheServiceLeft) {
  struct Case {
    const char* name;
    std::optional<uint32_t> left;
    uint32_t word;
    unsigned polls;
  };
  for (const Case& c : {Case{"nothing", std::nullopt, kSxExitWord, kSxExitPollBudget},
                        Case{"s4_resume", BOOT_ON_S4_RESUME, kSxExitS4Word, kSxExitS4PollBudget},
                        Case{"s3_resume", BOOT_ON_S3_RESUME, kSxExitWord, kSxExitPollBudget},
                        Case{"fill_pattern", sim::CoreConfig{}.FillWord(), kSxExitWord, kSxExitPollBudget}}) {
    SCOPED_TRACE(c.name);
    // The board itself is in S4 resume and the argument below is 2, so a sent 0x09 can only come
    // from what the failed query left, not from the real mode.
    board::MailboxBoard b({.doneAfterPolls = std::nullopt}, BOOT_ON_S4_RESUME);
    // An empty `left` makes the query fail without storing a mode, which leaves the caller's
    // starting value in place.
    if (c.left) {
      b.p.core.faults().FailWriting(sim::Service::GetBootMode, 1, EFI_DEVICE_ERROR, *c.left);
    } else {
      b.p.core.faults().Fail(sim::Service::GetBootMode, 1, EFI_DEVICE_ERROR);
    }
    SendSxExitCommand(2);
    const Events events = b.Events();
    // Stops here when nothing was recorded, since front() of an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), Command(c.word));
    EXPECT_EQ(board::CountOf(events, S), c.polls);
  }
}

// One way for the controller to behave once the command is done, with the exact reads and stalls
// that the wait must then make.
struct AfterCase {
  const char* name;
  sim::ControllerBehaviour behaviour;
  Events events;  // after the handshake's done read and withdrawal
  friend void PrintTo(const AfterCase& c, std::ostream* os) { *os << c.name; }
};

class AfterCommandWaitTest : public ::testing::TestWithParam<AfterCase> {};

TEST_P(AfterCommandWaitTest, StallsOnlyWhileTheMailboxAnswersAndTheIdentificationDoesNot) {
  const AfterCase& c = GetParam();
  board::MailboxBoard b(c.behaviour, BOOT_ON_S3_RESUME);
  SendSxExitCommand(0);
  // Done shows on the first poll, so the handshake is three events without a stall, and each stall
  // in c.events belongs to the wait.
  Events expected{Command(kSxExitWord), Status(1), Command(0)};
  expected.insert(expected.end(), c.events.begin(), c.events.end());
  EXPECT_EQ(b.Events(), expected);
}

// All ones is what a read gives when no device answers; the wait goes on while the identification
// reads so.
const std::string kIdGone = R32(board::kIdentification, 0xFFFFFFFF);
const std::string kIdBack = R32(board::kIdentification, board::kIdentificationValue);

// A pass reads the mailbox status first and the identification second. The handshake's own poll
// counts as a mailbox read: with mailboxAnswersReads = 1 the first pass already finds all ones and
// ends the wait, with 2 it ends in the second pass, after one stall. In the last case the status
// still reads 1, yet the identification is read and ends the wait.
INSTANTIATE_TEST_SUITE_P(
    Cases, AfterCommandWaitTest,
    ::testing::Values(
        AfterCase{"identification_answers_at_once", {}, {Status(0), kIdBack}},
        AfterCase{"identification_after_two_stalls", {.identificationAfterReads = 2},
                  {Status(0), kIdGone, S, Status(0), kIdGone, S, Status(0), kIdBack}},
        AfterCase{"mailbox_gone_ends_the_wait", {.mailboxAnswersReads = 1}, {Status(0xFFFFFFFF)}},
        AfterCase{"mailbox_gone_after_one_stall", {.identificationAfterReads = std::nullopt, .mailboxAnswersReads = 2},
                  {Status(0), kIdGone, S, Status(0xFFFFFFFF)}},
        AfterCase{"done_still_set_is_no_answer", {.doneClearsAfterReads = std::nullopt}, {Status(1), kIdBack}}),
    param_names::PrintedName());

TEST(SendSxExitCommand, IdentificationThatNeverAnswersSpendsTheWholeBudget) {
  struct Case {
    EFI_BOOT_MODE bootMode;
    UINT8 bootOnMode;
    size_t stalls;
  };
  // The after-command wait has the same budget as the handshake of its variant: 30 passes for S4,
  // 50 otherwise.
  for (const Case c : {Case{BOOT_ON_S4_RESUME, 2, kSxExitS4PollBudget}, Case{BOOT_ON_S3_RESUME, 2, kSxExitPollBudget}}) {
    SCOPED_TRACE(c.stalls);
    board::MailboxBoard b({.identificationAfterReads = std::nullopt}, c.bootMode);
    SendSxExitCommand(c.bootOnMode);
    const Events events = b.Events();
    EXPECT_EQ(board::CountOf(events, S), c.stalls);
    EXPECT_EQ(board::CountOf(events, kIdGone), c.stalls);
    // The handshake's single read is Status(1), so it does not add to this count.
    EXPECT_EQ(board::CountOf(events, Status(0)), c.stalls) << "one status read per pass";
    // That is 93 events for the S4 variant and 153 for the other; the total rules out events that
    // the three counts above do not look at.
    EXPECT_EQ(events.size(), 3 + 3 * c.stalls) << "handshake, then passes of status, identification, stall";
  }
}

// The longest run: done on the 50th poll, then 50 passes without an answer.
TEST(SendSxExitCommand, WorstCaseIsUnderTenSecondsOfVirtualTime) {
  // 49 polls without done stall once each and the 50th sees done without a stall; the wait adds 50
  // more, which makes 99.
  board::MailboxBoard b({.identificationAfterReads = std::nullopt, .doneAfterPolls = 49}, BOOT_ON_S3_RESUME);
  SendSxExitCommand(0);
  EXPECT_EQ(board::CountOf(b.Events(), S), 99u);
  EXPECT_GE(b.Seconds(), 9.9);
  // The stalls alone take 9.9 s. The factor leaves 0.2 percent, about 20 ms, for the register
  // accesses between them.
  EXPECT_LT(b.Seconds(), 9.9 * 1.002);
}

}  // namespace
