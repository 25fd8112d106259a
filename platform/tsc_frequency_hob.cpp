// The frequency HOB: the only cache of the TSC rate, shared with any later
// module or phase that looks for the same HOB.
#include "platform/guid.h"
#include "platform/hob.h"
#include "platform/memory.h"
#include "platform/pei_services.h"
#include "platform/time_base.h"

UINT64 TscTicksPerSecond(void) {
  const VOID* Hob = TscFindFrequencyHob();
  if (Hob != nullptr) {
    UINT64 Cached;
    __builtin_memcpy(&Cached, static_cast<const UINT8*>(Hob) + offsetof(TscFrequencyHob, TicksPerSecond),
                     sizeof(Cached));
    return Cached;
  }
  const UINT64 Measured = TscCalibrate();
  // Without a HOB the measurement still serves this wait; the next one measures again.
  UINT64* Field = TscCreateFrequencyHob();
  if (Field != nullptr) {
    MemMove(Field, &Measured, sizeof(Measured));
  }
  return Measured;
}

VOID* TscFindFrequencyHob(void) {
  const VOID* Hob = HobNextGuidType(SvcGetHobList());
  while (Hob != nullptr) {
    const auto* Guid = static_cast<const EFI_HOB_GUID_TYPE*>(Hob);
    // The first HOB of this name wins; its length is not examined.
    if (GuidEquals(&Guid->Name, &kTscFrequencyHobGuid)) {
      return const_cast<VOID*>(Hob);
    }
    Hob = HobNextGuidType(HobAfter(Hob));
  }
  return nullptr;
}

UINT64* TscCreateFrequencyHob(void) {
  VOID* Hob = SvcCreateHob(sizeof(TscFrequencyHob));
  if (Hob == nullptr) {
    return nullptr;
  }
  auto* Bytes = static_cast<UINT8*>(Hob);
  GuidCopy(reinterpret_cast<EFI_GUID*>(Bytes + offsetof(TscFrequencyHob, Header.Name)), &kTscFrequencyHobGuid);
  return reinterpret_cast<UINT64*>(Bytes + offsetof(TscFrequencyHob, TicksPerSecond));
}
