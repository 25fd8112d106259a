#include "sim/devices/lpc_bridge.h"

// The module's series cache, referenced weakly: programs that do not link
// the chipset library have none to reset.
extern "C" __attribute__((weak)) uint8_t ChipsetSeriesCache;

namespace sim {

namespace {
// The module starts its series cache with this value: nothing cached.
constexpr uint8_t kSeriesCacheInitial = 0xFF;
constexpr uint16_t kFamilyMask = 0xFFE0;
constexpr uint16_t kSeries2Families[] = {0x0280, 0x9D80};
}  // namespace

bool LpcBridgeHasSeries2Layout(const LpcBridgeConfig& config) {
  if (!config.deviceId) return false;
  const uint16_t family = *config.deviceId & kFamilyMask;
  for (uint16_t f : kSeries2Families) {
    if (family == f) return true;
  }
  return false;
}

LpcBridge* AddLpcBridge(Machine& machine, PciExpressWindow& pcie, const LpcBridgeConfig& config) {
  if (!config.deviceId) return nullptr;
  LpcBridge& bridge = machine.Own<LpcBridge>(*config.deviceId);
  pcie.Attach(kLpcBridgeDevice, kLpcBridgeFunction, bridge);
  return &bridge;
}

void LoadFreshChipsetImage() {
  if (&ChipsetSeriesCache != nullptr) ChipsetSeriesCache = kSeriesCacheInitial;
}

}  // namespace sim
