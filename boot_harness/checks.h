// Pass or fail lines: each check prints "PASS name: details" or
// "FAIL name: details" and failures are counted for the exit code.
#pragma once

#include "types.h"

namespace checks {

// `details` is a format with the caller's arguments (see format.h).
bool Check(bool ok, const char* name, const char* details, ...);
UINT32 Failures();
UINT32 Passes();

}  // namespace checks
