// Stack high-water marks by painting: the free stack below the caller is
// filled with a pattern before a call, and afterwards the deepest byte
// that no longer holds it shows how far the call went down.
#pragma once

#include "types.h"

namespace stack_meter {

// Paints the stack below the caller and returns the stack pointer that the
// depth is counted from.
UINT32 Paint();
// Bytes of stack used below `top` since Paint() returned it.
UINT32 DepthSince(UINT32 top);

}  // namespace stack_meter
