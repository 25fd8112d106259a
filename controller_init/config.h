// DKelConfig: the one record through which the discrete-controller settings
// reach the early-initialisation tasks, published as DKelConfigPpi.
//
// 100 bytes, packed, little-endian: a 12-byte global part, then two 44-byte
// controller entries. Other modules read and write the bytes directly, so
// every offset below is part of the interface.
#pragma once

#include "pi/pei_services.h"

#pragma pack(push, 1)
struct DKelControllerConfig {
  UINT8 Enabled;  // 1: present and to be initialised
  UINT8 RootPortType;  // 1 chipset root port, 2 processor root port
  UINT8 RootPortNumber;  // 1-based within its type
  UINT32 ForcePowerPad;  // GpioPad driven by the forced-power task
  UINT8 ForcePowerLevel;  // 0 or 1 is driven; 2 and above leave the pad alone
  UINT8 Reserved8[3];
  UINT32 OpaqueDword11;
  UINT32 OpaqueDword15;
  UINT8 OpaqueByte19;
  UINT8 Reserved20[3];
  UINT32 OpaqueDword23;
  UINT8 OpaqueByte27;
  UINT8 Reserved28[3];
  UINT32 TogglePad;  // GpioPad pulsed at end of PEI; 0 = none
  UINT8 Reserved35[9];
};

struct DKelConfig {
  UINT8 BootOnMode;  // 0 none, 1 or 2: which Boot-On command is sent
  UINT8 UsbOnEnable;
  UINT8 ForcePowerEnable;
  UINT16 ForcePowerDelayMs;
  UINT8 OpaqueByte5;
  UINT8 OpaqueByte6;
  UINT8 SxExitOption;
  UINT8 Reserved8[4];
  DKelControllerConfig Controller[2];
};
#pragma pack(pop)

static_assert(sizeof(DKelControllerConfig) == 44, "controller entry is 44 bytes");
static_assert(offsetof(DKelControllerConfig, RootPortType) == 1, "entry layout");
static_assert(offsetof(DKelControllerConfig, RootPortNumber) == 2, "entry layout");
static_assert(offsetof(DKelControllerConfig, ForcePowerPad) == 3, "entry layout");
static_assert(offsetof(DKelControllerConfig, ForcePowerLevel) == 7, "entry layout");
static_assert(offsetof(DKelControllerConfig, OpaqueDword11) == 11, "entry layout");
static_assert(offsetof(DKelControllerConfig, OpaqueDword15) == 15, "entry layout");
static_assert(offsetof(DKelControllerConfig, OpaqueByte19) == 19, "entry layout");
static_assert(offsetof(DKelControllerConfig, OpaqueDword23) == 23, "entry layout");
static_assert(offsetof(DKelControllerConfig, OpaqueByte27) == 27, "entry layout");
static_assert(offsetof(DKelControllerConfig, TogglePad) == 31, "entry layout");
static_assert(sizeof(DKelConfig) == 100, "DKelConfig is 100 bytes");
static_assert(offsetof(DKelConfig, ForcePowerDelayMs) == 3, "record layout");
static_assert(offsetof(DKelConfig, OpaqueByte5) == 5, "record layout");
static_assert(offsetof(DKelConfig, SxExitOption) == 7, "record layout");
static_assert(offsetof(DKelConfig, Controller) == 12, "controller 0 at offset 12");
static_assert(offsetof(DKelConfig, Controller) + sizeof(DKelControllerConfig) == 56, "controller 1 at offset 56");

inline constexpr EFI_GUID kDKelConfigPpiGuid = {
    0xD7E7E1E6, 0xCBEC, 0x4F5F, {0xAE, 0xD3, 0xFD, 0xC0, 0xA8, 0xB0, 0x7E, 0x25}};
inline constexpr EFI_GUID kDKelConfigHobGuid = {
    0x74A81EAA, 0x033C, 0x4783, {0xBE, 0x2B, 0x84, 0x85, 0x74, 0xA6, 0x97, 0xB7}};

// The configuration HOB: a GUID HOB whose data is the record's image.
constexpr UINT16 kDKelConfigHobLength = 124;

extern "C" {
void DKelApplySetup(void);
EFI_STATUS EFIAPI DKelPublishConfigHob(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                       VOID* Ppi);
}

// The record through DKelConfigPpi, or null when it is not installed.
DKelConfig* DKelLocateConfig(void);
