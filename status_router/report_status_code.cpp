#include "status_router/report_status_code.h"

#include "platform/guid.h"
#include "platform/hob.h"
#include "platform/pei_services.h"
#include "status_router/debug_record.h"
#include "status_router/registry.h"

namespace {
const EFI_GUID* DataType(const EFI_STATUS_CODE_DATA* Data) {
  return reinterpret_cast<const EFI_GUID*>(reinterpret_cast<const UINT8*>(Data) + offsetof(EFI_STATUS_CODE_DATA, Type));
}
}  // namespace

EFI_STATUS EFIAPI ReportStatusCode(const EFI_PEI_SERVICES** PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                   const EFI_STATUS_CODE_DATA* Data) {
  // The converted record lives in this frame: a callback that reports a
  // status code itself converts into a buffer of its own.
  DebugInfoRecord Converted;
  // The record may lie at any address: its type is found by offset and
  // compared with byte copies, never read as a member of an aligned record.
  if (Data != nullptr && GuidEquals(DataType(Data), &kVarArgDebugRecordGuid)) {
    const EFI_STATUS Status = ConvertDebugRecord(Data, &Converted, &Data);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  // Count and every slot are read only when their turn comes, so a callback
  // that registers or unregisters another one during this walk changes what
  // the rest of the walk calls.
  for (RscHandlerRegistry* Hob = HobNextRegistry(SvcGetHobList()); Hob != nullptr;
       Hob = HobNextRegistry(HobAfter(Hob))) {
    for (UINT32 Index = 0; Index < RegistrySlotsInUse(&Hob->Data); ++Index) {
      const EFI_PEI_RSC_HANDLER_CALLBACK Callback = Hob->Data.Callbacks[Index];
      if (Callback != nullptr) {
        Callback(PeiServices, CodeType, Value, Instance, CallerId, Data);
      }
    }
  }
  return EFI_SUCCESS;
}
