// Conversion of variable-argument debug records, seen by a callback
// registered through the handler PPI, and the conversion function itself
// on the bytes of its buffer.
#include <cstddef>
#include <string>
#include <vector>

#include "status_router/debug_record.h"
#include "tests/common/param_names.h"
#include "tests/status_router/router_fixture.h"

namespace router {
namespace {

// Offsets of the converted record.
constexpr size_t kSizeOffset = 2;
constexpr size_t kTypeOffset = 4;
constexpr size_t kLevelOffset = 20;
// The argument area runs from here to the format copy: 120 - 24 = 96 bytes, or 24 words. The
// overflow cases below are built around that number.
constexpr size_t kArgumentsOffset = 24;
constexpr size_t kFormatOffset = 120;
// The format copy takes at most 156 bytes from offset 120, up to 276; the record is four bytes
// longer than that.
constexpr size_t kRecordSize = 280;

// Argument word i of every list the tests hand in.
constexpr uint32_t ArgWord(uint32_t i) { return 0xC0DE0000 + i; }
struct ArgList {
  // The base shifts the values, so that two lists with bases at least 64 apart have no word in
  // common and a stored word tells which list it came from.
  ArgList(uint32_t base = 0) {
    for (uint32_t i = 0; i < 64; ++i) words[i] = ArgWord(base + i);
  }
  // More words than the 24 the argument area holds, so a format that overflows the area still has
  // list entries behind it.
  uint32_t words[64];
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class ConversionTest : public EnteredRouterTest {
 protected:
  void SetUp() override {
    EnteredRouterTest::SetUp();
    // Fatal on failure, because the tests read their results from what this callback records.
    ASSERT_EQ(Register(0), EFI_SUCCESS);
  }
  // The record the one callback saw.
  const std::vector<uint8_t>& Seen() {
    // A non-fatal check: the accessor still has to return a reference afterwards, hence the static
    // empty vector for the case without a call.
    EXPECT_EQ(Recorder::calls.size(), 1u);
    static const std::vector<uint8_t> none;
    return Recorder::calls.empty() ? none : Recorder::calls[0].record;
  }
  uint16_t SeenSize() {
    uint16_t v;
    std::memcpy(&v, Seen().data() + kSizeOffset, 2);
    return v;
  }
  // Argument word i of the record seen.
  uint32_t Taken(uint32_t i) { return Word(Seen().data() + kArgumentsOffset + 4 * i); }
};

struct FormatCase {
  const char* name;
  std::string format;
  uint32_t words;  // 4-byte words taken from the argument list; ~0u: the conversion fails
  friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};
// Cannot collide with a real count, since a successful conversion stores at most 24 words.
constexpr uint32_t kFails = ~0u;

class FormatTest : public ConversionTest, public ::testing::WithParamInterface<FormatCase> {};

// Converts the same record twice: once through the status-code report, to check what a callback
// sees, and once by a direct call into a prefilled buffer, to check which bytes stay unwritten.
TEST_P(FormatTest, TakesTheValuesTheFormatConsumes) {
  const FormatCase& c = GetParam();
  const ArgList args;
  const VarArg record{.format = c.format.c_str(), .argList = args.words};
  const EFI_STATUS status = Report(&record);
  if (c.words == kFails) {
    EXPECT_EQ(status, EFI_INVALID_PARAMETER);
    // A record that cannot be converted must not reach the callback at all, not even in part.
    EXPECT_TRUE(Recorder::calls.empty());
    return;
  }
  ASSERT_EQ(status, EFI_SUCCESS);
  ASSERT_EQ(Seen().size(), kRecordSize);
  const uint8_t* r = Seen().data();
  uint16_t headerSize;
  std::memcpy(&headerSize, r, 2);
  EXPECT_EQ(headerSize, 20);
  EFI_GUID type;
  std::memcpy(&type, r + kTypeOffset, sizeof type);
  EXPECT_TRUE(sim::SameGuid(type, kDebugType));
  EXPECT_EQ(Word(r + kLevelOffset), 0x80000000u);
  const size_t length = c.format.size();
  // The size field grows with the format until the cut: 11 characters give 136, 155 give 280, and
  // longer formats stay at 280.
  EXPECT_EQ(SeenSize(), std::min<size_t>(length + 125, 280));
  for (uint32_t i = 0; i < c.words; ++i) EXPECT_EQ(Taken(i), ArgWord(i)) << "word " << i;
  // The cut goes by characters and may split a directive. With 154 letters and "%d", the copy ends
  // in a lone "%", which takes no value.
  const std::string kept = c.format.substr(0, 155);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + kFormatOffset)), kept);
  EXPECT_EQ(r[kFormatOffset + kept.size()], 0);

  // Into a buffer of known bytes: nothing is stored after the last value.
  alignas(8) uint8_t buffer[kRecordSize];
  std::memset(buffer, 0xEE, sizeof buffer);
  const EFI_STATUS_CODE_DATA* slot = nullptr;
  ASSERT_EQ(ConvertDebugRecord(reinterpret_cast<const EFI_STATUS_CODE_DATA*>(&record),
                               reinterpret_cast<DebugInfoRecord*>(buffer), &slot),
            EFI_SUCCESS);
  // With two words taken, bytes 32 to 119 must still hold the fill value.
  for (size_t i = kArgumentsOffset + 4 * c.words; i < kFormatOffset; ++i) EXPECT_EQ(buffer[i], 0xEE) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    ::testing::Values(
        FormatCase{"hello", "hello %d %x", 2},
        // 8, 8, 8, 4, 8, then seven 4-byte values; %i, %e, %% and the d after it take nothing.
        FormatCase{"every_kind", "%ld %lx %Lu %p %lp %s %S %a %g %t %c %r %i %e %%d", 16},
        FormatCase{"star_width", "%*d", 2},
        FormatCase{"star_width_precision_long", "%-*.*lx", 4},
        FormatCase{"flags_width_precision", "% +05.2u", 1},
        FormatCase{"twenty_four_values_fill_the_area", Repeat("%d", 24), 24},
        FormatCase{"twenty_five_values_overflow", Repeat("%d", 25), kFails},
        FormatCase{"twelve_long_values_fill_the_area", Repeat("%ld", 12), 24},
        FormatCase{"long_value_past_the_end", Repeat("%d", 23) + "%ld", kFails},
        FormatCase{"stars_fill_then_value_overflows", "%" + Repeat("*", 24) + "d", kFails},
        FormatCase{"stars_overflow", "%" + Repeat("*", 25) + "d", kFails},
        FormatCase{"stars_and_value_fit", "%" + Repeat("*", 23) + "d", 24},
        FormatCase{"empty", "", 0},
        FormatCase{"ends_after_percent", "abc%", 0},
        FormatCase{"ends_after_flag", "%-", 0},
        FormatCase{"ends_after_long_flag", "%l", 0},
        FormatCase{"ends_after_star", "%*", 1},
        FormatCase{"high_byte_ends_directive", "%\x80" "d", 0},
        FormatCase{"high_byte_then_value", "%\xFF" "x%d", 1},
        FormatCase{"upper_case_takes_only_X_and_S", "%D %U %X %S %Ld", 4},
        FormatCase{"percent_after_width", "%5%d", 0},
        FormatCase{"length_154", Repeat("a", 154), 0},
        FormatCase{"length_155_kept_whole", Repeat("a", 153) + "%d", 1},
        FormatCase{"length_156_cut_inside_directive", Repeat("a", 154) + "%d", 0},
        FormatCase{"far_longer_cut_at_155", Repeat("a", 152) + "%d" + Repeat("%d", 2000), 1}),
    param_names::PrintedName());

struct SourceCase {
  const char* name;
  uint16_t size;
  bool override;
  bool fromOverride;
  friend void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }
};

class ArgumentSourceTest : public ConversionTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(ArgumentSourceTest, OverrideCountsOnlyInALongEnoughRecord) {
  const SourceCase& c = GetParam();
  // Words 0 to 63 against 64 to 127: the two lists share no value.
  const ArgList plain(0), other(0x40);
  const VarArg record{.size = c.size,
                      .format = "%d %lx",
                      .argList = plain.words,
                      .argListOverride = c.override ? other.words : nullptr};
  ASSERT_EQ(Report(&record), EFI_SUCCESS);
  const uint32_t base = c.fromOverride ? 0x40 : 0;
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Taken(i), ArgWord(base + i)) << "word " << i;
}

INSTANTIATE_TEST_SUITE_P(Sources, ArgumentSourceTest,
                         ::testing::Values(SourceCase{"size_15_ignores_override", 15, true, false},
                                           SourceCase{"size_16_uses_override", 16, true, true},
                                           SourceCase{"size_16_null_override", 16, false, false},
                                           SourceCase{"size_0_ignores_override", 0, true, false}),
                         param_names::PrintedName());

// The 8-byte alignment of the array makes offsets 3 and 65 truly odd addresses, so both the
// record's fields and the argument words have to be read without assuming alignment.
TEST_F(ConversionTest, RecordAndArgumentsAtOddAddresses) {
  alignas(8) uint8_t bytes[128] = {};
  uint8_t* args = bytes + 3;
  for (uint32_t i = 0; i < 3; ++i) PutWord(args + 4 * i, ArgWord(i));
  const VarArg record{.format = "%d %ld", .argList = args};
  // Copied bytewise, since a VarArg variable would itself be placed at an aligned address.
  std::memcpy(bytes + 65, &record, sizeof record);
  ASSERT_EQ(Report(bytes + 65), EFI_SUCCESS);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Taken(i), ArgWord(i));
}

TEST_F(ConversionTest, NullArgumentListServesOnlyFormatsWithoutValues) {
  const VarArg plain{.format = "no values %% here", .argList = nullptr};
  EXPECT_EQ(Report(&plain), EFI_SUCCESS);
  EXPECT_EQ(Recorder::calls.size(), 1u);
  const VarArg wantsOne{.format = "%d", .argList = nullptr};
  EXPECT_EQ(Report(&wantsOne), EFI_INVALID_PARAMETER);
  // Still one call, the one from the first report: the refused record added none.
  EXPECT_EQ(Recorder::calls.size(), 1u);
}

// ConvertDebugRecord on a buffer inside a guarded area.
class ConvertTest : public ::testing::Test {
 protected:
  static constexpr uint8_t kUntouched = 0xEE;
  static constexpr size_t kGuard = 64;
  ConvertTest() { std::memset(area, kUntouched, sizeof area); }
  DebugInfoRecord* Buffer() { return reinterpret_cast<DebugInfoRecord*>(area); }
  EFI_STATUS Convert(const VarArg& record) {
    return ConvertDebugRecord(reinterpret_cast<const EFI_STATUS_CODE_DATA*>(&record), Buffer(), &slot);
  }
  alignas(8) uint8_t area[kRecordSize + kGuard];
  // A marker that is only compared, never dereferenced: if it is still there after a call, the
  // conversion left the slot alone.
  const EFI_STATUS_CODE_DATA* slot = reinterpret_cast<const EFI_STATUS_CODE_DATA*>(0x5107);
};

TEST_F(ConvertTest, SuccessPointsTheSlotAtTheBuffer) {
  const ArgList args;
  const VarArg record{.format = "hello %d %x", .argList = args.words};
  EXPECT_EQ(Convert(record), EFI_SUCCESS);
  EXPECT_EQ(static_cast<const void*>(slot), area);
  uint16_t size;
  std::memcpy(&size, area + kSizeOffset, 2);
  // 11 characters + 125. The bytes written end earlier, at 120 + 12 = 132, as the last loop
  // checks.
  EXPECT_EQ(size, 136);
  EXPECT_EQ(Word(area + kArgumentsOffset), ArgWord(0));
  EXPECT_EQ(Word(area + kArgumentsOffset + 4), ArgWord(1));
  EXPECT_EQ(area[kArgumentsOffset + 8], kUntouched) << "the rest of the area is not written";
  EXPECT_STREQ(reinterpret_cast<const char*>(area + kFormatOffset), "hello %d %x");
  for (size_t i = kFormatOffset + 12; i < sizeof area; ++i) EXPECT_EQ(area[i], kUntouched) << "byte " << i;
}

struct Overflow {
  const char* name;
  std::string format;
  uint32_t stored;  // words stored before the one that does not fit
  friend void PrintTo(const Overflow& c, std::ostream* os) { *os << c.name; }
};

class OverflowTest : public ConvertTest, public ::testing::WithParamInterface<Overflow> {};

// A failed conversion is not rolled back: values stored before the overflow and the whole format
// copy remain in the buffer. Only the slot shows the caller that no record was produced.
TEST_P(OverflowTest, StoresNothingPastTheArgumentsAndKeepsTheSlot) {
  const std::string& format = GetParam().format;
  const ArgList args;
  const VarArg record{.format = format.c_str(), .argList = args.words};
  EXPECT_EQ(Convert(record), EFI_INVALID_PARAMETER);
  EXPECT_EQ(slot, reinterpret_cast<const EFI_STATUS_CODE_DATA*>(0x5107));
  // The values that fitted, then the format copy and nothing else.
  const uint32_t stored = GetParam().stored;
  for (uint32_t i = 0; i < stored; ++i) EXPECT_EQ(Word(area + kArgumentsOffset + 4 * i), ArgWord(i));
  for (size_t i = kArgumentsOffset + 4 * stored; i < kFormatOffset; ++i) EXPECT_EQ(area[i], kUntouched);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(area + kFormatOffset)), format);
  for (size_t i = kFormatOffset + format.size() + 1; i < sizeof area; ++i) {
    EXPECT_EQ(area[i], kUntouched) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Overflows, OverflowTest,
                         ::testing::Values(Overflow{"values", Repeat("%x", 25), 24},
                                           Overflow{"long_value", Repeat("%u", 23) + "%lu", 23},
                                           Overflow{"stars", "%" + Repeat("*", 30) + "s", 24}),
                         param_names::PrintedName());

TEST_F(ConvertTest, DirectiveCutByTheNulEndsTheScan) {
  // Directives in the buffer past the copy's NUL must not be scanned.
  for (const char* format : {"abc%", "%-", "%l", "%*"}) {
    // Puts "%d" at the even offsets, so the bytes behind the copy's NUL look like more directives.
    // After "%-" the NUL lands at 122 and a "d" follows at 123: a scan that stepped over the NUL
    // would take a value.
    for (size_t i = 0; i + 1 < sizeof area; i += 2) std::memcpy(area + i, "%d", 2);
    const ArgList args;
    const VarArg record{.format = format, .argList = args.words};
    EXPECT_EQ(Convert(record), EFI_SUCCESS) << format;
    const size_t taken = std::strcmp(format, "%*") == 0 ? 4 : 0;
    // A value taken by mistake would overwrite the fill here. "%*" rightly takes one word for its
    // star, so its check starts four bytes later.
    EXPECT_EQ(std::memcmp(area + kArgumentsOffset + taken, "%d%d", 4), 0) << format;
  }
}

TEST_F(ConvertTest, NullFormatReadsNothingAndKeepsTheSlot) {
  const VarArg record{.format = nullptr, .argList = nullptr};
  EXPECT_EQ(Convert(record), EFI_INVALID_PARAMETER);
  EXPECT_EQ(slot, reinterpret_cast<const EFI_STATUS_CODE_DATA*>(0x5107));
  // Also covers the header and the guard bytes: the refusal comes before the first write.
  for (uint8_t b : area) ASSERT_EQ(b, kUntouched);
}

// A format that shares a byte with the buffer would be overwritten by the
// conversion before or while it is copied: the record is refused and the
// buffer is not written, wherever in it the format lies, also when it starts
// exactly at the buffer or at its copy's place, or ends in its first byte.
TEST(ConvertInPlace, FormatSharingAByteWithTheBufferIsRefused) {
  struct Case {
    const char* name;
    ptrdiff_t at;  // the format's offset from the buffer
    const char* format;
    bool refused;
  };
  constexpr ptrdiff_t kBefore = 64;
  // The NUL counts as part of the format. Ten characters starting at -10 put it on the buffer's
  // first byte, which is refused; eleven bytes back it lands at -1 and the conversion succeeds. At
  // the other end, byte 279 is still inside and 280 is outside.
  for (const Case& c : {Case{"at_the_buffer", 0, "%d", true}, Case{"in_the_header", 4, "%d", true},
                        Case{"in_the_arguments", static_cast<ptrdiff_t>(kArgumentsOffset), "%d", true},
                        Case{"at_the_copy", static_cast<ptrdiff_t>(kFormatOffset), "%d", true},
                        Case{"inside_the_copy", static_cast<ptrdiff_t>(kFormatOffset) + 4, "%d", true},
                        Case{"empty_in_the_last_byte", static_cast<ptrdiff_t>(kRecordSize) - 1, "", true},
                        Case{"nul_in_the_first_byte", -10, "abcdefghij", true},
                        Case{"nul_right_before", -11, "abcdefghij", false},
                        Case{"right_after", static_cast<ptrdiff_t>(kRecordSize), "%d", false}}) {
    SCOPED_TRACE(c.name);
    alignas(8) uint8_t space[kBefore + kRecordSize + 64];
    std::memset(space, 0xEE, sizeof space);
    uint8_t* buffer = space + kBefore;
    char* format = reinterpret_cast<char*>(buffer + c.at);
    std::memcpy(format, c.format, std::strlen(c.format) + 1);
    // Taken once the format is in place, so that the comparison covers the format, the buffer and
    // the room on both sides.
    const std::vector<uint8_t> before(space, space + sizeof space);
    const ArgList args;
    const VarArg record{.format = format, .argList = args.words};
    const auto* kept = reinterpret_cast<const EFI_STATUS_CODE_DATA*>(0x5107);
    const EFI_STATUS_CODE_DATA* slot = kept;
    const EFI_STATUS status = ConvertDebugRecord(reinterpret_cast<const EFI_STATUS_CODE_DATA*>(&record),
                                                 reinterpret_cast<DebugInfoRecord*>(buffer), &slot);
    if (c.refused) {
      EXPECT_EQ(status, EFI_INVALID_PARAMETER);
      EXPECT_EQ(slot, kept);
      EXPECT_EQ(std::vector<uint8_t>(space, space + sizeof space), before) << "nothing written";
    } else {
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_STREQ(reinterpret_cast<const char*>(buffer + kFormatOffset), c.format);
    }
  }
}

}  // namespace
}  // namespace router
