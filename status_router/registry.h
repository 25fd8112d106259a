// The status-code handler registry: callbacks registered through the
// report-status-code handler PPI, kept in GUID HOBs named
// RscHandlerRegistry.
//
// The module holds no writable data of its own, so the registry lives in
// the HOB list. All registry HOBs, in HOB-list order, form one registry;
// within a HOB the order is ascending slot index. Nothing is cached: every
// operation finds the registry afresh from the start of the HOB list.
#pragma once

#include "pi/hob.h"
#include "pi/status_code.h"

// Name of every registry HOB.
inline constexpr EFI_GUID kRscHandlerRegistryGuid = {
    0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}};

// Callback slots of one registry HOB.
constexpr UINT32 kRegistrySlots = 64;

// The part of a registry HOB after its GUID HOB header. Count is a
// high-water mark: slots 0 to Count - 1 are in use or free (0); slots at
// Count and above are never read and hold whatever CreateHob left there.
struct __attribute__((packed, aligned(4))) RscHandlerRegistryData {
  UINT32 Count;
  EFI_PEI_RSC_HANDLER_CALLBACK Callbacks[kRegistrySlots];
};
static_assert(sizeof(RscHandlerRegistryData) == 260, "a count and 64 slots of 32 bits");
static_assert(offsetof(RscHandlerRegistryData, Callbacks) == 4, "slots follow the count");

// A registry HOB as it lies in the HOB list (every HOB starts 8-aligned).
struct __attribute__((packed, aligned(4))) RscHandlerRegistry {
  EFI_HOB_GUID_TYPE Header;
  RscHandlerRegistryData Data;
};
static_assert(offsetof(RscHandlerRegistry, Data.Count) == 24, "Count right after the GUID HOB header");
static_assert(offsetof(RscHandlerRegistry, Data.Callbacks) == 28, "slot 0 at offset 28");

// Length requested from CreateHob for a registry HOB: header, count, slots.
constexpr UINT16 kRegistryHobLength = sizeof(RscHandlerRegistry);
static_assert(kRegistryHobLength == 284, "registry HOBs are requested with 284 bytes");

extern "C" {
// The first registry HOB at or after Hob (Hob itself when it is one), or
// null when the end of the HOB list comes first. A HOB of another type is
// passed over even when its bytes 8 to 23 hold the registry name, and so is
// a GUID HOB with that name too short to hold a count and 64 slots.
RscHandlerRegistry* HobNextRegistry(const VOID* Hob);

// A new registry HOB with its name written, or null when CreateHob refuses.
// Yields the address of the HOB's Count field (HOB start + 24); Count and
// the slots are left as CreateHob delivered them, for the caller to set.
RscHandlerRegistryData* CreateRegistryHob(void);

// The functions of EFI_PEI_RSC_HANDLER_PPI.
EFI_STATUS EFIAPI Register(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
EFI_STATUS EFIAPI Unregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
}

// The number of slots of Data that a walk looks at: Count, but never more
// than the HOB holds, so a damaged Count cannot lead a walk out of the HOB.
inline UINT32 RegistrySlotsInUse(const RscHandlerRegistryData* Data) {
  const UINT32 Count = Data->Count;
  return Count < kRegistrySlots ? Count : kRegistrySlots;
}
