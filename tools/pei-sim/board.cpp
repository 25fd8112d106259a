#include "tools/pei-sim/board.h"

#include <cstdio>

#include "controller_init/chipset_series_facts.h"
#include "controller_init/root_port.h"
#include "controller_init/setup_layout.h"
#include "tools/pei-sim/console.h"

namespace peisim {

namespace {
// What a configuration read of an absent LPC bridge answers.
constexpr uint16_t kAbsentDeviceId = 0xFFFF;
}  // namespace

uint8_t ChipsetSeriesOf(const std::optional<uint16_t>& lpcDeviceId) {
  return ChipsetSeriesOfDeviceId(lpcDeviceId.value_or(kAbsentDeviceId));
}

GpioTableView GpioTableFor(uint8_t series) {
  const ChipsetSeriesFacts& facts = ChipsetSeriesFactsOf(series);
  return {facts.GpioTable, facts.GpioGroupCount, facts.GpioSeriesId};
}

std::optional<sim::DevFn> RootPortLocation(RootPortRef ref, const std::array<uint32_t, 6>& functionMaps,
                                           uint8_t series) {
  if (ref.number == 0) return std::nullopt;
  const unsigned n = ref.number - 1u;
  if (ref.type == kRootPortProcessor) {
    if (n >= kProcessorRootPortCount) return std::nullopt;
    return sim::DevFn{sim::kProcessorRootPortDevice, static_cast<uint8_t>(n)};
  }
  if (ref.type != kRootPortChipset) return std::nullopt;
  // Which numbers exist is the module's limit for the series; where a port
  // then sits (groups of four on devices 28, 29 and 27, a 4-bit field of
  // the group's function map per port) is the board's own model of the
  // chipset, written out independently of the module's group table on
  // purpose, so that a wrong row there shows as a controller not found.
  if (n >= ChipsetSeriesFactsOf(series).ChipsetRootPorts) return std::nullopt;
  constexpr uint8_t kGroupDevice[6] = {28, 28, 29, 29, 27, 27};
  const unsigned group = n / 4;
  const auto function = static_cast<uint8_t>((functionMaps[group] >> (4 * (n % 4))) & 7);
  return sim::DevFn{kGroupDevice[group], function};
}

std::vector<uint8_t> SetupImage(const SetupSettings& u) {
  std::vector<uint8_t> bytes = sim::MakeSetup(u, u.size);
  for (const auto& [offset, value] : u.rawBytes) {
    if (offset < bytes.size()) bytes[offset] = value;
  }
  return bytes;
}

bool SetupOverrideApplies(const Scenario& s, unsigned controller) {
  // A variable larger than the module reads is refused whole.
  if (!s.trigger || !s.variablePpi || !s.setup.present || s.setup.size > kSetupReadSize) return false;
  const std::vector<uint8_t> bytes = SetupImage(s.setup);
  auto at = [&](size_t offset) -> uint8_t { return offset < bytes.size() ? bytes[offset] : 0; };
  return at(kSetupRootPortOverride) != 0 && at(kSetupRootPortSelector + controller) == kSelectorProcessorRootPort;
}

std::string DevFnText(sim::DevFn at) {
  char text[16];
  std::snprintf(text, sizeof text, "00:%02X.%u", at.device, at.function);
  return text;
}

namespace {

// ---- machine and PEI Foundation ----
void MapMachine(const Scenario& s, sim::PlatformConfig& p) {
  p.machine.tscHz = s.tscHz;
  p.core.hobSpace = s.hobSpace;
  p.core.bootMode = s.bootMode;
}

// ---- PM timer ----
void MapPmTimer(const Scenario& s, sim::PlatformConfig& p) {
  switch (s.pmTimer) {
    case PmTimerBehaviour::Normal: p.pmTimer.mode = sim::PmTimerMode::Normal; break;
    case PmTimerBehaviour::Stuck: p.pmTimer.mode = sim::PmTimerMode::Stuck; break;
    case PmTimerBehaviour::AllOnes: p.pmTimer.mode = sim::PmTimerMode::AllOnes; break;
  }
}

// ---- CMOS ----
void MapCmos(const Scenario& s, sim::PlatformConfig& p) {
  p.cmos.flagByte = s.cmosFlagByte;
  p.cmos.indexReadBack = s.cmosIndexReadBack;
}

// ---- chipset: timing register, function maps ----
void MapChipset(const Scenario& s, sim::PlatformConfig& p) {
  p.timingRegister = s.timingRegister;
  p.functionMaps = s.functionMaps;
}

// ---- LPC bridge (chipset series) ----
void MapLpc(const Scenario& s, sim::PlatformConfig& p) { p.lpc.deviceId = s.lpcDeviceId; }

// ---- GPIO pads as the boot finds them ----
void MapGpio(const Scenario& s, sim::PlatformConfig& p) {
  for (const GpioPadState& pad : s.pads) {
    p.gpio.pads.push_back(sim::GpioPadSetting{pad.pad, pad.owner, pad.configLock, pad.outputLock, uint32_t{pad.level}});
  }
}

// ---- sideband message bridge ----
void MapSideband(const Scenario& s, sim::PlatformConfig& p) {
  if (!s.sideband.present) p.sideband.vendorId = std::nullopt;
  auto widen = [](const Countdown& c) { return c ? std::optional<uint64_t>(*c) : std::nullopt; };
  p.sideband.busyReadsAtStart = widen(s.sideband.busyAtStart);
  p.sideband.reply.busyReads = widen(s.sideband.busyReads);
  p.sideband.reply.response = s.sideband.response;
}

// ---- root ports and controllers ----
void MapControllers(const Scenario& s, Board& board) {
  for (unsigned i = 0; i < 2; ++i) {
    const ControllerSettings& c = s.controllers[i];
    const RootPortRef recordRef = SetupOverrideApplies(s, i) ? RootPortRef{kRootPortProcessor, 1} : c.entry.rootPort;
    if (!c.device.fitted) {
      // An empty slot at the root port the board names: its events still
      // name the controller, so a handshake there reads as that
      // controller's, found absent.
      if (const auto slot = RootPortLocation(recordRef, s.functionMaps, board.series)) {
        board.boot.platform.controllers[i] = sim::ControllerSetup{.rootPort = *slot, .fitted = false};
      }
      continue;
    }
    // Where the hardware sits does not depend on the chipset's port limit.
    const RootPortRef at = c.device.rootPort.value_or(recordRef);
    const auto where = RootPortLocation(at, s.functionMaps, WidestChipsetSeries().Series);
    if (!where) {
      board.notes.push_back("controller " + std::to_string(i) + ": root port type " + std::to_string(at.type) +
                            " number " + std::to_string(at.number) +
                            " is no root port of this board; the controller is not fitted");
      continue;
    }
    sim::ControllerSetup setup;
    setup.rootPort = *where;
    setup.behaviour.identificationAfterReads = c.device.presenceAfterReads;
    setup.behaviour.classAfterReads = c.device.presenceAfterReads;
    setup.behaviour.mailboxAnswersReads = c.device.mailboxDropsAfterReads;
    setup.behaviour.doneAfterPolls = c.device.doneAfterPolls;
    setup.behaviour.doneClearsAfterReads = c.device.doneClearsAfterReads;
    setup.behaviour.doneAtStart = c.device.doneAtStart;
    setup.rootPortBusNumbers = c.device.rootPortBusNumbers;
    setup.rootPortBridgeControl = c.device.rootPortBridgeControl;
    board.boot.platform.controllers[i] = setup;
    board.devicePort[i] = *where;
  }
}

// ---- "Setup", variable PPI, policy, trigger ----
void MapFirmwareInputs(const Scenario& s, sim::BootScenario& boot) {
  boot.bootMode = s.bootMode;
  if (s.setup.present) {
    boot.setup = SetupImage(s.setup);
  } else {
    boot.setup = std::nullopt;
  }
  // The board's platform module publishes the variable PPI itself, after
  // DKelInitPei's entry has looked for it.
  boot.variablePpi = s.variablePpi ? sim::VariablePpiAt::PlatformModule : sim::VariablePpiAt::Never;
  boot.policyTable = s.policyPresent ? std::optional(sim::MakePolicyTable(s.pulseOnS4Resume)) : std::nullopt;
  boot.trigger = s.trigger;
  boot.router = true;
}

// ---- the board module's fields of the record, and its reports ----
void MapPlatformModule(const Scenario& s, sim::BootScenario& boot) {
  std::array<ControllerEntrySettings, 2> entries{};
  std::array<bool, 2> placedByModule{};
  for (unsigned i = 0; i < 2; ++i) {
    entries[i] = s.controllers[i].entry;
    // Under the Setup root-port override the module places the controller
    // itself; the board leaves the two fields alone.
    placedByModule[i] = SetupOverrideApplies(s, i);
  }
  boot.board = [entries, placedByModule](DKelConfig& record) {
    for (unsigned i = 0; i < 2; ++i) {
      const ControllerEntrySettings& e = entries[i];
      DKelControllerConfig& c = record.Controller[i];
      if (!placedByModule[i]) {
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
  };
  const ControllerEntrySettings& e0 = s.controllers[0].entry;
  boot.reports = sim::PlatformReports{.console = PeiSimConsole,
                                      .boardName = s.name,
                                      .bootMode = s.bootMode,
                                      .rootPortType = e0.rootPort.type,
                                      .rootPortNumber = e0.rootPort.number,
                                      .togglePad = e0.togglePad};
}

// ---- faults of PEI services ----
void MapFaults(const Scenario& s, sim::BootScenario& boot) {
  if (s.faults.empty()) return;
  boot.faults = [faults = s.faults](sim::FaultPlan& plan) {
    for (const FaultSettings& f : faults) {
      for (int i = 0; i <= static_cast<int>(sim::Service::GetVariable); ++i) {
        const auto service = static_cast<sim::Service>(i);
        if (f.service == sim::ToString(service)) plan.Fail(service, f.call, f.status, f.everyLater);
      }
    }
  };
}

}  // namespace

Board MakeBoard(const Scenario& s) {
  Board board;
  board.series = ChipsetSeriesOf(s.lpcDeviceId);
  board.gpio = GpioTableFor(board.series);
  MapMachine(s, board.boot.platform);
  MapPmTimer(s, board.boot.platform);
  MapCmos(s, board.boot.platform);
  MapChipset(s, board.boot.platform);
  MapLpc(s, board.boot.platform);
  MapGpio(s, board.boot.platform);
  MapSideband(s, board.boot.platform);
  MapControllers(s, board);
  MapFirmwareInputs(s, board.boot);
  MapPlatformModule(s, board.boot);
  MapFaults(s, board.boot);
  return board;
}

}  // namespace peisim
