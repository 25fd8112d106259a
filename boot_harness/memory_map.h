// Where the harness keeps things: the ROM ends at 4 GiB; RAM starts at 0
// and needs no set-up on the emulated machine.
#pragma once

#include "types.h"

namespace memory_map {

// The harness's writable data (.data copied from the ROM, .bss) lies at
// 0x10000 (see harness.ld); the stack below 0x80000 grows down to 0x70000.
constexpr UINT32 kStackBottom = 0x00070000;
constexpr UINT32 kStackTop = 0x00080000;
// PEI memory: the HOB list grows up from its start; pool comes from it.
constexpr UINT32 kPeiMemoryBase = 0x00100000;
constexpr UINT32 kPeiMemorySize = 0x00100000;
// Module images copied into RAM for the boot that runs them there.
constexpr UINT32 kImageLoadBase = 0x00200000;
constexpr UINT32 kImageLoadLimit = 0x00400000;
// Copies of each image as loaded, compared after the boot.
constexpr UINT32 kSnapshotBase = 0x00400000;
constexpr UINT32 kSnapshotLimit = 0x00600000;

}  // namespace memory_map
