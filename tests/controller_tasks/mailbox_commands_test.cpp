// The mailbox command description the tools, the simulator's checks and the
// fuzz targets read (controller_init/mailbox_commands.h): each row against
// the words and poll budgets written out here, and against what the tasks
// send to a controller that never reports done.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_init/mailbox_commands.h"
#include "controller_init/tasks.h"
#include "tests/controller_tasks/tasks_fixture.h"

namespace {

using namespace board;

// The protocol as the controller expects it, written out independently:
// the word on the wire and the polls of 100 ms each handshake is granted.
struct ListedCommand {
  const char* name;
  uint32_t word;
  uint32_t polls;
  uint32_t passesAfterDone;
};
const ListedCommand kListed[] = {
    {"Boot-On", 0x31, 50, 0},   {"Boot-On-2", 0x3D, 30, 0},     {"USB-On", 0x33, 50, 0},
    {"Sx-Exit", 0x09, 50, 50}, {"Sx-Exit-S4", 0x109, 30, 30},
};
constexpr uint32_t kListedPollIntervalUs = 100000;
constexpr uint32_t kListedDoneClearPolls = 50;

TEST(MailboxCommandFacts, RowsAreTheListedProtocol) {
  ASSERT_EQ(std::size(kMailboxCommands), std::size(kListed));
  for (size_t i = 0; i < std::size(kListed); ++i) {
    SCOPED_TRACE(kListed[i].name);
    const MailboxCommandFacts& row = kMailboxCommands[i];
    EXPECT_EQ(std::string(row.Name), kListed[i].name);
    EXPECT_EQ(MailboxCommandWord(row.Code), kListed[i].word);
    EXPECT_EQ(row.Polls, kListed[i].polls);
    EXPECT_EQ(row.PassesAfterDone, kListed[i].passesAfterDone);
    EXPECT_EQ(MailboxCommandOfWord(kListed[i].word), &row);
  }
  EXPECT_EQ(kMailboxPollIntervalUs, kListedPollIntervalUs);
  EXPECT_EQ(kDoneClearPolls, kListedDoneClearPolls);
  EXPECT_EQ(MailboxCommandOfWord(0x30), nullptr) << "a code without its valid bit is no command word";
}

// How a task is made to send each command: the boot mode, the record's
// settings and the task.
struct Sender {
  const char* name;
  EFI_BOOT_MODE bootMode;
  UINT8 bootOnMode;
  UINT8 usbOnEnable;
  EFI_STATUS (*task)(DKelConfig*);
};
const Sender kSenders[] = {
    {"Boot-On", BOOT_WITH_FULL_CONFIGURATION, 1, 0, Send_Boot_On_Mailbox},
    {"Boot-On-2", BOOT_WITH_FULL_CONFIGURATION, 2, 0, Send_Boot_On_Mailbox},
    {"USB-On", BOOT_WITH_FULL_CONFIGURATION, 0, 1, Send_USB_On_Mailbox},
    {"Sx-Exit", BOOT_ON_S3_RESUME, 2, 0, Send_Sx_Exit_Mailbox},
    {"Sx-Exit-S4", BOOT_ON_S4_RESUME, 2, 0, Send_Sx_Exit_Mailbox},
};

// The module's tasks send each described word and poll it exactly the
// described number of times before they give up: the description is the
// module's behaviour, not only its constants.
TEST(MailboxCommandFacts, TasksSendEachWordAndPollItsBudget) {
  for (const MailboxCommandFacts& row : kMailboxCommands) {
    SCOPED_TRACE(row.Name);
    const Sender* sender = nullptr;
    for (const Sender& s : kSenders) {
      if (std::string(s.name) == row.Name) sender = &s;
    }
    ASSERT_NE(sender, nullptr) << "a described command no task here sends: add its sender";
    TaskBoard b(TwoControllers({.doneAfterPolls = std::nullopt}));
    b.Enable(0);
    b.BootMode(sender->bootMode);
    b.record.BootOnMode = sender->bootOnMode;
    b.record.UsbOnEnable = sender->usbOnEnable;
    sender->task(&b.record);
    EXPECT_EQ(b.Controller(0).CommandWords(), std::vector<uint32_t>{MailboxCommandWord(row.Code)});
    EXPECT_EQ(b.Controller(0).StatusReads(), row.Polls);
  }
}

}  // namespace
