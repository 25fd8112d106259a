#include "tools/pei-sim/analysis.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "chipset/chipset_series.h"
#include "chipset/gpio_pad.h"
#include "chipset/sideband.h"
#include "controller_init/mailbox.h"
#include "controller_init/mailbox_commands.h"
#include "controller_init/timing_register.h"
#include "platform/cmos.h"
#include "platform/pci_express.h"
#include "platform/time_base.h"
#include "tools/pei-sim/format_buffer.h"

namespace peisim {

namespace {

// The module's register addresses (its own headers name them) as the
// devices report them: a configuration-space offset of a function.
constexpr uint32_t kConfigRegisterMask = 0xFFF;
constexpr uint16_t Offset(uint32_t address) { return static_cast<uint16_t>(address & kConfigRegisterMask); }
constexpr uint16_t kStatusOffset = Offset(kMailboxStatus);
constexpr uint16_t kCommandOffset = Offset(kMailboxCommand);
constexpr uint16_t kIdentificationOffset = Offset(kControllerIdentification);
constexpr uint16_t kClassOffset = Offset(kControllerClassCode);
constexpr uint16_t kVendorIdOffset = Offset(kSidebandVendorId);
// Bus, device and function of an address in the PCI Express window.
constexpr uint32_t Bus(uint32_t address) { return (address - kPciExpressBase) >> 20; }
constexpr uint32_t DeviceOf(uint32_t address) { return (address >> kPciExpressDeviceShift) & kPciDeviceMask; }
constexpr uint32_t FunctionOf(uint32_t address) { return (address >> kPciExpressFunctionShift) & kPciFunctionMask; }
// What an absent device or an unanswered read gives.
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

std::string Hex32(uint32_t v) {
  char b[200];
  return Format(b, "0x%08" PRIX32, v);
}

bool At(const sim::FunctionAbsent& e, uint32_t address) {
  return e.bus == Bus(address) && e.device == DeviceOf(address) && e.function == FunctionOf(address);
}

// The controller's function while a bus window lends it bus 0xF0, found absent.
const sim::FunctionAbsent* AbsentController(const sim::Event& e) {
  const auto* absent = e.As<sim::FunctionAbsent>();
  return absent != nullptr && At(*absent, kMailboxStatus) ? absent : nullptr;
}
bool AbsentRead(const sim::Event& e, uint16_t offset) {
  const sim::FunctionAbsent* a = AbsentController(e);
  return a != nullptr && !a->write && a->offset == offset;
}
bool AbsentSidebandBridge(const sim::Event& e) {
  const auto* absent = e.As<sim::FunctionAbsent>();
  return absent != nullptr && At(*absent, kSidebandBridgeBase);
}
bool AbsentLpcDeviceIdRead(const sim::Event& e) {
  const auto* absent = e.As<sim::FunctionAbsent>();
  return absent != nullptr && At(*absent, kLpcBridgeDeviceIdAddress) && absent->offset == Offset(kLpcBridgeDeviceIdAddress);
}

// What a status read gave: the mailbox's answer, or all-ones from no function.
std::optional<uint32_t> StatusRead(const sim::Event& e) {
  if (const auto* p = e.As<sim::MailboxPolled>()) return p->status;
  if (AbsentRead(e, kStatusOffset)) return kAllOnes;
  return std::nullopt;
}
std::optional<uint32_t> CommandWrite(const sim::Event& e) {
  if (const auto* w = e.As<sim::MailboxCommandWritten>()) return w->word;
  if (e.As<sim::MailboxCommandWithdrawn>() != nullptr) return kMailboxNoCommand;
  const sim::FunctionAbsent* a = AbsentController(e);
  if (a != nullptr && a->write && a->offset == kCommandOffset) return a->value;
  return std::nullopt;
}
std::optional<uint32_t> IdRead(const sim::Event& e, sim::ControllerIdRead::Register reg, uint16_t offset) {
  if (const auto* r = e.As<sim::ControllerIdRead>(); r != nullptr && r->reg == reg) return r->value;
  if (AbsentRead(e, offset)) return kAllOnes;
  return std::nullopt;
}
std::optional<uint32_t> IdentificationRead(const sim::Event& e) {
  return IdRead(e, sim::ControllerIdRead::Register::Identification, kIdentificationOffset);
}
std::optional<uint32_t> ClassRead(const sim::Event& e) {
  return IdRead(e, sim::ControllerIdRead::Register::Class, kClassOffset);
}
bool SidebandEvent(const sim::Event& e) {
  return e.As<sim::SidebandBridgeProbed>() || e.As<sim::SidebandStarted>() || e.As<sim::SidebandPolled>() ||
         e.As<sim::SidebandCompleted>() || AbsentSidebandBridge(e);
}
bool LpcRead(const sim::Event& e) { return e.As<sim::LpcDeviceIdRead>() != nullptr || AbsentLpcDeviceIdRead(e); }
bool PadEvent(const sim::Event& e) {
  return e.As<sim::PadOwnershipRead>() || e.As<sim::PadConfigured>() || e.As<sim::WriteLost>() ||
         e.As<sim::PadLockChanged>();
}
// Events that tell more about the access of the event before them (its
// outcome, what it changed elsewhere): they end and begin nothing.
bool Consequence(const sim::Event& e) {
  return e.As<sim::MailboxCommandEnded>() || e.As<sim::SidebandCompleted>() || e.As<sim::PadLockChanged>() ||
         e.As<sim::WriteLost>();
}

// ---------------------------------------------------------------------------
// First layer: the recording as steps. Frames, marks and device events pass
// as they are. The machine's own events are grouped by what the modules do
// with them:
//
//   a stall      SIDT (finding the PEI services for the HOB-list lookup of
//                the TSC rate), then either at once the wait (a run of TSC
//                reads and pauses), or first the calibration and a second
//                SIDT (for the HOB that keeps the measured rate)
//   calibration  a PM-timer read, a TSC read, pairs of PM-timer read and
//                pause, a last PM-timer read and a TSC read; when the timer
//                never gets there, it ends at its last read
//
// Every other SIDT is a PEI services lookup of a service call.
struct Step {
  enum class Kind : uint8_t {
    Mark,
    Enter,
    Exit,
    Device,  // a device event, or a run of identical ones
    Service,  // a SIDT of a service call
    StallBegin,  // the SIDT a stall begins with
    Calibration,  // the TSC measured against the PM timer
    Stall,  // a whole stall, given where its wait ends
    Processor,  // CLI, STI, PUSHF
  };
  Kind kind;
  uint32_t index = 0;  // device event index, function address or mark index
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  uint64_t calibrationPs = 0;  // Stall: the calibration inside it
  bool timerStuck = false;  // Calibration: every PM-timer read gave the same count
};

class StepReader {
 public:
  explicit StepReader(const Recording& recording) : recording_(recording) {}

  std::vector<Step> Read() {
    const std::vector<ProfileEvent>& events = recording_.Events();
    for (size_t i = 0; i < events.size(); ++i) {
      const ProfileEvent& e = events[i];
      switch (e.kind) {
        case ProfileEvent::Kind::Mark: steps_.push_back(Step{Step::Kind::Mark, e.index, e.ps, e.ps}); break;
        case ProfileEvent::Kind::Enter: steps_.push_back(Step{Step::Kind::Enter, e.index, e.ps, e.ps}); break;
        case ProfileEvent::Kind::Exit: steps_.push_back(Step{Step::Kind::Exit, e.index, e.ps, e.ps}); break;
        case ProfileEvent::Kind::Device: OnEvent(i, e.index); break;
      }
    }
    EndCalibration();
    return std::move(steps_);
  }

 private:
  struct Calibration {
    uint64_t startPs = 0;
    uint64_t endPs = 0;
    bool startRead = false;  // the TSC read after the first timer read
    uint32_t firstCount = 0;
    bool moved = false;
  };

  void OnEvent(size_t event, uint32_t index) {
    const sim::Event& e = recording_.DeviceEvents()[index];
    if (const auto* timer = e.As<sim::PmTimerRead>()) {
      if (!calibration_) calibration_ = Calibration{e.startPs, e.lastPs, false, timer->value, false};
      calibration_->endPs = e.lastPs;
      if (timer->value != calibration_->firstCount) calibration_->moved = true;
      return;
    }
    if (const auto* wait = e.As<sim::WaitRun>()) {
      if (calibration_) {
        calibration_->endPs = e.lastPs;
        if (wait->tscReads == 0) return;  // the pause between two timer reads
        if (!calibration_->startRead) {
          calibration_->startRead = true;
        } else {
          EndCalibration();
        }
        return;
      }
      steps_.push_back(Step{Step::Kind::Stall, index, inStall_ ? stallStartPs_ : e.startPs, e.lastPs, stallCalibrationPs_});
      inStall_ = false;
      stallCalibrationPs_ = 0;
      return;
    }
    if (Consequence(e)) {
      steps_.push_back(Step{Step::Kind::Device, index, e.startPs, e.lastPs});
      return;
    }
    EndCalibration();
    if (const auto* p = e.As<sim::ProcessorStep>()) {
      if (p->kind != sim::ProcessorStep::Kind::IdtBase) {
        steps_.push_back(Step{Step::Kind::Processor, index, e.startPs, e.lastPs});
        return;
      }
      if (inStall_) return;  // the HOB that keeps a calibrated rate
      if (BeginsStall(event)) {
        inStall_ = true;
        stallStartPs_ = e.startPs;
        steps_.push_back(Step{Step::Kind::StallBegin, index, e.startPs, e.lastPs});
      } else {
        steps_.push_back(Step{Step::Kind::Service, index, e.startPs, e.lastPs});
      }
      return;
    }
    steps_.push_back(Step{Step::Kind::Device, index, e.startPs, e.lastPs});
  }

  // Whether the event after this SIDT is a wait or a PM-timer read.
  bool BeginsStall(size_t event) const {
    const std::vector<ProfileEvent>& events = recording_.Events();
    for (size_t j = event + 1; j < events.size(); ++j) {
      if (events[j].kind != ProfileEvent::Kind::Device) continue;
      const sim::Event& next = recording_.DeviceEvents()[events[j].index];
      return next.As<sim::WaitRun>() != nullptr || next.As<sim::PmTimerRead>() != nullptr;
    }
    return false;
  }

  void EndCalibration() {
    if (!calibration_) return;
    Step s{Step::Kind::Calibration, 0, calibration_->startPs, calibration_->endPs};
    s.timerStuck = !calibration_->moved;
    steps_.push_back(s);
    if (inStall_) stallCalibrationPs_ += calibration_->endPs - calibration_->startPs;
    calibration_.reset();
  }

  const Recording& recording_;
  std::vector<Step> steps_;
  std::optional<Calibration> calibration_;
  bool inStall_ = false;
  uint64_t stallStartPs_ = 0;
  uint64_t stallCalibrationPs_ = 0;
};

// ---------------------------------------------------------------------------
// Second layer: what each protocol did, from the events of the devices
// that answered it; an event that does not belong to an open sequence ends
// it (at the end of its last step) before the event itself is read.

// A command handshake: the command word, polls of the done bit (each not
// done followed by a stall), and the command register cleared again.
struct Handshake {
  uint32_t word = 0;
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  uint32_t polls = 0;
  uint32_t lastStatus = 0;
  bool sxExit = false;  // the Sx exit: a wait for the controller follows when it reports done
};

// Polls of the done bit until it clears, after the command register was
// cleared outside a handshake.
struct DoneClearWait {
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  uint32_t polls = 0;
  uint32_t lastStatus = 0;
};

// After an Sx-exit handshake that reported done: passes of a status read,
// an identification read and a stall, until the mailbox reads all-ones or
// the identification answers. It begins where its command's handshake ended.
struct SxExitWait {
  uint64_t startPs = 0;
  uint32_t word = 0;  // the Sx-exit command word
  uint32_t passes = 0;
  uint32_t lastStatus = 0;
  uint32_t lastIdentification = kAllOnes;
};

// Driving a pad: from the ownership read until its configuration dword is
// written. Its lock reads, lock updates by sideband message and the chipset
// questions in between belong to it; anything else first means the pad was
// not the host's.
struct PadOperation {
  uint64_t startPs = 0;
  uint32_t ownershipRegister = 0;
  uint32_t ownership = 0;
  std::vector<std::pair<uint32_t, uint32_t>> candidates;
};

// A sideband message: from the bridge's vendor ID until the busy bit clears
// after the start, or the polls run out.
struct SidebandMessage {
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  bool absent = false;
  bool started = false;
  uint32_t port = 0;
  uint32_t reg = 0;
  uint32_t data = 0;
  uint32_t status = 0;
};

struct OpenWindow {
  sim::DevFn port;
  int controller = -1;
  uint32_t presenceStalls = 0;
  std::optional<uint64_t> presenceStartPs;  // the first class read that found no answer
};

class Analyser {
 public:
  Analyser(const Recording& recording, const CodeInfo& code) : recording_(recording), code_(code) {}

  BootAnalysis Run() {
    out_.task.push_back(SignalChange{0, 0, true});
    for (const Step& s : StepReader(recording_).Read()) {
      if (s.kind == Step::Kind::Enter) {
        Enter(s.index, s.startPs);
        continue;
      }
      if (s.kind == Step::Kind::Exit) {
        Exit(s.startPs);
        continue;
      }
      if (s.kind == Step::Kind::Device && Consequence(EventOf(s))) {
        OnConsequence(EventOf(s));
        continue;
      }
      OnStep(s);
      previous_ = s;
    }
    Settle(nullptr);
    CountUnclaimed();
    return std::move(out_);
  }

 private:
  const sim::Event& EventOf(const Step& s) const { return recording_.DeviceEvents()[s.index]; }
  const sim::Event* DeviceEventOf(const Step* s) const {
    return s != nullptr && s->kind == Step::Kind::Device ? &EventOf(*s) : nullptr;
  }

  std::string NameOf(uint32_t fn) {
    auto it = names_.find(fn);
    if (it != names_.end()) return it->second;
    std::string name = code_.FunctionName(fn);
    if (name.empty()) name = "?";
    names_.emplace(fn, name);
    return name;
  }

  std::vector<Action>* Target() {
    if (task_ >= 0) return &out_.tasks[task_].actions;
    if (top_ >= 0) return &out_.calls[top_].actions;
    return nullptr;
  }
  void Act(uint64_t ps, std::string text) {
    std::vector<Action>* target = Target();
    if (target == nullptr) return;
    if (!target->empty() && target->back().text == text) {
      target->back().repeat += 1;
      return;
    }
    target->push_back(Action{ps, std::move(text), 1});
  }
  // A line told once what it stands for is over, placed by its start among
  // the lines already written (after those that start no later).
  void ActAt(uint64_t ps, std::string text) {
    std::vector<Action>* target = Target();
    if (target == nullptr) return;
    auto at = target->end();
    while (at != target->begin() && std::prev(at)->ps > ps) --at;
    if (at == target->end()) {
      Act(ps, std::move(text));
      return;
    }
    target->insert(at, Action{ps, std::move(text), 1});
  }
  // Says the last line differently: what it told turned out otherwise.
  void Restate(const std::string& was, std::string text) {
    std::vector<Action>* target = Target();
    if (target == nullptr || target->empty() || target->back().text != was) return;
    Action& last = target->back();
    const uint64_t ps = last.ps;
    if (last.repeat > 1) {
      last.repeat -= 1;
    } else {
      target->pop_back();
    }
    Act(ps, std::move(text));
  }
  int CurrentRow() const { return task_ >= 0 ? out_.tasks[task_].row : 0; }

  // Frames: only those entered at depth 0 (top-level calls) and those of
  // task handlers mean something; the others only count for the depth.
  void Enter(uint32_t fn, uint64_t ps) {
    const std::optional<TaskRow> task = task_ < 0 ? code_.TaskAt(fn) : std::nullopt;
    if (depth_ == 0 || task) Boundary();
    if (depth_ == 0) {
      out_.calls.push_back(TopCall{NameOf(fn), step_, ps, ps, {}});
      top_ = static_cast<int>(out_.calls.size()) - 1;
    }
    if (task) {
      out_.tasks.push_back(TaskRun{task->row, task->name, ps, ps, 0, {}, std::nullopt});
      task_ = static_cast<int>(out_.tasks.size()) - 1;
      taskDepth_ = depth_;
      out_.task.push_back(SignalChange{ps, static_cast<uint32_t>(task->row), true});
    }
    depth_ += 1;
  }

  void Exit(uint64_t ps) {
    if (depth_ == 0) return;
    depth_ -= 1;
    if (task_ >= 0 && depth_ == taskDepth_) {
      Boundary();
      TaskRun& t = out_.tasks[task_];
      t.endPs = ps;
      out_.spans.push_back(Span{t.name, "task", t.startPs, ps, 0});
      task_ = -1;
      out_.task.push_back(SignalChange{ps, 0, true});
    }
    if (depth_ == 0 && top_ >= 0) {
      Boundary();
      TopCall& c = out_.calls[top_];
      c.endPs = ps;
      out_.spans.push_back(Span{c.name, "module", c.startPs, ps, 0});
      top_ = -1;
    }
  }

  // A call or task begins or ends: nothing under way continues across it.
  void Boundary() {
    Settle(nullptr);
    previous_.reset();
    lpcReadsStartPs_.reset();
  }

  void OnStep(const Step& s) {
    switch (s.kind) {
      case Step::Kind::Mark:
        Boundary();
        step_ = recording_.Marks()[s.index];
        return;
      case Step::Kind::Device: OnDevice(EventOf(s), s); break;
      case Step::Kind::Service:
      case Step::Kind::Processor:
      case Step::Kind::StallBegin: Settle(&s); break;
      case Step::Kind::Calibration: OnCalibration(s); break;
      case Step::Kind::Stall: OnStall(s); break;
      case Step::Kind::Enter:
      case Step::Kind::Exit: break;
    }
    // A run of LPC device-ID reads (the chipset series asked again and
    // again) belongs to whatever follows it.
    const bool lpcRead = s.kind == Step::Kind::Device && LpcRead(EventOf(s));
    if (!lpcRead) {
      lpcReadsStartPs_.reset();
    } else if (!lpcReadsStartPs_) {
      lpcReadsStartPs_ = s.startPs;
    }
  }

  // Ends every open sequence that `s` does not continue, innermost first
  // (all of them when `s` is null).
  void Settle(const Step* s) {
    const sim::Event* e = DeviceEventOf(s);
    const bool stallPart = s && (s->kind == Step::Kind::StallBegin || s->kind == Step::Kind::Calibration ||
                                 s->kind == Step::Kind::Stall);
    const bool bridge = e && SidebandEvent(*e);
    const bool statusRead = e && StatusRead(*e).has_value();
    const bool identificationRead = e && IdentificationRead(*e).has_value();
    const bool commandWrite = e && CommandWrite(*e).has_value();
    const bool padPart = e && (bridge || LpcRead(*e) || PadEvent(*e));
    if (sideband_ && !bridge) EndSideband();
    if (pad_ && !padPart) EndPadOperation();
    if (doneClear_ && !(statusRead || stallPart)) EndDoneClearWait();
    if (handshake_ && !(statusRead || commandWrite || stallPart)) EndHandshake();
    if (sxExitWait_ && !(statusRead || identificationRead || stallPart)) EndSxExitWait();
  }

  void OnCalibration(const Step& s) {
    Settle(&s);
    const uint64_t took = s.endPs - s.startPs;
    out_.calibrationPs += took;
    out_.calibrations += 1;
    if (s.timerStuck) {
      out_.calibrationsTimerStuck += 1;
      out_.stuckCalibrations.push_back({s.startPs, s.endPs, CurrentRow()});
      char b[200];
      Act(s.startPs, "TSC calibration against the PM timer: the timer never moved (every read gave the same count), "
                     "gave up after " + Duration(took) +
                         Format(b, "; the stalls assume the fallback TSC rate of %.3f GHz and last longer than asked",
                                kTscFallbackTicksPerSecond / 1e9));
      return;
    }
    Act(s.startPs, "TSC calibrated against the PM timer (" + Duration(took) + ")");
  }

  void OnStall(const Step& s) {
    Settle(&s);
    out_.stalls.push_back(Stall{s.startPs, s.endPs, s.calibrationPs, CurrentRow()});
    out_.spans.push_back(Span{"stall", "stall", s.startPs, s.endPs, 1});
    if (task_ >= 0) out_.tasks[task_].stallPs += s.endPs - s.startPs;
    // Inside a handshake or a wait the stalls are the polling interval.
    if (handshake_) {
      handshake_->endPs = s.endPs;
      return;
    }
    if (doneClear_) {
      doneClear_->endPs = s.endPs;
      return;
    }
    if (sxExitWait_) return;
    if (window_ && presenceWaiting_) {
      window_->presenceStalls += 1;  // the presence wait before an Sx exit
      return;
    }
    Act(s.startPs, "stall " + Duration(s.endPs - s.startPs - s.calibrationPs));
  }

  void OnDevice(const sim::Event& e, const Step& s) {
    Settle(&s);
    char b[200];
    if (const auto* cmos = e.As<sim::CmosRead>()) {
      if (cmos->index == kCmosFlagIndex) Act(e.ps, Format(b, "CMOS flag byte read: 0x%02" PRIX32, uint32_t{cmos->value}));
    } else if (const auto* timing = e.As<sim::TimingRegisterChanged>()) {
      Act(e.ps, Format(b, "timing register 0x%08" PRIX32 ": 0x%08" PRIX32 " -> 0x%08" PRIX32, kTimingRegister,
                       timing->oldValue, timing->newValue));
    } else if (const auto* opened = e.As<sim::BusWindowOpened>()) {
      const sim::DevFn port{opened->device, opened->function};
      OpenBusWindow(e, port, opened->controller);
    } else if (const auto* closed = e.As<sim::BusWindowClosed>()) {
      CloseWindow(e, *closed);
    } else if (const auto* bridge = e.As<sim::BridgeControlWritten>()) {
      Act(e.ps, Format(b, "root port %s bridge control 0x%04" PRIX32 " -> 0x%04" PRIX32,
                       DevFnText(sim::DevFn{bridge->device, bridge->function}).c_str(), uint32_t{bridge->oldValue},
                       uint32_t{bridge->newValue}));
    } else if (const std::optional<uint32_t> word = CommandWrite(e)) {
      OnCommandWrite(e, s, *word);
    } else if (const std::optional<uint32_t> status = StatusRead(e)) {
      OnStatusRead(e, s, *status);
    } else if (const std::optional<uint32_t> id = IdentificationRead(e)) {
      if (sxExitWait_) {
        sxExitWait_->lastIdentification = *id;
        if (*id != kControllerAbsent) EndSxExitWait();
      }
    } else if (const std::optional<uint32_t> cls = ClassRead(e)) {
      // The presence wait stalls while the class dword reads all-ones.
      if (window_) {
        presenceWaiting_ = *cls == kControllerAbsent;
        if (presenceWaiting_ && !window_->presenceStartPs) window_->presenceStartPs = s.startPs;
      }
    } else if (SidebandEvent(e)) {
      OnSideband(e, s);
    } else if (const auto* ownership = e.As<sim::PadOwnershipRead>()) {
      BeginPadOperations(e, *ownership, s);
    } else if (const auto* pad = e.As<sim::PadConfigured>()) {
      pad_.reset();  // driven
      const uint32_t level = pad->value & kGpioPadConfigOutputLevel;
      Signal(out_.padLevels[pad->pad], e.ps, level);
      Act(e.ps, DrivenText(*pad));
    }
  }

  static std::string DrivenText(const sim::PadConfigured& pad) {
    char b[200];
    return Format(b, "pad 0x%08" PRIX32 " driven %s (configuration 0x%08" PRIX32 ")", pad.pad,
                  (pad.value & kGpioPadConfigOutputLevel) != 0 ? "high" : "low", pad.value);
  }

  // What the hardware made of an access, told after it.
  void OnConsequence(const sim::Event& e) {
    const auto* lost = e.As<sim::WriteLost>();
    if (lost == nullptr) return;
    // The pad line just written said the pad was driven: the lock kept it.
    char b[200];
    const char* why = lost->why == sim::WriteLost::Why::OutputLocked
                          ? "its output lock stayed set: the level stays"
                          : "its configuration lock stayed set";
    Restate(DrivenText(sim::PadConfigured{lost->pad, lost->value, lost->result}),
            Format(b, "pad 0x%08" PRIX32 ": write of configuration 0x%08" PRIX32 " lost (%s; it holds 0x%08" PRIX32 ")",
                   lost->pad, lost->value, why, lost->result));
    out_.lostWrites.push_back(LostWrite{e.ps, lost->pad, lost->value, lost->result, CurrentRow()});
  }

  // --- the controller's mailbox -------------------------------------------

  int WindowController() const { return window_ ? window_->controller : -1; }

  void OnCommandWrite(const sim::Event& e, const Step& s, uint32_t value) {
    const int c = WindowController();
    if (c >= 0) Signal(out_.command[c], e.ps, value);
    if (value != kMailboxNoCommand) {
      if (handshake_) EndHandshake();
      BeginHandshake(value, s);
    } else if (handshake_) {
      handshake_->endPs = s.endPs;
      EndHandshake();
    } else {
      Act(e.ps, "command register cleared");
    }
  }

  void OnStatusRead(const sim::Event& e, const Step& s, uint32_t value) {
    const int c = WindowController();
    if (c >= 0) Signal(out_.done[c], e.ps, value & kMailboxStatusDone, value != kControllerAbsent);
    const auto polls = static_cast<uint32_t>(e.count);
    if (handshake_) {
      handshake_->polls += polls;
      handshake_->lastStatus = value;
      handshake_->endPs = s.endPs;
    } else if (sxExitWait_) {
      sxExitWait_->passes += polls;
      sxExitWait_->lastStatus = value;
      if (value == kControllerAbsent) EndSxExitWait();
    } else if (doneClear_ || ClearedJustBefore()) {
      if (!doneClear_) doneClear_ = DoneClearWait{s.startPs};
      doneClear_->polls += polls;
      doneClear_->lastStatus = value;
      doneClear_->endPs = s.endPs;
      if (value == kControllerAbsent || (value & kMailboxStatusDone) == 0) EndDoneClearWait();
    }
  }

  // Whether the step before was the command register cleared outside a
  // handshake: the done-clear wait follows it.
  bool ClearedJustBefore() const {
    const sim::Event* p = previous_ ? DeviceEventOf(&*previous_) : nullptr;
    if (p == nullptr) return false;
    const std::optional<uint32_t> word = CommandWrite(*p);
    return word && *word == kMailboxNoCommand;
  }

  void BeginHandshake(uint32_t word, const Step& s) {
    Handshake h{word, s.startPs, s.endPs};
    const MailboxCommandFacts* command = MailboxCommandOfWord(word);
    if (command != nullptr && command->PassesAfterDone != 0) {  // the Sx exit and its wait for the controller
      h.sxExit = true;
      if (window_ && window_->presenceStalls > 0) FlushPresence(word);
      presenceWaiting_ = false;
    }
    handshake_ = h;
  }

  void EndHandshake() {
    const Handshake h = *handshake_;
    handshake_.reset();
    Exchange x;
    x.controller = WindowController();
    x.word = h.word;
    x.startPs = h.startPs;
    x.endPs = h.endPs;
    x.polls = h.polls;
    x.taskRow = CurrentRow();
    std::string result;
    if (h.polls > 0 && h.lastStatus == kControllerAbsent) {
      x.outcome = Outcome::NoAnswer;
      result = "no answer (status reads all-ones)";
    } else if (h.polls > 0 && (h.lastStatus & kMailboxStatusDone) != 0) {
      x.outcome = Outcome::Done;
      result = "done after " + std::to_string(h.polls) + " poll(s)";
    } else {
      x.outcome = Outcome::Timeout;
      result = "timed out after " + std::to_string(h.polls) + " poll(s)";
    }
    out_.exchanges.push_back(x);
    if (x.controller >= 0) lastWord_[x.controller] = x.word;
    const std::string who = x.controller >= 0 ? "controller " + std::to_string(x.controller) : "bus 0xF0";
    out_.spans.push_back(Span{CommandName(x.word), "mailbox", x.startPs, x.endPs, 2 + std::max(x.controller, 0)});
    Act(h.startPs, CommandName(x.word) + " (" + Hex32(x.word) + ") to " + who + ": " + result + ", " +
                       Duration(x.endPs - x.startPs));
    if (!h.sxExit) return;
    if (x.outcome == Outcome::Done) {
      // The wait begins once the handshake has seen its command done.
      sxExitWait_ = SxExitWait{h.endPs, h.word, 0, h.lastStatus, kAllOnes};
    } else {
      Act(h.endPs, "Sx-exit: no after-command wait (the handshake did not report done)");
    }
  }

  void EndDoneClearWait() {
    const DoneClearWait w = *doneClear_;
    doneClear_.reset();
    const bool ranOut = w.lastStatus != kControllerAbsent && (w.lastStatus & kMailboxStatusDone) != 0;
    const char* result = w.lastStatus == kControllerAbsent              ? "no answer (status reads all-ones)"
                         : !ranOut ? "done is clear"
                                   : "done still set (timed out)";
    Wait(WaitKind::DoneClear, w.startPs, w.polls, ranOut, LastWordOfWindow());
    Act(w.startPs, "waited for done to clear: " + std::to_string(w.polls) + " poll(s), " + result + ", " +
                       Duration(w.endPs - w.startPs));
  }

  void EndSxExitWait() {
    const SxExitWait w = *sxExitWait_;
    sxExitWait_.reset();
    const bool ranOut = w.lastStatus != kControllerAbsent && w.lastIdentification == kControllerAbsent;
    const char* end = w.lastStatus == kControllerAbsent          ? "the status reads all-ones"
                      : w.lastIdentification != kControllerAbsent ? "the controller answers"
                                                                  : "its passes ran out";
    Wait(WaitKind::SxExitAnswer, w.startPs, w.passes, ranOut, w.word);
    Act(w.startPs, "Sx-exit after-command wait: " + std::to_string(w.passes) + " pass(es) until " + end);
  }

  // The presence wait ends when the class dword answers, or when the run's
  // budget of stalls is spent while it still reads all-ones; it is placed
  // where it began, at its first unanswered class read. `word`: the command
  // that follows it, 0 when none does.
  void FlushPresence(uint32_t word) {
    const uint32_t stalls = window_->presenceStalls;
    const uint64_t ps = window_->presenceStartPs.value_or(0);
    ActAt(ps, "presence wait: " + std::to_string(stalls) + " stall(s) of 1 ms " +
                (presenceWaiting_ ? "and the controller did not answer (the budget ran out)"
                                  : "until the controller answered"));
    Wait(WaitKind::Presence, ps, stalls, presenceWaiting_, word);
    window_->presenceStalls = 0;
    window_->presenceStartPs.reset();
  }

  void Wait(WaitKind kind, uint64_t ps, uint32_t polls, bool ranOut, uint32_t word) {
    out_.waits.push_back(ControllerWait{kind, WindowController(), ps, polls, ranOut, word, CurrentRow()});
  }

  // The last command word the controller behind the open window received.
  uint32_t LastWordOfWindow() const {
    if (!window_ || window_->controller < 0) return 0;
    return lastWord_[window_->controller];
  }

  // --- root ports -----------------------------------------------------------

  void Signal(std::vector<SignalChange>& signal, uint64_t ps, uint32_t value, bool known = true) {
    if (!signal.empty() && signal.back().value == value && signal.back().known == known) return;
    signal.push_back(SignalChange{ps, value, known});
  }

  void OpenBusWindow(const sim::Event& e, sim::DevFn port, int c) {
    window_ = OpenWindow{port, c, 0, std::nullopt};
    presenceWaiting_ = false;
    if (c >= 0) Signal(out_.window[c], e.ps, 1);
    Act(e.ps, "bus window 0xF0 opened on root port " + DevFnText(port) +
                  (c >= 0 ? " (controller " + std::to_string(c) + ")" : std::string(" (no controller)")));
    windowStartPs_ = e.ps;
  }

  void CloseWindow(const sim::Event& e, const sim::BusWindowClosed& closed) {
    const sim::DevFn port{closed.device, closed.function};
    if (window_ && window_->presenceStalls > 0) FlushPresence(0);
    presenceWaiting_ = false;
    const int c = closed.controller;
    if (c >= 0) Signal(out_.window[c], e.ps, 0);
    char b[200];
    Act(e.ps, Format(b, "bus window closed on root port %s, bus numbers 0x%08" PRIX32, DevFnText(port).c_str(),
                     closed.busNumbers));
    if (closed.bootValue != closed.busNumbers) {
      Act(e.ps, Format(b, "  (the boot found 0x%08" PRIX32 " there)", closed.bootValue));
    }
    if (window_ && window_->port == port) {
      out_.spans.push_back(Span{"bus window " + DevFnText(port), "window", windowStartPs_, e.ps, 2 + std::max(c, 0)});
      window_.reset();
    }
  }

  // --- the sideband message bridge ------------------------------------------

  void OnSideband(const sim::Event& e, const Step& s) {
    if (e.As<sim::SidebandBridgeProbed>() != nullptr || AbsentSidebandBridge(e)) {
      const auto* absent = e.As<sim::FunctionAbsent>();
      if (absent != nullptr && (absent->write || absent->offset != kVendorIdOffset)) return;
      if (sideband_) EndSideband();
      sideband_ = SidebandMessage{s.startPs, s.endPs};
      if (absent != nullptr) {
        sideband_->absent = true;
        EndSideband();
      }
      return;
    }
    if (!sideband_) return;
    sideband_->endPs = s.endPs;
    if (const auto* started = e.As<sim::SidebandStarted>()) {
      sideband_->started = true;
      sideband_->port = started->port;
      sideband_->reg = started->offset;
      sideband_->data = started->data;
    } else if (const auto* polled = e.As<sim::SidebandPolled>()) {
      sideband_->status = polled->status;
      if (sideband_->started && !polled->busy) EndSideband();
    }
  }

  void EndSideband() {
    const SidebandMessage m = *sideband_;
    sideband_.reset();
    char b[200];
    SidebandExchange x{m.startPs, m.port, m.reg, m.data, SidebandOutcome::Completed,
                       (m.status & kSidebandResponseMask) >> kSidebandResponseShift, CurrentRow()};
    if (m.absent) {
      x.outcome = SidebandOutcome::Refused;
    } else if (!m.started) {
      x.outcome = SidebandOutcome::NotSent;
    } else if ((m.status & kSidebandBusy) != 0) {
      x.outcome = SidebandOutcome::TimedOut;
    }
    if (x.outcome != SidebandOutcome::Completed) x.response = 0;
    out_.sideband.push_back(x);
    if (m.absent) {
      Act(m.startPs, "sideband message refused: the bridge is absent");
    } else if (!m.started) {
      Act(m.startPs, "sideband message not sent: the bridge stayed busy");
    } else if ((m.status & kSidebandBusy) != 0) {
      Act(m.startPs, Format(b, "sideband message to port 0x%02" PRIX32 " register 0x%04" PRIX32 " <- 0x%08" PRIX32
                               ": timed out",
                            m.port, m.reg, m.data));
    } else {
      Act(m.startPs, Format(b, "sideband message to port 0x%02" PRIX32 " register 0x%04" PRIX32 " <- 0x%08" PRIX32
                               ": response %" PRIu32,
                            m.port, m.reg, m.data, x.response));
    }
    out_.spans.push_back(Span{"sideband", "sideband", m.startPs, m.endPs, 1});
  }

  // --- GPIO pads --------------------------------------------------------------

  // An ownership read begins the drive of a pad; the chipset questions
  // right before it belong to it. A run of n identical reads is n pads
  // asked for in a row, of which at least the first n - 1 were not driven;
  // the reads of a run lie evenly between its first and its last.
  void BeginPadOperations(const sim::Event& e, const sim::PadOwnershipRead& read, const Step& s) {
    if (pad_) EndPadOperation();
    std::vector<std::pair<uint32_t, uint32_t>> candidates;
    for (unsigned k = 0; k < read.pads; ++k) {
      if (read.OwnerOf(k) != kGpioOwnerHost) candidates.emplace_back(read.firstPad + k, read.OwnerOf(k));
    }
    uint64_t startPs = lpcReadsStartPs_.value_or(s.startPs);
    for (uint64_t k = 1; k < e.count; ++k) {
      pad_ = PadOperation{startPs, read.address, read.value, candidates};
      EndPadOperation();
      startPs = e.ps + (k - 1) * ((e.lastPs - e.ps) / (e.count - 1));
    }
    pad_ = PadOperation{startPs, read.address, read.value, std::move(candidates)};
  }

  void EndPadOperation() {
    PadOperation p = std::move(*pad_);
    pad_.reset();
    UndrivenPad u{p.startPs, p.ownershipRegister, p.ownership, std::move(p.candidates), CurrentRow()};
    Act(p.startPs, UndrivenPadText(u) + " not driven: the host does not own it");
    out_.undrivenPads.push_back(std::move(u));
  }

  // Accesses that nothing claimed: how many, and the first as the trace
  // describes it.
  void CountUnclaimed() {
    uint64_t unclaimed = 0;
    std::string first;
    for (const sim::Event& e : recording_.DeviceEvents()) {
      const auto* u = e.As<sim::Unclaimed>();
      if (u == nullptr) continue;
      if (unclaimed == 0) {
        first = sim::Access{static_cast<sim::AccessKind>(u->kind), u->width, u->address, u->value, 1, 0, e.ps, e.ps, false}
                    .Describe();
      }
      unclaimed += e.count;
    }
    out_.unclaimed = unclaimed;
    out_.firstUnclaimed = first;
  }

  const Recording& recording_;
  const CodeInfo& code_;
  std::unordered_map<uint32_t, std::string> names_;
  std::string step_;
  int depth_ = 0;
  int top_ = -1;
  int task_ = -1;
  int taskDepth_ = 0;
  std::optional<Step> previous_;  // the step before, frames left out
  std::optional<uint64_t> lpcReadsStartPs_;
  std::optional<Handshake> handshake_;
  std::optional<DoneClearWait> doneClear_;
  std::optional<SxExitWait> sxExitWait_;
  std::optional<PadOperation> pad_;
  std::optional<SidebandMessage> sideband_;
  std::optional<OpenWindow> window_;
  bool presenceWaiting_ = false;
  uint64_t windowStartPs_ = 0;
  std::array<uint32_t, 2> lastWord_{};  // per controller: the last command word it received
  BootAnalysis out_;
};

}  // namespace

std::string CommandName(uint32_t word) {
  const MailboxCommandFacts* command = MailboxCommandOfWord(word);
  return command != nullptr ? command->Name : Hex32(word);
}

std::string UndrivenPadText(const UndrivenPad& pad) {
  char b[200];
  if (pad.candidates.size() == 1) {
    return Format(b, "pad 0x%08" PRIX32 " (owner %" PRIu32 ")", pad.candidates[0].first, pad.candidates[0].second);
  }
  if (pad.candidates.empty()) {
    return Format(b, "a pad of ownership register 0x%08" PRIX32 " (0x%08" PRIX32 ")", pad.ownershipRegister,
                  pad.ownership);
  }
  std::string text = "one of pads";
  for (size_t i = 0; i < pad.candidates.size(); ++i) {
    text += Format(b, "%s 0x%08" PRIX32 " (owner %" PRIu32 ")", i == 0 ? "" : ",", pad.candidates[i].first,
                   pad.candidates[i].second);
  }
  return text;
}

std::string Duration(uint64_t ps) {
  char b[200];
  if (ps >= 1'000'000'000'000ull) return Format(b, "%.3f s", ps / 1e12);
  if (ps >= 1'000'000'000ull) return Format(b, "%.3f ms", ps / 1e9);
  if (ps >= 1'000'000ull) return Format(b, "%.3f us", ps / 1e6);
  return Format(b, "%" PRIu64 " ns", ps / 1000);
}

BootAnalysis Analyse(const Recording& recording, const CodeInfo& code) { return Analyser(recording, code).Run(); }

BootAnalysis Analyse(const Profile& profile, const CodeInfo& code) { return Analyse(profile.recording(), code); }

}  // namespace peisim
