/*
 * Walks the HOB list header by header, so a caller that wants the next match must resume at
 * HobAfter(match): a match passed back returns itself.
 */
#include "platform/hob.h"

VOID* HobNextGuidType(const VOID* Hob) {
  if (Hob == nullptr) {
    return nullptr;  // no HOB list: an empty walk
  }
  const auto* Header = static_cast<const EFI_HOB_GENERIC_HEADER*>(Hob);
  while (Header->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      return const_cast<EFI_HOB_GENERIC_HEADER*>(Header);
    }
    Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(HobAfter(Header));
  }
  return nullptr;
}
