#include "chipset/sideband.h"

#include "platform/hw_access.h"

namespace {
// Every value up to 1 is accepted, the negative ones included, as are 4 to
// 7 and the lock-register write.
bool OpcodeAccepted(INT32 Opcode) {
  return Opcode <= kSidebandOpcodeLowLast || (Opcode >= kSidebandOpcodeMidFirst && Opcode <= kSidebandOpcodeMidLast) ||
         Opcode == kSidebandOpcodeLockWrite;
}

// The opcode field is bits 15-8 of the status word. An accepted opcode from
// 0 to 0x13 travels there as given; a negative one has no place in eight
// bits and is sent as the lock-register write, which the bridge carries out.
UINT32 OpcodeOnTheWire(INT32 Opcode) {
  return Opcode < 0 ? static_cast<UINT32>(kSidebandOpcodeLockWrite) : static_cast<UINT32>(Opcode);
}

// Reads the status word until the busy bit clears, at most the bounded
// number of times, back to back. True when the bridge went idle; *Last is
// the last word read.
bool WaitWhileBusy(UINT16* Last) {
  for (UINT32 Poll = 0; Poll < kSidebandMaxPolls; ++Poll) {
    *Last = HwMemRead16(kSidebandStatus);
    if ((*Last & kSidebandBusy) == 0) {
      return true;
    }
  }
  return false;
}
}  // namespace

EFI_STATUS SidebandMessage(UINT8 Port, const UINT32* Data, UINT64 Offset, UINT8* Response, INT32 Opcode) {
  if (!OpcodeAccepted(Opcode)) {
    return EFI_INVALID_PARAMETER;
  }
  if (HwMemRead16(kSidebandVendorId) == kSidebandAbsentVendorId) {
    return EFI_DEVICE_ERROR;
  }
  UINT16 Status = kSidebandBusy;
  // A message still in flight (one that timed out before) is never set up over.
  if (!WaitWhileBusy(&Status)) {
    return EFI_TIMEOUT;
  }
  *Response = kSidebandResponsePending;

  const UINT32 Low = static_cast<UINT32>(Offset) & kSidebandOffsetLowMask;
  const UINT32 Extended = static_cast<UINT32>(Offset >> kSidebandExtendedShift);
  HwMemWrite32(kSidebandAddress, (static_cast<UINT32>(Port) << kSidebandPortShift) | Low);
  HwMemWrite32(kSidebandExtendedAddress, Extended);
  const UINT16 Command = HwMemRead16(kSidebandStatus);
  const UINT16 Opcoded =
      static_cast<UINT16>((Command & kSidebandStatusKeep) | (OpcodeOnTheWire(Opcode) << kSidebandOpcodeShift));
  HwMemWrite16(kSidebandStatus, Opcoded);
  HwMemWrite16(kSidebandRouting, kSidebandRoutingWord);
  HwMemWrite32(kSidebandData, *Data);
  const UINT16 Ready = HwMemRead16(kSidebandStatus);
  HwMemWrite16(kSidebandStatus, static_cast<UINT16>(Ready | kSidebandBusy));

  if (!WaitWhileBusy(&Status)) {
    return EFI_TIMEOUT;  // the response byte stays 4
  }
  const UINT8 Answer = static_cast<UINT8>((Status & kSidebandResponseMask) >> kSidebandResponseShift);
  *Response = Answer;
  return Answer == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
