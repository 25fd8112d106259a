/*
 * Fills the free stack with a pattern and later scans it upward from the bottom, where the first
 * changed dword marks the deepest use.
 */
#include "stack_meter.h"

#include "memory_map.h"
#include "x86.h"

namespace stack_meter {
namespace {

constexpr UINT32 kPaint = 0xC5C5C5C5;
// Room left unpainted below the painting function's own stack pointer.
constexpr UINT32 kMargin = 64;

}  // namespace

__attribute__((noinline)) UINT32 Paint() {
  const UINT32 top = x86::StackPointer();
  UINT32 destination = memory_map::kStackBottom;
  // The margin keeps the fill off this function's own frame; rounding down keeps it in whole
  // dwords.
  UINT32 words = ((top - kMargin) & ~3u) - memory_map::kStackBottom;
  words /= 4;
  __asm__ __volatile__("rep stosl" : "+D"(destination), "+c"(words) : "a"(kPaint) : "memory");
  return top;
}

UINT32 DepthSince(UINT32 top) {
  const volatile UINT32* p = reinterpret_cast<const volatile UINT32*>(memory_map::kStackBottom);
  UINT32 address = memory_map::kStackBottom;
  while (address < top && *p == kPaint) {
    ++p;
    address += 4;
  }
  return top - address;
}

}  // namespace stack_meter
