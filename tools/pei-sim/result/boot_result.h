// The result of one finished boot: everything an output shows, taken once
// from the boot after the end of PEI and never changed after. Every output
// (text report, JSON, JUnit, SVG, VCD, timeline, trace, sweep rows) is a
// function of a BootResult alone, so no output reads a device, the PEI
// Foundation model or the machine after the boot, and no two outputs can
// see a different boot.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "controller_init/config.h"
#include "pi/uefi_types.h"
#include "sim/compare/engine_comparison.h"
#include "sim/pei_core.h"
#include "sim/trace.h"
#include "tools/pei-sim/analysis.h"
#include "tools/pei-sim/console.h"
#include "tools/pei-sim/result/findings.h"
#include "tools/pei-sim/result/hob_decode.h"
#include "tools/pei-sim/scenario.h"
#include "tools/pei-sim/session.h"
#include "tools/pei-sim/task_reasons.h"

namespace peisim {

// What was booted: the scenario, the engine, and where the board placed
// each controller.
struct BootSummary {
  Scenario scenario;
  EngineOptions engine;
  uint8_t series = 0xFF;  // as the module derives it; 0xFF: not recognised
  std::array<std::optional<sim::DevFn>, 2> devicePort;  // the root port each controller is fitted on
  std::array<bool, 2> setupOverride{};  // Setup moves the controller to processor root port 1
  std::vector<std::string> notes;  // what the board could not place
  std::vector<std::string> debuggerChanges;  // registers and memory a debugger wrote
};

// One argument of a service call: its value and, for a pointer, the region
// of memory it points into (engines::Region::Value for a number).
struct CallArgument {
  uint32_t value = 0;
  engines::Region region = engines::Region::Value;
};

// A PEI service call (or a call of the variable PPI) as the PEI Foundation
// model logged it, with typed fields.
struct ServiceCallRecord {
  sim::Service service{};
  std::string name;
  std::vector<CallArgument> args;
  EFI_STATUS status = EFI_SUCCESS;
  bool injected = false;  // the status came from the scenario's fault plan
  uint64_t ps = 0;
  std::optional<EFI_GUID> guid;  // the PPI a LocatePpi looked for
  std::string detail;  // the log's own description, for people only
};

// A GPIO pad at end of PEI, as the GPIO model holds it.
struct PadEndState {
  uint32_t config = 0;  // the pad's configuration dword
  bool configLocked = false;
  bool outputLocked = false;
};

// A root port's bus-number register at the start and at end of PEI.
struct RootPortEndState {
  sim::DevFn at{};
  uint32_t initial = 0;
  uint32_t end = 0;
};

// Built once by Of(), after the boot ran; nothing changes it after, and
// every accessor is const.
class BootResult {
 public:
  static BootResult Of(BootRun& run);

  // What was booted.
  const BootSummary& booted() const { return booted_; }
  const Scenario& scenario() const { return booted_.scenario; }
  const EngineOptions& engine() const { return booted_.engine; }
  // Events assigned to tasks.
  const BootAnalysis& analysis() const { return analysis_; }
  // The rows the boot mode the module read selects, and why each row did
  // nothing where it did nothing.
  const TaskReasons& taskReasons() const { return taskReasons_; }
  const std::vector<ServiceCallRecord>& calls() const { return calls_; }
  const std::vector<DecodedHob>& hobs() const { return hobs_; }
  // DKelConfigPpi at end of PEI; none when it was not published.
  const std::optional<DKelConfig>& record() const { return record_; }
  // The DKelConfigHob, header included; none when there is none.
  const std::optional<std::vector<uint8_t>>& configHob() const { return configHob_; }
  const std::vector<ConsoleLine>& console() const { return console_; }
  const sim::PlatformOutcome& platformOutcome() const { return platform_; }
  EFI_STATUS routerStatus() const { return routerStatus_; }
  EFI_STATUS moduleStatus() const { return moduleStatus_; }
  uint64_t endPs() const { return endPs_; }
  // Every entry of the hardware trace.
  const std::vector<sim::Access>& trace() const { return trace_; }
  // The pads the findings look at at end of PEI: those the boot drove and
  // those the scenario sets up.
  const std::map<uint32_t, PadEndState>& pads() const { return pads_; }
  const std::vector<RootPortEndState>& rootPorts() const { return rootPorts_; }
  // The image engine's own findings (stores into an image).
  const std::vector<std::string>& imageFindings() const { return imageFindings_; }
  // What the boot did that a platform team wants to hear of (findings.h).
  const std::vector<Finding>& findings() const { return findings_; }

 private:
  BootResult() = default;

  BootSummary booted_;
  BootAnalysis analysis_;
  TaskReasons taskReasons_;
  std::vector<ServiceCallRecord> calls_;
  std::vector<DecodedHob> hobs_;
  std::optional<DKelConfig> record_;
  std::optional<std::vector<uint8_t>> configHob_;
  std::vector<ConsoleLine> console_;
  sim::PlatformOutcome platform_;
  EFI_STATUS routerStatus_ = EFI_NOT_FOUND;
  EFI_STATUS moduleStatus_ = EFI_NOT_FOUND;
  uint64_t endPs_ = 0;
  std::vector<sim::Access> trace_;
  std::map<uint32_t, PadEndState> pads_;
  std::vector<RootPortEndState> rootPorts_;
  std::vector<std::string> imageFindings_;
  std::vector<Finding> findings_;
};

}  // namespace peisim
