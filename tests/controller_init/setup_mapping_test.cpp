// Filling the record from the "Setup" variable when the trigger arrives.
#include <optional>

#include "tests/common/param_names.h"
#include "tests/controller_init/spine_fixture.h"

namespace spine {
namespace {

using sim::Service;

// Record offsets that the mapping writes.
constexpr int kBootOnMode = 0, kUsbOnEnable = 1, kForcePowerEnable = 2, kDelayLow = 3, kDelayHigh = 4,
              kSxExitOption = 7, kEnabled0 = 12, kType0 = 13, kNumber0 = 14, kEnabled1 = 56, kType1 = 57,
              kNumber1 = 58;

// Bytes not listed are zero. An offset must lie inside the size: at() throws otherwise, so a case
// with a wrong offset fails instead of writing past the vector. SetupOf(1204, {{1203, 9}}) sets
// the last byte.
std::vector<uint8_t> SetupOf(size_t size, std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
  std::vector<uint8_t> setup(size, 0);
  for (auto [offset, value] : bytes) setup.at(offset) = value;
  return setup;
}

class SetupMappingTest : public SpineTest {
 protected:
  // Enters the module and fills the record with a pattern, as if other
  // modules had written every byte.
  void EnterWithPattern() {
    Enter();
    auto* bytes = reinterpret_cast<uint8_t*>(Record());
    // The values run from 0x40 to 0xA3, all different and none zero, so a byte the mapping clears
    // differs from one it leaves alone. Enabled of controller 0, at offset 12, starts as 0x4C.
    for (int i = 0; i < 100; ++i) bytes[i] = static_cast<uint8_t>(0x40 + i);
    // The copy must be taken before the trigger, as ExpectOnly builds its expected bytes from it.
    std::memcpy(before_, bytes, 100);
  }
  const uint8_t* Bytes() { return reinterpret_cast<const uint8_t*>(Record()); }
  // Every byte not named keeps its pattern value.
  void ExpectOnly(std::initializer_list<std::pair<int, uint8_t>> changed) {
    // Starts from the saved pattern and lays the named bytes over it, so an empty list demands
    // that the whole record is unchanged.
    uint8_t expected[100];
    std::memcpy(expected, before_, 100);
    for (auto [offset, value] : changed) expected[offset] = value;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(Bytes()[i], expected[i]) << "record byte " << i;
  }
  uint8_t before_[100] = {};
};

TEST_F(SetupMappingTest, WithoutTheVariablePpiTheMappingRunsOnZeros) {
  EnterWithPattern();
  Trigger();
  // The mapping still runs and writes its eight bytes as zero. Root port types and numbers keep
  // the pattern, because they are written only when the Setup override is switched on.
  ExpectOnly({{kBootOnMode, 0}, {kUsbOnEnable, 0}, {kForcePowerEnable, 0}, {kDelayLow, 0}, {kDelayHigh, 0},
              {kSxExitOption, 0}, {kEnabled0, 0}, {kEnabled1, 0}});
  EXPECT_EQ(p.core.log().Count(Service::GetVariable), 0u);
}

TEST_F(SetupMappingTest, AWarningFromTheVariablePpiLookupCountsAsMissing) {
  SetSetup(SetupOf(1682, {{1209, 2}}));
  p.core.InstallVariablePpi();
  EnterWithPattern();
  // The entry makes no LocatePpi call, so call 1 is the mapping's lookup of the variable PPI. This
  // lookup must return exactly success; a warning from GetVariable, in contrast, still lets the
  // mapping go on.
  p.core.faults().Fail(Service::LocatePpi, 1, 0x00000004);
  Trigger();
  EXPECT_EQ(p.core.log().Count(Service::GetVariable), 0u);
  // Setup byte 1209 holds 2, so a 2 here would mean that the variable was read after all.
  EXPECT_EQ(Bytes()[kBootOnMode], 0);
}

// A lookup that succeeds but hands back no PPI: nothing is called through
// the null pointer and the mapping runs on zeros, as without the PPI.
TEST_F(SetupMappingTest, ASuccessfulLookupOfANullPpiCountsAsMissing) {
  SetSetup(SetupOf(1682, {{1209, 2}, {1220, 1}}));
  p.core.InstallVariablePpi();
  EnterWithPattern();
  // Success together with a null output: checking the status alone would not catch this.
  p.core.faults().Answer(Service::LocatePpi, 1, EFI_SUCCESS, 0);
  Trigger();
  EXPECT_EQ(p.core.log().Count(Service::GetVariable), 0u);
  ExpectOnly({{kBootOnMode, 0}, {kUsbOnEnable, 0}, {kForcePowerEnable, 0}, {kDelayLow, 0}, {kDelayHigh, 0},
              {kSxExitOption, 0}, {kEnabled0, 0}, {kEnabled1, 0}});
}

TEST_F(SetupMappingTest, AFailedLookupThatLeavesThePpiCountsAsMissing) {
  SetSetup(SetupOf(1682, {{1209, 2}}));
  p.core.InstallVariablePpi();
  EnterWithPattern();
  // The pointer left behind is the real PPI, so a call through it would work and deliver the 2
  // from byte 1209. That no GetVariable is logged shows that the status decides.
  p.core.faults().FailWriting(Service::LocatePpi, 1, EFI_NOT_FOUND, Address(p.core.VariablePpi()));
  Trigger();
  EXPECT_EQ(p.core.log().Count(Service::GetVariable), 0u);
  ExpectOnly({{kBootOnMode, 0}, {kUsbOnEnable, 0}, {kForcePowerEnable, 0}, {kDelayLow, 0}, {kDelayHigh, 0},
              {kSxExitOption, 0}, {kEnabled0, 0}, {kEnabled1, 0}});
}

struct ReadFailure {
  const char* name;
  std::optional<size_t> variableSize;  // nullopt: no "Setup" variable
  std::optional<EFI_STATUS> injected;
  std::optional<uint32_t> writes;  // what the failing GetVariable leaves in the buffer and the size
  friend void PrintTo(const ReadFailure& c, std::ostream* os) { *os << c.name; }
};

// A failed read differs from a missing PPI: there the mapping runs on zeros, here it does not run
// and the record keeps what other modules put in it.
class SetupReadFailureTest : public SetupMappingTest, public ::testing::WithParamInterface<ReadFailure> {};

TEST_P(SetupReadFailureTest, LeavesTheRecordUntouched) {
  const ReadFailure& c = GetParam();
  // Filled with ones, so that mapping the data despite the failure would change the record, for
  // example Enabled to 1.
  if (c.variableSize) SetSetup(std::vector<uint8_t>(*c.variableSize, 1));
  p.core.InstallVariablePpi();
  // The fault can be set before the entry because the entry reads no variable; call 1 is still the
  // mapping's.
  if (c.injected && c.writes) {
    p.core.faults().FailWriting(Service::GetVariable, 1, *c.injected, *c.writes);
  } else if (c.injected) {
    p.core.faults().Fail(Service::GetVariable, 1, *c.injected);
  }
  EnterWithPattern();
  Trigger();
  ExpectOnly({});
  // Shows that the read was reached and was not tried again. In the 1700-byte case the variable
  // exceeds the 1682-byte buffer, and the module does not come back with a larger one.
  ASSERT_EQ(p.core.log().Count(Service::GetVariable), 1u);
}

INSTANTIATE_TEST_SUITE_P(Failures, SetupReadFailureTest,
                         ::testing::Values(ReadFailure{"not_found", std::nullopt, std::nullopt, std::nullopt},
                                           ReadFailure{"too_large", 1700, std::nullopt, std::nullopt},
                                           ReadFailure{"device_error", 1682, EFI_DEVICE_ERROR, std::nullopt},
                                           // Every Setup byte 1 or 2: both controllers enabled, Boot-On mode 2...
                                           ReadFailure{"device_error_filling_the_buffer", 1682, EFI_DEVICE_ERROR,
                                                       0x01020102}),
                         param_names::PrintedName());

TEST_F(SetupMappingTest, ReadsSetupWithTheVariableNameGuidAndTheBufferSize) {
  SetSetup(SetupOf(1682, {}));
  p.core.InstallVariablePpi();
  EnterWithPattern();
  Trigger();
  const auto call = p.core.log().Of(Service::GetVariable).at(0);
  EXPECT_EQ(call.args[0], Address(p.core.VariablePpi())) << "This";
  // UEFI variable names are zero-terminated 16-bit strings; this reads up to the terminator, so a
  // longer or shorter name fails.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(call.args[1])), u"Setup");
  EXPECT_TRUE(sim::SameGuid(*reinterpret_cast<const EFI_GUID*>(call.args[2]), kSetupGuid));
  EXPECT_EQ(call.args[3], 0u) << "no attributes requested";
  // The size passed in is the capacity of the caller's buffer, which is what makes a variable of
  // 1700 bytes fail.
  EXPECT_NE(call.detail.find("size 1682"), std::string::npos) << call.detail;
}

struct MappingCase {
  const char* name;
  std::vector<uint8_t> setup;
  std::vector<std::pair<int, uint8_t>> changed;  // record bytes after the mapping (all others keep theirs)
  friend void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }
};

class SetupValuesTest : public SetupMappingTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(SetupValuesTest, MapsTheSetupBytes) {
  const MappingCase& c = GetParam();
  SetSetup(c.setup);
  p.core.InstallVariablePpi();
  EnterWithPattern();
  Trigger();
  uint8_t expected[100];
  std::memcpy(expected, before_, 100);
  // These eight bytes are written on every successful mapping, so they default to zero here and a
  // case lists only its nonzero ones. Types and numbers are left out of the loop: they keep the
  // pattern unless the case names them.
  for (int offset : {kBootOnMode, kUsbOnEnable, kForcePowerEnable, kDelayLow, kDelayHigh, kSxExitOption, kEnabled0,
                     kEnabled1}) {
    expected[offset] = 0;
  }
  for (auto [offset, value] : c.changed) expected[offset] = value;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Bytes()[i], expected[i]) << "record byte " << i;

  // A second signal of the trigger maps the same bytes again.
  Trigger();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Bytes()[i], expected[i]) << "after second trigger, byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Values, SetupValuesTest,
    ::testing::Values(
        MappingCase{"short_variable_of_1210_bytes", SetupOf(1210, {{1208, 1}, {1209, 2}}),
                    {{kUsbOnEnable, 1}, {kBootOnMode, 2}}},
        MappingCase{"all_fields",
                    SetupOf(1682, {{1208, 1}, {1209, 2}, {1211, 1}, {1212, 0x2C}, {1213, 0x01}, {1214, 1},
                                   {1220, 1}, {1221, 5}}),
                    {{kUsbOnEnable, 1}, {kBootOnMode, 2}, {kForcePowerEnable, 1}, {kDelayLow, 0x2C},
                     {kDelayHigh, 0x01}, {kSxExitOption, 1}, {kEnabled0, 1}, {kEnabled1, 5}}},
        MappingCase{"override_places_controller_0_only", SetupOf(1682, {{1204, 1}, {1222, 2}, {1223, 1}}),
                    {{kType0, 2}, {kNumber0, 1}}},
        MappingCase{"override_places_both", SetupOf(1682, {{1204, 7}, {1222, 2}, {1223, 2}}),
                    {{kType0, 2}, {kNumber0, 1}, {kType1, 2}, {kNumber1, 1}}},
        MappingCase{"selector_without_switch_changes_nothing", SetupOf(1682, {{1204, 0}, {1222, 2}, {1223, 2}}), {}},
        MappingCase{"empty_variable", SetupOf(0, {}), {}},
        MappingCase{"variable_ends_before_the_fields", SetupOf(1204, {{1203, 9}}), {}},
        MappingCase{"variable_of_exactly_1224_bytes", SetupOf(1224, {{1223, 2}, {1204, 1}, {1221, 1}}),
                    {{kEnabled1, 1}, {kType1, 2}, {kNumber1, 1}}},
        MappingCase{"one_byte_variable", SetupOf(1, {{0, 0xFF}}), {}}),
    param_names::PrintedName());

TEST_F(SetupMappingTest, DelayIsLittleEndian) {
  // Byte 1212 is the low half: 0x2C + 0x01 * 256 = 300 ms. Swapped halves would give 0x2C01, or
  // 11265.
  SetSetup(SetupOf(1682, {{1212, 0x2C}, {1213, 0x01}}));
  p.core.InstallVariablePpi();
  Enter();
  Trigger();
  // A copy: the packed field lies at an odd offset, where no reference may bind.
  EXPECT_EQ(UINT16{Record()->ForcePowerDelayMs}, 300);
}

TEST_F(SetupMappingTest, AWarningFromGetVariableStillMaps) {
  SetSetup(SetupOf(1682, {{1209, 1}}));
  p.core.InstallVariablePpi();
  // The top bit is clear, so this is no error, and the data that was read is used: byte 1209
  // arrives as BootOnMode 1.
  p.core.faults().Fail(Service::GetVariable, 1, 0x00000004);
  Enter();
  Trigger();
  EXPECT_EQ(Record()->BootOnMode, 1);
}

}  // namespace
}  // namespace spine
