#include "tests/reliability/boot_invariants.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

#include "controller_init/entry.h"
#include "controller_init/mailbox_commands.h"
#include "platform/time_base.h"
#include "sim/devices/controller.h"
#include "sim/devices/pm_timer.h"

namespace reliability {

namespace {

// The machine's physical address space, as the devices decode it.
constexpr uint32_t kEcamBase = 0xE0000000u;
constexpr uint32_t kBusNumbersRegister = 0x18;
constexpr uint32_t kWindowBusNumbers = 0x00F0F000u;  // primary 0, secondary and subordinate 0xF0
constexpr uint32_t kControllerBusBase = kEcamBase + (0xF0u << 20);
constexpr uint32_t kBusSize = 1u << 20;
constexpr uint16_t kVgaBits = 0x0018;
constexpr uint32_t kTimingBits = 0x3;
constexpr uint16_t kCmosIndexPort = 0x70;
constexpr uint16_t kCmosDataPort = 0x71;
constexpr uint32_t kIdentification = kControllerBusBase + 0x000;
constexpr uint32_t kMailboxStatus = kControllerBusBase + 0x548;
constexpr uint32_t kMailboxCommand = kControllerBusBase + 0x54C;
// Identification pokes of the presence waits of one boot (one Sx-Exit run).
constexpr uint64_t kPresencePokes = 1002;

// Command words a controller's mailbox may receive: none, and the words of
// the commands the module sends (the mailbox command description, which the
// fast tests compare with the protocol written out and with the tasks).
bool IsCommandWord(uint32_t word) { return word == kMailboxNoCommand || MailboxCommandOfWord(word) != nullptr; }

// Record offsets the Setup mapping writes, and the root-port fields it may
// set under the override.
constexpr int kMapped[] = {0, 1, 2, 3, 4, 7, 12, 56};
constexpr int kOverride[] = {13, 14, 57, 58};

// Status polls a handshake grants its command word; the word that
// withdraws a command grants the Sx-Exit command's after-command wait.
uint64_t PollsAfter(uint32_t word) {
  const MailboxCommandFacts* command = MailboxCommandOfWord(word);
  return command != nullptr ? command->Polls : 0;
}
uint64_t PollsAfterWithdrawing(uint32_t word) {
  const MailboxCommandFacts* command = MailboxCommandOfWord(word);
  return command != nullptr ? command->PassesAfterDone : 0;
}
// The USB-On task's wait for done to clear, after the zero it writes first
// in a window.
constexpr uint64_t kClearPolls = kDoneClearPolls;
// The longest Sx exit: a handshake that runs out of its polls or one that
// ends done and then waits all its passes.
constexpr uint64_t LongestSxExitPolls() {
  uint64_t longest = 0;
  for (const MailboxCommandFacts& c : kMailboxCommands) {
    if (c.PassesAfterDone != 0) longest = std::max<uint64_t>(longest, uint64_t{c.Polls} + c.PassesAfterDone);
  }
  return longest;
}

// Waits, in microseconds.
constexpr uint64_t kPulseUs = 10'000;
constexpr uint64_t kPollUs = kMailboxPollIntervalUs;
constexpr uint64_t kPresenceUs = 1'000;
constexpr uint64_t kPresenceStallsPerRun = 1002;

constexpr EFI_BOOT_MODE kS3 = BOOT_ON_S3_RESUME;
constexpr EFI_BOOT_MODE kS4 = BOOT_ON_S4_RESUME;

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

std::string Name(sim::DevFn at) {
  char text[16];
  std::snprintf(text, sizeof text, "00:%02X.%u", at.device, at.function);
  return text;
}

template <size_t N>
bool Contains(const int (&list)[N], int v) {
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

bool IsError(EFI_STATUS s) { return (s & 0x80000000u) != 0; }

}  // namespace

// Notifications of the checker's own on TriggerPpi and end of PEI,
// registered before the module registers its own, so they run first. The
// list lies in the machine's RAM, like everything the PEI Foundation holds;
// it outlives the checker, which clears `self` when it goes.
struct CheckedBoot::Watch {
  EFI_PEI_NOTIFY_DESCRIPTOR list[2];
  CheckedBoot* self;

  static EFI_STATUS EFIAPI OnTrigger(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR* d, VOID*) {
    CheckedBoot* self = reinterpret_cast<Watch*>(d)->self;
    if (self != nullptr && !self->atTrigger_) self->atTrigger_ = self->NoteRecord();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI OnEndOfPei(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR* d, VOID*) {
    CheckedBoot* self = reinterpret_cast<Watch*>(d - 1)->self;
    if (self != nullptr && !self->atEndOfPei_) self->atEndOfPei_ = self->NoteRecord();
    return EFI_SUCCESS;
  }
};

CheckedBoot::CheckedBoot(sim::BootScenario scenario)
    : owned_(std::make_unique<sim::Boot>(std::move(scenario))), boot_(owned_.get()) {
  NoteStart();
}

CheckedBoot::CheckedBoot(sim::Boot& boot) : boot_(&boot) { NoteStart(); }

CheckedBoot::~CheckedBoot() {
  if (watch_ != nullptr) watch_->self = nullptr;
}

void CheckedBoot::NoteStart() {
  sim::Platform& p = boot_->platform();
  for (const auto& [at, port] : p.rootPorts.Ports()) rootPorts_[at] = {port->BusNumbers(), port->BridgeControl()};
  timingRegister_ = p.timingRegister.Value();
  interruptsEnabled_ = p.machine.InterruptsEnabled();
  for (const sim::GpioPadSetting& s : boot_->scenario().platform.gpio.pads) {
    locks_.push_back({s.pad, p.gpio.ConfigLocked(s.pad), p.gpio.OutputLocked(s.pad)});
  }
  watch_ = p.machine.ram().New<Watch>();
  watch_->list[0] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &kTriggerPpiGuid, &Watch::OnTrigger};
  watch_->list[1] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                     &kEndOfPeiPhasePpiGuid, &Watch::OnEndOfPei};
  watch_->self = this;
  if (boot_->core().NotifyPpi(watch_->list) != EFI_SUCCESS) {
    throw std::runtime_error("the checker's notifications find no room");
  }
}

std::optional<CheckedBoot::Record> CheckedBoot::NoteRecord() {
  const DKelConfig* record = boot_->Record();
  if (record == nullptr) return std::nullopt;
  Record bytes;
  std::memcpy(bytes.data(), record, bytes.size());
  return bytes;
}

void CheckedBoot::Run() {
  if (!owned_) throw std::logic_error("CheckedBoot::Run on a boot another harness runs");
  boot_->Run();
}

std::vector<std::string> CheckedBoot::Problems() {
  std::vector<std::string> problems;
  CheckTrace(problems);
  CheckHardware(problems);
  CheckHobs(problems);
  CheckRecord(problems);
  CheckTime(problems);
  return problems;
}

void CheckedBoot::CheckTrace(std::vector<std::string>& problems) {
  const sim::Trace& trace = boot_->machine().trace();
  for (const sim::Access& a : trace.Unclaimed()) problems.push_back("unclaimed access: " + a.Describe());
  if (sim::ImageEngine* images = boot_->images()) {
    for (const std::string& finding : images->Findings()) problems.push_back("image engine: " + finding);
  }

  // Bus windows, one at a time, and bus 0xF0 only inside one.
  std::map<uint32_t, uint32_t> lastRead;
  // The open window: its register's address and the saved bus numbers.
  bool open = false;
  uint32_t openAddress = 0, openSaved = 0;
  std::optional<uint32_t> followUp;  // the one address a close may write next
  bool irqOff = false;
  // The mailbox handshakes inside a window: status polls since the last
  // command-register write, and what that write and the one before were.
  uint64_t polls = 0;
  std::optional<uint32_t> lastCommand, commandBefore;
  uint64_t opens = 0, pokes = 0, followUpPokes = 0;
  auto endHandshake = [&]() {
    uint64_t limit = 0;
    if (lastCommand && *lastCommand != 0) {
      limit = PollsAfter(*lastCommand);
    } else if (lastCommand) {
      limit = commandBefore && *commandBefore != 0 ? PollsAfterWithdrawing(*commandBefore) : kClearPolls;
    }
    if (polls > limit) {
      problems.push_back("mailbox polled " + std::to_string(polls) + " times after command word " +
                         (lastCommand ? Hex32(*lastCommand) : std::string("none")) + ", at most " +
                         std::to_string(limit));
    }
    polls = 0;
  };
  for (const sim::Access& a : trace.Entries()) {
    if (a.kind == sim::AccessKind::IrqOff) irqOff = true;
    if (a.kind == sim::AccessKind::IrqOn) {
      if (!interruptsEnabled_) problems.push_back("interrupts enabled although the boot began with them disabled");
      irqOff = false;
    }
    if (!a.IsDevice()) continue;
    const bool port = a.kind == sim::AccessKind::PortIn || a.kind == sim::AccessKind::PortOut;
    if (irqOff && interruptsEnabled_ && !(port && (a.address == kCmosIndexPort || a.address == kCmosDataPort))) {
      problems.push_back("with interrupts held off: " + a.Describe());
    }
    const std::optional<uint32_t> allowed = followUp;
    followUp.reset();
    // A port access takes no part in the windows and handshakes below (a
    // boot that measures the TSC at every stall makes millions of them).
    if (port) continue;
    if (a.kind == sim::AccessKind::MemRead) lastRead[a.address] = static_cast<uint32_t>(a.value);
    const bool bus0 = a.address >= kEcamBase && a.address < kEcamBase + kBusSize;
    const sim::DevFn at{static_cast<uint8_t>((a.address >> 15) & 0x1F), static_cast<uint8_t>((a.address >> 12) & 7)};
    if (a.kind == sim::AccessKind::MemWrite && bus0 && (a.address & 0xFFF) == kBusNumbersRegister &&
        rootPorts_.contains(at)) {
      const uint32_t value = static_cast<uint32_t>(a.value);
      if (open && openAddress == a.address) {
        endHandshake();
        if (value != openSaved) {
          problems.push_back("window on " + Name(at) + " closed with " + Hex32(value) + ", saved " + Hex32(openSaved));
        }
        followUp = kEcamBase + ((openSaved & 0xFF) << 20);
        open = false;
      } else if (value == kWindowBusNumbers) {
        if (open) problems.push_back("window opened on " + Name(at) + " while another is open");
        ++opens;
        lastCommand.reset();
        commandBefore.reset();
        polls = 0;
        const auto read = lastRead.find(a.address);
        open = true;
        openAddress = a.address;
        openSaved = read == lastRead.end() ? rootPorts_[at].first : read->second;
      } else {
        problems.push_back("bus numbers of " + Name(at) + " written outside a window: " + Hex32(value));
      }
      continue;
    }
    const bool controllerBus = a.address >= kControllerBusBase && a.address < kControllerBusBase + kBusSize;
    const bool isFollowUp = allowed && a.kind == sim::AccessKind::MemWrite && a.address == *allowed && a.value == 0;
    // A follow-up write goes to device 0 of the saved primary bus, never elsewhere.
    const bool looksLikeFollowUp = a.kind == sim::AccessKind::MemWrite && a.value == 0 && a.address >= kEcamBase &&
                                   (a.address & (kBusSize - 1)) == 0;
    if (allowed && looksLikeFollowUp && !isFollowUp) {
      problems.push_back("follow-up write after a close went to " + Hex32(a.address) + ", not " + Hex32(*allowed));
    }
    if (controllerBus && !open && !isFollowUp) problems.push_back("bus 0xF0 reached without a window: " + a.Describe());
    if (a.kind == sim::AccessKind::MemRead && a.address == kMailboxStatus) polls += a.count;
    if (a.kind == sim::AccessKind::MemWrite && a.address == kMailboxCommand) {
      const uint32_t word = static_cast<uint32_t>(a.value);
      endHandshake();
      commandBefore = lastCommand;
      lastCommand = word;
    }
    if (a.kind == sim::AccessKind::MemWrite && a.address == kIdentification) {
      (isFollowUp ? followUpPokes : pokes) += a.count;
    }
  }
  if (open) problems.push_back("a window is still open at the end of the boot");
  // Each window opens with one poke; the presence waits add at most 1002.
  if (pokes > opens + kPresencePokes) {
    problems.push_back("identification dword written " + std::to_string(pokes) + " times for " +
                       std::to_string(opens) + " windows and " + std::to_string(followUpPokes) + " follow-ups");
  }
}

void CheckedBoot::CheckHardware(std::vector<std::string>& problems) {
  sim::Platform& p = boot_->platform();
  for (const auto& [at, port] : p.rootPorts.Ports()) {
    const auto [busNumbers, bridgeControl] = rootPorts_.at(at);
    if (port->BusNumbers() != busNumbers) {
      problems.push_back("root port " + Name(at) + " ends with bus numbers " + Hex32(port->BusNumbers()) +
                         ", found " + Hex32(busNumbers));
    }
    const uint16_t control = port->BridgeControl();
    if (control != bridgeControl && control != (bridgeControl & ~kVgaBits)) {
      problems.push_back("root port " + Name(at) + " bridge control changed beyond the VGA bits");
    }
  }
  const uint32_t timing = p.timingRegister.Value();
  if (timing != timingRegister_ && timing != (timingRegister_ | kTimingBits)) {
    problems.push_back("timing register ends as " + Hex32(timing) + " from " + Hex32(timingRegister_));
  }
  if (p.machine.InterruptsEnabled() != interruptsEnabled_) problems.push_back("interrupt flag not restored");

  bool sidebandClean = p.sideband != nullptr;
  if (p.sideband != nullptr) {
    for (const sim::SidebandMessageRecord& m : p.sideband->Messages()) {
      sidebandClean = sidebandClean && m.completed && m.response == 0;
    }
  }
  for (const PadLocks& before : locks_) {
    const bool config = p.gpio.ConfigLocked(before.pad), output = p.gpio.OutputLocked(before.pad);
    if ((config && !before.config) || (output && !before.output)) {
      problems.push_back("pad " + Hex32(before.pad) + ": a lock that was clear is set");
    }
    if (sidebandClean && (config != before.config || output != before.output)) {
      problems.push_back("pad " + Hex32(before.pad) + ": locks not restored although every message completed");
    }
  }
  for (unsigned slot = 0; slot < sim::kControllerSlots; ++slot) {
    if (sim::DiscreteController* c = p.rootPorts.Controller(slot)) {
      for (const sim::ReceivedCommand& r : c->Commands()) {
        if (!IsCommandWord(r.word)) {
          problems.push_back("controller " + std::to_string(slot) + " received command word " + Hex32(r.word));
        }
      }
    }
  }
}

void CheckedBoot::CheckHobs(std::vector<std::string>& problems) {
  sim::PeiCore& core = boot_->core();
  const uint8_t* start = core.HobListStart();
  const uint8_t* at = start;
  for (int guard = 0;; ++guard) {
    const auto* h = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(at);
    if (h->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
    if (h->HobLength == 0 || h->HobLength % 8 != 0 || guard > 100000 || !core.InHobArea(at, h->HobLength)) {
      problems.push_back("HOB list broken at offset " + std::to_string(at - start));
      return;
    }
    at += h->HobLength;
  }
  if (reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(start)->HobType != EFI_HOB_TYPE_HANDOFF) {
    problems.push_back("handoff HOB overwritten");
  }
  const DKelConfig* record = boot_->Record();
  const uint8_t* hob = boot_->ConfigHob();
  if (record == nullptr || hob == nullptr) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  auto copied = [](int n) {
    if (n <= 7) return true;
    if (n < 12) return false;
    const int e = (n - 12) % 44;
    return e <= 7 || (e >= 11 && e <= 19) || (e >= 23 && e <= 27);
  };
  for (int n = 0; n < 100; ++n) {
    if (copied(n) && hob[24 + n] != bytes[n]) {
      problems.push_back("HOB byte " + std::to_string(24 + n) + " differs from record byte " + std::to_string(n));
    }
  }
}

void CheckedBoot::CheckRecord(std::vector<std::string>& problems) {
  const std::optional<Record> now = NoteRecord();
  if (!now) return;
  // The tasks only read the record.
  if (atEndOfPei_ && *atEndOfPei_ != *now) problems.push_back("the record changed after end of PEI began");
  // Between the trigger and end of PEI only the Setup mapping writes it.
  if (!atTrigger_ || !atEndOfPei_) return;
  const Record& before = *atTrigger_;
  const Record& after = *atEndOfPei_;
  bool readFailed = false;
  for (const sim::ServiceCall& c : boot_->core().log().Of(sim::Service::GetVariable)) readFailed |= IsError(c.result);
  for (int n = 0; n < 100; ++n) {
    if (after[n] == before[n]) continue;
    if (readFailed) {
      problems.push_back("record byte " + std::to_string(n) + " changed although GetVariable failed");
    } else if (!Contains(kMapped, n) && !Contains(kOverride, n)) {
      problems.push_back("record byte " + std::to_string(n) + " changed by the module");
    }
  }
  // The override sets both root-port fields to processor root port 1.
  for (int entry : {12, 56}) {
    const bool moved = after[entry + 1] != before[entry + 1] || after[entry + 2] != before[entry + 2];
    if (moved && (after[entry + 1] != 2 || after[entry + 2] != 1)) {
      problems.push_back("root-port fields at " + std::to_string(entry + 1) + " changed to something else than 2, 1");
    }
  }
}

uint64_t CheckedBoot::WorstCasePs() {
  const sim::BootScenario& s = boot_->scenario();
  const sim::MachineConfig& m = s.platform.machine;
  const sim::Trace& trace = boot_->machine().trace();

  // Stalls the tasks may make by the record's final contents (tasks only
  // read it) and the boot mode; every task counted as if it ran.
  uint64_t stallUs = 0;
  if (const DKelConfig* r = boot_->Record()) {
    const EFI_BOOT_MODE mode = s.bootMode;
    const bool normal = mode != kS3 && mode != kS4;
    for (const DKelControllerConfig& c : r->Controller) {
      const bool one = c.Enabled == 1;
      if (one && c.TogglePad != 0) stallUs += kPulseUs;
      if (one && r->ForcePowerEnable != 0) stallUs += uint64_t{r->ForcePowerDelayMs} * 1000;
      const uint64_t bootOnPolls =
          r->BootOnMode == kBootOnMode1 ? kBootOnPolls : r->BootOnMode == kBootOnMode2 ? kBootOnMode2Polls : 0;
      if (one && normal) stallUs += bootOnPolls * kPollUs;
      if (one && mode != kS3 && r->UsbOnEnable != 0) {
        stallUs += ((r->BootOnMode != kBootOnModeOff ? kDoneClearPolls : 0) + kUsbOnPolls) * kPollUs;
      }
      if (c.Enabled != 0 && !normal) stallUs += LongestSxExitPolls() * kPollUs;
    }
    if (!normal) stallUs += kPresenceStallsPerRun * kPresenceUs;
  }
  // A stall lasts its count of microseconds at the rate the module uses:
  // the measured one (within 0.2 %), or the fallback above any real rate
  // when the power-management timer cannot be measured against.
  double rate = 1.002;
  if (s.platform.pmTimer.mode != sim::PmTimerMode::Normal) {
    rate = std::max(1.0, static_cast<double>(kTscFallbackTicksPerSecond) / static_cast<double>(m.tscHz)) * 1.002;
  }
  // Each wait overshoots by at most the machine's pause cap and one pass.
  const double cap = 1.0 / static_cast<double>(std::max<uint64_t>(m.costs.pauseCapDivisor, 1));
  const double stallPs = static_cast<double>(stallUs) * 1e6 * rate * (1.0 + cap) + 2e9;

  // One calibration per stall that measured: each is followed by its
  // attempt to keep the result in a 32-byte HOB.
  uint64_t calibrations = 0;
  for (const sim::ServiceCall& c : boot_->core().log().Of(sim::Service::CreateHob)) {
    if (c.args.size() > 1 && c.args[1] == 32) ++calibrations;
  }
  const double calibrationPs =
      static_cast<double>(calibrations) *
      (s.platform.pmTimer.mode == sim::PmTimerMode::Normal
           ? 1.001e9
           : static_cast<double>(kPmTimerCalibrationMaxReads + 1) *
                 static_cast<double>(m.costs.deviceAccessPs + m.costs.pauseBasePs + m.costs.tscReadPs));

  // Every access outside the waits at its price, from the trace's totals
  // (a boot that measures at every stall makes millions of entries).
  const double accessPs =
      static_cast<double>(trace.DeviceAccessCount()) * static_cast<double>(m.costs.deviceAccessPs) +
      static_cast<double>(trace.PrimitiveCount()) * static_cast<double>(m.costs.processorPs) +
      static_cast<double>(trace.SpinEntryCount()) * static_cast<double>(m.costs.tscReadPs + m.costs.pauseBasePs) *
          4;  // each run's first passes
  return static_cast<uint64_t>(stallPs + calibrationPs + accessPs);
}

void CheckedBoot::CheckTime(std::vector<std::string>& problems) {
  const uint64_t now = boot_->machine().NowPs();
  const uint64_t worst = WorstCasePs();
  if (now > worst) {
    problems.push_back("virtual time " + std::to_string(now / 1000000) + " us exceeds the worst case " +
                       std::to_string(worst / 1000000) + " us");
  }
  // The poll loops are bounded by counts: a boot that makes more device
  // accesses than its busy counts and measurements allow has a runaway.
  const sim::BootScenario& s = boot_->scenario();
  const uint64_t accesses = boot_->machine().trace().DeviceAccessCount();
  uint64_t busy = s.platform.sideband.busyReadsAtStart.value_or(0x0FFFFFFF);
  busy = std::max(busy, s.platform.sideband.reply.busyReads.value_or(0x0FFFFFFF));
  for (const sim::SidebandReply& r : s.platform.sideband.script) busy = std::max(busy, r.busyReads.value_or(0x0FFFFFFF));
  uint64_t messages = 0, calibrations = 0;
  if (sim::SidebandBridge* b = boot_->platform().sideband) messages = b->Messages().size();
  for (const sim::ServiceCall& c : boot_->core().log().Of(sim::Service::CreateHob)) {
    calibrations += c.args.size() > 1 && c.args[1] == 32;
  }
  const uint64_t limit = 20000 + calibrations * (kPmTimerCalibrationMaxReads + 2) + (messages + 1) * 2 * (busy + 16);
  if (accesses > limit) {
    problems.push_back("device accesses " + std::to_string(accesses) + " exceed the bound " + std::to_string(limit));
  }
}

}  // namespace reliability
