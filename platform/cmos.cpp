// The per-controller flag byte in the real-time-clock CMOS.
#include "platform/cmos.h"

#include "platform/hw_access.h"

UINT8 CmosReadFlagByte(void) {
  const UINT16 Saved = HwReadFlags();
  // Held off from before the index read-back until after the data read, so
  // that no interrupt handler moves the index in between.
  HwIrqOff();
  const UINT8 Previous = HwPortIn8(kCmosIndexPort);
  // Bit 7 of the index port is not part of the index (it gates NMI): keep it as read.
  const UINT8 Index = static_cast<UINT8>((Previous & kCmosIndexKeepMask) | kCmosFlagIndex);
  HwPortOut8(kCmosIndexPort, Index);
  const UINT8 Flags = HwPortIn8(kCmosDataPort);
  // A caller that had interrupts off finds them still off.
  if ((Saved & kFlagsInterruptEnable) != 0) {
    HwIrqOn();
  }
  return Flags;
}

BOOLEAN CmosFlagIsSet(UINT8 Index) {
  const UINT32 Flags = CmosReadFlagByte();
  const UINT32 Mask = 1u << (Index % 32);
  return (Flags & Mask) == Mask ? TRUE : FALSE;
}
