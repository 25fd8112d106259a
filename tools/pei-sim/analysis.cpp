#include "tools/pei-sim/analysis.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "controller_init/tasks.h"
#include "sim/devices/controller.h"
#include "sim/pci.h"
#include "tools/pei-sim/symbols.h"

namespace peisim {

namespace {

// Hardware facts the analysis decodes (the devices' and the modules' own).
constexpr uint32_t kBusWindow = 0x00F0F000;
constexpr uint32_t kControllerBase = sim::PciAddress(0xF0, 0, 0, 0);
constexpr uint32_t kTimingRegister = 0xFE001818;
constexpr uint32_t kPrivateWindowBase = 0xFD000000;
constexpr uint32_t kPrivateWindowSize = 0x01000000;
constexpr uint32_t kSidebandBase = sim::PciAddress(0, 31, 1, 0);
constexpr uint32_t kSidebandAddressReg = kSidebandBase + 0xD0;
constexpr uint32_t kSidebandDataReg = kSidebandBase + 0xD4;
constexpr uint32_t kSidebandStatusReg = kSidebandBase + 0xD8;
constexpr uint16_t kCmosDataPort = 0x71;
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

char* Format(char (&buffer)[200], const char* format, ...) __attribute__((format(printf, 2, 3)));
char* Format(char (&buffer)[200], const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Hex32(uint32_t v) {
  char b[200];
  return Format(b, "0x%08" PRIX32, v);
}

struct Frame {
  uint32_t fn = 0;
  std::string_view name;
  uint64_t enterPs = 0;
  int taskRow = 0;
  // MailboxSendCommand / MailboxWaitStatus / SendSxExitCommand
  uint32_t word = 0;
  uint32_t polls = 0;
  uint32_t lastStatus = 0;
  bool exchangeDone = false;  // SendSxExitCommand: its handshake has ended
  uint32_t afterPolls = 0;
  uint32_t lastIdentification = kAllOnes;
  // GpioSetOutputLevel
  bool padWritten = false;
  bool privateRead = false;
  // SidebandMessage
  bool sidebandAbsent = false;
  bool sidebandStarted = false;
  uint32_t sidebandAddress = 0;
  uint32_t sidebandData = 0;
  uint32_t sidebandStatus = 0;
  // StallMicroseconds
  uint64_t calibrationPs = 0;
};

struct OpenWindow {
  sim::DevFn port;
  int controller = -1;
  uint32_t saved = 0;
  uint32_t presenceStalls = 0;
};

class Analyser {
 public:
  Analyser(const Profile& profile, const Board& board, const std::map<sim::DevFn, uint32_t>& initial)
      : profile_(profile), board_(board), initial_(initial), symbols_(SymbolTable::OfThisProgram()) {
    for (int i = 0; DKelTaskTable[i].Name != nullptr; ++i) {
      if (std::string_view(DKelTaskTable[i].Name) == "END_OF_TASK") break;
      if (DKelTaskTable[i].Handler != nullptr) {
        tasks_[static_cast<uint32_t>(reinterpret_cast<uintptr_t>(DKelTaskTable[i].Handler))] = i + 1;
      }
      taskNames_[i + 1] = DKelTaskTable[i].Name;
    }
  }

  BootAnalysis Run() {
    out_.task.push_back(SignalChange{0, 0, true});
    for (const ProfileEvent& e : profile_.Events()) {
      switch (e.kind) {
        case ProfileEvent::Kind::Mark: step_ = profile_.Marks()[e.index]; break;
        case ProfileEvent::Kind::Enter: Enter(e.index, e.ps); break;
        case ProfileEvent::Kind::Exit: Exit(e.ps); break;
        case ProfileEvent::Kind::Access: OnAccess(profile_.Accesses()[e.index]); break;
      }
    }
    if (unclaimed_ > 0) {
      char b[200];
      out_.warnings.push_back(Format(b, "%" PRIu64 " device access(es) that no device claimed, the first %s", unclaimed_,
                                     firstUnclaimed_.c_str()));
    }
    return std::move(out_);
  }

 private:
  std::string_view NameOf(uint32_t fn) {
    auto it = names_.find(fn);
    if (it != names_.end()) return it->second;
    std::string_view name = symbols_.NameOf(fn);
    if (name.empty()) name = "?";
    names_.emplace(fn, name);
    return name;
  }

  Frame* Innermost(std::string_view name) {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
      if (it->name == name) return &*it;
    }
    return nullptr;
  }
  bool Inside(std::string_view name) { return Innermost(name) != nullptr; }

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

  void Enter(uint32_t fn, uint64_t ps) {
    Frame frame;
    frame.fn = fn;
    frame.name = NameOf(fn);
    frame.enterPs = ps;
    if (stack_.empty()) {
      out_.calls.push_back(TopCall{std::string(frame.name), step_, ps, ps, {}});
      top_ = static_cast<int>(out_.calls.size()) - 1;
    }
    if (auto it = tasks_.find(fn); it != tasks_.end() && task_ < 0) {
      frame.taskRow = it->second;
      out_.tasks.push_back(TaskRun{it->second, taskNames_[it->second], ps, ps, 0, {}});
      task_ = static_cast<int>(out_.tasks.size()) - 1;
      out_.task.push_back(SignalChange{ps, static_cast<uint32_t>(it->second), true});
    }
    if (frame.name == "SendSxExitCommand" && window_ && window_->presenceStalls > 0) FlushPresence(ps);
    stack_.push_back(frame);
  }

  void Exit(uint64_t ps) {
    if (stack_.empty()) return;
    Frame frame = stack_.back();
    stack_.pop_back();
    const std::string_view n = frame.name;
    if (n == "StallMicroseconds") {
      ExitStall(frame, ps);
    } else if (n == "TscCalibrate") {
      out_.calibrationPs += ps - frame.enterPs;
      out_.calibrations += 1;
      if (Frame* stall = Innermost("StallMicroseconds")) stall->calibrationPs += ps - frame.enterPs;
      Act(frame.enterPs, "TSC calibrated against the PM timer (" + Duration(ps - frame.enterPs) + ")");
    } else if (n == "MailboxSendCommand") {
      ExitSendCommand(frame, ps);
    } else if (n == "MailboxWaitStatus" && !Inside("MailboxSendCommand")) {
      const char* result = frame.lastStatus == kAllOnes ? "no answer (status reads all-ones)"
                           : frame.polls == 0           ? "no poll"
                           : (frame.lastStatus & 1) == 0 ? "done is clear"
                                                         : "done still set (timed out)";
      Act(frame.enterPs, "waited for done to clear: " + std::to_string(frame.polls) + " poll(s), " + result + ", " +
                             Duration(ps - frame.enterPs));
    } else if (n == "SendSxExitCommand") {
      ExitSxExit(frame, ps);
    } else if (n == "GpioSetOutputLevel" && !frame.padWritten) {
      Act(frame.enterPs, frame.privateRead ? "a pad was not driven: it is not owned by the host"
                                           : "a pad was not driven: it is no valid pad of this chipset");
    } else if (n == "SidebandMessage") {
      ExitSideband(frame, ps);
    }
    if (frame.taskRow != 0 && task_ >= 0) {
      out_.tasks[task_].endPs = ps;
      out_.spans.push_back(Span{out_.tasks[task_].name, "task", out_.tasks[task_].startPs, ps, 0});
      task_ = -1;
      out_.task.push_back(SignalChange{ps, 0, true});
    }
    if (stack_.empty() && top_ >= 0) {
      out_.calls[top_].endPs = ps;
      out_.spans.push_back(Span{out_.calls[top_].name, "module", out_.calls[top_].startPs, ps, 0});
      top_ = -1;
    }
  }

  void ExitStall(const Frame& frame, uint64_t ps) {
    out_.stalls.push_back(Stall{frame.enterPs, ps, frame.calibrationPs, CurrentRow()});
    out_.spans.push_back(Span{"stall", "stall", frame.enterPs, ps, 1});
    if (task_ >= 0) out_.tasks[task_].stallPs += ps - frame.enterPs;
    // Inside a handshake or a wait the stalls are the polling interval.
    if (Inside("MailboxWaitStatus") || Inside("MailboxSendCommand") || Inside("SendSxExitCommand")) return;
    if (window_ && task_ >= 0 && out_.tasks[task_].name == "Send_Sx_Exit_Mailbox") {
      window_->presenceStalls += 1;  // the presence wait of the Sx-exit task
      return;
    }
    const uint64_t waited = ps - frame.enterPs - frame.calibrationPs;
    Act(frame.enterPs, "stall " + Duration(waited));
  }

  void ExitSendCommand(const Frame& frame, uint64_t ps) {
    Exchange x;
    x.controller = window_ ? window_->controller : -1;
    x.word = frame.word;
    x.startPs = frame.enterPs;
    x.endPs = ps;
    x.polls = frame.polls;
    x.taskRow = CurrentRow();
    std::string result;
    if (frame.polls > 0 && frame.lastStatus == kAllOnes) {
      x.outcome = Outcome::NoAnswer;
      result = "no answer (status reads all-ones)";
    } else if (frame.polls > 0 && (frame.lastStatus & 1) != 0) {
      x.outcome = Outcome::Done;
      result = "done after " + std::to_string(frame.polls) + " poll(s)";
    } else {
      x.outcome = Outcome::Timeout;
      result = "timed out after " + std::to_string(frame.polls) + " poll(s)";
    }
    out_.exchanges.push_back(x);
    const std::string who = x.controller >= 0 ? "controller " + std::to_string(x.controller) : "bus 0xF0";
    out_.spans.push_back(Span{CommandName(x.word), "mailbox", x.startPs, ps, 2 + std::max(x.controller, 0)});
    Act(frame.enterPs, CommandName(x.word) + " (" + Hex32(x.word) + ") to " + who + ": " + result + ", " +
                           Duration(ps - frame.enterPs));
    if (Frame* sx = Innermost("SendSxExitCommand")) {
      sx->exchangeDone = true;
      sx->word = x.word;
      sx->lastStatus = frame.lastStatus;
      sx->polls = frame.polls;
    }
  }

  void ExitSxExit(const Frame& frame, uint64_t ps) {
    if (frame.afterPolls == 0) {
      Act(frame.enterPs, "Sx-exit: no after-command wait (the handshake did not report done)");
      return;
    }
    const char* end = frame.lastStatus == kAllOnes          ? "the status reads all-ones"
                      : frame.lastIdentification != kAllOnes ? "the controller answers"
                                                             : "its passes ran out";
    Act(frame.enterPs, "Sx-exit after-command wait: " + std::to_string(frame.afterPolls) + " pass(es) until " + end);
  }

  void ExitSideband(const Frame& frame, uint64_t ps) {
    char b[200];
    if (frame.sidebandAbsent) {
      Act(frame.enterPs, "sideband message refused: the bridge is absent");
    } else if (!frame.sidebandStarted) {
      Act(frame.enterPs, "sideband message not sent: the bridge stayed busy");
    } else if ((frame.sidebandStatus & 1) != 0) {
      Act(frame.enterPs, Format(b, "sideband message to port 0x%02" PRIX32 " register 0x%04" PRIX32 " <- 0x%08" PRIX32
                                   ": timed out",
                                frame.sidebandAddress >> 24, frame.sidebandAddress & 0xFFFF, frame.sidebandData));
    } else {
      Act(frame.enterPs, Format(b, "sideband message to port 0x%02" PRIX32 " register 0x%04" PRIX32 " <- 0x%08" PRIX32
                                   ": response %" PRIu32,
                                frame.sidebandAddress >> 24, frame.sidebandAddress & 0xFFFF, frame.sidebandData,
                                (frame.sidebandStatus >> 1) & 3));
    }
    out_.spans.push_back(Span{"sideband", "sideband", frame.enterPs, ps, 1});
  }

  void FlushPresence(uint64_t ps) {
    Act(ps, "presence wait: " + std::to_string(window_->presenceStalls) + " stall(s) of 1 ms before the controller " +
                "answered or the budget ran out");
    window_->presenceStalls = 0;
  }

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

  void OnAccess(const sim::Access& a) {
    if (!a.claimed) {
      if (unclaimed_ == 0) firstUnclaimed_ = a.Describe();
      unclaimed_ += a.count;
    }
    const bool read = a.kind == sim::AccessKind::MemRead;
    const bool write = a.kind == sim::AccessKind::MemWrite;
    const uint32_t address = a.address;
    const auto value = static_cast<uint32_t>(a.value);
    if (a.kind == sim::AccessKind::PortIn && address == kCmosDataPort && Inside("CmosReadFlagByte")) {
      char b[200];
      Act(a.firstPs, Format(b, "CMOS flag byte read: 0x%02" PRIX32, value));
      return;
    }
    if (!read && !write) return;
    if (address >= kControllerBase && address < kControllerBase + 0x1000) {
      OnController(a, address - kControllerBase, value, write);
    } else if (address >= sim::kPciExpressBase && address < sim::kPciExpressBase + (1u << 20)) {
      OnBus0(a, value, write);
    } else if (address == kTimingRegister) {
      if (read) {
        timingRead_ = value;
      } else {
        char b[200];
        Act(a.firstPs, Format(b, "timing register 0x%08" PRIX32 ": 0x%08" PRIX32 " -> 0x%08" PRIX32, address,
                              timingRead_, value));
      }
    } else if (address - kPrivateWindowBase < kPrivateWindowSize) {
      OnPrivateWindow(a, value, write);
    }
  }

  void OnBus0(const sim::Access& a, uint32_t value, bool write) {
    const uint32_t address = a.address;
    if (address >= kSidebandBase && address < kSidebandBase + 0x1000) {
      OnSideband(a, value, write);
      return;
    }
    const sim::DevFn port{static_cast<uint8_t>((address >> 15) & 0x1F), static_cast<uint8_t>((address >> 12) & 7)};
    const uint32_t reg = address & 0xFFF;
    if (reg == sim::kBridgeBusNumbersOffset && a.width == 32) {
      if (!write) {
        busRead_[port] = value;
      } else if (value == kBusWindow) {
        window_ = OpenWindow{port, ControllerAt(port), busRead_.count(port) ? busRead_[port] : 0, 0};
        const int c = window_->controller;
        if (c >= 0) Signal(out_.window[c], a.firstPs, 1);
        Act(a.firstPs, "bus window 0xF0 opened on root port " + DevFnText(port) +
                           (c >= 0 ? " (controller " + std::to_string(c) + ")" : std::string(" (no controller)")));
        windowStartPs_ = a.firstPs;
      } else {
        CloseWindow(a, port, value);
      }
    } else if (reg == sim::kBridgeControlOffset && a.width == 16) {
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
    if (window_ && window_->presenceStalls > 0) FlushPresence(a.firstPs);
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

  void OnController(const sim::Access& a, uint32_t offset, uint32_t value, bool write) {
    const int c = window_ ? window_->controller : -1;
    if (offset == sim::kMailboxCommandOffset && write) {
      if (c >= 0) Signal(out_.command[c], a.firstPs, value);
      if (Frame* send = Innermost("MailboxSendCommand"); send != nullptr && value != 0) {
        send->word = value;
      } else if (value == 0 && !Inside("MailboxSendCommand")) {
        Act(a.firstPs, "command register cleared");
      }
    } else if (offset == sim::kMailboxStatusOffset && !write) {
      if (c >= 0) Signal(out_.done[c], a.firstPs, value & 1, value != kAllOnes);
      // A poll inside a handshake counts for the handshake; the after-command
      // wait of the Sx-exit sequence follows it.
      Frame* wait = Innermost("MailboxSendCommand");
      if (wait == nullptr) wait = Innermost("MailboxWaitStatus");
      if (wait == nullptr) wait = Innermost("SendSxExitCommand");
      if (wait == nullptr) return;
      if (wait->name == "SendSxExitCommand") {
        wait->afterPolls += static_cast<uint32_t>(a.count);
      } else {
        wait->polls += static_cast<uint32_t>(a.count);
      }
      wait->lastStatus = value;
    } else if (offset == sim::kControllerIdentificationOffset && !write) {
      if (Frame* sx = Innermost("SendSxExitCommand")) sx->lastIdentification = value;
    }
  }

  void OnPrivateWindow(const sim::Access& a, uint32_t value, bool write) {
    Frame* set = Innermost("GpioSetOutputLevel");
    if (!write) {
      if (set != nullptr) set->privateRead = true;
      return;
    }
    const uint32_t port = (a.address >> 16) & 0xFF;
    const uint32_t offset = a.address & 0xFFFF;
    for (uint32_t row = 0; row < board_.gpio.count; ++row) {
      const GpioGroupDescriptor& g = board_.gpio.rows[row];
      if (g.PortId != port || offset < g.PadConfigOffset || offset >= g.PadConfigOffset + 16u * g.PadCount ||
          (offset - g.PadConfigOffset) % 16 != 0) {
        continue;
      }
      const uint32_t pad = (board_.gpio.seriesId << 24) | (row << 16) | ((offset - g.PadConfigOffset) / 16);
      if (set != nullptr) set->padWritten = true;
      Signal(out_.padLevels[pad], a.firstPs, value & 1);
      char b[200];
      Act(a.firstPs, Format(b, "pad 0x%08" PRIX32 " driven %s (configuration 0x%08" PRIX32 ")", pad,
                            (value & 1) ? "high" : "low", value));
      return;
    }
  }

  void OnSideband(const sim::Access& a, uint32_t value, bool write) {
    Frame* msg = Innermost("SidebandMessage");
    if (msg == nullptr) return;
    const uint32_t reg = a.address - kSidebandBase;
    if (!write && reg == 0 && a.width == 16 && value == 0xFFFF) msg->sidebandAbsent = true;
    if (write && a.address == kSidebandAddressReg) msg->sidebandAddress = value;
    if (write && a.address == kSidebandDataReg) msg->sidebandData = value;
    if (a.address == kSidebandStatusReg) {
      if (write && (value & 1) != 0) msg->sidebandStarted = true;
      if (!write) msg->sidebandStatus = value;
    }
  }

  const Profile& profile_;
  const Board& board_;
  const std::map<sim::DevFn, uint32_t>& initial_;
  const SymbolTable& symbols_;
  std::unordered_map<uint32_t, int> tasks_;
  std::map<int, std::string> taskNames_;
  std::unordered_map<uint32_t, std::string_view> names_;
  std::vector<Frame> stack_;
  std::string step_;
  int top_ = -1;
  int task_ = -1;
  std::optional<OpenWindow> window_;
  uint64_t windowStartPs_ = 0;
  std::map<sim::DevFn, uint32_t> busRead_;
  std::map<sim::DevFn, uint32_t> bridgeRead_;
  uint32_t timingRead_ = 0;
  uint64_t unclaimed_ = 0;
  std::string firstUnclaimed_;
  BootAnalysis out_;
};

}  // namespace

std::string CommandName(uint32_t word) {
  switch (word) {
    case 0x00000009: return "Sx-Exit";
    case 0x00000109: return "Sx-Exit-S4";
    case 0x00000031: return "Boot-On";
    case 0x0000003D: return "Boot-On-2";
    case 0x00000033: return "USB-On";
    default: return Hex32(word);
  }
}

std::string Duration(uint64_t ps) {
  char b[200];
  if (ps >= 1'000'000'000'000ull) return Format(b, "%.3f s", ps / 1e12);
  if (ps >= 1'000'000'000ull) return Format(b, "%.3f ms", ps / 1e9);
  if (ps >= 1'000'000ull) return Format(b, "%.3f us", ps / 1e6);
  return Format(b, "%" PRIu64 " ns", ps / 1000);
}

BootAnalysis Analyse(const Profile& profile, const Board& board, const std::map<sim::DevFn, uint32_t>& initial) {
  return Analyser(profile, board, initial).Run();
}

}  // namespace peisim
