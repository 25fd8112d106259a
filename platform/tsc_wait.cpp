// Busy waits on the time-stamp counter.
#include "platform/hw_access.h"
#include "platform/time_base.h"

UINT32 StallMicroseconds(UINT32 Microseconds) {
  // The rate is looked up (and, once per boot, measured) before the wait
  // starts: that lengthens the delay but is not counted in it.
  const UINT64 TicksPerSecond = TscTicksPerSecond();
  const UINT64 Product = TicksPerSecond * Microseconds;
  const UINT64 Ticks = Product / kMicrosecondsPerSecond;
  TscWaitTicks(Ticks);
  return Microseconds;
}

UINT64 TscWaitTicks(UINT64 Ticks) {
  const UINT64 End = HwTscRead() + Ticks;
  // The first comparison follows the start without a pause.
  UINT64 Now = HwTscRead();
  while (Now <= End) {
    HwPause();
    Now = HwTscRead();
  }
  return Now;
}
