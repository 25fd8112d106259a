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
#include "sim/image/image_engine.h"
#include "sim/platform.h"

namespace sim {

inline constexpr EFI_GUID kSetupVariableGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
inline constexpr EFI_GUID kPolicyPpiGuid = {
    0xAEBFFA01, 0x7EDC, 0x49FF, {0x8D, 0x88, 0xCB, 0x84, 0x8C, 0x5E, 0x86, 0x70}};
inline constexpr EFI_GUID kDKelPolicyBlockGuid = {
    0x93826157, 0xDC85, 0x4E34, {0xAE, 0xD9, 0x6E, 0xA1, 0x0D, 0xF9, 0xE3, 0xA7}};
inline constexpr EFI_GUID kTriggerPpiGuidSim = {
    0x970F9C60, 0x8547, 0x49D7, {0xA4, 0x0B, 0x1E, 0xC4, 0xBC, 0x4E, 0xE8, 0x9B}};

// "Setup" bytes by name, for scenarios and tests.
struct SetupFields {
  uint8_t rootPortOverride = 0;  // byte 1204
  uint8_t usbOnEnable = 0;  // 1208
  uint8_t bootOnMode = 0;  // 1209
  uint8_t forcePowerEnable = 0;  // 1211
  uint16_t forcePowerDelayMs = 0;  // 1212-1213
  uint8_t sxExitOption = 0;  // 1214
  uint8_t controllerEnabled[2] = {0, 0};  // 1220, 1221
  uint8_t rootPortSelector[2] = {0, 0};  // 1222, 1223
};
// A "Setup" variable of `size` bytes holding the fields (size >= 1224).
std::vector<uint8_t> MakeSetup(const SetupFields& fields, size_t size = 1682);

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
