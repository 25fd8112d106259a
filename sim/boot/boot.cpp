#include "sim/boot/boot.h"

#include <cstring>

#include "chipset/chipset_series.h"
#include "controller_init/entry.h"
#include "status_router/router_entry.h"

namespace sim {

std::vector<uint8_t> MakePolicyTable(uint8_t pulseOnS4Resume) {
  // Header of 36 bytes, a 40-byte block of another kind, the 40-byte block.
  constexpr EFI_GUID kOtherBlock = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  std::vector<uint8_t> table(36 + 40 + 40, 0);
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&table[at], &v, 2); };
  put16(2, static_cast<uint16_t>(table.size()));
  put16(30, 2);
  put16(36 + 2, 40);
  std::memcpy(&table[36 + 8], &kOtherBlock, 16);
  put16(76 + 2, 40);
  std::memcpy(&table[76 + 8], &kDKelPolicyBlockGuid, 16);
  table[76 + 32] = pulseOnS4Resume;
  return table;
}

const char* ToString(Engine engine) { return engine == Engine::Native ? "native" : "image"; }

Boot::Boot(BootScenario scenario) : scenario_(std::move(scenario)) {
  platform_ = std::make_unique<Platform>(scenario_.platform);
  if (scenario_.engine == Engine::Image) {
    images_ = std::make_unique<ImageEngine>(machine(), scenario_.imageDir, scenario_.moduleData, scenario_.measureImages);
  } else if (scenario_.moduleData == ModuleData::Drop) {
    machine().DropStoresTo(&ChipsetSeriesCache, kChipsetSeriesUnknown);
  }
  trigger_ = machine().ram().New<int>(0);
  endOfPei_ = machine().ram().New<int>(0);
  core().SetBootMode(scenario_.bootMode);
  if (scenario_.setup) core().SetVariable(Variable{kSetupName, ::kSetupVariableGuid, 0x7, *scenario_.setup});
  if (scenario_.variablePpi) core().InstallVariablePpi();
}

void Boot::Run() {
  if (scenario_.router) EnterRouter();
  EnterModule();
  PlatformModule();
  EndOfPei();
}

EFI_PEIM_ENTRY_POINT2 Boot::RouterEntry() const { return images_ ? images_->RouterEntry() : RscRouterPeiEntry; }

EFI_PEIM_ENTRY_POINT2 Boot::ModuleEntry() const { return images_ ? images_->ModuleEntry() : DKelInitPeiEntry; }

void Boot::EnterRouter() { core().RunPeim(RouterEntry()); }

void Boot::EnterModule() { entryStatus_ = core().RunPeim(ModuleEntry()); }

void Boot::PlatformModule() {
  if (DKelConfig* record = Record(); record != nullptr && scenario_.board) scenario_.board(*record);
  if (scenario_.policyTable) {
    policyTable_ = static_cast<uint8_t*>(machine().ram().Copy(scenario_.policyTable->data(), scenario_.policyTable->size()));
    core().InstallOwnedPpi(kPolicyPpiGuid, policyTable_);
  }
  if (scenario_.trigger) core().InstallOwnedPpi(kTriggerPpiGuid, trigger_);
}

void Boot::EndOfPei() { core().InstallOwnedPpi(kEndOfPeiPhasePpiGuid, endOfPei_); }

DKelConfig* Boot::Record() { return static_cast<DKelConfig*>(core().FindPpi(kDKelConfigPpiGuid)); }

const uint8_t* Boot::ConfigHob() {
  const auto hobs = core().GuidHobs(kDKelConfigHobGuid);
  return hobs.empty() ? nullptr : hobs.front();
}

}  // namespace sim
