/* A small stand-in for a platform's PI headers, written for this test: the
   base types and status macros such headers define, with names as the UEFI
   and PI specifications give them. It is included before dkel_rsc.h, as a
   platform's code would, and in another unit after it. */
#ifndef PLATFORM_PI_STAND_IN_H
#define PLATFORM_PI_STAND_IN_H

#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef uintptr_t UINTN;
typedef void VOID;

typedef UINTN RETURN_STATUS;
typedef RETURN_STATUS EFI_STATUS;
#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_NOT_FOUND ((EFI_STATUS)(((UINTN)1 << (sizeof(UINTN) * 8 - 1)) | 14))

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} GUID;
typedef GUID EFI_GUID;

/* What a PEI service that takes a GUID looks like to the code calling it. */
EFI_STATUS StandInLocatePpi(const EFI_GUID* Guid, VOID** Ppi);

#endif
