/*
 * Copies what the outputs need out of a finished boot into a BootResult. Of() must run while the
 * boot's memory and device models still exist, since it follows addresses in that memory and reads
 * the end state of pads and root ports. The findings come last because they are derived from the
 * result itself.
 */
#include "tools/pei-sim/result/boot_result.h"

#include <cstring>

#include "pi/hob.h"

namespace peisim {

namespace {

BootSummary Summary(const BootRun& run) {
  BootSummary s;
  s.scenario = run.scenario();
  s.engine = run.engine();
  s.series = run.board().series;
  s.devicePort = run.board().devicePort;
  for (unsigned i = 0; i < 2; ++i) s.setupOverride[i] = SetupOverrideApplies(s.scenario, i);
  s.notes = run.board().notes;
  if (const sim::DebugTarget* debugger = run.debugger()) s.debuggerChanges = debugger->Changes();
  return s;
}

// The log's calls with each argument placed in the region it points into,
// and the GUID a LocatePpi names read as a value while the boot's memory is
// still there.
std::vector<ServiceCallRecord> Calls(const engines::EngineRun& captured) {
  std::vector<ServiceCallRecord> calls;
  calls.reserve(captured.calls.size());
  for (const sim::ServiceCall& c : captured.calls) {
    ServiceCallRecord r;
    r.service = c.service;
    r.name = c.name;
    for (uint32_t value : c.args) r.args.push_back(CallArgument{value, engines::RegionOf(captured, value)});
    r.status = c.result;
    r.injected = c.injected;
    r.ps = c.timePs;
    r.detail = c.detail;
    // Only an argument that points into a known region is followed; a plain number is not an
    // address to read. The empty test goes first because args[0] is read next.
    if (c.service == sim::Service::LocatePpi && !c.args.empty() && r.args[0].region != engines::Region::Value) {
      EFI_GUID guid;
      // Copied bytewise, so the address need not be aligned for an EFI_GUID.
      std::memcpy(&guid, reinterpret_cast<const void*>(static_cast<uintptr_t>(c.args[0])), sizeof guid);
      r.guid = guid;
    }
    calls.push_back(std::move(r));
  }
  return calls;
}

}  // namespace

BootResult BootResult::Of(BootRun& run) {
  BootResult r;
  r.booted_ = Summary(run);
  r.analysis_ = run.analysis();
  r.taskReasons_ = run.taskReasons();
  engines::EngineRun captured = engines::Capture(run.boot());
  // Calls() looks up regions in captured, so it comes before the moves below take parts out of it.
  r.calls_ = Calls(captured);
  r.trace_ = std::move(captured.trace);
  r.imageFindings_ = std::move(captured.findings);
  r.hobs_ = DecodeHobs(run.core());
  if (const DKelConfig* record = run.boot().Record()) r.record_ = *record;
  if (const uint8_t* hob = run.boot().ConfigHob()) {
    const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob);
    // HobLength counts the header too, so this range is the whole HOB.
    r.configHob_.emplace(hob, hob + header->HobLength);
  }
  r.console_ = run.console();
  r.platform_ = run.platformOutcome();
  r.routerStatus_ = run.routerStatus();
  r.moduleStatus_ = run.moduleStatus();
  r.endPs_ = run.endPs();

  const sim::Gpio& gpio = run.boot().platform().gpio;
  // Keyed by pad number: a pad that both the boot drove and the scenario sets up is kept once. The
  // loops below read analysis_ and booted_, which must be filled by now.
  auto keep = [&](uint32_t pad) {
    r.pads_[pad] = PadEndState{gpio.PadConfig(pad), gpio.ConfigLocked(pad), gpio.OutputLocked(pad)};
  };
  for (const auto& [pad, changes] : r.analysis_.padLevels) keep(pad);
  for (const GpioPadState& p : r.booted_.scenario.pads) keep(p.pad);
  for (const auto& [at, port] : run.boot().platform().rootPorts.Ports()) {
    // A port with no recorded start value is reported as starting at 0.
    const auto initial = run.initialBusNumbers().find(at);
    r.rootPorts_.push_back(RootPortEndState{
        at, initial != run.initialBusNumbers().end() ? initial->second : 0u, port->BusNumbers()});
  }
  // Reads the result built so far, so a field filled after this call would be seen empty by the
  // findings.
  r.findings_ = FindFindings(r);
  return r;
}

}  // namespace peisim
