#include "sim/boot/boot.h"

#include <cstring>

#include "chipset/chipset_series.h"
#include "controller_init/entry.h"
#include "sim/code_runner.h"
#include "status_router/debug_record.h"
#include "status_router/router_entry.h"

namespace sim {

std::vector<uint8_t> MakePolicyTable(uint8_t pulseOnS4Resume) {
  // Header of 36 bytes, a 40-byte block of another kind, the 40-byte block.
  constexpr EFI_GUID kOtherBlock = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  std::vector<uint8_t> table(36 + 40 + 40, 0);
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&table[at], &v, 2); };
  // The size stored is 116. The second block starts at 36 + 40 = 76, so its byte 32 is table index
  // 108.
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
  if (scenario_.variablePpi == VariablePpiAt::Start) core().InstallVariablePpi();
  if (scenario_.faults) scenario_.faults(core().faults());
}

void Boot::Step(std::string_view step) {
  for (const StepObserver& observer : observers_) observer(step);
}

void Boot::Run() {
  if (scenario_.router) EnterRouter();
  EnterModule();
  PlatformModule();
  EndOfPei();
}

EFI_PEIM_ENTRY_POINT2 Boot::RouterEntry() const { return images_ ? images_->RouterEntry() : RscRouterPeiEntry; }

EFI_PEIM_ENTRY_POINT2 Boot::ModuleEntry() const { return images_ ? images_->ModuleEntry() : DKelInitPeiEntry; }

void Boot::EnterRouter() {
  Step(kStepRouter);
  routerStatus_ = core().RunPeim(RouterEntry());
}

void Boot::EnterModule() {
  Step(kStepModule);
  entryStatus_ = core().RunPeim(ModuleEntry());
}

namespace {
// Caller id of the status codes the platform module reports.
constexpr EFI_GUID kPlatformModuleGuid = {0x5EE51A70, 0x1D2C, 0x4B6E, {0x9A, 0x3F, 0x70, 0x1A, 0x5E, 0x51, 0x50, 0x01}};
constexpr uint32_t kSoftwareUnspecified = 0x03000000;
constexpr uint32_t kBoardConfigured = 0x03000001;
// Debug error levels of the debug records it reports.
constexpr uint32_t kDebugInfo = 0x00000040;
constexpr uint32_t kDebugWarn = 0x00000002;
// Status-code types.
constexpr uint32_t kProgressCode = 0x00000001;
constexpr uint32_t kDebugCode = 0x00000003;

uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

// The platform module's reports through the router. It is harness code: it
// reaches the PEI Foundation model through the model's own methods, so its
// work is neither logged nor faulted; only the PPI functions it calls (the
// router's Register and ReportStatusCode) are module code, logged and
// faulted as such. Everything module code is handed a pointer to lies in
// the machine's RAM, allocated as the module runs.
struct Boot::Reporter {
  Boot& boot;
  const PlatformReports& reports;
  const char* boardName;
  const EFI_GUID* callerId;

  Reporter(Boot& b, const PlatformReports& r)
      : boot(b),
        reports(r),
        boardName(static_cast<const char*>(b.machine().ram().Copy(r.boardName.c_str(), r.boardName.size() + 1))),
        callerId(static_cast<const EFI_GUID*>(b.machine().ram().Copy(&kPlatformModuleGuid, sizeof kPlatformModuleGuid))) {}

  PlatformOutcome& outcome() { return boot.outcome_; }
  PeiCore& core() { return boot.core(); }

  void RegisterConsole() {
    const auto* handler = static_cast<const EFI_PEI_RSC_HANDLER_PPI*>(core().FindPpi(kRscHandlerPpiGuid));
    outcome().handlerPpi = handler != nullptr;
    if (handler == nullptr) {
      outcome().notes.push_back("no report-status-code handler PPI: the console stays silent");
      return;
    }
    boot.Step("platform module: Register(console)");
    outcome().registerStatus = CallModule(boot.machine(), handler->Register, reports.console);
  }

  void Debug(uint32_t level, const char* format, std::initializer_list<uint32_t> args) {
    const auto* ppi = static_cast<const EFI_PEI_PROGRESS_CODE_PPI*>(core().FindPpi(kPeiStatusCodePpiGuid));
    outcome().statusCodePpi = ppi != nullptr;
    if (ppi == nullptr) return;
    boot.Step("platform module: ReportStatusCode");
    Ram& ram = boot.machine().ram();
    const std::vector<uint32_t> list(args);
    const auto* values = static_cast<const uint32_t*>(ram.Copy(list.data(), list.size() * sizeof(uint32_t)));
    const auto* text = static_cast<const CHAR8*>(ram.Copy(format, std::strlen(format) + 1));
    // The record as a reporting module lays it out, in 4-aligned storage.
    union Storage {
      VarArgDebugRecord record;
      EFI_STATUS_CODE_DATA header;
    };
    Storage& storage = *ram.New<Storage>();
    VarArgDebugRecord& record = storage.record;
    record.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
    record.Size = sizeof(VarArgDebugRecord) - sizeof(EFI_STATUS_CODE_DATA);
    record.Type = kVarArgDebugRecordGuid;
    record.ErrorLevel = level;
    record.Format = text;
    record.ArgList = reinterpret_cast<const UINT8*>(values);
    record.ArgListOverride = nullptr;
    outcome().reportStatuses.push_back(CallModule(boot.machine(), ppi->ReportStatusCode, core().Services(), kDebugCode,
                                                  kSoftwareUnspecified, 0u, callerId, &storage.header));
  }

  // A progress code without data passes the router unchanged.
  void BoardConfigured() {
    if (const auto* ppi = static_cast<const EFI_PEI_PROGRESS_CODE_PPI*>(core().FindPpi(kPeiStatusCodePpiGuid))) {
      outcome().reportStatuses.push_back(CallModule(boot.machine(), ppi->ReportStatusCode, core().Services(),
                                                    kProgressCode, kBoardConfigured, 0u, callerId, nullptr));
    }
  }
};

void Boot::PlatformModule() {
  Step(kStepPlatformModule);
  std::optional<Reporter> reporter;
  void* trigger = trigger_;
  if (scenario_.reports) {
    reporter.emplace(*this, *scenario_.reports);
    // A reporting board's TriggerPpi interface is its own, after its data.
    trigger = machine().ram().New<uint32_t>(0u);
    reporter->RegisterConsole();
    reporter->Debug(kDebugInfo, "pei-sim platform module: board '%a', boot mode 0x%02x\n",
                    {Address(reporter->boardName), scenario_.reports->bootMode});
  }
  WriteBoardFields(reporter ? &*reporter : nullptr);
  PublishPpis(reporter ? &*reporter : nullptr, trigger);
}

void Boot::WriteBoardFields(Reporter* reporter) {
  DKelConfig* record = Record();
  outcome_.record = record != nullptr;
  if (record == nullptr) {
    outcome_.notes.push_back("DKelConfigPpi is not installed: no board fields written");
    if (reporter) reporter->Debug(kDebugWarn, "pei-sim platform module: DKelConfigPpi not found, board fields not written\n", {});
    return;
  }
  if (scenario_.board) scenario_.board(*record);
  if (reporter) {
    const PlatformReports& r = reporter->reports;
    reporter->Debug(kDebugInfo, "pei-sim platform module: controller 0 at root port type %d number %d, TogglePad 0x%08x\n",
                    {r.rootPortType, r.rootPortNumber, r.togglePad});
  }
}

void Boot::PublishPpis(Reporter* reporter, void* trigger) {
  Step("platform module: install PPIs");
  if (scenario_.variablePpi == VariablePpiAt::PlatformModule) {
    core().InstallVariablePpi();
    outcome_.published.push_back("read-only variable PPI");
  }
  if (scenario_.policyTable) {
    policyTable_ = static_cast<uint8_t*>(machine().ram().Copy(scenario_.policyTable->data(), scenario_.policyTable->size()));
    core().InstallOwnedPpi(kPolicyPpiGuid, policyTable_);
    outcome_.published.push_back("policy PPI");
  }
  if (reporter) reporter->BoardConfigured();
  if (scenario_.trigger) {
    Step("platform module: install TriggerPpi");
    core().InstallOwnedPpi(kTriggerPpiGuid, trigger);
    outcome_.published.push_back("TriggerPpi");
  }
}

void Boot::EndOfPei() {
  Step(kStepEndOfPei);
  core().InstallOwnedPpi(kEndOfPeiPhasePpiGuid, endOfPei_);
}

DKelConfig* Boot::Record() { return static_cast<DKelConfig*>(core().FindPpi(kDKelConfigPpiGuid)); }

const uint8_t* Boot::ConfigHob() {
  const auto hobs = core().GuidHobs(kDKelConfigHobGuid);
  return hobs.empty() ? nullptr : hobs.front();
}

}  // namespace sim
