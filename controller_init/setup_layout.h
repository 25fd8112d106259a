// Where the settings this module reads lie in the "Setup" UEFI variable.
// The variable belongs to the platform's setup owner; these offsets are
// what that owner must place the bytes at.
#pragma once

#include "pi/uefi_types.h"

// At most this many bytes of "Setup" are read; a larger variable is refused.
constexpr UINTN kSetupReadSize = 1682;

inline constexpr CHAR16 kSetupName[] = u"Setup";
inline constexpr EFI_GUID kSetupVariableGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};

// Byte offsets of the settings in "Setup".
constexpr UINTN kSetupRootPortOverride = 1204;  // non-zero: the selectors below apply
constexpr UINTN kSetupUsbOnEnable = 1208;
constexpr UINTN kSetupBootOnMode = 1209;
constexpr UINTN kSetupForcePowerEnable = 1211;
constexpr UINTN kSetupForcePowerDelayMs = 1212;  // 16-bit, little-endian
constexpr UINTN kSetupSxExitOption = 1214;
constexpr UINTN kSetupControllerEnabled = 1220;  // + controller index
constexpr UINTN kSetupRootPortSelector = 1222;  // + controller index

// A selector of 2 places the controller at processor root port 1.
constexpr UINT8 kSelectorProcessorRootPort = 2;
