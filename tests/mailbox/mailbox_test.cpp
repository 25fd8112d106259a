// The mailbox status wait and the command handshake.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "controller_init/mailbox.h"
#include "tests/common/param_names.h"
#include "tests/mailbox/mailbox_fixture.h"

namespace {

using board::Command;
using board::Status;
using board::Stall;
using Events = std::vector<std::string>;

// The valid bit is bit 0, so 0x30 goes out as 0x31. It is combined by OR, which leaves a code that
// already carries the bit unchanged.
TEST(CommandCodes, WordsAreCodeWithValidBit) {
  EXPECT_EQ(MailboxCmdSxExit | kMailboxCommandValid, 0x00000009u);
  EXPECT_EQ(MailboxCmdSxExitS4 | kMailboxCommandValid, 0x00000109u);
  EXPECT_EQ(MailboxCmdBootOn | kMailboxCommandValid, 0x00000031u);
  EXPECT_EQ(MailboxCmdBootOnMode2 | kMailboxCommandValid, 0x0000003Du);
  EXPECT_EQ(MailboxCmdUsbOn | kMailboxCommandValid, 0x00000033u);
}

struct WaitCase {
  const char* name;
  sim::ControllerBehaviour behaviour;
  bool commandRunning;  // a command word went out before the wait
  UINT32 polls;
  BOOLEAN waitForSet;
  BOOLEAN expected;
  Events events;
  friend void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }
};

class WaitStatusTest : public ::testing::TestWithParam<WaitCase> {};

// StartCommand writes to the controller model directly and leaves no trace entry, so the events
// compared here all come from the wait itself.
TEST_P(WaitStatusTest, PollsAndStallsAsTheStatusAnswers) {
  const WaitCase& c = GetParam();
  board::MailboxBoard b(c.behaviour);
  if (c.commandRunning) b.StartCommand(0x31);
  EXPECT_EQ(MailboxWaitStatus(c.polls, c.waitForSet), c.expected);
  EXPECT_EQ(b.Events(), c.events);
}

// The pause that follows an unsuccessful poll. DescribeSpin grants 0.2 % overshoot, so a spin of
// up to 100.2 ms is still spelled this way.
const std::string S = Stall(100);

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitStatusTest,
    ::testing::Values(
        WaitCase{"zero_polls_read_nothing", {}, false, 0, TRUE, FALSE, {}},
        WaitCase{"all_ones_ends_at_once", {.mailboxAnswersReads = 0}, true, 5, TRUE, FALSE, {Status(0xFFFFFFFF)}},
        WaitCase{"all_ones_ends_a_wait_for_clear_too", {.mailboxAnswersReads = 0}, false, 5, FALSE, FALSE,
                 {Status(0xFFFFFFFF)}},
        WaitCase{"done_already_set", {.doneAtStart = true}, false, 5, TRUE, TRUE, {Status(1)}},
        WaitCase{"clear_seen_at_first_poll", {}, false, 5, FALSE, TRUE, {Status(0)}},
        WaitCase{"done_after_two_polls", {.doneAfterPolls = 2}, true, 5, TRUE, TRUE,
                 {Status(0), S, Status(0), S, Status(1)}},
        WaitCase{"done_on_the_last_poll", {.doneAfterPolls = 2}, true, 3, TRUE, TRUE,
                 {Status(0), S, Status(0), S, Status(1)}},
        WaitCase{"timeout_stalls_after_the_last_read_too", {.doneAfterPolls = std::nullopt}, true, 3, TRUE, FALSE,
                 {Status(0), S, Status(0), S, Status(0), S}},
        WaitCase{"done_that_stays_set_times_out_a_wait_for_clear", {.doneAtStart = true}, false, 2, FALSE, FALSE,
                 {Status(1), S, Status(1), S}},
        WaitCase{"other_bits_do_not_make_done", {.otherStatusBits = 0xFFFFFFFE}, false, 2, TRUE, FALSE,
                 {Status(0xFFFFFFFE), S, Status(0xFFFFFFFE), S}},
        WaitCase{"other_bits_do_not_hide_clear", {.otherStatusBits = 0xFFFFFFFE}, false, 2, FALSE, TRUE,
                 {Status(0xFFFFFFFE)}}),
    param_names::PrintedName());

// Fifty polls of 100 ms make 5 s of the simulated clock, with 5.01 s as the upper limit.
TEST(MailboxWaitStatus, FiftyPollTimeoutLastsFiveSeconds) {
  board::MailboxBoard b({.doneAfterPolls = std::nullopt});
  b.StartCommand(0x31);
  EXPECT_FALSE(MailboxWaitStatus(50, TRUE));
  const Events events = b.Events();
  EXPECT_EQ(board::CountOf(events, Status(0)), 50u);
  EXPECT_EQ(board::CountOf(events, S), 50u);
  // 50 reads and 50 stalls add up to 100, which rules out further device accesses.
  EXPECT_EQ(events.size(), 100u);
  EXPECT_GE(b.Seconds(), 5.0);
  EXPECT_LT(b.Seconds(), 5.0 * 1.002);
}

struct SendCase {
  const char* name;
  sim::ControllerBehaviour behaviour;
  UINT32 code;
  UINT32 polls;
  BOOLEAN expected;
  Events events;
  friend void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }
};

class SendCommandTest : public ::testing::TestWithParam<SendCase> {};

// The result is that of the wait. Whatever it is, the last event must be the write of 0 that takes
// the command back.
TEST_P(SendCommandTest, WritesTheWordWaitsAndWithdrawsIt) {
  const SendCase& c = GetParam();
  board::MailboxBoard b(c.behaviour);
  EXPECT_EQ(MailboxSendCommand(c.code, c.polls), c.expected);
  EXPECT_EQ(b.Events(), c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendCommandTest,
    ::testing::Values(
        SendCase{"done_at_once", {}, 0x30, 50, TRUE, {Command(0x31), Status(1), Command(0)}},
        SendCase{"valid_bit_already_in_code", {}, 0x31, 50, TRUE, {Command(0x31), Status(1), Command(0)}},
        SendCase{"done_after_one_poll", {.doneAfterPolls = 1}, 0x3C, 30, TRUE,
                 {Command(0x3D), Status(0), S, Status(1), Command(0)}},
        SendCase{"no_answer_still_withdraws", {.mailboxAnswersReads = 0}, 0x32, 50, FALSE,
                 {Command(0x33), Status(0xFFFFFFFF), Command(0)}},
        SendCase{"timeout_still_withdraws", {.doneAfterPolls = std::nullopt}, 0x08, 2, FALSE,
                 {Command(0x09), Status(0), S, Status(0), S, Command(0)}},
        SendCase{"zero_polls_withdraws_at_once", {}, 0x08, 0, FALSE, {Command(0x09), Command(0)}}),
    param_names::PrintedName());

// Checks the handshake from the controller's side, through the model's own list of received words
// and their times.
TEST(MailboxSendCommand, ControllerSeesTheWordThenNoCommandAfterTheWait) {
  board::MailboxBoard b({.doneAfterPolls = 3});
  EXPECT_TRUE(MailboxSendCommand(MailboxCmdUsbOn, 50));
  const auto& commands = b.Controller(0).Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].word, 0x33u);
  EXPECT_EQ(commands[1].word, 0u);
  const uint64_t between = commands[1].timePs - commands[0].timePs;
  // Done after three polls means reads of 0, 0, 0 and 1 with three stalls between them, so the
  // word stands for at least 300 ms and less than 303 ms.
  EXPECT_GE(between, 3 * 100 * sim::kPsPerMillisecond);
  EXPECT_LT(between, 3 * 101 * sim::kPsPerMillisecond);
}

}  // namespace
