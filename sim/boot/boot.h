// A whole simulated boot of the modules on one board, step by step:
// the router (optionally), DKelInitPei's entry, the platform module's work
// (board fields, policy and trigger PPIs), then end of PEI.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "controller_init/config.h"
#include "controller_init/policy_block.h"
#include "sim/boot/setup.h"
#include "sim/image/image_engine.h"
#include "sim/platform.h"

namespace sim {

// The module's own names of the policy PPI and of its block in the table.
using ::kDKelPolicyBlockGuid;
using ::kPolicyPpiGuid;

// A policy table holding one block of another GUID and then the
// controller policy block, whose byte 32 is pulseOnS4Resume.
std::vector<uint8_t> MakePolicyTable(uint8_t pulseOnS4Resume);

// Which code runs the modules: the native build linked into the simulator,
// or the shipped images on the emulated processor.
enum class Engine : uint8_t { Native, Image };
const char* ToString(Engine engine);

struct BootScenario {
  PlatformConfig platform{};
  EFI_BOOT_MODE bootMode = BOOT_WITH_FULL_CONFIGURATION;
  std::optional<std::vector<uint8_t>> setup = MakeSetup({});  // nullopt: no "Setup" variable
  bool variablePpi = true;  // publish the read-only variable PPI
  // What the platform module writes into the record through DKelConfigPpi.
  std::function<void(DKelConfig&)> board;
  std::optional<std::vector<uint8_t>> policyTable = MakePolicyTable(0);  // nullopt: no policy PPI
  bool trigger = true;  // install TriggerPpi
  bool router = false;  // dispatch RscRouterPei before DKelInitPei
  Engine engine = Engine::Native;
  ModuleData moduleData = ModuleData::Stick;
  std::filesystem::path imageDir = DefaultImageDir();  // the image engine's images
  bool measureImages = false;  // the image engine counts instructions and stack use (slower)
};

class Boot {
 public:
  explicit Boot(BootScenario scenario);

  // The steps in order; Run() does them all.
  void Run();
  void EnterRouter();
  void EnterModule();
  void PlatformModule();  // board fields, policy PPI, trigger
  void EndOfPei();

  // The record through the harness' own lookup (null when not published).
  DKelConfig* Record();
  // The DKelConfigHob, or null.
  const uint8_t* ConfigHob();

  // The entry points of the engine in use.
  EFI_PEIM_ENTRY_POINT2 RouterEntry() const;
  EFI_PEIM_ENTRY_POINT2 ModuleEntry() const;
  // The image engine, or null on the native engine.
  ImageEngine* images() { return images_.get(); }

  Platform& platform() { return *platform_; }
  Machine& machine() { return platform_->machine; }
  PeiCore& core() { return platform_->core; }
  const BootScenario& scenario() const { return scenario_; }
  EFI_STATUS entryStatus() const { return entryStatus_; }

 private:
  BootScenario scenario_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<ImageEngine> images_;
  // In the machine's RAM: interfaces of the PPIs the harness installs.
  uint8_t* policyTable_ = nullptr;
  int* trigger_ = nullptr;  // interface of TriggerPpi: never read by the module
  int* endOfPei_ = nullptr;
  EFI_STATUS entryStatus_ = EFI_SUCCESS;
};

}  // namespace sim
