// The harness as the platform module: it serves the read-only variable PPI
// with a "Setup" variable and the policy PPI with its block, writes the
// board fields of DKelConfig through DKelConfigPpi, and installs
// TriggerPpi and the end-of-PEI PPI.
#pragma once

#include "types.h"

namespace board {

// The root ports the board fields name, as QEMU's command line places them.
struct RootPort {
  const char* name;
  UINT32 device;
  UINT32 function;
  UINT32 bus_numbers;  // written before the boot: primary, secondary, subordinate
};
inline constexpr RootPort kRootPorts[] = {
    {"chipset root port 1 (00:1c.0)", 0x1C, 0, 0x00010100},
    {"processor root port 1 (00:01.0)", 0x01, 0, 0x00020200},
};

// The CMOS flag byte (index 0x58): both controllers flagged.
constexpr UINT8 kCmosFlagIndex = 0x58;
constexpr UINT8 kCmosFlags = 0x03;

// Before any module runs.
void InstallPlatformPpis();
// After DKelInitPei's entry: the record it published, all zero?
bool ConfigPublishedZero(UINT32* address);
// Writes the board fields into the record (before TriggerPpi).
void WriteBoardFields();
UINT32 InstallTrigger();
UINT32 InstallEndOfPei();
// GetVariable calls served.
UINT32 VariableReads();

// Bytes of the configuration HOB as DKelInitPei must have written them.
struct HobField {
  const char* name;
  UINT32 offset;  // from the HOB's start
  UINT32 width;
  UINT32 value;
};
const HobField* ExpectedHobFields(UINT32* count);

}  // namespace board
