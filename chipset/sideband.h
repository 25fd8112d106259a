// Messages to the chipset's internal ports through the sideband message
// bridge, bus 0 device 31 function 1, reached through its configuration
// space in the PCI Express window.
#pragma once

#include "platform/pci_express.h"

// The bridge's configuration space at 0xE0000000 + (31 << 15) + (1 << 12).
constexpr UINT32 kSidebandBridgeBase = PciExpressAddress(0, 31, 1, 0);
static_assert(kSidebandBridgeBase == 0xE00F9000, "bus 0, device 31, function 1");
// Vendor ID; an absent bridge reads 0xFFFF.
constexpr UINT32 kSidebandVendorId = kSidebandBridgeBase + 0x00;
constexpr UINT16 kSidebandAbsentVendorId = 0xFFFF;
// Message address: bits 31-24 port id, bits 15-0 the low 16 bits of the offset.
constexpr UINT32 kSidebandAddress = kSidebandBridgeBase + 0xD0;
// Message data, sent with the message.
constexpr UINT32 kSidebandData = kSidebandBridgeBase + 0xD4;
// Status and command word (16-bit).
constexpr UINT32 kSidebandStatus = kSidebandBridgeBase + 0xD8;
// Routing word (16-bit).
constexpr UINT32 kSidebandRouting = kSidebandBridgeBase + 0xDA;
// Extended address: the 64-bit offset shifted right by 16, low 32 bits.
constexpr UINT32 kSidebandExtendedAddress = kSidebandBridgeBase + 0xDC;

// Status word bit 0: set by software to start, cleared by the bridge on completion.
constexpr UINT16 kSidebandBusy = 0x0001;
// Status word bits 2-1: the completed message's response, 0 for success.
constexpr UINT16 kSidebandResponseMask = 0x0006;
constexpr UINT32 kSidebandResponseShift = 1;
// Status word bits 6-0 are written back as read; bit 7 is written 0.
constexpr UINT16 kSidebandStatusKeep = 0x007F;
// Status word bits 15-8 carry the message's opcode.
constexpr UINT32 kSidebandOpcodeShift = 8;
// Every message is routed with this word.
constexpr UINT16 kSidebandRoutingWord = 0xF000;
// Port id position in the message address.
constexpr UINT32 kSidebandPortShift = 24;
// The offset's low 16 bits go to the message address, the rest to the extended address.
constexpr UINT32 kSidebandOffsetLowMask = 0xFFFF;
constexpr UINT32 kSidebandExtendedShift = 16;
// Reads of the status word before a wait gives up: a bridge that never
// clears its busy bit cannot hang the boot.
constexpr UINT32 kSidebandMaxPolls = 0x0FFFFFFF;
// Response byte while a message is under way: no completed message reports it.
constexpr UINT8 kSidebandResponsePending = 4;
// Accepted opcodes: every value up to 1 (the negative ones too), 4 to 7, and 0x13.
constexpr INT32 kSidebandOpcodeLowLast = 1;
constexpr INT32 kSidebandOpcodeMidFirst = 4;
constexpr INT32 kSidebandOpcodeMidLast = 7;
constexpr INT32 kSidebandOpcodeLockWrite = 0x13;

extern "C" {
// Sends one message carrying *Data to register Offset of chipset port Port
// and waits for its completion. *Response gets 4 once the bridge is idle,
// then the 2-bit response. The opcode travels in bits 15-8 of the status word.
EFI_STATUS SidebandMessage(UINT8 Port, const UINT32* Data, UINT64 Offset, UINT8* Response, INT32 Opcode);
}
