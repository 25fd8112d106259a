// Debug records of status codes: the variable-argument form a reporting
// module hands in (pointers to its format string and argument list) and
// the self-contained standard debug record it is rewritten into.
#pragma once

#include "pi/status_code.h"
#include "status_router/bounded_string.h"

// Type of a debug record that points at the caller's format and arguments.
inline constexpr EFI_GUID kVarArgDebugRecordGuid = {
    0x4210019B, 0x9F17, 0x468C, {0xBF, 0xE3, 0x53, 0x04, 0x73, 0xEE, 0xE4, 0x3C}};

// The record as the reporting module lays it out. It may lie at any
// address, hence packed to byte alignment.
struct __attribute__((packed)) VarArgDebugRecord {
  UINT16 HeaderSize;
  UINT16 Size;  // bytes after the 20-byte header
  EFI_GUID Type;
  UINT32 ErrorLevel;
  const CHAR8* Format;  // NUL-terminated ASCII
  const UINT8* ArgList;  // consecutive 4-byte slots, 8 bytes for a 64-bit value
  const UINT8* ArgListOverride;  // present only when Size reaches kOverridePresentSize
};
static_assert(sizeof(VarArgDebugRecord) == 36, "header, level, three pointers");
static_assert(offsetof(VarArgDebugRecord, Size) == 2, "Size at offset 2");
static_assert(offsetof(VarArgDebugRecord, Type) == 4, "Type at offset 4");
static_assert(offsetof(VarArgDebugRecord, ErrorLevel) == 20, "ErrorLevel at offset 20");
static_assert(offsetof(VarArgDebugRecord, Format) == 24, "Format at offset 24");
static_assert(offsetof(VarArgDebugRecord, ArgList) == 28, "ArgList at offset 28");
static_assert(offsetof(VarArgDebugRecord, ArgListOverride) == 32, "ArgListOverride at offset 32");

// Size from which the record carries ArgListOverride (offsets 20 to 35).
constexpr UINT16 kOverridePresentSize = 16;

// Bytes of argument values a converted record holds: 24 four-byte values,
// 12 eight-byte values or any mix up to this.
constexpr UINT32 kDebugArgumentsSize = 96;

// The standard debug record: EFI_STATUS_CODE_DATA, the EFI_DEBUG_INFO
// error level, the argument values in the order the format consumes them,
// then a copy of the format string. Built in the reporting call's own
// frame, so it is valid only while that call runs.
struct __attribute__((packed, aligned(4))) DebugInfoRecord {
  EFI_STATUS_CODE_DATA Header;
  UINT32 ErrorLevel;
  UINT8 Arguments[kDebugArgumentsSize];
  CHAR8 FormatString[kFormatStringAreaSize];
  UINT8 Spare[4];  // rounds the buffer up to the record's largest Size
};
static_assert(sizeof(DebugInfoRecord) == 280, "the conversion buffer is 280 bytes");
static_assert(offsetof(DebugInfoRecord, ErrorLevel) == 20, "ErrorLevel at offset 20");
static_assert(offsetof(DebugInfoRecord, Arguments) == 24, "Arguments at offset 24");
static_assert(offsetof(DebugInfoRecord, FormatString) == 120, "FormatString at offset 120");

// HeaderSize of a converted record.
constexpr UINT16 kDebugInfoHeaderSize = sizeof(EFI_STATUS_CODE_DATA);
// Size of a converted record is the format's length plus this...
constexpr UINT32 kDebugInfoSizeBase = 125;
// ...but never more than the buffer.
constexpr UINT32 kDebugInfoSizeMax = sizeof(DebugInfoRecord);

extern "C" {
// Builds the standard debug record in Buffer from Source. On success the
// data pointer at DataSlot is set to Buffer; on failure
// (EFI_INVALID_PARAMETER: a null Format, a Format that shares a byte with
// Buffer, argument values that do not fit, or values to be taken from a
// null argument list) it is left unchanged and no argument value has been
// stored past the Arguments area.
EFI_STATUS ConvertDebugRecord(const EFI_STATUS_CODE_DATA* Source, DebugInfoRecord* Buffer,
                              const EFI_STATUS_CODE_DATA** DataSlot);
}
