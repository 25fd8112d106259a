// The Sx-exit task's presence wait over a whole run: one budget of about
// a thousand 1 ms passes shared by both controllers. Each 1 ms stall costs
// the model thousands of spin passes, so these runs take about a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "controller_init/tasks.h"
#include "tests/controller_tasks/tasks_fixture.h"

namespace {

using namespace board;

const std::string S1 = Stall(1);

// Splits the events at controller 1's window.
std::pair<Events, Events> PerController(const Events& events) {
  const auto at = std::find(events.begin(), events.end(), Open1().front());
  return {Events(events.begin(), at), Events(at, events.end())};
}

TEST(SendSxExitMailbox, PresenceBudgetIsSharedByBothControllers) {
  struct Case {
    const char* name;
    std::optional<uint32_t> classAfterReads0;
    size_t stalls0, stalls1;
  };
  for (const Case& c : {Case{"neither_answers", std::nullopt, 1001, 1},
                        Case{"first_answers_after_5", 5, 5, 996}}) {
    SCOPED_TRACE(c.name);
    TaskBoard b(TwoControllers({.classAfterReads = c.classAfterReads0}, {.classAfterReads = std::nullopt}));
    b.Enable(0);
    b.Enable(1);
    b.BootMode(BOOT_ON_S3_RESUME);
    b.CmosFlags(0x03);
    EXPECT_EQ(Send_Sx_Exit_Mailbox(&b.record), EFI_SUCCESS);
    const auto [first, second] = PerController(b.Events());
    const std::string poke = W32(kIdentification, 0);
    EXPECT_EQ(CountOf(first, S1), c.stalls0);
    EXPECT_EQ(CountOf(first, poke), c.stalls0 + 1) << "one poke per pass, one as the window opens";
    EXPECT_EQ(CountOf(second, S1), c.stalls1);
    EXPECT_EQ(CountOf(second, poke), c.stalls1 + 1);
    EXPECT_LE(c.stalls0 + c.stalls1, 1002u);
    // The sequence follows whether or not the controller answered.
    EXPECT_EQ(b.Controller(0).CommandWords(), std::vector<uint32_t>{0x09});
    EXPECT_EQ(b.Controller(1).CommandWords(), std::vector<uint32_t>{0x09});
  }
}

}  // namespace
