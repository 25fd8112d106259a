/*
 * Claims one address slot for the object's lifetime and hands out its data area by moving an
 * offset upward. Blocks are not returned singly; the destructor unmaps the whole slot.
 */
#include "sim/ram.h"

#include <sys/mman.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace sim {

Ram::Ram() {
  for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
    const uint32_t wanted = kFirstSlot + slot * kSlotSize;
    void* at = mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(wanted)), kSlotSize, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    // MAP_FIXED_NOREPLACE fails on an occupied range instead of replacing it, so the next slot is
    // tried.
    if (at == MAP_FAILED) continue;
    if (reinterpret_cast<uintptr_t>(at) != wanted) {
      // A kernel that does not know MAP_FIXED_NOREPLACE treats the address
      // as a hint and may place the region elsewhere.
      munmap(at, kSlotSize);
      continue;
    }
    base_ = wanted;
    return;
  }
  char text[160];
  std::snprintf(text, sizeof text,
                "sim: no free RAM slot at 0x%08X..0x%08X (%u machines alive, or the address space is taken)",
                kFirstSlot, kFirstSlot + kSlotCount * kSlotSize - 1, kSlotCount);
  throw std::runtime_error(text);
}

Ram::~Ram() { munmap(reinterpret_cast<void*>(static_cast<uintptr_t>(base_)), kSlotSize); }

void* Ram::Allocate(size_t size, size_t alignment) {
  const uint32_t limit = kSlotSize - kProcessorArea;
  // The mask needs a power-of-two alignment: used_ 13 with alignment 8 gives (13 + 7) & ~7 = 16.
  const uint32_t start = (used_ + static_cast<uint32_t>(alignment) - 1) & ~(static_cast<uint32_t>(alignment) - 1);
  // Compares against the room left, since start + size could wrap.
  if (start > limit || size > limit - start) throw std::bad_alloc();
  used_ = start + static_cast<uint32_t>(size);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(base_ + start));
}

}  // namespace sim
