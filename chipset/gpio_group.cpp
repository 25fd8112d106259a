/*
 * Builds group identifiers and tests pads and group registers against the table GpioTableInUse()
 * reports. Each function asks for it afresh, and identifiers carrying another series id are
 * refused.
 */
#include "chipset/gpio_group.h"

GpioGroup GpioGroupFromIndex(UINT32 Index) {
  UINT32 Count = 0;
  UINT32 SeriesId = 0;
  GpioTableInUse(&Count, &SeriesId);
  return Index | (SeriesId << kGpioGroupSeriesShift);
}

GpioGroup GpioLastGroup(void) {
  UINT32 Count = 0;
  UINT32 SeriesId = 0;
  GpioTableInUse(&Count, &SeriesId);
  return (Count - 1) | (SeriesId << kGpioGroupSeriesShift);
}

BOOLEAN GpioPadIsValid(GpioPad Pad) {
  UINT32 Count = 0;
  UINT32 SeriesId = 0;
  const GpioGroupDescriptor* Table = GpioTableInUse(&Count, &SeriesId);
  if (GpioPadSeriesId(Pad) != SeriesId) {
    return FALSE;
  }
  // This check has to precede the next one, which uses the index to read the table.
  if (GpioPadGroupIndex(Pad) >= Count) {
    return FALSE;
  }
  if (GpioPadNumber(Pad) >= Table[GpioPadGroupIndex(Pad)].PadCount) {
    return FALSE;
  }
  return TRUE;
}

BOOLEAN GpioGroupRegisterIsValid(GpioGroup Group, UINT32 RegisterIndex) {
  UINT32 Count = 0;
  UINT32 SeriesId = 0;
  const GpioGroupDescriptor* Table = GpioTableInUse(&Count, &SeriesId);
  const GpioGroup First = SeriesId << kGpioGroupSeriesShift;
  // With 15 rows and series id 4, valid groups run from 0x400 to 0x40E.
  const GpioGroup Last = (Count - 1) | First;
  if (Group < First || Group > Last) {
    return FALSE;
  }
  const UINT32 Index = Group & kGpioGroupIndexMask;
  if (Index >= Count) {
    return FALSE;
  }
  // The index of the group's last register.
  const UINT32 LastRegister = (Table[Index].PadCount - 1u) >> kGpioPadsPerRegisterShift;
  // Subtracting 1 from the pad count keeps an exactly filled last register from counting as one
  // more.
  return RegisterIndex <= LastRegister ? TRUE : FALSE;
}
