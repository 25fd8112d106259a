// The LPC bridge, bus 0 device 31 function 0: the function whose device ID
// tells the chipset series apart. Absent, it is simply not attached and
// the window answers all-ones.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/machine.h"
#include "sim/pci.h"

// controller_init/chipset_series_facts.h
struct ChipsetSeriesFacts;

namespace sim {

// The vendor ID the simulated chipset's functions carry.
inline constexpr uint16_t kChipsetVendorId = 0x1D0B;
inline constexpr uint8_t kLpcBridgeDevice = 31;
inline constexpr uint8_t kLpcBridgeFunction = 0;
// One device ID of a family of each series (the low five bits vary within
// a family), and one that no series claims. These, the vendor ID and the
// bridge's answer are the simulator's own model of the hardware, written
// out independently of the modules on purpose: a module that read the
// wrong register or masked the ID wrongly would not find them. The tests
// of the chipset series check them against the series description.
inline constexpr uint16_t kLpcDeviceIdSeries1 = 0xA305;
inline constexpr uint16_t kLpcDeviceIdSeries2 = 0x9D84;
inline constexpr uint16_t kLpcDeviceIdUnlisted = 0x0660;

struct LpcBridgeConfig {
  // nullopt: no bridge at 0:31.0.
  std::optional<uint16_t> deviceId = kLpcDeviceIdSeries1;
};

// The series whose GPIO layout a chipset with this LPC bridge carries: the
// one whose device-ID families the series description lists it in; every
// other chipset, an absent bridge included, has that of an unrecognised one.
const ChipsetSeriesFacts& LpcBridgeChipsetLayout(const LpcBridgeConfig& config);

class LpcBridge : public ConfigSpaceFunction {
 public:
  LpcBridge(const Machine& machine, uint16_t deviceId)
      : ConfigSpaceFunction(kChipsetVendorId, deviceId), machine_(machine) {}
  // A read of the device ID is the chipset series asked.
  uint32_t ConfigRead(uint16_t offset, unsigned width) override;

 private:
  const Machine& machine_;
};

// The bridge, attached to the window when configured; null when absent.
// The machine owns it.
LpcBridge* AddLpcBridge(Machine& machine, PciExpressWindow& pcie, const LpcBridgeConfig& config);

// A boot starts from a fresh image of the module: the chipset series cache
// (a writable global of the chipset library, when it is linked in) holds
// its initial 0xFF again.
void LoadFreshChipsetImage();

}  // namespace sim
