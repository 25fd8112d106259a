// Measurement of the TSC rate against the ACPI power-management timer.
#include "platform/hw_access.h"
#include "platform/time_base.h"

UINT64 TscCalibrate(void) {
  const UINT32 Start = HwPortIn32(kPmTimerPort);
  const UINT32 Target = Start + kPmTimerCalibrationCounts;
  const UINT64 T0 = HwTscRead();
  // The loop ends at the first reading at least 3580 counts after Start:
  // the sign bit of the 24-bit difference turns on once the count has
  // passed Target, also across the counter's wrap. A timer that is stuck
  // or reads all-ones never gets there, hence the bound on reads.
  UINT32 Reads = 0;
  for (;;) {
    const UINT32 Now = HwPortIn32(kPmTimerPort);
    if (((Target - Now) & kPmTimerDifferenceSign) != 0) {
      break;
    }
    ++Reads;
    if (Reads >= kPmTimerCalibrationMaxReads) {
      return kTscFallbackTicksPerSecond;
    }
    HwPause();
  }
  const UINT64 T1 = HwTscRead();
  return (T1 - T0) * kCalibrationsPerSecond;
}
