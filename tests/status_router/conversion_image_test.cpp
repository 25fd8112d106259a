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
const VarArg* PlaceRecord(sim::Platform& p, const RecordCase& c) {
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

}  // namespace
}  // namespace router
