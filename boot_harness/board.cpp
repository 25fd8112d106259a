/*
 * Plays the platform's part in the boot: it fills a Setup variable and a policy table in static
 * memory, publishes both through PPIs and later installs the trigger and end-of-PEI PPIs.
 * InstallPlatformPpis comes first. ConfigPublishedZero must then find the configuration record,
 * because it stores the pointer in g_config that WriteBoardFields writes through. The values
 * written there and in BuildSetup come back in kExpectedHob, so an edit to one side needs the
 * matching edit to the other.
 */
#include "board.h"

#include "format.h"
#include "foundation.h"
#include "guids.h"

namespace board {
namespace {

// The "Setup" variable: only the bytes DKelInitPei reads carry values.
constexpr UINT32 kSetupSize = 1224;
constexpr UINT32 kSetupRootPortOverride = 1204;
constexpr UINT32 kSetupUsbOnEnable = 1208;
constexpr UINT32 kSetupBootOnMode = 1209;
constexpr UINT32 kSetupForcePowerEnable = 1211;
constexpr UINT32 kSetupForcePowerDelayMs = 1212;
constexpr UINT32 kSetupSxExitOption = 1214;
constexpr UINT32 kSetupEnabled0 = 1220;
constexpr UINT32 kSetupEnabled1 = 1221;
constexpr UINT32 kSetupRootPortSelector1 = 1223;
constexpr UINT16 kForcePowerDelayMs = 5;
constexpr UINT32 kVariableAttributes = 0x7;  // non-volatile, boot service, runtime

// DKelConfig: 12-byte global part, then two 44-byte controller entries.
constexpr UINT32 kConfigSize = 100;
// Offsets into the record's global part, counted from the record's start. The controller offsets
// below count from the start of a controller entry instead.
constexpr UINT32 kOpaqueByte5 = 5;
constexpr UINT32 kOpaqueByte6 = 6;
constexpr UINT32 kController0 = 12;
constexpr UINT32 kControllerSize = 44;
constexpr UINT32 kRootPortType = 1;
constexpr UINT32 kRootPortNumber = 2;
// A 32-bit field at an odd offset: the layout is packed, so such fields are written with Put32 and
// not through a UINT32 pointer.
constexpr UINT32 kForcePowerPad = 3;
constexpr UINT32 kForcePowerLevel = 7;
constexpr UINT32 kOpaqueDword11 = 11;
constexpr UINT32 kOpaqueDword15 = 15;
constexpr UINT32 kOpaqueByte19 = 19;
constexpr UINT32 kOpaqueDword23 = 23;
constexpr UINT32 kOpaqueByte27 = 27;
constexpr UINT32 kTogglePad = 31;
// Root-port types: chipset 1, processor 2.
constexpr UINT8 kChipsetRootPort = 1;
// GPIO pads: series id 3 (the table of an unrecognised chipset), group, pad.
constexpr UINT32 kPadForcePower0 = 0x03000005;
// Read from the top, 0x03020004 is series 3, group 2, pad 4.
constexpr UINT32 kPadForcePower1 = 0x03020004;
constexpr UINT32 kPadToggle0 = 0x03010003;

// Policy table: total length at 2, block count at 30, first block at 36;
// each block has its length at 2 and its GUID at 8. DKel's block carries
// PulseOnS4Resume in byte 32.
constexpr UINT32 kPolicyTotalLength = 2;
constexpr UINT32 kPolicyBlockCount = 30;
constexpr UINT32 kPolicyFirstBlock = 36;
constexpr UINT32 kBlockLength = 2;
constexpr UINT32 kBlockGuid = 8;
constexpr UINT32 kBlockPulseOnS4Resume = 32;
constexpr UINT32 kOtherBlockSize = 24;
constexpr UINT32 kDKelBlockSize = 40;
// 36 + 24 + 40 = 100 bytes. A further block must be added here as well as to the block count in
// BuildPolicy.
constexpr UINT32 kPolicySize = kPolicyFirstBlock + kOtherBlockSize + kDKelBlockSize;
constexpr pi::Guid kOtherBlock = {0x0BADF00D, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// Static storage starts as zero, so any byte that BuildSetup or BuildPolicy leaves alone reads as
// 0.
UINT8 g_setup[kSetupSize];
UINT8 g_policy[kPolicySize];
UINT32 g_variable_reads;
// Null until ConfigPublishedZero has located the record; points into that record and not to a
// copy.
UINT8* g_config;

// The byte copy works at any alignment and stores the low byte first on IA-32.
void Put16(UINT8* at, UINT16 value) { __builtin_memcpy(at, &value, 2); }
void Put32(UINT8* at, UINT32 value) { __builtin_memcpy(at, &value, 4); }

// True only if both names end at the same place: "Setup" against "SetupX" stops at the NUL of the
// first and compares it with 'X'.
bool SameName(const UINT16* a, const char16_t* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Serves the one variable Setup under its vendor GUID. Each call is counted before its arguments
// are checked, so refused calls and size queries count too.
UINT32 GetVariable(const pi::ReadOnlyVariablePpi*, const UINT16* name, const pi::Guid* vendor, UINT32* attributes,
                   UINT32* data_size, void* data) {
  ++g_variable_reads;
  if (!name || !vendor || !data_size) return pi::kInvalidParameter;
  if (!SameName(name, u"Setup") || !pi::SameGuid(vendor, &guids::kSetupVariable)) return pi::kNotFound;
  // The size is checked before the data pointer, so a caller may pass size 0 with null data, learn
  // that 1224 bytes are needed and call again with a buffer.
  if (*data_size < kSetupSize) {
    *data_size = kSetupSize;
    return pi::kBufferTooSmall;
  }
  if (!data) return pi::kInvalidParameter;
  __builtin_memcpy(data, g_setup, kSetupSize);
  *data_size = kSetupSize;
  if (attributes) *attributes = kVariableAttributes;
  return pi::kSuccess;
}

UINT32 NextVariableName(const pi::ReadOnlyVariablePpi*, UINT32*, UINT16*, pi::Guid*) { return pi::kUnsupported; }

const pi::ReadOnlyVariablePpi kVariablePpi = {GetVariable, NextVariableName};
constexpr UINT32 kPpiAndTerminate = pi::kPpiFlagPpi | pi::kPpiFlagTerminateList;
// One list for a single install call. The terminate flag marks its end, so it belongs on the last
// entry alone; a new PPI goes in above it. The entries point to static objects, which remain valid
// after the installing function returns.
const pi::PpiDescriptor kPlatformPpis[] = {
    {pi::kPpiFlagPpi, &guids::kReadOnlyVariablePpi, const_cast<pi::ReadOnlyVariablePpi*>(&kVariablePpi)},
    {kPpiAndTerminate, &guids::kPolicyPpi, g_policy},
};
// TriggerPpi's interface is not used: only its installation matters.
const pi::PpiDescriptor kTrigger = {kPpiAndTerminate, &guids::kTriggerPpi, nullptr};
const pi::PpiDescriptor kEndOfPei = {kPpiAndTerminate, &guids::kEndOfPeiPpi, nullptr};

void BuildSetup() {
  g_setup[kSetupRootPortOverride] = 1;
  g_setup[kSetupUsbOnEnable] = 1;
  g_setup[kSetupBootOnMode] = 1;
  g_setup[kSetupForcePowerEnable] = 1;
  // Two bytes, low byte first: offset 1212 gets 5 and offset 1213 gets 0.
  Put16(&g_setup[kSetupForcePowerDelayMs], kForcePowerDelayMs);
  g_setup[kSetupSxExitOption] = 0;
  g_setup[kSetupEnabled0] = 1;
  g_setup[kSetupEnabled1] = 1;
  // Controller 1 moves to processor root port 1 through the override.
  g_setup[kSetupRootPortSelector1] = 2;
}

// Puts DKel's block second, so a reader has to step over the first by its length: 36 + 24 = 60 is
// where DKel's block starts, and its PulseOnS4Resume byte is at 60 + 32 = 92.
void BuildPolicy() {
  Put16(&g_policy[kPolicyTotalLength], kPolicySize);
  Put16(&g_policy[kPolicyBlockCount], 2);
  UINT8* other = &g_policy[kPolicyFirstBlock];
  Put16(other + kBlockLength, kOtherBlockSize);
  // The GUID fills bytes 8 to 23, which is exactly the rest of this 24-byte block.
  __builtin_memcpy(other + kBlockGuid, &kOtherBlock, 16);
  UINT8* dkel = other + kOtherBlockSize;
  Put16(dkel + kBlockLength, kDKelBlockSize);
  __builtin_memcpy(dkel + kBlockGuid, &guids::kDKelPolicyBlock, 16);
  dkel[kBlockPulseOnS4Resume] = 1;
}

UINT32 Install(const pi::PpiDescriptor* descriptor) {
  return foundation::Table().InstallPpi(foundation::Services(), descriptor);
}

// The HOB fields: record offset n lies at HOB offset 24 + n.
constexpr UINT32 Hob(UINT32 record_offset) { return 24 + record_offset; }
// Controller 1's fields start at 24 + 12 + 44 = 80, so its ForcePowerPad is expected at HOB offset
// 83; for controller 0 the same field is at 36 + 3 = 39.
constexpr UINT32 Hob1(UINT32 field) { return 24 + kController0 + kControllerSize + field; }
constexpr UINT32 Hob0(UINT32 field) { return 24 + kController0 + field; }

// Most rows repeat what WriteBoardFields or BuildSetup stored. Controller 1's root port differs:
// type 1 and number 9 are written, but type 2 and number 1 are expected after the override.
constexpr HobField kExpectedHob[] = {
    {"BootOnMode", Hob(0), 1, 1},
    {"UsbOnEnable", Hob(1), 1, 1},
    {"ForcePowerEnable", Hob(2), 1, 1},
    {"ForcePowerDelayMs", Hob(3), 2, kForcePowerDelayMs},
    {"OpaqueByte5", Hob(kOpaqueByte5), 1, 0xA5},
    {"OpaqueByte6", Hob(kOpaqueByte6), 1, 0x5A},
    {"SxExitOption", Hob(7), 1, 0},
    {"Controller[0].Enabled", Hob0(0), 1, 1},
    {"Controller[0].RootPortType", Hob0(kRootPortType), 1, 1},
    {"Controller[0].RootPortNumber", Hob0(kRootPortNumber), 1, 1},
    {"Controller[0].ForcePowerPad", Hob0(kForcePowerPad), 4, kPadForcePower0},
    {"Controller[0].ForcePowerLevel", Hob0(kForcePowerLevel), 1, 1},
    {"Controller[0].OpaqueDword11", Hob0(kOpaqueDword11), 4, 0x11223344},
    {"Controller[0].OpaqueDword15", Hob0(kOpaqueDword15), 4, 0x55667788},
    {"Controller[0].OpaqueByte19", Hob0(kOpaqueByte19), 1, 0x99},
    {"Controller[0].OpaqueDword23", Hob0(kOpaqueDword23), 4, 0xAABBCCDD},
    {"Controller[0].OpaqueByte27", Hob0(kOpaqueByte27), 1, 0xEE},
    {"Controller[1].Enabled", Hob1(0), 1, 1},
    {"Controller[1].RootPortType", Hob1(kRootPortType), 1, 2},
    {"Controller[1].RootPortNumber", Hob1(kRootPortNumber), 1, 1},
    {"Controller[1].ForcePowerPad", Hob1(kForcePowerPad), 4, kPadForcePower1},
    {"Controller[1].ForcePowerLevel", Hob1(kForcePowerLevel), 1, 0},
};

}  // namespace

// Both buffers are filled before the install, so whoever locates the PPIs finds complete data.
void InstallPlatformPpis() {
  BuildSetup();
  BuildPolicy();
  const UINT32 status = Install(kPlatformPpis);
  fmt::Print("board: read-only variable PPI (Setup, %u bytes) and policy PPI installed: %r\n", kSetupSize, status);
}

// Returns false both when no record is found and when a byte is not zero. Only in the first case
// is the address left unset; in the second g_config is already stored, so WriteBoardFields still
// works.
bool ConfigPublishedZero(UINT32* address) {
  void* record = nullptr;
  const UINT32 status =
      foundation::Table().LocatePpi(foundation::Services(), &guids::kDKelConfigPpi, 0, nullptr, &record);
  if (pi::IsError(status) || !record) return false;
  g_config = static_cast<UINT8*>(record);
  *address = reinterpret_cast<UINT32>(record);
  for (UINT32 i = 0; i < kConfigSize; ++i) {
    if (g_config[i] != 0) return false;
  }
  return true;
}

// Does nothing until ConfigPublishedZero has found a record.
void WriteBoardFields() {
  if (!g_config) return;
  g_config[kOpaqueByte5] = 0xA5;
  g_config[kOpaqueByte6] = 0x5A;
  UINT8* c0 = g_config + kController0;
  c0[kRootPortType] = kChipsetRootPort;
  c0[kRootPortNumber] = 1;
  Put32(c0 + kForcePowerPad, kPadForcePower0);
  c0[kForcePowerLevel] = 1;
  Put32(c0 + kOpaqueDword11, 0x11223344);
  Put32(c0 + kOpaqueDword15, 0x55667788);
  c0[kOpaqueByte19] = 0x99;
  Put32(c0 + kOpaqueDword23, 0xAABBCCDD);
  c0[kOpaqueByte27] = 0xEE;
  Put32(c0 + kTogglePad, kPadToggle0);
  // Controller 1's root port is left wrong here on purpose: the Setup
  // override must replace it with processor root port 1.
  UINT8* c1 = g_config + kController0 + kControllerSize;
  c1[kRootPortType] = kChipsetRootPort;
  c1[kRootPortNumber] = 9;
  Put32(c1 + kForcePowerPad, kPadForcePower1);
  // Controller 0 has level 1 here, so a level taken from the wrong entry would show up against the
  // expected fields.
  c1[kForcePowerLevel] = 0;
  fmt::Print("board: board fields written into DKelConfig at 0x%08X\n", reinterpret_cast<UINT32>(g_config));
}

UINT32 InstallTrigger() { return Install(&kTrigger); }
UINT32 InstallEndOfPei() { return Install(&kEndOfPei); }
UINT32 VariableReads() { return g_variable_reads; }

const HobField* ExpectedHobFields(UINT32* count) {
  *count = sizeof(kExpectedHob) / sizeof(kExpectedHob[0]);
  return kExpectedHob;
}

}  // namespace board
