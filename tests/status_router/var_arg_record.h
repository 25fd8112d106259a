// The variable-argument debug record as a reporting module lays it out,
// written out independently of the router's own definition.
#pragma once

#include <cstdint>

#include "pi/uefi_types.h"

namespace router {

inline constexpr EFI_GUID kVarArgType = {
    0x4210019B, 0x9F17, 0x468C, {0xBF, 0xE3, 0x53, 0x04, 0x73, 0xEE, 0xE4, 0x3C}};

struct VarArg {
  uint16_t headerSize = 20;
  uint16_t size = 16;  // 16 and more: argListOverride is present
  EFI_GUID type = kVarArgType;
  uint32_t errorLevel = 0x80000000;
  const char* format;
  const void* argList;
  const void* argListOverride = nullptr;
};
static_assert(sizeof(VarArg) == 36);

}  // namespace router
