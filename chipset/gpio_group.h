// GPIO groups of the chipset: one table of group descriptors per chipset
// series, the group identifier, and the validity tests of pads and group
// registers.
#pragma once

#include "chipset/gpio_pad.h"
#include "pi/uefi_types.h"

// Series id and group index: bits 15-8 series id, bits 7-0 group index.
typedef UINT32 GpioGroup;

// Series ids that the pads and groups of each table carry in their top byte.
constexpr UINT32 kGpioSeriesIdTable1 = 3;  // series 1 and unrecognised chipsets
constexpr UINT32 kGpioSeriesIdTable2 = 4;  // series 2
// Rows of each table.
constexpr UINT32 kGpioGroupCountTable1 = 17;
constexpr UINT32 kGpioGroupCountTable2 = 15;
// Position of the series id in a GpioGroup.
constexpr UINT32 kGpioGroupSeriesShift = 8;
// The group index in the low byte of a GpioGroup.
constexpr UINT32 kGpioGroupIndexMask = 0xFF;
// An offset field holding this value: the group has no such register.
constexpr UINT16 kGpioNoRegister = 0xFFFF;

// One row of a group table: where a group's registers lie in the private
// window of its port. 30 bytes of little-endian 16-bit fields, no gaps.
#pragma pack(push, 1)
struct GpioGroupDescriptor {
  UINT16 PortId;  // chipset port of the group; high byte 0
  UINT16 PadOwnershipOffset;  // 8 pads per register, 4 bits per pad, owner in the low 2
  UINT16 RegOffset2;  // register kind 0
  UINT16 RegOffset3;  // not read by this library
  UINT16 RegOffset4;  // not read by this library
  UINT16 RegOffset5;  // register kind 2
  UINT16 RegOffset6;  // register kind 1
  UINT16 RegOffset7;  // register kind 4
  UINT16 RegOffset8;  // register kind 3
  UINT16 RegOffset9;  // not read by this library
  UINT16 RegOffset10;  // register kind 5
  UINT16 PadConfigLockOffset;  // kind 6; one register per 32 pads, 8 bytes apart
  UINT16 PadOutputLockOffset;  // kind 7; interleaved with the configuration locks
  UINT16 PadConfigOffset;  // pad 0's configuration dword; 16 bytes per pad
  UINT16 PadCount;
};
#pragma pack(pop)
static_assert(sizeof(GpioGroupDescriptor) == 30, "a group row is 30 bytes");
static_assert(offsetof(GpioGroupDescriptor, PadOwnershipOffset) == 2, "row layout");
static_assert(offsetof(GpioGroupDescriptor, RegOffset2) == 4, "row layout");
static_assert(offsetof(GpioGroupDescriptor, RegOffset10) == 20, "row layout");
static_assert(offsetof(GpioGroupDescriptor, PadConfigLockOffset) == 22, "row layout");
static_assert(offsetof(GpioGroupDescriptor, PadOutputLockOffset) == 24, "row layout");
static_assert(offsetof(GpioGroupDescriptor, PadConfigOffset) == 26, "row layout");
static_assert(offsetof(GpioGroupDescriptor, PadCount) == 28, "row layout");

extern "C" {
// The table of the chipset in use and its row count.
const GpioGroupDescriptor* GpioGetGroupTable(UINT32* Count);
GpioGroup GpioGroupFromIndex(UINT32 Index);
GpioGroup GpioLastGroup(void);
BOOLEAN GpioPadIsValid(GpioPad Pad);
BOOLEAN GpioGroupRegisterIsValid(GpioGroup Group, UINT32 RegisterIndex);
}

// The table in use with its row count and series id, from one question to
// the chipset, so that the three always agree.
const GpioGroupDescriptor* GpioTableInUse(UINT32* Count, UINT32* SeriesId);
