// HOB list walk.
#pragma once

#include "pi/hob.h"

extern "C" {
// The first GUID-extension HOB at or after Hob (Hob itself when it is one),
// or null when the end-of-list HOB comes first. The walk trusts the list as
// the PEI Foundation builds it: every HOB has a non-zero length and the list
// ends with an end-of-list HOB.
VOID* HobNextGuidType(const VOID* Hob);
}

// The HOB that follows Hob in the list.
inline const UINT8* HobAfter(const VOID* Hob) {
  const auto* Header = static_cast<const EFI_HOB_GENERIC_HEADER*>(Hob);
  return static_cast<const UINT8*>(Hob) + Header->HobLength;
}
