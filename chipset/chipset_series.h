// Which of the two supported chipset series this is, from the LPC bridge's
// device ID.
#pragma once

#include "platform/pci_express.h"

typedef UINT8 ChipsetSeries;

// Series codes.
constexpr ChipsetSeries kChipsetSeries1 = 1;
constexpr ChipsetSeries kChipsetSeries2 = 2;
// No recognised series; also the cache's "nothing cached yet".
constexpr ChipsetSeries kChipsetSeriesUnknown = 0xFF;

// Device ID (configuration offset 2) of the LPC bridge, bus 0 device 31
// function 0, in the PCI Express configuration window at 0xE0000000.
constexpr UINT32 kLpcBridgeDeviceIdAddress = PciExpressAddress(0, 31, 0, 0x02);
static_assert(kLpcBridgeDeviceIdAddress == 0xE00F8002, "bus 0, device 31, function 0, offset 2");
// The low five bits of the device ID tell members of one family apart.
constexpr UINT16 kLpcDeviceIdFamilyMask = 0xFFE0;
// Device-ID families of series 1 ...
constexpr UINT16 kLpcFamilySeries1A = 0x0680;
constexpr UINT16 kLpcFamilySeries1B = 0xA300;
// ... and of series 2.
constexpr UINT16 kLpcFamilySeries2A = 0x0280;
constexpr UINT16 kLpcFamilySeries2B = 0x9D80;

extern "C" {
// The series cache: the module's only writable global. It starts at 0xFF
// and holds the first recognised series. While the image lies in flash the
// store does not take effect; the answers stay the same, only the
// configuration read is repeated.
extern UINT8 ChipsetSeriesCache;

ChipsetSeries GetChipsetSeries(void);
BOOLEAN ChipsetIsSeries2(void);
}
