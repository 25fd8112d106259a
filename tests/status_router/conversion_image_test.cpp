// Variable-argument debug records converted by the shipped router image, on
// the image engine, against the native build of the same sources: for each
// record of the table, the same status and, when a callback is called, the
// same standard debug record: its header and error level (bytes 0 to 23),
// the argument values the format takes (from byte 24; the table states how
// many) and the kept format string (from byte 120). The rest of the
// 280-byte buffer is what the reporting call's frame held before. The
// records lie in the board's RAM, where the emulated processor reads them
// too.
#include <cstring>
#include <string>

#include "status_router/report_status_code.h"
#include "tests/status_router/router_fixture.h"

namespace router {
namespace {

struct RecordCase {
  const char* name;
  std::string format;  // "" with noFormat: a null format pointer
  std::vector<uint32_t> args;
  uint32_t values = 0;  // 32-bit words of values the conversion takes
  bool noFormat = false;
  bool noArgList = false;
  bool override = false;  // the values come from ArgListOverride (ArgList points to zeros)
  uint16_t size = 16;  // the record's Size: below 16 it carries no override
};

// What one router made of a record.
struct Seen {
  EFI_STATUS status = 0;
  std::vector<std::vector<uint8_t>> records;  // as each callback saw it
};

// The record, its format and its argument lists in a block of the board's
// RAM (an unused HOB, which no router looks at).
VarArg* PlaceRecord(sim::Platform& p, const RecordCase& c) {
  uint8_t* block = p.core.AppendHob(EFI_HOB_TYPE_UNUSED, 2048);
  uint8_t* at = block + 8;
  auto* record = reinterpret_cast<VarArg*>(at);
  at += 64;
  char* format = reinterpret_cast<char*>(at);
  std::memcpy(format, c.format.c_str(), c.format.size() + 1);
  at += (c.format.size() + 8) & ~size_t{3};
  auto* values = reinterpret_cast<uint32_t*>(at);
  if (!c.args.empty()) std::memcpy(values, c.args.data(), c.args.size() * 4);
  at += c.args.size() * 4 + 4;
  auto* zeros = reinterpret_cast<uint32_t*>(at);
  std::memset(zeros, 0, c.args.size() * 4);
  *record = VarArg{.size = c.size,
                   .format = c.noFormat ? nullptr : format,
                   .argList = c.noArgList ? nullptr : (c.override ? zeros : values),
                   .argListOverride = c.override ? values : nullptr};
  return record;
}

class ImageConversionTest : public EnteredRouterTest, public ::testing::WithParamInterface<RecordCase> {
 protected:
  template <class Report>
  Seen Seeing(Report report) {
    Recorder::Reset();
    Seen seen;
    seen.status = report();
    for (const Call& call : Recorder::calls) seen.records.push_back(call.record);
    return seen;
  }
};

TEST_P(ImageConversionTest, ConvertsAsTheNativeBuild) {
  ASSERT_EQ(Register(0), EFI_SUCCESS);
  const auto* record = reinterpret_cast<const EFI_STATUS_CODE_DATA*>(PlaceRecord(p, GetParam()));
  const Seen image = Seeing([&] { return Report(record); });
  // The native build's ReportStatusCode, on the same board: it walks the
  // same registry HOB, which the image's Register filled.
  const Seen expected =
      Seeing([&] { return ::ReportStatusCode(p.core.Services(), 0x01, 0x03051006, 0, nullptr, record); });

  EXPECT_EQ(image.status, expected.status);
  // A record that converts reaches the callback; one that does not, none.
  EXPECT_EQ(image.records.size(), image.status == EFI_SUCCESS ? 1u : 0u);
  ASSERT_EQ(image.records.size(), expected.records.size());
  constexpr size_t kValues = 24, kFormat = 120;
  for (size_t i = 0; i < image.records.size(); ++i) {
    const std::vector<uint8_t>& got = image.records[i];
    const std::vector<uint8_t>& want = expected.records[i];
    const size_t kept = std::strlen(reinterpret_cast<const char*>(want.data() + kFormat));
    const auto range = [](const std::vector<uint8_t>& r, size_t from, size_t to) {
      return std::vector<uint8_t>(r.begin() + static_cast<long>(from), r.begin() + static_cast<long>(to));
    };
    EXPECT_EQ(range(got, 0, kValues + 4 * GetParam().values), range(want, 0, kValues + 4 * GetParam().values));
    EXPECT_EQ(range(got, kFormat, kFormat + kept + 1), range(want, kFormat, kFormat + kept + 1));
  }
}

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

const RecordCase kRecords[] = {
    {"PlainValues", "hello %d %x", {0x11, 0x22}, 2},
    {"LongValues", "%ld %Lx %lu", {1, 2, 3, 4, 5, 6}, 6},
    {"StarWidthTakesAValue", "%*d|%-*.*x", {8, 0x33, 4, 2, 0x44}, 5},
    {"FlagsAndWidthsTakeNone", "% +-08.3d", {0x55}, 1},
    {"PercentAndUnknownTakeNone", "100%% %q %d", {0x66}, 1},
    // Unknown letters among the known ones, from 'S' to 'p'.
    {"UnknownAmongTheKnownTakeNone", "%T %Z %b %e %i %n %o %d", {0x67}, 1},
    {"EmptyFormat", "", {}},
    {"DirectiveCutByTheEnd", "value %l", {}},
    {"PercentAtTheEnd", "ends in %", {}},
    {"StringsAndCharacters", "%s %a %c %g %t %r %S", {1, 2, 3, 4, 5, 6, 7}, 7},
    {"OverrideIsUsed", "%x %x", {0xAA, 0xBB}, 2, false, false, true},
    {"ShortRecordHasNoOverride", "%x", {0xCC}, 1, false, false, true, 12},
    {"NoArgumentListWithDirectives", "%d", {}, 0, false, true},
    {"NoArgumentListWithoutDirectives", "no values", {}, 0, false, true},
    {"NoFormat", "", {}, 0, true},
    {"ValuesFillTheArea", Repeat("%d", 24), std::vector<uint32_t>(24, 7), 24},
    {"ValuesOverflowTheArea", Repeat("%d", 25), std::vector<uint32_t>(25, 7)},
    {"LongValueOverflowsTheArea", Repeat("%d", 23) + "%ld", std::vector<uint32_t>(25, 7)},
    {"StarOverflowsTheArea", Repeat("%d", 24) + "%*d", std::vector<uint32_t>(26, 7)},
    {"FormatLongerThanItsArea", Repeat("abcdefgh", 40) + "%d", {9}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImageConversionTest, ::testing::ValuesIn(kRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// Records the image's ReportStatusCode passes on or refuses by where they
// lie: the reporting call's frame on the emulated stack is at the same
// place for every report the harness makes, and a callback that reports
// again runs below it.
class ImageRecordPlacementTest : public EnteredRouterTest {
 protected:
  void SetUp() override {
    EnteredRouterTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Register(0), EFI_SUCCESS);
  }
  // Where the image converts a record: the data pointer its callback sees.
  uint32_t ConversionBuffer() {
    Recorder::Reset();
    const RecordCase plain{"Plain", "plain %x", {0x12}, 1};
    EXPECT_EQ(Report(PlaceRecord(p, plain)), EFI_SUCCESS);
    EXPECT_EQ(Recorder::calls.size(), 1u);
    const uint32_t buffer = Recorder::calls.empty() ? 0 : Address(Recorder::calls[0].data);
    Recorder::Reset();
    return buffer;
  }
};

TEST_F(ImageRecordPlacementTest, DataOfAnotherTypeIsPassedAsItCame) {
  // A standard debug record with a nonsense Size, and a type of no meaning
  // here; they lie in board RAM, where the emulated processor reads them.
  const EFI_GUID other = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  uint8_t* block = p.core.AppendHob(EFI_HOB_TYPE_UNUSED, 8 + 2 * 280);
  auto* standard = reinterpret_cast<EFI_STATUS_CODE_DATA*>(block + 8);
  auto* foreign = reinterpret_cast<EFI_STATUS_CODE_DATA*>(block + 8 + 280);
  *standard = {20, 0xFFFF, kDebugType};
  *foreign = {20, 4, other};
  const auto bytes = [](const EFI_STATUS_CODE_DATA* data) {
    const auto* at = reinterpret_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(at, at + 280);
  };
  for (const EFI_STATUS_CODE_DATA* data : {standard, foreign}) {
    const std::vector<uint8_t> before = bytes(data);
    Recorder::Reset();
    EXPECT_EQ(Report(data, 0x02, 0x00011008, 3), EFI_SUCCESS);
    ASSERT_EQ(Recorder::calls.size(), 1u);
    EXPECT_EQ(Recorder::calls[0].data, data);
    EXPECT_EQ(Recorder::calls[0].type, 0x02u);
    EXPECT_EQ(Recorder::calls[0].value, 0x00011008u);
    EXPECT_EQ(Recorder::calls[0].instance, 3u);
    EXPECT_EQ(bytes(data), before) << "nothing written into it";
  }
}

// A format that shares a byte with the conversion buffer would be read
// over what the conversion writes first: it is refused, and no callback
// runs. Here the format is a pointer into the buffer of the report before,
// which the next report converts in at the same place.
class ImageFormatInBufferTest : public ImageRecordPlacementTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ImageFormatInBufferTest, IsRefused) {
  const uint32_t buffer = ConversionBuffer();
  ASSERT_NE(buffer, 0u);
  RecordCase inside{"Inside", "", {0x34}};
  VarArg* record = PlaceRecord(p, inside);
  record->format = reinterpret_cast<const char*>(static_cast<uintptr_t>(buffer + GetParam()));

  EXPECT_EQ(Report(record), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Recorder::calls.empty());
  EXPECT_EQ(ConversionBuffer(), buffer) << "the reports convert in the same frame";
}

// The record's start (its header, which the conversion writes first), the
// kept format string's start (the report before's copy) and the last byte.
INSTANTIATE_TEST_SUITE_P(Offsets, ImageFormatInBufferTest, ::testing::Values(0u, 120u, 279u),
                         [](const auto& info) { return "Byte" + std::to_string(info.param); });

TEST_F(ImageRecordPlacementTest, NestedReportOfTheKeptFormatConvertsBelowIt) {
  // A callback reports the outer record's kept format again, with values of
  // its own: the format lies above the nested call's buffer, in the outer
  // call's, and is copied from there.
  const RecordCase outerCase{"Outer", "outer %x", {0xAAAA0001}, 1};
  const VarArg* outer = PlaceRecord(p, outerCase);
  const RecordCase innerCase{"Inner", "", {0xBBBB0002}, 1};
  VarArg* inner = PlaceRecord(p, innerCase);
  bool nested = false;
  EFI_STATUS innerStatus = EFI_NOT_FOUND;  // not reported yet
  Recorder::during = [&](int) {
    if (nested) return;
    nested = true;
    inner->format = reinterpret_cast<const char*>(Recorder::calls.back().data) + 120;
    innerStatus = Report(inner);
  };
  EXPECT_EQ(Report(outer), EFI_SUCCESS);
  EXPECT_EQ(innerStatus, EFI_SUCCESS);

  ASSERT_EQ(Recorder::calls.size(), 2u);
  const Call& outerCall = Recorder::calls[0];
  const Call& innerCall = Recorder::calls[1];
  EXPECT_LT(Address(innerCall.data) + 280, Address(outerCall.data)) << "the nested buffer lies below";
  EXPECT_STREQ(reinterpret_cast<const char*>(innerCall.record.data() + 120), "outer %x");
  EXPECT_EQ(Word(innerCall.record.data() + 24), 0xBBBB0002u);
  EXPECT_EQ(Word(outerCall.record.data() + 24), 0xAAAA0001u);
}

}  // namespace
}  // namespace router
