// The policy table another module publishes through the policy PPI, and
// the lookup of this module's block in it.
//
// The table is owned by its publisher and only read here. Its fields may
// lie at any alignment and are read byte-wise.
#pragma once

#include "pi/uefi_types.h"

inline constexpr EFI_GUID kPolicyPpiGuid = {
    0xAEBFFA01, 0x7EDC, 0x49FF, {0x8D, 0x88, 0xCB, 0x84, 0x8C, 0x5E, 0x86, 0x70}};
inline constexpr EFI_GUID kDKelPolicyBlockGuid = {
    0x93826157, 0xDC85, 0x4E34, {0xAE, 0xD9, 0x6E, 0xA1, 0x0D, 0xF9, 0xE3, 0xA7}};

// Table header: 16-bit total length (from the table's start) at offset 2,
// 16-bit block count at offset 30; the first block follows at 36.
constexpr UINT32 kPolicyTableLengthOffset = 2;
constexpr UINT32 kPolicyTableCountOffset = 30;
constexpr UINT32 kPolicyTableFirstBlock = 36;
// Block header: 16-bit length (header included) at offset 2, GUID at 8.
constexpr UINT32 kPolicyBlockLengthOffset = 2;
constexpr UINT32 kPolicyBlockGuidOffset = 8;
constexpr UINT32 kPolicyBlockHeaderLength = 24;
// This module's block: bits 3:0 of byte 32 ask for the pulse on S4 resume.
constexpr UINT32 kPolicyPulseOnS4ResumeOffset = 32;
constexpr UINT8 kPolicyPulseOnS4ResumeMask = 0x0F;

extern "C" {
// EFI_SUCCESS with *Block at this module's block, or EFI_NOT_FOUND with
// *Block untouched. Reads nothing at or beyond the table's total length
// (its 36-byte header is taken as present): a block is looked at only when
// its header lies within the table, and taken only when byte 32 does too.
EFI_STATUS FindPolicyBlock(const VOID* Table, const VOID** Block);
}
