// Whole boots of DKelInitPei on the default test board, and the checks
// every boot must pass whatever went wrong in it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/boot/boot.h"

namespace boot {

// Record offsets that the Setup mapping writes.
inline constexpr int kMappedRecordBytes[] = {0, 1, 2, 3, 4, 7, 12, 56};

// Bus numbers of the default board's root port 28.4 before the boot.
inline constexpr uint32_t kDefaultBusNumbers = 0x00050500;

// Controller 0 enabled behind chipset root port 5, Boot-On mode 1, USB-On
// and forced power on; the board writes a pattern into every byte that the
// Setup mapping does not write.
sim::BootScenario DefaultScenario(EFI_BOOT_MODE mode);

// The pattern value the default board writes at a record offset.
uint8_t BoardByte(int offset);

// Checks that hold after any boot: no access that no device claims, no
// store into an image outside its module data (on the image engine),
// interrupts enabled as they were, every root port's bus numbers as before,
// the HOB list is intact and ends where it
// should, a HOB placed before the boot is unchanged, the record holds the
// board's bytes wherever nothing maps into it, the HOB copy equals the
// record. Returns a description of every violation.
std::vector<std::string> CheckInvariants(sim::Boot& boot, const uint8_t* sentinel, size_t sentinelLength);

// Places a GUID HOB of recognisable content in the list before the boot.
uint8_t* AddSentinelHob(sim::Boot& boot, size_t length);

}  // namespace boot
