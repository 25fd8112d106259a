#include "fuzz/whole_boot/board_input.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "controller_init/chipset_series_facts.h"
#include "controller_init/mailbox_commands.h"
#include "fuzz/common/fuzz_input.h"

namespace fuzz {

namespace {

constexpr EFI_BOOT_MODE kModes[] = {BOOT_WITH_FULL_CONFIGURATION, BOOT_ASSUMING_NO_CONFIGURATION_CHANGES,
                                    BOOT_ON_S4_RESUME, BOOT_ON_S4_RESUME, BOOT_ON_S3_RESUME};
constexpr uint64_t kTscRates[] = {2'000'000'000, 1'000'000'000, 3'300'000'000, 100'000'000};
constexpr uint32_t kHobSpaces[] = {64 * 1024, 64 * 1024, 32 * 1024, 8 * 1024, 4096, 2048, 1024, 768};
constexpr uint64_t kPauseCaps[] = {16, 64, 256, 1024};
constexpr uint64_t kAccessPrices[] = {100'000, 100'000, 300'000, 1'000'000};
constexpr size_t kSetupSizes[] = {1682, 1682, 1224, 1210, 0, 1700, 1681, 1204};
constexpr sim::Service kServices[] = {sim::Service::InstallPpi,  sim::Service::ReInstallPpi, sim::Service::LocatePpi,
                                      sim::Service::NotifyPpi,   sim::Service::GetBootMode,  sim::Service::GetHobList,
                                      sim::Service::CreateHob,   sim::Service::AllocatePool, sim::Service::GetVariable};
constexpr EFI_STATUS kStatuses[] = {EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND, EFI_INVALID_PARAMETER,
                                    0x00000004 /* a warning */};
// Root-port groups: the device of each group of four chipset ports.
constexpr uint8_t kGroupDevice[] = {28, 28, 29, 29, 27, 27};

// More polls than any handshake is granted.
constexpr uint32_t BeyondEveryPollBudget() {
  uint32_t most = kDoneClearPolls;
  for (const MailboxCommandFacts& c : kMailboxCommands) most = std::max(most, c.Polls);
  return most + 5;
}

std::optional<uint32_t> Countdown(uint8_t selector) {
  switch (selector % 8) {
    case 0:
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 4;
    case 5: return BeyondEveryPollBudget();
    case 6: return std::nullopt;  // never
    default: return selector >> 3;
  }
}

// Where a root port named by the record sits on bus 0, as the function
// maps place it; nullopt for a pair that names no root port.
std::optional<sim::DevFn> Locate(uint8_t type, uint8_t number, const sim::FunctionMaps& maps) {
  if (number == 0) return std::nullopt;
  const unsigned n = number - 1u;
  // Every root port some series has: where the hardware sits does not
  // depend on the chipset's limit. The placement itself is the board's own
  // model, independent of the module's group table.
  if (type == 2 && n < kProcessorRootPortCount) return sim::DevFn{1, static_cast<uint8_t>(n)};
  if (type == 1 && n < WidestChipsetSeries().ChipsetRootPorts) {
    return sim::DevFn{kGroupDevice[n / 4], static_cast<uint8_t>((maps[n / 4] >> (4 * (n % 4))) & 7)};
  }
  return std::nullopt;
}

struct Layout {
  const GpioGroupDescriptor* rows;
  uint32_t count;
  uint32_t seriesId;
};

// A pad id: none, a pad of the layout, or any 32-bit value. The board sets
// the state of the pads of its layout.
uint32_t Pad(fuzz::Input& in, const Layout& layout, std::vector<sim::GpioPadSetting>& pads) {
  const uint8_t kind = in.U8(), group = in.U8(), number = in.U8();
  if (kind % 4 == 0) return 0;
  if (kind % 4 == 3) return (uint32_t{kind} << 24) | (uint32_t{group} << 16) | number;
  const uint32_t g = group % layout.count;
  const uint32_t pad = (layout.seriesId << 24) | (g << 16) | (number % layout.rows[g].PadCount);
  const uint8_t state = in.U8();
  pads.push_back({.pad = pad,
                  .owner = static_cast<uint8_t>(state & 3),
                  .configLocked = (state & 4) != 0,
                  .outputLocked = (state & 8) != 0,
                  .config = uint32_t{state} >> 4});
  return pad;
}

}  // namespace

WholeBootInput DecodeWholeBoot(std::span<const uint8_t> input) {
  Input in(input.data(), input.size());
  sim::BootScenario s;

  const uint8_t mode = in.U8() % 6;
  s.bootMode = mode < 5 ? kModes[mode] : in.U8();
  const uint8_t a = in.U8();
  s.router = (a & 1) != 0;
  s.trigger = (a & 2) == 0;
  s.variablePpi = (a & 4) == 0 ? sim::VariablePpiAt::Start : sim::VariablePpiAt::Never;
  const bool setupPresent = (a & 8) == 0;
  const bool policyPresent = (a & 16) == 0;
  sim::PlatformConfig& p = s.platform;
  p.machine.interruptsEnabled = (a & 32) == 0;
  p.machine.tscHz = kTscRates[a >> 6];
  const uint8_t b = in.U8();
  if ((b & 3) == 3) p.pmTimer.mode = in.Bit() ? sim::PmTimerMode::Stuck : sim::PmTimerMode::AllOnes;
  p.core.hobSpace = kHobSpaces[(b >> 2) & 7];
  // Prices of the machine: a coarser pause cap makes long waits cheap to
  // simulate (and overshoot by up to its fraction).
  const uint8_t c = in.U8();
  p.machine.costs.pauseCapDivisor = kPauseCaps[c & 3];
  p.machine.costs.deviceAccessPs = kAccessPrices[(c >> 2) & 3];
  // The GPIO layout may differ from the one the LPC bridge names.
  if ((c >> 4) & 2) {
    p.gpio.layoutSeries = kChipsetSeriesFacts[((c >> 4) & 1) % std::size(kChipsetSeriesFacts)].Series;
  }
  if (c & 0x40) p.core.fillPattern = 0x00;  // HOB and pool memory that happens to read zero
  switch (b >> 6) {
    case 0: p.lpc.deviceId = sim::kLpcDeviceIdSeries1; break;
    case 1: p.lpc.deviceId = sim::kLpcDeviceIdSeries2; break;
    case 2: p.lpc.deviceId = sim::kLpcDeviceIdUnlisted; break;
    default: p.lpc.deviceId = std::nullopt; break;
  }
  p.pmTimer.countAtStart = (in.U16() | (uint32_t{in.U8()} << 16)) & sim::kPmTimerMask;
  if (b & 32) p.functionMaps[in.Below(sim::kRootPortGroups)] = in.U16();
  p.cmos.flagByte = in.U8();
  p.cmos.indexReadBack = in.U8();
  p.timingRegister = in.U32();

  // "Setup".
  const size_t setupSize = kSetupSizes[in.Below(8)];
  sim::SetupFields f;
  f.rootPortOverride = in.U8();
  f.usbOnEnable = in.U8();
  f.bootOnMode = in.U8() % 4;
  f.forcePowerEnable = in.U8();
  f.forcePowerDelayMs = in.U16();
  f.sxExitOption = in.U8() % 3;
  f.controllerEnabled[0] = in.U8() % 4;
  f.controllerEnabled[1] = in.U8() % 4;
  f.rootPortSelector[0] = in.U8() % 4;
  f.rootPortSelector[1] = in.U8() % 4;
  s.setup = setupPresent ? std::optional(sim::MakeSetup(f, setupSize)) : std::nullopt;
  const uint8_t pulse = in.U8();
  s.policyTable = policyPresent ? std::optional(sim::MakePolicyTable(pulse)) : std::nullopt;

  // The sideband bridge, with small busy counts.
  const uint8_t sb = in.U8();
  if (sb & 1) p.sideband.vendorId = std::nullopt;
  p.sideband.busyReadsAtStart = (sb >> 1) & 3;
  p.sideband.reply = {.busyReads = (sb >> 3) & 7, .response = static_cast<uint8_t>(sb >> 6)};
  p.sideband.initialStatus = in.U16();
  const unsigned scripted = in.U8() % 4;
  for (unsigned m = 0; m < scripted; ++m) {
    const uint8_t r = in.U8();
    p.sideband.script.push_back({.busyReads = r & 7, .response = static_cast<uint8_t>((r >> 3) & 3)});
  }

  // The controllers, their record entries and their root ports.
  const ChipsetSeriesFacts& series =
      p.gpio.layoutSeries ? ChipsetSeriesFactsOf(*p.gpio.layoutSeries) : sim::LpcBridgeChipsetLayout(p.lpc);
  const Layout layout{series.GpioTable, series.GpioGroupCount, series.GpioSeriesId};
  std::array<DKelControllerConfig, 2> entries{};
  for (unsigned i = 0; i < 2; ++i) {
    DKelControllerConfig& e = entries[i];
    const uint8_t cf = in.U8();
    const uint8_t type = in.U8();
    e.RootPortType = type < 0xF0 ? static_cast<uint8_t>(1 + type % 2) : static_cast<uint8_t>(type & 3);
    e.RootPortNumber = in.U8() % 27;
    e.TogglePad = Pad(in, layout, p.gpio.pads);
    e.ForcePowerPad = Pad(in, layout, p.gpio.pads);
    e.ForcePowerLevel = in.U8() % 4;
    e.Enabled = in.U8();  // overwritten by the Setup mapping when it runs
    sim::ControllerBehaviour behaviour;
    behaviour.identificationAfterReads = Countdown(in.U8());
    behaviour.classAfterReads = Countdown(in.U8());
    const uint8_t answers = in.U8();
    behaviour.mailboxAnswersReads = answers % 4 == 0 ? std::optional<uint32_t>(answers >> 2) : std::nullopt;
    behaviour.doneAfterPolls = Countdown(in.U8());
    behaviour.doneClearsAfterReads = Countdown(in.U8());
    const uint8_t other = in.U8();
    behaviour.doneAtStart = (other & 1) != 0;
    behaviour.otherStatusBits = other & 0xFE;
    const uint32_t busNumbers = in.U32();
    const uint16_t bridgeControl = in.U16();
    const std::span<const uint8_t> opaque = in.Bytes(8);
    for (size_t k = 0; k < opaque.size(); ++k) reinterpret_cast<uint8_t*>(&e.OpaqueDword11)[k] = opaque[k];
    if (cf & 1) {
      // On the port the record names, where the override moves it, or elsewhere.
      std::optional<sim::DevFn> at = Locate(e.RootPortType, e.RootPortNumber, p.functionMaps);
      if ((cf >> 1) % 4 == 1) at = sim::DevFn{1, 0};
      if ((cf >> 1) % 4 == 2 || !at) at = sim::DevFn{kGroupDevice[(cf >> 3) % 6], static_cast<uint8_t>((cf >> 5) & 7)};
      p.controllers[i] = sim::ControllerSetup{*at, behaviour, busNumbers, bridgeControl};
    }
  }
  const uint8_t global5 = in.U8(), global6 = in.U8();
  s.board = [entries, global5, global6](DKelConfig& r) {
    r.OpaqueByte5 = global5;
    r.OpaqueByte6 = global6;
    r.Controller[0] = entries[0];
    r.Controller[1] = entries[1];
  };

  // Faults of PEI services.
  std::string faults;
  const unsigned faultCount = in.U8() % 4;
  std::vector<FaultRule> plan;
  for (unsigned k = 0; k < faultCount; ++k) {
    const sim::Service service = kServices[in.Below(std::size(kServices))];
    const unsigned nth = 1 + in.Below(64);
    const EFI_STATUS status = kStatuses[in.Below(std::size(kStatuses))];
    const bool everyLater = (in.U8() & 7) == 7;
    // A timer that cannot be measured against costs 2^17 traced reads per
    // calibration; when the frequency HOB cannot be made or found, every
    // stall measures again and the trace outgrows a 32-bit process. Such a
    // timer gets its HOB: one failed calibration, then the fallback rate.
    const bool starvesTheHob = service == sim::Service::CreateHob || service == sim::Service::AllocatePool ||
                               service == sim::Service::GetHobList;
    if (p.pmTimer.mode != sim::PmTimerMode::Normal && starvesTheHob) continue;
    plan.push_back({service, nth, status, everyLater});
    faults += Text(" %s#%u=0x%X%s", sim::ToString(service), nth, status, everyLater ? "+" : "");
  }
  if (p.pmTimer.mode != sim::PmTimerMode::Normal) p.core.hobSpace = std::max<uint32_t>(p.core.hobSpace, 16 * 1024);
  // A working timer may be measured at every stall too (no room for the
  // HOB, or the HOB list failing from some call on): pricier accesses then
  // keep each measurement to some thousand traced reads instead of ten.
  bool everyStallMeasures = p.core.hobSpace < 8 * 1024;
  for (const auto& [service, nth, status, everyLater] : plan) {
    const bool starvesTheHob = service == sim::Service::CreateHob || service == sim::Service::AllocatePool ||
                               service == sim::Service::GetHobList;
    everyStallMeasures |= starvesTheHob && everyLater;
  }
  if (everyStallMeasures) p.machine.costs.deviceAccessPs = std::max<uint64_t>(p.machine.costs.deviceAccessPs, 1'000'000);

  // Trailing extras: controllers whose identification or class dword is
  // all-ones even when they answer, and whole pad configuration dwords.
  const uint8_t extras = in.U8();
  for (unsigned i = 0; i < 2; ++i) {
    if (!p.controllers[i]) continue;
    if (extras & (1u << (2 * i))) p.controllers[i]->behaviour.identification = 0xFFFFFFFFu;
    if (extras & (2u << (2 * i))) p.controllers[i]->behaviour.classRevision = 0xFFFFFFFFu;
  }
  for (sim::GpioPadSetting& pad : p.gpio.pads) {
    if (const uint32_t config = in.U32(); config != 0) pad.config = config;
  }
  return {std::move(s), std::move(plan), std::move(faults)};
}

void AddFaults(sim::Boot& boot, const std::vector<FaultRule>& faults) {
  for (const FaultRule& f : faults) boot.core().faults().Fail(f.service, f.nth, f.status, f.everyLater);
}

}  // namespace fuzz
