/*
 * Turns each check into one printed PASS or FAIL line and a running total.
 */
#include "checks.h"

#include "format.h"
#include "serial.h"

namespace checks {
namespace {

UINT32 g_failures;
UINT32 g_passes;

}  // namespace

bool Check(bool ok, const char* name, const char* details, ...) {
  char text[384];
  fmt::Buffer out{text, sizeof(text)};
  __builtin_va_list args;
  __builtin_va_start(args, details);
  // The list carries no length, so no size limit applies; details beyond 383 characters are cut.
  fmt::FormatPacked(out, details, reinterpret_cast<const UINT8*>(args), 0xFFFFFFFFu);
  __builtin_va_end(args);
  fmt::Print("%a %a: %a\n", ok ? "PASS" : "FAIL", name, text);
  ++(ok ? g_passes : g_failures);
  return ok;
}

UINT32 Failures() { return g_failures; }
UINT32 Passes() { return g_passes; }

}  // namespace checks
