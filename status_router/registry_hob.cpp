#include "platform/guid.h"
#include "platform/hob.h"
#include "platform/pei_services.h"
#include "status_router/registry.h"

RscHandlerRegistry* HobNextRegistry(const VOID* Hob) {
  for (VOID* Guided = HobNextGuidType(Hob); Guided != nullptr; Guided = HobNextGuidType(HobAfter(Guided))) {
    auto* Registry = static_cast<RscHandlerRegistry*>(Guided);
    // A shorter HOB under the same name cannot hold the slots; writing them
    // would run into the HOB that follows.
    if (GuidEquals(&Registry->Header.Name, &kRscHandlerRegistryGuid) &&
        Registry->Header.Header.HobLength >= kRegistryHobLength) {
      return Registry;
    }
  }
  return nullptr;
}

RscHandlerRegistryData* CreateRegistryHob(void) {
  auto* Registry = static_cast<RscHandlerRegistry*>(SvcCreateHob(kRegistryHobLength));
  if (Registry == nullptr) {
    return nullptr;
  }
  GuidCopy(&Registry->Header.Name, &kRscHandlerRegistryGuid);
  return &Registry->Data;
}
