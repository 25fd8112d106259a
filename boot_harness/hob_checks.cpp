/*
 * Finds the HOBs the modules built through hob_report and turns their contents into pass or fail
 * results. Each check copes with a missing HOB by failing, except on S3 resume, where a missing
 * configuration HOB is the expected outcome. Values are copied out byte by byte from fixed
 * offsets, counted from the start of the HOB and so including its 24-byte GUID header.
 */
#include "hob_checks.h"

#include "board.h"
#include "checks.h"
#include "format.h"
#include "guids.h"
#include "hob_report.h"

namespace hob_checks {

void CheckTscFrequency(UINT64 measured, UINT32 counts) {
  const pi::GuidHob* hob = hob_report::Find(guids::kTscFrequencyHob);
  UINT64 value = 0;
  if (hob) __builtin_memcpy(&value, reinterpret_cast<const UINT8*>(hob) + sizeof(pi::GuidHob), 8);
  // Subtracts the smaller from the larger because the values are unsigned. Multiplying by 20
  // expresses 5 % without division: at 1,000,000,000 Hz a difference of up to 50,000,000 passes.
  const UINT64 difference = value > measured ? value - measured : measured - value;
  checks::Check(hob && hob->Header.Length == 32 && difference * 20 <= measured, "TSC frequency HOB",
                "holds %lu Hz; the harness measured %lu Hz over %u PM timer counts (within 5 %%: %a)", value, measured,
                counts, difference * 20 <= measured ? "yes" : "no");
}

void CheckConfig(bool s3_resume) {
  const pi::GuidHob* hob = hob_report::Find(guids::kDKelConfigHob);
  if (s3_resume) {
    checks::Check(!hob, "DKelConfigHob", "%a on S3 resume", hob ? "built" : "not built");
    return;
  }
  if (!checks::Check(hob && hob->Header.Length == 128, "DKelConfigHob", "%a, length %u (124 requested, rounded to 8)",
                     hob ? "built" : "missing", hob ? hob->Header.Length : 0)) {
    return;
  }
  const UINT8* bytes = reinterpret_cast<const UINT8*>(hob);
  UINT32 count = 0;
  const board::HobField* fields = board::ExpectedHobFields(&count);
  UINT32 wrong = 0;
  for (UINT32 i = 0; i < count; ++i) {
    // Starts at zero so that a field narrower than four bytes compares as its plain value; a width
    // above 4 would overrun it.
    UINT32 value = 0;
    __builtin_memcpy(&value, bytes + fields[i].offset, fields[i].width);
    if (value != fields[i].value) {
      fmt::Print("    %a at HOB offset %u is 0x%X, expected 0x%X\n", fields[i].name, fields[i].offset, value,
                 fields[i].value);
      ++wrong;
    }
  }
  checks::Check(wrong == 0, "DKelConfigHob fields", "%u fields checked, %u wrong", count, wrong);
  // Bytes the module does not write keep what CreateHob left there.
  static constexpr UINT8 kUnwritten[][2] = {{32, 35}, {44, 46}, {56, 58}, {64, 79}, {88, 90}, {100, 102}, {108, 127}};
  UINT32 touched = 0;
  for (const auto& range : kUnwritten) {
    // Both ends of a range are inclusive. 0xAF has to match the fill in foundation.cpp, and the
    // last range takes in bytes 124 to 127, which exist only through rounding.
    for (UINT32 at = range[0]; at <= range[1]; ++at) touched += bytes[at] != 0xAF;
  }
  checks::Check(touched == 0, "DKelConfigHob unwritten bytes", "%u of them changed", touched);
}

void CheckRegistry(UINT32 callback) {
  const pi::GuidHob* hob = hob_report::Find(guids::kRscHandlerRegistry);
  UINT32 count = 0;
  UINT32 slot = 0;
  if (hob) {
    __builtin_memcpy(&count, reinterpret_cast<const UINT8*>(hob) + 24, 4);
    __builtin_memcpy(&slot, reinterpret_cast<const UINT8*>(hob) + 28, 4);
  }
  checks::Check(hob_report::Count(guids::kRscHandlerRegistry) == 1 && count == 1 && slot == callback,
                "RscHandlerRegistry", "one HOB, Count %u, slot 0 0x%08X (the serial callback is 0x%08X)", count, slot,
                callback);
}

}  // namespace hob_checks
