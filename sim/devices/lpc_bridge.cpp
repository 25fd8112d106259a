#include "sim/devices/lpc_bridge.h"

#include "controller_init/chipset_series_facts.h"

// The module's series cache, referenced weakly: programs that do not link
// the chipset library have none to reset.
extern "C" __attribute__((weak)) uint8_t ChipsetSeriesCache;

namespace sim {

// Which GPIO layout a chipset carries follows from its device ID as the
// series description says (controller_init/chipset_series_facts.h, checked
// against the module's own decision by the chipset tests): the simulated
// chipset is built the way the modules know the real ones.
const ChipsetSeriesFacts& LpcBridgeChipsetLayout(const LpcBridgeConfig& config) {
  if (!config.deviceId) return kUnrecognisedChipsetFacts;
  return ChipsetSeriesFactsOf(ChipsetSeriesOfDeviceId(*config.deviceId));
}

LpcBridge* AddLpcBridge(Machine& machine, PciExpressWindow& pcie, const LpcBridgeConfig& config) {
  if (!config.deviceId) return nullptr;
  LpcBridge& bridge = machine.Own<LpcBridge>(machine, *config.deviceId);
  pcie.Attach(kLpcBridgeDevice, kLpcBridgeFunction, bridge);
  return &bridge;
}

uint32_t LpcBridge::ConfigRead(uint16_t offset, unsigned width) {
  const uint32_t value = ConfigSpaceFunction::ConfigRead(offset, width);
  if (offset == 0x02 && width == 16 && machine_.Listening()) const_cast<Machine&>(machine_).Emit(LpcDeviceIdRead{value});
  return value;
}

void LoadFreshChipsetImage() {
  if (&ChipsetSeriesCache != nullptr) ChipsetSeriesCache = kChipsetSeriesUnknown;  // the module's "nothing cached yet"
}

}  // namespace sim
