// Microsecond busy waits on the time-stamp counter, calibrated once per boot
// against the ACPI power-management timer and cached in a GUID HOB.
#pragma once

#include "pi/hob.h"
#include "pi/uefi_types.h"

inline constexpr EFI_GUID kTscFrequencyHobGuid = {
    0xDBA6A7E3, 0xBB57, 0x4BE7, {0x8A, 0xF8, 0xD5, 0x78, 0xDB, 0x7E, 0x56, 0x87}};

// The ACPI power-management timer: a 32-bit input from this port gives its count.
constexpr UINT16 kPmTimerPort = 0x1808;
// The timer is treated as 24 bits wide: this bit of a count difference is its sign.
constexpr UINT32 kPmTimerDifferenceSign = 0x00800000;
// The measurement ends at the first reading more than this many counts past its start (3580 counts are 1.000127 ms).
constexpr UINT32 kPmTimerCalibrationCounts = 3579;
// A one-millisecond measurement scaled to ticks per second.
constexpr UINT32 kCalibrationsPerSecond = 1000;
// Timer reads after which the measurement gives up, so that a timer that is
// stuck or absent (reads all-ones) cannot hang the boot. A working timer
// needs about 1 ms of reads; each read crosses to the platform controller
// and takes some 0.3 us to 1.5 us, so this many last 40 ms to 200 ms.
constexpr UINT32 kPmTimerCalibrationMaxReads = 131072;
// Ticks per second assumed when the timer never reaches its target: above
// any real TSC rate, so no wait comes out shorter than asked, and small
// enough that its product with the longest wait (65,535 ms) fits 64 bits.
constexpr UINT64 kTscFallbackTicksPerSecond = 10000000000ull;
// Microseconds in one second.
constexpr UINT32 kMicrosecondsPerSecond = 1000000;

// The frequency HOB: a GUID-extension HOB whose data is the TSC rate.
struct TscFrequencyHob {
  EFI_HOB_GUID_TYPE Header;
  UINT64 TicksPerSecond;  // unsigned 64-bit, little-endian
} __attribute__((packed));
static_assert(sizeof(TscFrequencyHob) == 32, "the frequency HOB is 32 bytes");
static_assert(offsetof(TscFrequencyHob, Header.Name) == 8, "HOB name at offset 8");
static_assert(offsetof(TscFrequencyHob, TicksPerSecond) == 24, "frequency at offset 24");

extern "C" {
// Busy-waits Microseconds; returns Microseconds.
UINT32 StallMicroseconds(UINT32 Microseconds);
// The cached TSC rate, or a fresh measurement (cached when a HOB can be made).
UINT64 TscTicksPerSecond(void);
// Measures the TSC over 3580 power-management timer counts.
UINT64 TscCalibrate(void);
// Spins until the TSC passes its current value plus Ticks; returns the last TSC read.
UINT64 TscWaitTicks(UINT64 Ticks);
// The first frequency HOB of the HOB list, or null.
VOID* TscFindFrequencyHob(void);
// The frequency field of a new frequency HOB, or null.
UINT64* TscCreateFrequencyHob(void);
}
