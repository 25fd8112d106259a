// Base types of UEFI and PI as the IA-32 binding defines them.
//
// Both builds are 32-bit. Two ABI differences between Linux i386 and the
// IA-32 firmware ABI are closed here: a 64-bit integer is 8-aligned inside a
// record (Linux i386 would align it to 4), and CHAR16 is 16 bits
// (Linux wchar_t is 32).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef int8_t INT8;
typedef uint16_t UINT16;
typedef int16_t INT16;
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint64_t UINT64 __attribute__((aligned(8)));
typedef int64_t INT64 __attribute__((aligned(8)));
typedef uint32_t UINTN;
typedef int32_t INTN;
typedef uint8_t BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

static_assert(sizeof(void*) == 4, "the modules and the simulator are built for a 32-bit target");
static_assert(alignof(UINT64) == 8, "UINT64 must be 8-aligned as on the firmware target");
static_assert(sizeof(CHAR16) == 2, "CHAR16 is a UTF-16 code unit");

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

// Calling convention of every UEFI and PI interface on IA-32: cdecl, all
// arguments on the stack, removed by the caller.
#define EFIAPI __attribute__((cdecl))

typedef UINTN EFI_STATUS;

// A status with the high bit set is an error; any other non-zero value is a warning.
constexpr EFI_STATUS kEfiErrorBit = 0x80000000u;
constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = kEfiErrorBit | 2;
constexpr EFI_STATUS EFI_UNSUPPORTED = kEfiErrorBit | 3;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = kEfiErrorBit | 5;
constexpr EFI_STATUS EFI_DEVICE_ERROR = kEfiErrorBit | 7;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = kEfiErrorBit | 9;
constexpr EFI_STATUS EFI_NOT_FOUND = kEfiErrorBit | 14;
constexpr EFI_STATUS EFI_ACCESS_DENIED = kEfiErrorBit | 15;
constexpr EFI_STATUS EFI_TIMEOUT = kEfiErrorBit | 18;
constexpr EFI_STATUS EFI_ALREADY_STARTED = kEfiErrorBit | 20;

constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & kEfiErrorBit) != 0; }

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
static_assert(alignof(EFI_GUID) == 4, "EFI_GUID is 4-aligned");

typedef UINT32 EFI_BOOT_MODE;
constexpr EFI_BOOT_MODE BOOT_WITH_FULL_CONFIGURATION = 0x00;
constexpr EFI_BOOT_MODE BOOT_WITH_MINIMAL_CONFIGURATION = 0x01;
constexpr EFI_BOOT_MODE BOOT_ASSUMING_NO_CONFIGURATION_CHANGES = 0x02;
constexpr EFI_BOOT_MODE BOOT_ON_S4_RESUME = 0x05;
constexpr EFI_BOOT_MODE BOOT_ON_S3_RESUME = 0x11;

typedef VOID* EFI_PEI_FILE_HANDLE;
