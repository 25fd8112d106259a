// The task-table walk: mask filter, terminator, error stop, warnings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_init/tasks.h"
#include "tests/common/param_names.h"

namespace {

// What the handlers of the test tables were called with.
struct Calls {
  // Ids in call order. The walk test compares the whole list, so a missing, extra or swapped call
  // shows up.
  std::vector<std::string> names;
  std::vector<DKelConfig*> records;
};
// Handlers go into the table as plain function pointers and cannot carry state, so they log to
// this global. WalkTest::SetUp empties it, otherwise one case would see the calls of the case
// before.
Calls gCalls;

// Each pair of Id and Result makes a separate function with its own address. The call is logged
// before the status is returned, so a failing handler still appears: Handler<1, EFI_NOT_FOUND>
// adds "h1" and then stops the walk.
template <int Id, EFI_STATUS Result = EFI_SUCCESS>
EFI_STATUS Handler(DKelConfig* config) {
  gCalls.names.push_back("h" + std::to_string(Id));
  gCalls.records.push_back(config);
  return Result;
}

struct WalkCase {
  const char* name;
  std::vector<DKelTask> table;  // must end with an END_OF_TASK row
  UINT32 modeBit;
  std::vector<std::string> expected;
  friend void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }
};

class WalkTest : public ::testing::TestWithParam<WalkCase> {
 protected:
  void SetUp() override { gCalls = {}; }
};

TEST_P(WalkTest, CallsTheSelectedRowsInOrder) {
  const WalkCase& c = GetParam();
  DKelConfig record{};
  DKelWalkTaskTable(c.table.data(), &record, c.modeBit);
  EXPECT_EQ(gCalls.names, c.expected);
  // Compares addresses, not contents. The loop is empty when no handler ran; the comparison of
  // names covers that case.
  for (DKelConfig* r : gCalls.records) EXPECT_EQ(r, &record) << "every handler gets the record";
}

// The name ends the table, not the null handler or the zero mask: other cases have a row with a
// null handler and a row with a zero mask, and the walk passes over both and goes on.
constexpr DKelTask End = {nullptr, 0, "END_OF_TASK"};
constexpr UINT32 kAll = 0xFFFFFFFF;
// Nonzero but with the top bit clear, so EFI_ERROR is false for it.
constexpr EFI_STATUS kWarning = 0x00000004;

INSTANTIATE_TEST_SUITE_P(
    Tables, WalkTest,
    ::testing::Values(
        WalkCase{"mask_selects_by_mode",
                 {{Handler<1>, kAll, "a"}, {Handler<2>, 0x1, "b"}, {Handler<3>, 0x6, "c"}, {Handler<4>, 0x5, "d"}, End},
                 TaskOnS4Resume,
                 {"h1", "h3", "h4"}},
        WalkCase{"normal_boot_rows",
                 {{Handler<1>, kAll, "a"}, {Handler<2>, 0x1, "b"}, {Handler<3>, 0x6, "c"}, {Handler<4>, 0x5, "d"}, End},
                 TaskOnNormalBoot,
                 {"h1", "h2", "h4"}},
        WalkCase{"mode_bit_zero_calls_nothing", {{Handler<1>, kAll, "a"}, {Handler<2>, 0x7, "b"}, End}, 0, {}},
        WalkCase{"high_mask_bits_never_select", {{Handler<1>, 0x100, "a"}, {Handler<2>, 0xFFFFFFF8, "b"}, End},
                 TaskOnNormalBoot, {}},
        WalkCase{"terminator_first", {End, {Handler<1>, kAll, "a"}, End}, TaskOnNormalBoot, {}},
        WalkCase{"rows_after_terminator_never_run", {{Handler<1>, kAll, "a"}, End, {Handler<2>, kAll, "b"}, End},
                 TaskOnNormalBoot, {"h1"}},
        WalkCase{"row_without_handler_is_passed_over", {{nullptr, kAll, "a"}, {Handler<2>, kAll, "b"}, End},
                 TaskOnNormalBoot, {"h2"}},
        WalkCase{"zero_mask_is_passed_over", {{Handler<1>, 0, "a"}, {Handler<2>, kAll, "b"}, End},
                 TaskOnNormalBoot, {"h2"}},
        WalkCase{"error_stops_the_walk",
                 {{Handler<1, EFI_NOT_FOUND>, kAll, "a"}, {Handler<2>, kAll, "b"}, End}, TaskOnNormalBoot, {"h1"}},
        WalkCase{"warning_goes_on", {{Handler<1, kWarning>, kAll, "a"}, {Handler<2>, kAll, "b"}, End},
                 TaskOnNormalBoot, {"h1", "h2"}},
        WalkCase{"name_almost_terminator_is_a_row",
                 {{Handler<1>, kAll, "END_OF_TASKS"}, {Handler<2>, kAll, "END_OF_TAS"}, End}, TaskOnNormalBoot,
                 {"h1", "h2"}}),
    param_names::PrintedName());

TEST(BootModeBit, SelectsTheRowFilterFromTheBootMode) {
  struct Case {
    EFI_STATUS status;
    EFI_BOOT_MODE mode;
    UINT32 bit;
  };
  // 0x11 is S3 resume and gives 0x2, 0x05 is S4 resume and gives 0x4; the other modes listed fall
  // back to the normal boot bit 0x1. An error status gives 0, which no mask can match, so no row
  // runs, while a warning keeps the mode's bit.
  const Case cases[] = {
      {EFI_SUCCESS, 0x00, 0x01},           {EFI_SUCCESS, 0x02, 0x01}, {EFI_SUCCESS, 0x11, 0x02},
      {EFI_SUCCESS, 0x05, 0x04},           {EFI_SUCCESS, 0x20, 0x01}, {kWarning, 0x11, 0x02},
      {EFI_DEVICE_ERROR, 0x11, 0x00},      {EFI_NOT_FOUND, 0x00, 0x00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DKelBootModeBit(c.status, c.mode), c.bit) << std::hex << "status 0x" << c.status << " mode 0x" << c.mode;
  }
}

}  // namespace
