#include "tools/pei-sim/analysis.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "chipset/chipset_series.h"
#include "chipset/gpio_pad.h"
#include "chipset/private_window.h"
#include "chipset/sideband.h"
#include "controller_init/mailbox.h"
#include "controller_init/mailbox_commands.h"
#include "controller_init/root_port.h"
#include "controller_init/timing_register.h"
#include "platform/cmos.h"
#include "platform/pci_express.h"
#include "platform/time_base.h"
#include "tools/pei-sim/format_buffer.h"

namespace peisim {

namespace {

// Hardware facts the recognisers read. The modules' own headers name most
// of them (the mailbox registers and command codes, the timing register,
// the sideband bridge, the private window, CMOS, the PM timer); these are
// the rest.

// A PCI function's configuration space: 4 KiB of the window.
constexpr uint32_t kConfigSpaceSize = 0x1000;
// The controller's configuration space while a bus window lends it bus 0xF0.
constexpr uint32_t kControllerConfigSpace = PciExpressAddress(kControllerBus, 0, 0, 0);
// Bus 0 (root ports, LPC and sideband bridges) ends where bus 1 begins.
constexpr uint32_t kBus0End = PciExpressAddress(1, 0, 0, 0);
// A register's offset in its function's configuration space.
constexpr uint32_t kConfigRegisterMask = kConfigSpaceSize - 1;
// The private window: 256 ports of 64 KiB; a register's offset in its port.
constexpr uint32_t kPrivateWindowSize = 0x01000000;
constexpr uint32_t kPrivateOffsetMask = 0xFFFF;
// Bits 6-0 of the CMOS index select the byte (bit 7 gates NMI).
constexpr uint32_t kCmosIndexSelect = 0x7F;
// Widths of the accesses whose width tells them apart.
constexpr unsigned kPmTimerReadWidth = 32;
constexpr unsigned kLpcDeviceIdWidth = 16;
constexpr unsigned kSidebandVendorIdWidth = 16;
constexpr unsigned kBridgeBusNumbersWidth = 32;
constexpr unsigned kBridgeControlWidth = 16;
// What an absent device or an unanswered read gives.
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

std::string Hex32(uint32_t v) {
  char b[200];
  return Format(b, "0x%08" PRIX32, v);
}

bool IsPmTimerRead(const sim::Access& a) {
  return a.kind == sim::AccessKind::PortIn && a.address == kPmTimerPort && a.width == kPmTimerReadWidth;
}

bool InSidebandBridge(uint32_t address) { return address - kSidebandBridgeBase < kConfigSpaceSize; }

// ---------------------------------------------------------------------------
// First layer: the recording as steps. Frames, marks and device accesses
// pass as they are, each access with the time it began (the end of the
// primitive before it: nothing else moves virtual time). The processor
// primitives are grouped by what the modules do with them:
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
    Device,  // a device access, or a run of identical ones
    Service,  // a SIDT of a service call
    StallBegin,  // the SIDT a stall begins with
    Calibration,  // the TSC measured against the PM timer
    Stall,  // a whole stall, given where its wait ends
    Processor,  // CLI, STI, PUSHF
  };
  Kind kind;
  uint32_t index = 0;  // access index, function address or mark index
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  uint64_t calibrationPs = 0;  // Stall: the calibration inside it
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
        case ProfileEvent::Kind::Access: OnAccess(i, e.index); break;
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
  };

  void OnAccess(size_t event, uint32_t index) {
    const sim::Access& a = recording_.Accesses()[index];
    const uint64_t startPs = endPs_;
    endPs_ = a.lastPs;
    if (IsPmTimerRead(a)) {
      if (!calibration_) calibration_ = Calibration{startPs, a.lastPs, false};
      calibration_->endPs = a.lastPs;
      return;
    }
    if (a.kind == sim::AccessKind::Spin) {
      if (calibration_) {
        calibration_->endPs = a.lastPs;
        if (a.count == 0) return;  // the pause between two timer reads
        if (!calibration_->startRead) {
          calibration_->startRead = true;
        } else {
          EndCalibration();
        }
        return;
      }
      steps_.push_back(Step{Step::Kind::Stall, index, inStall_ ? stallStartPs_ : startPs, a.lastPs, stallCalibrationPs_});
      inStall_ = false;
      stallCalibrationPs_ = 0;
      return;
    }
    EndCalibration();
    if (a.kind == sim::AccessKind::IdtBase) {
      if (inStall_) return;  // the HOB that keeps a calibrated rate
      if (BeginsStall(event)) {
        inStall_ = true;
        stallStartPs_ = startPs;
        steps_.push_back(Step{Step::Kind::StallBegin, index, startPs, a.lastPs});
      } else {
        steps_.push_back(Step{Step::Kind::Service, index, startPs, a.lastPs});
      }
      return;
    }
    steps_.push_back(Step{a.IsDevice() ? Step::Kind::Device : Step::Kind::Processor, index, startPs, a.lastPs});
  }

  // Whether the primitive after this SIDT is a spin or a PM-timer read.
  bool BeginsStall(size_t event) const {
    const std::vector<ProfileEvent>& events = recording_.Events();
    for (size_t j = event + 1; j < events.size(); ++j) {
      if (events[j].kind != ProfileEvent::Kind::Access) continue;
      const sim::Access& next = recording_.Accesses()[events[j].index];
      return next.kind == sim::AccessKind::Spin || IsPmTimerRead(next);
    }
    return false;
  }

  void EndCalibration() {
    if (!calibration_) return;
    steps_.push_back(Step{Step::Kind::Calibration, 0, calibration_->startPs, calibration_->endPs});
    if (inStall_) stallCalibrationPs_ += calibration_->endPs - calibration_->startPs;
    calibration_.reset();
  }

  const Recording& recording_;
  std::vector<Step> steps_;
  uint64_t endPs_ = 0;  // end of the last access or primitive
  std::optional<Calibration> calibration_;
  bool inStall_ = false;
  uint64_t stallStartPs_ = 0;
  uint64_t stallCalibrationPs_ = 0;
};

// ---------------------------------------------------------------------------
// Second layer: the protocols, each recognised from its own accesses while
// it is under way; a step that does not belong to an open sequence ends it
// (at the end of its last step) before the step itself is read.

// A command handshake: the command word, polls of the done bit (each not
// done followed by a stall), and the command register cleared again.
struct Handshake {
  uint32_t word = 0;
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  uint32_t polls = 0;
  uint32_t lastStatus = 0;
  bool sxExit = false;
  uint64_t sxExitStartPs = 0;  // the boot-mode query the Sx-exit sequence starts with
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
// the identification answers.
struct SxExitWait {
  uint64_t startPs = 0;  // of the Sx-exit sequence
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
};

// A sideband message: from the bridge's vendor ID until the busy bit clears
// after the start, or the polls run out.
struct SidebandMessage {
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  bool absent = false;
  bool started = false;
  uint32_t address = 0;
  uint32_t data = 0;
  uint32_t status = 0;
};

struct OpenWindow {
  sim::DevFn port;
  int controller = -1;
  uint32_t saved = 0;
  uint32_t presenceStalls = 0;
};

class Analyser {
 public:
  Analyser(const Recording& recording, const Board& board, const std::map<sim::DevFn, uint32_t>& initial,
           const CodeInfo& code)
      : recording_(recording), board_(board), initial_(initial), code_(code) {}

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
      OnStep(s);
      previous_ = s;
    }
    Settle(nullptr);
    CountUnclaimed();
    return std::move(out_);
  }

 private:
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
      case Step::Kind::Device: OnDevice(recording_.Accesses()[s.index], s); break;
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
    const bool lpcRead = s.kind == Step::Kind::Device && IsLpcDeviceIdRead(recording_.Accesses()[s.index]);
    if (!lpcRead) {
      lpcReadsStartPs_.reset();
    } else if (!lpcReadsStartPs_) {
      lpcReadsStartPs_ = s.startPs;
    }
  }

  static bool IsLpcDeviceIdRead(const sim::Access& a) {
    return a.kind == sim::AccessKind::MemRead && a.address == kLpcBridgeDeviceIdAddress && a.width == kLpcDeviceIdWidth;
  }

  // Ends every open sequence that `s` does not continue, innermost first
  // (all of them when `s` is null).
  void Settle(const Step* s) {
    const sim::Access* a = s && s->kind == Step::Kind::Device ? &recording_.Accesses()[s->index] : nullptr;
    const bool stallPart = s && (s->kind == Step::Kind::StallBegin || s->kind == Step::Kind::Calibration ||
                                 s->kind == Step::Kind::Stall);
    const bool read = a && a->kind == sim::AccessKind::MemRead;
    const bool write = a && a->kind == sim::AccessKind::MemWrite;
    const bool bridge = a && (read || write) && InSidebandBridge(a->address);
    const bool statusRead = read && a->address == kMailboxStatus;
    const bool identificationRead = read && a->address == kControllerIdentification;
    const bool commandWrite = write && a->address == kMailboxCommand;
    const bool padPart = a && (bridge || IsLpcDeviceIdRead(*a) ||
                               ((read || write) && a->address - kChipsetPrivateWindow < kPrivateWindowSize));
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

  void OnDevice(const sim::Access& a, const Step& s) {
    Settle(&s);
    const bool read = a.kind == sim::AccessKind::MemRead;
    const bool write = a.kind == sim::AccessKind::MemWrite;
    const uint32_t address = a.address;
    const auto value = static_cast<uint32_t>(a.value);
    if (a.kind == sim::AccessKind::PortOut && address == kCmosIndexPort) {
      cmosIndex_ = value;
      return;
    }
    if (a.kind == sim::AccessKind::PortIn && address == kCmosDataPort && cmosIndex_ &&
        (*cmosIndex_ & kCmosIndexSelect) == kCmosFlagIndex) {
      char b[200];
      Act(a.firstPs, Format(b, "CMOS flag byte read: 0x%02" PRIX32, value));
      return;
    }
    if (!read && !write) return;
    if (address - kControllerConfigSpace < kConfigSpaceSize) {
      OnController(a, s, value, write);
    } else if (address >= kPciExpressBase && address < kBus0End) {
      OnBus0(a, s, value, write);
    } else if (address == kTimingRegister) {
      if (read) {
        timingRead_ = value;
      } else {
        char b[200];
        Act(a.firstPs, Format(b, "timing register 0x%08" PRIX32 ": 0x%08" PRIX32 " -> 0x%08" PRIX32, address,
                              timingRead_, value));
      }
    } else if (address - kChipsetPrivateWindow < kPrivateWindowSize) {
      OnPrivateWindow(a, s, value, write);
    }
  }

  // --- the controller's mailbox -------------------------------------------

  void OnController(const sim::Access& a, const Step& s, uint32_t value, bool write) {
    const int c = window_ ? window_->controller : -1;
    if (a.address == kMailboxCommand && write) {
      if (c >= 0) Signal(out_.command[c], a.firstPs, value);
      if (value != kMailboxNoCommand) {
        if (handshake_) EndHandshake();
        BeginHandshake(value, s);
      } else if (handshake_) {
        handshake_->endPs = s.endPs;
        EndHandshake();
      } else {
        Act(a.firstPs, "command register cleared");
      }
    } else if (a.address == kMailboxStatus && !write) {
      if (c >= 0) Signal(out_.done[c], a.firstPs, value & kMailboxStatusDone, value != kControllerAbsent);
      const auto polls = static_cast<uint32_t>(a.count);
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
    } else if (a.address == kControllerIdentification && !write) {
      if (sxExitWait_) {
        sxExitWait_->lastIdentification = value;
        if (value != kControllerAbsent) EndSxExitWait();
      }
    } else if (a.address == kControllerClassCode && !write) {
      // The presence wait stalls while the class dword reads all-ones.
      if (window_) presenceWaiting_ = value == kControllerAbsent;
    }
  }

  // Whether the step before was the command register cleared outside a
  // handshake: the done-clear wait follows it.
  bool ClearedJustBefore() const {
    if (!previous_ || previous_->kind != Step::Kind::Device) return false;
    const sim::Access& p = recording_.Accesses()[previous_->index];
    return p.kind == sim::AccessKind::MemWrite && p.address == kMailboxCommand && p.value == kMailboxNoCommand;
  }

  void BeginHandshake(uint32_t word, const Step& s) {
    Handshake h{word, s.startPs, s.endPs};
    const MailboxCommandFacts* command = MailboxCommandOfWord(word);
    if (command != nullptr && command->PassesAfterDone != 0) {  // the Sx exit and its wait for the controller
      // The sequence starts with its boot-mode query, right before the command.
      h.sxExit = true;
      h.sxExitStartPs = previous_ && previous_->kind == Step::Kind::Service ? previous_->startPs : s.startPs;
      if (window_ && window_->presenceStalls > 0) FlushPresence(h.sxExitStartPs, word);
      presenceWaiting_ = false;
    }
    handshake_ = h;
  }

  void EndHandshake() {
    const Handshake h = *handshake_;
    handshake_.reset();
    Exchange x;
    x.controller = window_ ? window_->controller : -1;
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
      sxExitWait_ = SxExitWait{h.sxExitStartPs, h.word, 0, h.lastStatus, kAllOnes};
    } else {
      Act(h.sxExitStartPs, "Sx-exit: no after-command wait (the handshake did not report done)");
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
  // budget of stalls is spent while it still reads all-ones. `word`: the
  // command that follows it, 0 when none does.
  void FlushPresence(uint64_t ps, uint32_t word) {
    const uint32_t stalls = window_->presenceStalls;
    Act(ps, "presence wait: " + std::to_string(stalls) + " stall(s) of 1 ms " +
                (presenceWaiting_ ? "and the controller did not answer (the budget ran out)"
                                  : "until the controller answered"));
    Wait(WaitKind::Presence, ps, stalls, presenceWaiting_, word);
    window_->presenceStalls = 0;
  }

  void Wait(WaitKind kind, uint64_t ps, uint32_t polls, bool ranOut, uint32_t word) {
    out_.waits.push_back(ControllerWait{kind, window_ ? window_->controller : -1, ps, polls, ranOut, word, CurrentRow()});
  }

  // The last command word the controller behind the open window received.
  uint32_t LastWordOfWindow() const {
    if (!window_ || window_->controller < 0) return 0;
    return lastWord_[window_->controller];
  }

  // --- bus 0: root ports and the sideband bridge --------------------------

  int ControllerAt(sim::DevFn port) const {
    for (int i = 0; i < 2; ++i) {
      if (board_.devicePort[i] && *board_.devicePort[i] == port) return i;
    }
    for (int i = 0; i < 2; ++i) {
      if (board_.recordPort[i] && *board_.recordPort[i] == port) return i;
    }
    return -1;
  }

  void Signal(std::vector<SignalChange>& signal, uint64_t ps, uint32_t value, bool known = true) {
    if (!signal.empty() && signal.back().value == value && signal.back().known == known) return;
    signal.push_back(SignalChange{ps, value, known});
  }

  void OnBus0(const sim::Access& a, const Step& s, uint32_t value, bool write) {
    const uint32_t address = a.address;
    if (InSidebandBridge(address)) {
      OnSideband(a, s, value, write);
      return;
    }
    const sim::DevFn port{static_cast<uint8_t>((address >> kPciExpressDeviceShift) & kPciDeviceMask),
                          static_cast<uint8_t>((address >> kPciExpressFunctionShift) & kPciFunctionMask)};
    const uint32_t reg = address & kConfigRegisterMask;
    if (reg == kBridgeBusNumbers && a.width == kBridgeBusNumbersWidth) {
      if (!write) {
        busRead_[port] = value;
      } else if (value == kControllerBusWindow) {
        window_ = OpenWindow{port, ControllerAt(port), busRead_.count(port) ? busRead_[port] : 0, 0};
        presenceWaiting_ = false;
        const int c = window_->controller;
        if (c >= 0) Signal(out_.window[c], a.firstPs, 1);
        Act(a.firstPs, "bus window 0xF0 opened on root port " + DevFnText(port) +
                           (c >= 0 ? " (controller " + std::to_string(c) + ")" : std::string(" (no controller)")));
        windowStartPs_ = a.firstPs;
      } else {
        CloseWindow(a, port, value);
      }
    } else if (reg == kBridgeControl && a.width == kBridgeControlWidth) {
      if (!write) {
        bridgeRead_[port] = value;
      } else {
        char b[200];
        Act(a.firstPs, Format(b, "root port %s bridge control 0x%04" PRIX32 " -> 0x%04" PRIX32, DevFnText(port).c_str(),
                              bridgeRead_.count(port) ? bridgeRead_[port] : 0, value));
      }
    }
  }

  void CloseWindow(const sim::Access& a, sim::DevFn port, uint32_t value) {
    if (window_ && window_->presenceStalls > 0) FlushPresence(a.firstPs, 0);
    presenceWaiting_ = false;
    const int c = window_ && window_->port == port ? window_->controller : ControllerAt(port);
    if (c >= 0) Signal(out_.window[c], a.firstPs, 0);
    char b[200];
    Act(a.firstPs, Format(b, "bus window closed on root port %s, bus numbers 0x%08" PRIX32, DevFnText(port).c_str(),
                          value));
    const auto initial = initial_.find(port);
    if (initial != initial_.end() && initial->second != value) {
      Act(a.firstPs, Format(b, "  (the boot found 0x%08" PRIX32 " there)", initial->second));
    }
    if (window_ && window_->port == port) {
      out_.spans.push_back(Span{"bus window " + DevFnText(port), "window", windowStartPs_, a.firstPs, 2 + std::max(c, 0)});
      window_.reset();
    }
  }

  void OnSideband(const sim::Access& a, const Step& s, uint32_t value, bool write) {
    if (!write && a.address == kSidebandVendorId && a.width == kSidebandVendorIdWidth) {
      if (sideband_) EndSideband();
      sideband_ = SidebandMessage{s.startPs, s.endPs};
      if (value == kSidebandAbsentVendorId) {
        sideband_->absent = true;
        EndSideband();
      }
      return;
    }
    if (!sideband_) return;
    sideband_->endPs = s.endPs;
    if (write && a.address == kSidebandAddress) sideband_->address = value;
    if (write && a.address == kSidebandData) sideband_->data = value;
    if (a.address != kSidebandStatus) return;
    if (write && (value & kSidebandBusy) != 0) sideband_->started = true;
    if (!write) {
      sideband_->status = value;
      if (sideband_->started && (value & kSidebandBusy) == 0) EndSideband();
    }
  }

  void EndSideband() {
    const SidebandMessage m = *sideband_;
    sideband_.reset();
    char b[200];
    const uint32_t port = m.address >> kSidebandPortShift;
    const uint32_t reg = m.address & kSidebandOffsetLowMask;
    SidebandExchange x{m.startPs, port, reg, m.data, SidebandOutcome::Completed,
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
                            port, reg, m.data));
    } else {
      Act(m.startPs, Format(b, "sideband message to port 0x%02" PRIX32 " register 0x%04" PRIX32 " <- 0x%08" PRIX32
                               ": response %" PRIu32,
                            port, reg, m.data, (m.status & kSidebandResponseMask) >> kSidebandResponseShift));
    }
    out_.spans.push_back(Span{"sideband", "sideband", m.startPs, m.endPs, 1});
  }

  // --- GPIO pads through the private window -------------------------------

  // Whether the register is a group's pad-ownership register.
  bool IsOwnershipRegister(uint32_t port, uint32_t offset) const {
    for (uint32_t row = 0; row < board_.gpio.count; ++row) {
      const GpioGroupDescriptor& g = board_.gpio.rows[row];
      const uint32_t registers = (g.PadCount + (1u << kGpioOwnershipPadsShift) - 1) >> kGpioOwnershipPadsShift;
      if (g.PortId == port && offset >= g.PadOwnershipOffset &&
          offset < g.PadOwnershipOffset + kGpioRegisterStride * registers &&
          (offset - g.PadOwnershipOffset) % kGpioRegisterStride == 0) {
        return true;
      }
    }
    return false;
  }

  void OnPrivateWindow(const sim::Access& a, const Step& s, uint32_t value, bool write) {
    const uint32_t port = (a.address >> kChipsetPrivatePortShift) & kChipsetPrivatePortMask;
    const uint32_t offset = a.address & kPrivateOffsetMask;
    if (!write) {
      if (IsOwnershipRegister(port, offset)) BeginPadOperations(a, s);
      return;
    }
    for (uint32_t row = 0; row < board_.gpio.count; ++row) {
      const GpioGroupDescriptor& g = board_.gpio.rows[row];
      if (g.PortId != port || offset < g.PadConfigOffset ||
          offset >= g.PadConfigOffset + kGpioPadConfigStride * g.PadCount ||
          (offset - g.PadConfigOffset) % kGpioPadConfigStride != 0) {
        continue;
      }
      const uint32_t pad = (board_.gpio.seriesId << kGpioPadSeriesShift) | (row << kGpioPadGroupShift) |
                           ((offset - g.PadConfigOffset) / kGpioPadConfigStride);
      pad_.reset();  // driven
      const uint32_t level = value & kGpioPadConfigOutputLevel;
      Signal(out_.padLevels[pad], a.firstPs, level);
      char b[200];
      Act(a.firstPs, Format(b, "pad 0x%08" PRIX32 " driven %s (configuration 0x%08" PRIX32 ")", pad,
                            level != 0 ? "high" : "low", value));
      return;
    }
  }

  // An ownership read begins the drive of a pad; the chipset questions
  // right before it belong to it. A run of n identical reads is n pads
  // asked for in a row, of which at least the first n - 1 were not driven;
  // the reads of a run lie evenly between its first and its last.
  void BeginPadOperations(const sim::Access& a, const Step& s) {
    if (pad_) EndPadOperation();
    uint64_t startPs = lpcReadsStartPs_.value_or(s.startPs);
    const auto value = static_cast<uint32_t>(a.value);
    for (uint64_t k = 1; k < a.count; ++k) {
      pad_ = PadOperation{startPs, a.address, value};
      EndPadOperation();
      startPs = a.firstPs + (k - 1) * ((a.lastPs - a.firstPs) / (a.count - 1));
    }
    pad_ = PadOperation{startPs, a.address, value};
  }

  void EndPadOperation() {
    const PadOperation p = *pad_;
    pad_.reset();
    UndrivenPad u{p.startPs, p.ownershipRegister, p.ownership, NotHostOwned(p.ownershipRegister, p.ownership),
                  CurrentRow()};
    Act(p.startPs, UndrivenPadText(u) + " not driven: the host does not own it");
    out_.undrivenPads.push_back(std::move(u));
  }

  // The pads of an ownership register whose owner field is not the host's.
  std::vector<std::pair<uint32_t, uint32_t>> NotHostOwned(uint32_t address, uint32_t value) const {
    std::vector<std::pair<uint32_t, uint32_t>> pads;
    const uint32_t port = (address >> kChipsetPrivatePortShift) & kChipsetPrivatePortMask;
    const uint32_t offset = address & kPrivateOffsetMask;
    for (uint32_t row = 0; row < board_.gpio.count; ++row) {
      const GpioGroupDescriptor& g = board_.gpio.rows[row];
      if (g.PortId != port || offset < g.PadOwnershipOffset || (offset - g.PadOwnershipOffset) % kGpioRegisterStride != 0) {
        continue;
      }
      const uint32_t first = (offset - g.PadOwnershipOffset) / kGpioRegisterStride << kGpioOwnershipPadsShift;
      for (uint32_t k = 0; k <= kGpioOwnershipPadMask && first + k < g.PadCount; ++k) {
        const uint32_t owner = (value >> (kGpioOwnershipFieldBits * k)) & kGpioOwnerMask;
        if (owner == kGpioOwnerHost) continue;
        pads.emplace_back((board_.gpio.seriesId << kGpioPadSeriesShift) | (row << kGpioPadGroupShift) | (first + k),
                          owner);
      }
    }
    return pads;
  }

  void CountUnclaimed() {
    uint64_t unclaimed = 0;
    std::string first;
    for (const sim::Access& a : recording_.Accesses()) {
      if (!a.IsDevice() || a.claimed) continue;
      if (unclaimed == 0) {
        sim::Access one = a;
        one.count = 1;
        first = one.Describe();
      }
      unclaimed += a.count;
    }
    out_.unclaimed = unclaimed;
    out_.firstUnclaimed = first;
  }

  const Recording& recording_;
  const Board& board_;
  const std::map<sim::DevFn, uint32_t>& initial_;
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
  std::map<sim::DevFn, uint32_t> busRead_;
  std::map<sim::DevFn, uint32_t> bridgeRead_;
  uint32_t timingRead_ = 0;
  std::optional<uint32_t> cmosIndex_;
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

BootAnalysis Analyse(const Recording& recording, const Board& board, const std::map<sim::DevFn, uint32_t>& initial,
                     const CodeInfo& code) {
  return Analyser(recording, board, initial, code).Run();
}

BootAnalysis Analyse(const Profile& profile, const Board& board, const std::map<sim::DevFn, uint32_t>& initial,
                     const CodeInfo& code) {
  return Analyse(profile.recording(), board, initial, code);
}

}  // namespace peisim
