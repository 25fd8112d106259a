// A whole simulated boot of the modules on one board, step by step: the
// router (optionally), DKelInitPei's entry, the platform module's work
// (board fields, the PPIs it publishes, and on a reporting board its
// console and status codes), then end of PEI. Every tool and test boots
// through it; observers hear of each step as it begins.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller_init/config.h"
#include "controller_init/policy_block.h"
#include "sim/boot/setup.h"
#include "sim/image/image_engine.h"
#include "pi/status_code.h"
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

// When the read-only variable PPI appears: before any module runs, or
// only when the platform module publishes it (after DKelInitPei's entry).
enum class VariablePpiAt : uint8_t { Start, PlatformModule, Never };

// A platform module that reports through the router, as a board's own does:
// it registers `console` with the router's handler PPI, reports a debug
// message naming the board and one naming controller 0's root port and
// toggle pad as it writes them, and a progress code once its PPIs are out.
struct PlatformReports {
  EFI_PEI_RSC_HANDLER_CALLBACK console = nullptr;
  std::string boardName;
  uint32_t bootMode = 0;  // as the message names it
  uint32_t rootPortType = 0;
  uint32_t rootPortNumber = 0;
  uint32_t togglePad = 0;
};

// What the platform module found and did.
struct PlatformOutcome {
  bool handlerPpi = false;
  EFI_STATUS registerStatus = EFI_NOT_FOUND;
  bool statusCodePpi = false;
  std::vector<EFI_STATUS> reportStatuses;
  bool record = false;
  std::vector<std::string> notes;
  std::vector<std::string> published;
};

struct BootScenario {
  PlatformConfig platform{};
  EFI_BOOT_MODE bootMode = BOOT_WITH_FULL_CONFIGURATION;
  std::optional<std::vector<uint8_t>> setup = MakeSetup({});  // nullopt: no "Setup" variable
  VariablePpiAt variablePpi = VariablePpiAt::Start;
  // What the platform module writes into the record through DKelConfigPpi.
  std::function<void(DKelConfig&)> board;
  std::optional<std::vector<uint8_t>> policyTable = MakePolicyTable(0);  // nullopt: no policy PPI
  bool trigger = true;  // install TriggerPpi
  std::optional<PlatformReports> reports;  // nullopt: the platform module reports nothing
  bool router = false;  // dispatch RscRouterPei before DKelInitPei
  // Service calls of the module code that answer otherwise (fault injection).
  std::function<void(FaultPlan&)> faults;
  Engine engine = Engine::Native;
  ModuleData moduleData = ModuleData::Stick;
  std::filesystem::path imageDir = DefaultImageDir();  // the image engine's images
  bool measureImages = false;  // the image engine counts instructions and stack use (slower)
};

// The steps observers hear of, in order.
inline constexpr std::string_view kStepRouter = "RscRouterPei";
inline constexpr std::string_view kStepModule = "DKelInitPei";
inline constexpr std::string_view kStepPlatformModule = "platform module";
inline constexpr std::string_view kStepEndOfPei = "end of PEI";

class Boot {
 public:
  explicit Boot(BootScenario scenario);

  // Told of each step as it begins: the four above, and within the
  // platform module each of its calls that may trigger notifications
  // ("platform module: ...").
  using StepObserver = std::function<void(std::string_view step)>;
  void AddStepObserver(StepObserver observer) { observers_.push_back(std::move(observer)); }

  // The steps in order; Run() does them all.
  void Run();
  void EnterRouter();
  void EnterModule();
  void PlatformModule();  // board fields, PPIs, reports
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
  EFI_STATUS routerStatus() const { return routerStatus_; }  // EFI_NOT_FOUND when not dispatched
  const PlatformOutcome& platformOutcome() const { return outcome_; }

 private:
  BootScenario scenario_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<ImageEngine> images_;
  // In the machine's RAM: interfaces of the PPIs the harness installs.
  uint8_t* policyTable_ = nullptr;
  int* trigger_ = nullptr;  // interface of TriggerPpi: never read by the module
  int* endOfPei_ = nullptr;
  EFI_STATUS entryStatus_ = EFI_SUCCESS;
  EFI_STATUS routerStatus_ = EFI_NOT_FOUND;
  PlatformOutcome outcome_;
  std::vector<StepObserver> observers_;

  void Step(std::string_view step);
  // The platform module's parts.
  struct Reporter;
  void WriteBoardFields(Reporter* reporter);
  void PublishPpis(Reporter* reporter, void* trigger);
};

}  // namespace sim
