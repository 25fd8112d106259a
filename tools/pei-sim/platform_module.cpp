/*
 * Plays the board's part in a simulated boot: it registers the console callback with the
 * status-code router, reports debug messages, copies the scenario's controller settings into the
 * configuration record and then installs the remaining PPIs. Run fixes that order, so that
 * messages have a console to reach and the record is filled in before TriggerPpi is installed. A
 * PPI that cannot be found cuts its step short without stopping the sequence, and the outcome
 * keeps what was found for the report. Strings, records and tables meant for module code are first
 * copied into the machine's RAM.
 */
#include "tools/pei-sim/platform_module.h"

#include <cstring>

#include "controller_init/config.h"
#include "controller_init/entry.h"
#include "pi/read_only_variable.h"
#include "sim/boot/boot.h"
#include "sim/code_runner.h"
#include "status_router/debug_record.h"
#include "tools/pei-sim/board.h"
#include "tools/pei-sim/console.h"

namespace peisim {

namespace {
// Caller id of the status codes the platform module reports.
constexpr EFI_GUID kPlatformModuleGuid = {0x5EE51A70, 0x1D2C, 0x4B6E, {0x9A, 0x3F, 0x70, 0x1A, 0x5E, 0x51, 0x50, 0x01}};
constexpr uint32_t kSoftwareUnspecified = 0x03000000;
constexpr uint32_t kBoardConfigured = 0x03000001;

// Keeps the low 32 bits of a pointer, so the result is a usable address only for objects below 4
// GiB. Debug arguments carry strings this way.
uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

PlatformModule::PlatformModule(sim::PeiCore& core, const Scenario& scenario, std::function<void(std::string)> mark)
    : core_(core), scenario_(scenario), mark_(std::move(mark)) {
  // Calling an empty std::function throws, so a missing callback becomes one that does nothing and
  // the steps below need no test.
  if (!mark_) mark_ = [](std::string) {};
  // Everything module code is handed a pointer to lies in the machine's RAM.
  sim::Ram& ram = core_.machine().ram();
  // The extra byte is the terminating zero, which the %a directive relies on to find the end of
  // the name.
  boardName_ = static_cast<const char*>(ram.Copy(scenario.name.c_str(), scenario.name.size() + 1));
  callerId_ = static_cast<const EFI_GUID*>(ram.Copy(&kPlatformModuleGuid, sizeof kPlatformModuleGuid));
  trigger_ = ram.New<uint32_t>(0u);
}

void PlatformModule::Run() {
  RegisterConsole();
  Debug(kDebugInfo, "pei-sim platform module: board '%a', boot mode 0x%02x\n",
        {Address(boardName_), scenario_.bootMode});
  // Comes before PublishPpis because installing TriggerPpi can run notifications, and these must
  // find the board's values already in the record.
  WriteBoardFields();
  PublishPpis();
}

void PlatformModule::RegisterConsole() {
  const auto* handler = static_cast<const EFI_PEI_RSC_HANDLER_PPI*>(core_.FindPpi(kRscHandlerPpiGuid));
  outcome_.handlerPpi = handler != nullptr;
  if (handler == nullptr) {
    // The early return leaves registerStatus at its initial EFI_NOT_FOUND.
    outcome_.notes.push_back("no report-status-code handler PPI: the console stays silent");
    return;
  }
  mark_("platform module: Register(console)");
  outcome_.registerStatus = sim::CallModule(core_.machine(), handler->Register, PeiSimConsole);
}

// Each argument fills one 32-bit slot, in the order of the format's directives. The record carries
// no argument count, so the list must match the format.
void PlatformModule::Debug(uint32_t level, const char* format, std::initializer_list<uint32_t> args) {
  const auto* ppi = static_cast<const EFI_PEI_PROGRESS_CODE_PPI*>(core_.FindPpi(kPeiStatusCodePpiGuid));
  outcome_.statusCodePpi = ppi != nullptr;
  if (ppi == nullptr) return;
  mark_("platform module: ReportStatusCode");
  sim::Ram& ram = core_.machine().ram();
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
  // Size counts only the bytes after the header, so HeaderSize and Size together give the size of
  // the whole record.
  record.Size = sizeof(VarArgDebugRecord) - sizeof(EFI_STATUS_CODE_DATA);
  record.Type = kVarArgDebugRecordGuid;
  record.ErrorLevel = level;
  record.Format = text;
  record.ArgList = reinterpret_cast<const UINT8*>(values);
  record.ArgListOverride = nullptr;
  outcome_.reportStatuses.push_back(sim::CallModule(core_.machine(), ppi->ReportStatusCode, core_.Services(),
                                                    kDebugCode, kSoftwareUnspecified, 0u, callerId_,
                                                    &storage.header));
}

void PlatformModule::WriteBoardFields() {
  // This is the installed record itself, not a copy, so the assignments below take effect in
  // place.
  auto* record = static_cast<DKelConfig*>(core_.FindPpi(kDKelConfigPpiGuid));
  outcome_.record = record != nullptr;
  if (record == nullptr) {
    outcome_.notes.push_back("DKelConfigPpi is not installed: no board fields written");
    Debug(kDebugWarn, "pei-sim platform module: DKelConfigPpi not found, board fields not written\n", {});
    return;
  }
  for (unsigned i = 0; i < 2; ++i) {
    const ControllerEntrySettings& e = scenario_.controllers[i].entry;
    DKelControllerConfig& c = record->Controller[i];
    // Under the Setup root-port override the module places the controller
    // itself; the board leaves the two fields alone.
    if (!SetupOverrideApplies(scenario_, i)) {
      c.RootPortType = e.rootPort.type;
      c.RootPortNumber = e.rootPort.number;
    }
    c.ForcePowerPad = e.forcePowerPad;
    c.ForcePowerLevel = e.forcePowerLevel;
    c.TogglePad = e.togglePad;
    c.OpaqueDword11 = e.opaqueDword11;
    c.OpaqueDword15 = e.opaqueDword15;
    c.OpaqueByte19 = e.opaqueByte19;
    c.OpaqueDword23 = e.opaqueDword23;
    c.OpaqueByte27 = e.opaqueByte27;
  }
  const ControllerEntrySettings& e0 = scenario_.controllers[0].entry;
  Debug(kDebugInfo, "pei-sim platform module: controller 0 at root port type %d number %d, TogglePad 0x%08x\n",
        {e0.rootPort.type, e0.rootPort.number, e0.togglePad});
}

void PlatformModule::PublishPpis() {
  mark_("platform module: install PPIs");
  if (scenario_.variablePpi) {
    core_.InstallVariablePpi();
    outcome_.published.push_back("read-only variable PPI");
  }
  if (scenario_.policyPresent) {
    const std::vector<uint8_t> table = sim::MakePolicyTable(scenario_.pulseOnS4Resume);
    // The vector dies at the end of this block while the PPI stays installed, so the interface has
    // to be a copy in RAM.
    core_.InstallOwnedPpi(sim::kPolicyPpiGuid, core_.machine().ram().Copy(table.data(), table.size()));
    outcome_.published.push_back("policy PPI");
  }
  // A progress code without data passes the router unchanged.
  if (const auto* ppi = static_cast<const EFI_PEI_PROGRESS_CODE_PPI*>(core_.FindPpi(kPeiStatusCodePpiGuid))) {
    outcome_.reportStatuses.push_back(sim::CallModule(core_.machine(), ppi->ReportStatusCode, core_.Services(),
                                                      kProgressCode, kBoardConfigured, 0u, callerId_, nullptr));
  }
  // Installed last, so that a notification on TriggerPpi finds the variable and policy PPIs the
  // scenario asks for already there.
  if (scenario_.trigger) {
    mark_("platform module: install TriggerPpi");
    core_.InstallOwnedPpi(kTriggerPpiGuid, trigger_);
    outcome_.published.push_back("TriggerPpi");
  }
}

}  // namespace peisim
