/*
 * Sends debug messages through the status-code PPI and compares what comes back with the expected
 * text. Report locates the PPI and calls it; the router is expected to call SerialStatusCode
 * before that call returns, which formats the record into g_last_text and raises g_delivered.
 * Expect then judges the returned status, the number of deliveries and the text.
 * RegisterSerialCallback therefore has to succeed before ReportAndCheckMessages runs. Along the
 * way Report keeps the largest stack depths it has measured.
 */
#include "debug_report.h"

#include "checks.h"
#include "format.h"
#include "foundation.h"
#include "guids.h"
#include "stack_meter.h"
#include "x86.h"

namespace debug_report {
namespace {

// Debug error levels.
constexpr UINT32 kLevelInfo = 0x00000040;
constexpr UINT32 kLevelWarn = 0x00000002;
constexpr UINT32 kLevelError = 0x80000000;
// A progress code without data, for the path that converts nothing.
constexpr UINT32 kProgressCode = 0x00000001;
constexpr UINT32 kProgressValue = 0x03020000;

// Variable-argument debug record: data header, then ErrorLevel at 20,
// Format at 24, ArgList at 28 and ArgListOverride at 32, which counts only
// when Size (the bytes after the 20-byte header) is 16 or more.
struct VarArgRecord {
  UINT16 HeaderSize;
  UINT16 Size;
  pi::Guid Type;
  UINT32 ErrorLevel;
  const char* Format;
  const void* ArgList;
  const void* ArgListOverride;
};
// The header is 2 + 2 + 16 = 20 bytes, and three 4-byte members bring the override to 32. This
// holds only with 32-bit pointers.
static_assert(__builtin_offsetof(VarArgRecord, ErrorLevel) == 20);
static_assert(__builtin_offsetof(VarArgRecord, ArgListOverride) == 32);
// ErrorLevel, Format and ArgList take 12 bytes; ArgListOverride makes it 16.
constexpr UINT16 kSizeWithoutOverride = 12;
constexpr UINT16 kSizeWithOverride = 16;

// Standard debug record: ErrorLevel at 20, 96 bytes of packed arguments at
// 24, the format string from 120.
constexpr UINT32 kStdErrorLevel = 20;
constexpr UINT32 kStdArguments = 24;
// Room for 24 four-byte slots or 12 64-bit values; 24 + 96 = 120 is where the format string
// begins.
constexpr UINT32 kStdArgumentsSize = 96;
constexpr UINT32 kStdFormat = 120;

UINT32 g_early_calls;
UINT32 g_delivered;
// All ones means that no callback has run since Report last reset it.
UINT32 g_lowest_callback_frame = 0xFFFFFFFF;
// Holds the latest delivery only, cut at 255 characters, so it must be checked before the next
// report.
char g_last_text[256];
bool g_last_services_ok;

UINT32 EarlyReportStatusCode(const pi::PeiServices**, UINT32, UINT32, UINT32, const pi::Guid*,
                             const pi::StatusCodeData*) {
  ++g_early_calls;
  return pi::kSuccess;
}
const pi::StatusCodePpi kEarlyPpi = {EarlyReportStatusCode};
const pi::PpiDescriptor kEarlyDescriptor = {pi::kPpiFlagPpi | pi::kPpiFlagTerminateList, &guids::kStatusCodePpi,
                                            const_cast<pi::StatusCodePpi*>(&kEarlyPpi)};

// Receives what the router passes on. Its entry address is taken from the frame pointer plus 8,
// which skips the saved EBP and the return address, and so gives the stack position just before
// the router's call. The lowest such address gives the router's depth in Report.
UINT32 SerialStatusCode(const pi::PeiServices** services, UINT32 type, UINT32 value, UINT32 instance,
                        const pi::Guid* caller, const pi::StatusCodeData* data) {
  // The router's frame ends where this call's return address was pushed.
  const UINT32 entry = reinterpret_cast<UINT32>(__builtin_frame_address(0)) + 8;
  if (entry < g_lowest_callback_frame) g_lowest_callback_frame = entry;
  ++g_delivered;
  g_last_services_ok = services == foundation::Services();
  if (data && pi::SameGuid(&data->Type, &guids::kStandardDebugRecord)) {
    const UINT8* record = reinterpret_cast<const UINT8*>(data);
    UINT32 level;
    __builtin_memcpy(&level, record + kStdErrorLevel, 4);
    fmt::Buffer out{g_last_text, sizeof(g_last_text)};
    // Reading stops after 96 bytes, so a format that asks for more arguments cannot run on into
    // the format string behind them.
    fmt::FormatPacked(out, reinterpret_cast<const char*>(record + kStdFormat), record + kStdArguments,
                      kStdArgumentsSize);
    // Trailing newlines are dropped because Print adds its own and the expected texts are written
    // without one.
    UINT32 length = fmt::TextLength(g_last_text);
    while (length && g_last_text[length - 1] == '\n') g_last_text[--length] = 0;
    fmt::Print("DEBUG 0x%08X: %a\n", level, g_last_text);
  } else {
    // Clears the text of the previous message, so a delivery without a debug record cannot be
    // mistaken for it.
    g_last_text[0] = 0;
    fmt::Print("STATUS type 0x%08X value 0x%08X instance %u caller %g data %a\n", type, value, instance, caller,
               data ? "present" : "none");
  }
  return pi::kSuccess;
}

const pi::StatusCodePpi* LocateStatusCode() {
  void* ppi = nullptr;
  // The status is not looked at: the pointer starts as null, and callers test that instead.
  foundation::Table().LocatePpi(foundation::Services(), &guids::kStatusCodePpi, 0, nullptr, &ppi);
  return static_cast<const pi::StatusCodePpi*>(ppi);
}

UINT32 g_router_depth;
UINT32 g_report_depth;

// Looks the PPI up anew each time, so a report goes to whichever provider answers at that moment.
// Both depths are maxima over all reports, in bytes: with a top of 0x1000 and a callback entry at
// 0x0F00, the router used 0x100.
UINT32 Report(UINT32 type, UINT32 value, const pi::StatusCodeData* data) {
  const pi::StatusCodePpi* ppi = LocateStatusCode();
  if (!ppi) return pi::kNotFound;
  // Without this reset, a report that reaches no callback would be measured with the frame of an
  // earlier one.
  g_lowest_callback_frame = 0xFFFFFFFF;
  const UINT32 top = stack_meter::Paint();
  const UINT32 status = ppi->ReportStatusCode(foundation::Services(), type, value, 0, &guids::kVolumeTopFile, data);
  const UINT32 depth = stack_meter::DepthSince(top);
  if (depth > g_report_depth) g_report_depth = depth;
  // The first test skips reports that were not delivered; subtracting the all-ones marker would
  // wrap around to a huge depth.
  if (g_lowest_callback_frame != 0xFFFFFFFF && top - g_lowest_callback_frame > g_router_depth) {
    g_router_depth = top - g_lowest_callback_frame;
  }
  return status;
}

// All pointers are stored whatever the size, so the size alone tells the router whether the
// override counts. The record lives on this stack frame and is valid only during the call.
UINT32 ReportRecord(UINT32 level, UINT16 size, const char* format, const void* args, const void* override_args) {
  const VarArgRecord record = {20, size, guids::kVarArgDebugRecord, level, format, args, override_args};
  return Report(pi::kStatusCodeDebug, 0, reinterpret_cast<const pi::StatusCodeData*>(&record));
}

// A debug message as modules report one: the format and a pointer to the
// caller's own variable argument list.
UINT32 DebugPrint(UINT32 level, const char* format, ...) {
  __builtin_va_list args;
  __builtin_va_start(args, format);
  // On IA-32 the argument list is itself a pointer to the first slot, so it can be stored as
  // ArgList. It has to stay open until the report returns.
  const UINT32 status = ReportRecord(level, kSizeWithoutOverride, format, args, nullptr);
  __builtin_va_end(args);
  return status;
}

// Expects one delivery with exactly `expected` as its text, or, when
// `expected` is null, no delivery and EFI_INVALID_PARAMETER.
void Expect(const char* name, UINT32 status, UINT32 delivered_before, const char* expected) {
  // The caller takes the count before reporting; the difference shows a missing delivery as 0 and
  // a doubled one as 2.
  const UINT32 delivered = g_delivered - delivered_before;
  if (!expected) {
    checks::Check(status == pi::kInvalidParameter && delivered == 0, name, "returned %r, %u deliveries", status,
                  delivered);
    return;
  }
  const bool ok =
      status == pi::kSuccess && delivered == 1 && g_last_services_ok && fmt::TextEquals(g_last_text, expected);
  if (ok) {
    checks::Check(true, name, "arrived as \"%a\"", expected);
  } else {
    checks::Check(false, name, "returned %r, %u deliveries, text \"%a\", expected \"%a\"", status, delivered,
                  g_last_text, expected);
  }
}

constexpr UINT16 kSetupName[] = {'S', 'e', 't', 'u', 'p', 0};

}  // namespace

void InstallEarlyProvider() {
  const UINT32 status = foundation::Table().InstallPpi(foundation::Services(), &kEarlyDescriptor);
  fmt::Print("board: early status-code PPI installed: %r\n", status);
}

UINT32 EarlyProviderCalls() { return g_early_calls; }
// Compares addresses, so it turns false as soon as another provider answers, and also if none
// does.
bool EarlyProviderAnswers() { return LocateStatusCode() == &kEarlyPpi; }

// False means that the handler PPI was not found, and then neither output is set. True says only
// that both calls were made; the caller has to judge the two statuses.
bool RegisterSerialCallback(UINT32* status, UINT32* again) {
  void* ppi = nullptr;
  if (pi::IsError(foundation::Table().LocatePpi(foundation::Services(), &guids::kRscHandlerPpi, 0, nullptr, &ppi)) ||
      !ppi) {
    return false;
  }
  const pi::RscHandlerPpi* handler = static_cast<const pi::RscHandlerPpi*>(ppi);
  *status = handler->Register(SerialStatusCode);
  *again = handler->Register(SerialStatusCode);
  return true;
}

UINT32 SerialCallbackAddress() { return reinterpret_cast<UINT32>(&SerialStatusCode); }

// Each case takes the delivery count, sends one message and checks it at once, since the next
// delivery overwrites the text.
void ReportAndCheckMessages() {
  UINT32 before = g_delivered;
  UINT32 status = DebugPrint(kLevelInfo, "Harness debug: %d %u %x %X\n", -42, 4000000000u, 0xBEEFu, 0xCAFEu);
  Expect("debug message: 32-bit values", status, before, "Harness debug: -42 4000000000 beef CAFE");

  before = g_delivered;
  // The final 7 guards the slot order: after three 8-byte values it sits at byte 24, and a
  // converter that moved on by only 4 bytes for one of them would print something else.
  status = DebugPrint(kLevelInfo, "Harness 64-bit: %lx %ld %lu %d\n", 0x123456789ABCDEF0ull, -1234567890123ll,
                      18446744073709551615ull, 7);
  Expect("debug message: 64-bit values", status, before,
         "Harness 64-bit: 123456789abcdef0 -1234567890123 18446744073709551615 7");

  before = g_delivered;
  status = DebugPrint(kLevelWarn, "Harness strings: %a [%5d] [%-4x] [%08x] %c %S\n", "ascii", 42, 0xAB, 0x1234, 'Z',
                      kSetupName);
  Expect("debug message: strings and widths", status, before,
         "Harness strings: ascii [   42] [ab  ] [00001234] Z Setup");

  before = g_delivered;
  // The star takes a slot of its own before the value, so 6 is the width and 99 the number, while
  // %% takes none.
  status = DebugPrint(kLevelError, "Harness star: [%*d] %p %%\n", 6, 99, reinterpret_cast<void*>(0x1000));
  Expect("debug message: star width, pointer, percent", status, before, "Harness star: [    99] 00001000 %");

  before = g_delivered;
  status = DebugPrint(kLevelInfo, "Harness guid: %g status: %r\n", &guids::kVolumeTopFile, pi::kNotFound);
  Expect("debug message: GUID and status", status, before,
         "Harness guid: 1BA0062E-C779-4582-8566-336AE8F78F09 status: Not Found");

  // The two lists differ, so the text shows which one was read: "1 2" or "7 8".
  static const UINT32 kListed[] = {1, 2};
  static const UINT32 kOverride[] = {7, 8};
  before = g_delivered;
  status = ReportRecord(kLevelInfo, kSizeWithOverride, "Harness override: %d %d\n", kListed, kOverride);
  Expect("debug message: ArgListOverride with Size 16", status, before, "Harness override: 7 8");

  before = g_delivered;
  // The same two pointers as before; only the size changes, which puts the override outside the
  // record's declared bytes.
  status = ReportRecord(kLevelInfo, kSizeWithoutOverride, "Harness no override: %d %d\n", kListed, kOverride);
  Expect("debug message: ArgListOverride ignored with Size 12", status, before, "Harness no override: 1 2");

  before = g_delivered;
  // The size covers the override, but a null one must fall back to ArgList.
  status = ReportRecord(kLevelInfo, kSizeWithOverride, "Harness null override: %d %d\n", kListed, nullptr);
  Expect("debug message: null ArgListOverride", status, before, "Harness null override: 1 2");

  // One value more than fits: the first 24 fill 24 * 4 = 96 bytes exactly.
  static const UINT32 kCount[25] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  before = g_delivered;
  status = ReportRecord(kLevelInfo, kSizeWithoutOverride,
                        "Harness 24: %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d\n", kCount,
                        nullptr);
  Expect("debug message: 24 arguments fill the record", status, before,
         "Harness 24: 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23");

  before = g_delivered;
  status = ReportRecord(kLevelInfo, kSizeWithoutOverride,
                        "Harness 25: %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d\n",
                        kCount, nullptr);
  Expect("debug message: 25 arguments are refused", status, before, nullptr);

  before = g_delivered;
  // 23 * 4 = 92 bytes leave 4, but the 64-bit value needs 8. This catches a limit that counts
  // arguments instead of bytes.
  status = ReportRecord(kLevelInfo, kSizeWithoutOverride,
                        "Harness 23+1: %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %ld\n",
                        kCount, nullptr);
  Expect("debug message: 23 values and a 64-bit one are refused", status, before, nullptr);

  before = g_delivered;
  status = Report(kProgressCode, kProgressValue, nullptr);
  // The last delivered message left text behind, so an empty text shows that this report took the
  // path without a debug record.
  checks::Check(status == pi::kSuccess && g_delivered - before == 1 && g_last_text[0] == 0, "status code without data",
                "returned %r, %u deliveries", status, g_delivered - before);
}

UINT32 RouterStackDepth() { return g_router_depth; }
UINT32 ReportStackDepth() { return g_report_depth; }

}  // namespace debug_report
