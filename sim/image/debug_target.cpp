/*
 * Lets a debugger's server hold, inspect and resume a boot that runs on its own thread. Control
 * passes through bootsTurn_, guarded by mutex_: Start and Resume give the boot the turn, and Stop,
 * called from the engine's hook before an instruction, gives it back and blocks. The hooks also
 * keep the shadow call stack and the watch hit that decide the next stop. The register, memory,
 * point and monitor methods read that state without locking, so they belong to the time the boot
 * is held. Release ends the turn-taking for good and joins the thread.
 */
#include "sim/image/debug_target.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <variant>
#include <utility>

#include "sim/image/emulator_libraries.h"

namespace sim {

namespace {

using gdb::PointKind;
using gdb::PointResult;
using gdb::Register;
using gdb::StopReason;

// The registers in gdb's order, as Unicorn numbers them.
constexpr int kUcRegisters[gdb::kRegisterCount] = {
    UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX, UC_X86_REG_ESP,    UC_X86_REG_EBP,
    UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EIP, UC_X86_REG_EFLAGS, UC_X86_REG_CS, UC_X86_REG_SS,
    UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_FS,  UC_X86_REG_GS};
// Parallel to kUcRegisters: WriteRegister uses one index for both tables, so a change of order in
// one must be made in the other.
constexpr const char* kRegisterNames[gdb::kRegisterCount] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                                                             "eip", "eflags", "cs", "ss", "ds", "es", "fs", "gs"};

// How often the waiting server looks for a Ctrl-C from the debugger
// while the boot runs. Host time only paces the looking: the boot never
// sees it.
constexpr std::chrono::milliseconds kInterruptPoll{10};

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
  return text;
}

// Emulated addresses are used as host addresses here, without a check, so the address must be
// mapped in this process. The copy through memcpy allows an unaligned one.
uint32_t WordAt(uint32_t address) {
  uint32_t word = 0;
  std::memcpy(&word, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), 4);
  return word;
}

// Half-open ranges: [0x1000, 0x1004) and [0x1004, 0x1008) do not overlap. The sizes are 64-bit so
// that the sums cannot wrap for a range ending at the top of the 32-bit space.
bool Overlap(uint32_t a, uint64_t aSize, uint32_t b, uint64_t bSize) {
  return a < b + bSize && b < a + aSize;
}

// "1.234567890 s": virtual time, to the picosecond's thousandth.
std::string Seconds(uint64_t ps) {
  // The remainder is cut, not rounded, to nine digits: 1,234,567,890,123 ps gives 1 and
  // 234,567,890,123 / 1000 = 234567890, hence "1.234567890 s".
  char text[40];
  std::snprintf(text, sizeof text, "%" PRIu64 ".%09" PRIu64 " s", ps / 1'000'000'000'000ull,
                (ps % 1'000'000'000'000ull) / 1000);
  return text;
}

// The controller an event names, or -1.
int ControllerOf(const Event& event) {
  return std::visit(
      [](const auto& what) -> int {
        // Decided at compile time for each event type, so a new event with a member called
        // controller is picked up here without a change.
        if constexpr (requires { what.controller; }) {
          return what.controller;
        } else {
          return -1;
        }
      },
      event.what);
}

// Parses the count after a monitor command ("trace 20", "events all");
// `fallback` when none.
std::optional<size_t> CountArgument(std::string_view rest, size_t fallback) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  if (rest.empty()) return fallback;
  if (rest == "all") return SIZE_MAX;
  size_t value = 0;
  for (char c : rest) {
    // The bound is tested before the next digit is added, which keeps the product far from
    // overflow. The largest count accepted is therefore 10,000,009: its last digit is added to
    // 1,000,000, while 10,000,010 would add to 1,000,001 and is refused.
    if (c < '0' || c > '9' || value > 1'000'000) return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value;
}

}  // namespace

// Collects the ranges the debugger may read and write, as pairs of begin and exclusive end, then
// registers the observer and the hooks. Both hold on to this object, which is why it can be
// neither copied nor outlived by the boot.
DebugTarget::DebugTarget(ImageEngine& engine, Machine& machine)
    : engine_(engine), machine_(machine), readable_(engine.PlainMemory()) {
  const Ram& ram = machine.ram();
  writable_ = {{ram.Base(), ram.ProcessorArea()}, {ram.StackTop() - ImageEngine::kStackBytes, ram.StackTop()}};
  for (const LoadedImage* image : {&engine.Router(), &engine.Module()}) {
    // An image without module data adds no range.
    if (image->dataEnd > image->dataBegin) writable_.emplace_back(image->dataBegin, image->dataEnd);
  }
  machine.AddEventObserver([this](const Event& event) {
    events_.push_back(event);
    // Keyed by device and function, so opening a port's window again replaces its record, and
    // closing one that is not open does nothing.
    if (const auto* opened = event.As<BusWindowOpened>()) windows_[{opened->device, opened->function}] = *opened;
    if (const auto* closed = event.As<BusWindowClosed>()) windows_.erase({closed->device, closed->function});
    // Events that name no controller leave the last one in place.
    if (const int controller = ControllerOf(event); controller >= 0) controller_ = controller;
  });
  engine.AttachDebugger(*this);
}

DebugTarget::~DebugTarget() {
  // Still joinable means neither RunOn nor Kill has waited for the thread; destroying a joinable
  // std::thread would terminate the process. Release may rethrow the boot's exception, which must
  // not leave a destructor.
  if (thread_.joinable()) {
    try {
      Release(true);
    } catch (...) {
      // The boot's own failure: the owner did not ask for its status.
    }
  }
}

void DebugTarget::Start(std::function<uint8_t()> boot) {
  std::unique_lock lock(mutex_);
  // Set before the thread exists and under the lock, so the wait below cannot mistake the time
  // before the first stop for a stop.
  bootsTurn_ = true;
  thread_ = std::thread([this, boot = std::move(boot)] {
    uint8_t status = 0;
    std::exception_ptr failure;
    try {
      status = boot();
    } catch (...) {
      // An exception leaving a thread's function would terminate the process, so it is kept here
      // and rethrown by Release on the caller's thread.
      failure = std::current_exception();
    }
    std::lock_guard end(mutex_);
    ended_ = true;
    status_ = status;
    failure_ = failure;
    // The end hands the turn back like a stop does; without it Start or Resume would wait forever.
    // They tell the two apart by ended_.
    bootsTurn_ = false;
    turned_.notify_all();
  });
  turned_.wait(lock, [this] { return !bootsTurn_; });
}

bool DebugTarget::Ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

uint8_t DebugTarget::RunOn() { return Release(false); }

uint8_t DebugTarget::Kill() { return Release(true); }

uint8_t DebugTarget::Release(bool kill) {
  {
    std::lock_guard lock(mutex_);
    // With free_ set, BeforeInstruction and MemoryAccess return at once, so no later hook can
    // block in Stop when no server is left to answer.
    free_ = true;
    kill_ = kill;
    bootsTurn_ = true;
    turned_.notify_all();
  }
  // Joined outside the lock, because the boot's thread needs mutex_ to leave Stop and to record
  // its end.
  if (thread_.joinable()) thread_.join();
  // The exchange clears the failure, so it is thrown once; a later call finds the thread joined
  // and returns the status.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  return status_;
}

// Runs on the boot's thread. The reason is stored before the turn changes, under the same lock, so
// Resume reads the reason of this stop.
void DebugTarget::Stop(const StopReason& why) {
  std::unique_lock lock(mutex_);
  stop_ = why;
  bootsTurn_ = false;
  turned_.notify_all();
  turned_.wait(lock, [this] { return bootsTurn_; });
  // A kill takes effect on the boot's own thread, at the instruction where it was held.
  if (kill_) engine_.Abort("the debugger ended the boot at " + Hex(engine_.ReadRegister(UC_X86_REG_EIP)));
}

StopReason DebugTarget::Resume(gdb::ResumeMode mode, gdb::InterruptPoll& interrupt) {
  std::unique_lock lock(mutex_);
  if (!ended_) {
    stepping_ = mode == gdb::ResumeMode::kStep;
    // Remembers how deep in calls from the host the step began, so BeforeInstruction can pass over
    // image code that the host calls back meanwhile.
    stepDepth_ = depth_;
    // An interrupt may have come with the command that resumes: it stops
    // the boot at the next instruction.
    interrupt_ = interrupt.Requested();
    bootsTurn_ = true;
    turned_.notify_all();
    // Wakes at once when the boot stops or ends, and otherwise every 10 ms to poll. The lock is
    // dropped around the poll so that the boot can take it to stop; interrupt_ is atomic because
    // the boot reads it without the lock.
    while (!turned_.wait_for(lock, kInterruptPoll, [this] { return !bootsTurn_; })) {
      lock.unlock();
      const bool requested = interrupt.Requested();
      lock.lock();
      if (requested) interrupt_ = true;
    }
  }
  // Also reached directly when the boot had ended before this call: each further resume reports
  // the exit again.
  if (ended_) {
    StopReason exited;
    exited.kind = StopReason::Kind::kExited;
    exited.exit_code = status_;
    return exited;
  }
  return stop_;
}

// ---- On the boot's thread ------------------------------------------------

DebugFrame DebugTarget::FrameHere(DebugFrame::Kind kind, uint32_t function, uint32_t esp) const {
  DebugFrame frame;
  frame.kind = kind;
  frame.function = function;
  frame.entrySp = esp;
  // Holds only at the callee's entry, where the return address is on top of the stack.
  frame.returnTo = WordAt(esp);
  frame.ebx = engine_.ReadRegister(UC_X86_REG_EBX);
  frame.esi = engine_.ReadRegister(UC_X86_REG_ESI);
  frame.edi = engine_.ReadRegister(UC_X86_REG_EDI);
  frame.ebp = engine_.ReadRegister(UC_X86_REG_EBP);
  return frame;
}

// Works from one instruction to the next: it drops the frames that have returned, pushes one if
// the previous CALL arrived here, then notes whether this instruction is a CALL. A CALL at ESP
// 0x1000 enters its function with ESP 0xFFC, which becomes entrySp; after the RET, ESP is 0x1000
// again, above entrySp, and the frame goes. Host frames stop the popping, since HostCall and
// CallFromHost remove those themselves.
void DebugTarget::TrackCalls(uint32_t address) {
  const uint32_t esp = engine_.ReadRegister(UC_X86_REG_ESP);
  // Returned: the stack has left the frame's return address behind.
  while (!frames_.empty() && frames_.back().kind == DebugFrame::Kind::kImage && esp > frames_.back().entrySp) {
    frames_.pop_back();
  }
  // Called: the instruction before was a CALL, and its return address is on top.
  if (pendingCall_ && esp == pendingCall_->esp - 4 && WordAt(esp) == pendingCall_->returnTo) {
    frames_.push_back(FrameHere(DebugFrame::Kind::kImage, address, esp));
  }
  pendingCall_.reset();
  const auto* code = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
  // E8 is the relative CALL; FF is an indirect near CALL when bits 3 to 5 of the next byte are 2.
  // FF 15 gives 0x15 >> 3 = 2, a call; FF 25 gives 4, a jump.
  const bool call = code[0] == 0xE8 || (code[0] == 0xFF && ((code[1] >> 3) & 7) == 2);
  if (call) {
    // A length of 0 leaves no call pending, as there is no return address to compare with.
    if (const uint32_t length = decoder_.LengthAt(address); length != 0) pendingCall_ = PendingCall{esp, address + length};
  }
}

// Decides whether the boot stops before this instruction. The call stack is brought up to date
// first, so the frames shown at a stop include the function just entered.
void DebugTarget::BeforeInstruction(uint32_t address) {
  if (free_) return;
  TrackCalls(address);
  if (!started_) {
    started_ = true;
    Stop(StopReason{});
    return;
  }
  std::optional<StopReason> why;
  // The watch hit comes first because it belongs to an instruction that has already run; the other
  // reasons concern the one about to run.
  if (watchHit_) {
    why = *watchHit_;
  } else if (const auto hit = std::find_if(breaks_.begin(), breaks_.end(), [address](const Point& p) { return p.address == address; });
             hit != breaks_.end()) {
    // At the depth where the step began, or below it once the host has been returned to. A step
    // begun at depth 1 ignores the instructions of a callback at depth 2.
    why = StopReason{StopReason::Kind::kBreakpoint, hit->kind};
  } else if (stepping_ && depth_ <= stepDepth_) {
    why = StopReason{StopReason::Kind::kStepDone};
  } else if (interrupt_.load(std::memory_order_relaxed)) {
    why = StopReason{StopReason::Kind::kInterrupted};
  }
  if (!why) return;
  watchHit_.reset();
  // Whatever the reason, a stop ends the step, so a break point inside a callback does not leave
  // an old step active.
  stepping_ = false;
  Stop(*why);
}

void DebugTarget::MemoryAccess(bool write, uint32_t address, uint32_t size) {
  // Only the first hit since the last stop is kept; BeforeInstruction reports it and clears it.
  if (free_ || watchHit_) return;
  for (const Point& w : watches_) {
    // An access watch matches both directions; otherwise a write must meet a write watch and a
    // read a read watch.
    const bool kinds = w.kind == PointKind::kAccessWatch || (write == (w.kind == PointKind::kWriteWatch));
    if (kinds && Overlap(address, size, w.address, w.length)) {
      // Reports the first watched byte touched: a 4-byte access at 0x1000 against a watch at
      // 0x1002 gives 0x1002.
      watchHit_ = StopReason{StopReason::Kind::kWatchpoint, w.kind, std::max(address, w.address)};
      return;
    }
  }
}

// Removes the innermost frame of the kind together with any frames still above it, which popping
// by ESP had not yet removed.
void DebugTarget::PopThrough(DebugFrame::Kind kind) {
  while (!frames_.empty()) {
    const DebugFrame::Kind top = frames_.back().kind;
    frames_.pop_back();
    if (top == kind) break;
  }
  // A CALL noted before the crossing must not be matched with the first instruction after it.
  pendingCall_.reset();
}

void DebugTarget::HostCall(bool enter, uint32_t function, uint32_t esp) {
  if (enter) {
    frames_.push_back(FrameHere(DebugFrame::Kind::kHost, function, esp));
    // The host frame already stands for this call, so the pending CALL must not add an image frame
    // as well.
    pendingCall_.reset();
  } else {
    PopThrough(DebugFrame::Kind::kHost);
  }
}

void DebugTarget::CallFromHost(bool enter, uint32_t function, uint32_t esp) {
  if (enter) {
    frames_.push_back(FrameHere(DebugFrame::Kind::kFromHost, function, esp));
    pendingCall_.reset();
    // Must stay paired with the decrement on leaving, since the step test compares this depth.
    // HostCall leaves it alone: only a call back into an image runs image instructions.
    ++depth_;
  } else {
    PopThrough(DebugFrame::Kind::kFromHost);
    --depth_;
  }
}

// ---- The server's side, while the boot is held --------------------------

gdb::RegisterFile DebugTarget::ReadRegisters() {
  gdb::RegisterFile file{};
  for (size_t i = 0; i < gdb::kRegisterCount; ++i) file[i] = engine_.ReadRegister(kUcRegisters[i]);
  return file;
}

bool DebugTarget::WriteRegister(Register reg, uint32_t value) {
  const auto index = static_cast<size_t>(reg);
  // This relies on the segment registers coming last, from kCs on; EIP and EFLAGS lie before it
  // and can be set.
  if (index >= gdb::kRegisterCount || reg >= Register::kCs) return false;  // flat segments stay
  engine_.WriteRegister(kUcRegisters[index], value);
  changes_.push_back(std::string("register ") + kRegisterNames[index] + " set to " + Hex(value));
  return true;
}

// Moves from the start to the end of whichever range holds the current address, so the ranges need
// no order. With [0x1000, 0x2000) and [0x2000, 0x3000), 0x20 bytes at 0x1FF0 step to 0x2000, then
// to 0x3000, past the end 0x2010. A gap fails the whole request, a size of 0 succeeds, and the
// 64-bit end does not wrap.
bool DebugTarget::Within(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint32_t address, uint64_t size) {
  // Ranges may adjoin (the RAM and the images): walk across them.
  uint64_t at = address;
  const uint64_t end = at + size;
  while (at < end) {
    const auto range = std::find_if(ranges.begin(), ranges.end(),
                                    [at](const auto& r) { return at >= r.first && at < r.second; });
    if (range == ranges.end()) return false;
    at = range->second;
  }
  return true;
}

bool DebugTarget::ReadMemory(uint32_t address, std::span<uint8_t> out) {
  // All or nothing: one byte outside the ranges refuses the read before anything is copied.
  if (!Within(readable_, address, out.size())) return false;
  std::memcpy(out.data(), reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), out.size());
  return true;
}

bool DebugTarget::WriteMemory(uint32_t address, std::span<const uint8_t> bytes) {
  if (!Within(writable_, address, bytes.size())) return false;
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), bytes.data(), bytes.size());
  changes_.push_back(std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes") + " written at " + Hex(address));
  return true;
}

// Break points need an address the engine runs, watch points a non-empty readable range. A break
// point's length is stored as 1, so insertion and removal match whatever length the debugger
// sends.
PointResult DebugTarget::InsertPoint(PointKind kind, uint32_t address, uint32_t length) {
  const bool watch = kind != PointKind::kSoftwareBreak && kind != PointKind::kHardwareBreak;
  if (watch && (length == 0 || !Within(readable_, address, length))) return PointResult::kRefused;
  if (!watch && !engine_.Runs(address)) return PointResult::kRefused;
  std::vector<Point>& points = watch ? watches_ : breaks_;
  const Point point{kind, address, watch ? length : 1};
  // A repeated insertion adds nothing, so one removal is enough.
  if (std::find(points.begin(), points.end(), point) == points.end()) points.push_back(point);
  return PointResult::kPlaced;
}

PointResult DebugTarget::RemovePoint(PointKind kind, uint32_t address, uint32_t length) {
  const bool watch = kind != PointKind::kSoftwareBreak && kind != PointKind::kHardwareBreak;
  std::vector<Point>& points = watch ? watches_ : breaks_;
  const Point point{kind, address, watch ? length : 1};
  // Removing a point that was never placed also answers kPlaced.
  std::erase(points, point);
  return PointResult::kPlaced;
}

// ---- Monitor commands ----------------------------------------------------

std::string DebugTarget::Monitor(std::string_view command) {
  while (!command.empty() && command.front() == ' ') command.remove_prefix(1);
  // Without a space, find gives npos and substr takes the whole command as the name.
  const size_t space = command.find(' ');
  const std::string_view name = command.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? std::string_view() : command.substr(space + 1);
  if (name.empty() || name == "help") return MonitorHelp();
  if (name == "time") return MonitorTime();
  if (name == "trace" || name == "events") {
    // The count is absent for text that is no number or too large, which is reported instead of
    // falling back to the default.
    const auto count = CountArgument(rest, name == "trace" ? 10 : 20);
    if (!count) {
      return "monitor " + std::string(name) + ": the count must be a number or all, not '" + std::string(rest) + "'\n";
    }
    return name == "trace" ? MonitorTrace(*count) : MonitorEvents(*count);
  }
  if (name == "task") return MonitorTask();
  if (name == "windows") return MonitorWindows();
  if (name == "frames") return MonitorFrames();
  if (name == "changes") return MonitorChanges();
  return "unknown monitor command '" + std::string(name) + "'; monitor help lists them\n";
}

std::string DebugTarget::MonitorHelp() const {
  return "Monitor commands of the simulated board:\n"
         "  monitor time        the virtual time of the boot\n"
         "  monitor trace [N]   the last N entries of the hardware trace (10 by default, or all)\n"
         "  monitor events [N]  the device events so far: how many, and the last N (20 by default, or all)\n"
         "  monitor task        the task handler running and the controller the last device event named\n"
         "  monitor windows     the bus windows open to the controllers\n"
         "  monitor frames      the shadow call stack, innermost first (for tools/gdb/pei_frames.py)\n"
         "  monitor changes     what the debugger changed in this boot\n";
}

std::string DebugTarget::MonitorTime() const {
  const uint64_t ps = machine_.NowPs();
  return "virtual time " + Seconds(ps) + " (" + std::to_string(ps) + " ps)\n";
}

std::string DebugTarget::MonitorTrace(size_t count) const {
  const auto entries = machine_.trace().Entries();
  const size_t total = entries.size();
  // Compared before subtracting, as the sizes are unsigned. With 25 entries and a count of 10 the
  // listing starts at 15 and the heading says 15 to 25, the end being exclusive; "all" is SIZE_MAX
  // and starts at 0.
  const size_t first = total > count ? total - count : 0;
  std::string text = "trace entries " + std::to_string(first) + " to " + std::to_string(total) + " of " +
                     std::to_string(total) + ":\n";
  for (size_t i = first; i < total; ++i) text += "  " + std::to_string(i) + ": " + entries[i].Describe() + "\n";
  return text;
}

std::string DebugTarget::MonitorEvents(size_t count) const {
  const size_t total = events_.size();
  const size_t first = total > count ? total - count : 0;
  std::string text = std::to_string(total) + (total == 1 ? " device event" : " device events") + " so far";
  text += first != 0 ? ", the last " + std::to_string(total - first) + ":\n" : ":\n";
  for (size_t i = first; i < total; ++i) text += "  " + Seconds(events_[i].ps) + "  " + Describe(events_[i]) + "\n";
  return text;
}

std::string DebugTarget::MonitorTask() const {
  std::string text;
  const std::vector<ImageTaskRow>& rows = engine_.TaskRows();
  const ImageTaskRow* running = nullptr;
  // Searches from the innermost frame outwards, so while a handler calls helpers it is still
  // found, and of nested handlers the inner one is named.
  for (auto frame = frames_.rbegin(); frame != frames_.rend() && running == nullptr; ++frame) {
    for (const ImageTaskRow& row : rows) {
      if (row.handler == frame->function) running = &row;
    }
  }
  text += running != nullptr ? "task " + std::to_string(running->row) + " " + running->name + " (" + Hex(running->handler) + ")\n"
                             : std::string("no task handler running\n");
  text += controller_ >= 0 ? "controller " + std::to_string(controller_) + " (named by the last device event that names one)\n"
                           : std::string("no device event has named a controller yet\n");
  return text;
}

std::string DebugTarget::MonitorWindows() const {
  if (windows_.empty()) return "no bus window open\n";
  std::string text;
  for (const auto& [port, window] : windows_) {
    char line[160];
    std::snprintf(line, sizeof line, "bus window open on 00:%02X.%u (bus numbers 0x%08" PRIX32 ")", port.first,
                  static_cast<unsigned>(port.second), window.busNumbers);
    text += line;
    text += window.controller >= 0 ? ", controller " + std::to_string(window.controller) + "\n" : std::string(", no controller\n");
  }
  return text;
}

std::string DebugTarget::MonitorFrames() const {
  // One line per record, innermost first:
  //   KIND FUNCTION ENTRY_SP RETURN_TO EBX ESI EDI EBP [NAME]
  std::string text;
  for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
    const char* kind = frame->kind == DebugFrame::Kind::kImage  ? "image"
                       : frame->kind == DebugFrame::Kind::kHost ? "host"
                                                                : "from-host";
    char line[160];
    // The script named in the help reads these columns, so their order and number matter. The name
    // comes last because it is left out when the engine has none for the address.
    std::snprintf(line, sizeof line, "%s 0x%08" PRIX32 " 0x%08" PRIX32 " 0x%08" PRIX32 " 0x%08" PRIX32 " 0x%08" PRIX32
                                     " 0x%08" PRIX32 " 0x%08" PRIX32,
                  kind, frame->function, frame->entrySp, frame->returnTo, frame->ebx, frame->esi, frame->edi,
                  frame->ebp);
    text += line;
    if (const std::string name = engine_.NameOf(frame->function); !name.empty()) text += " " + name;
    text += "\n";
  }
  return text;
}

std::string DebugTarget::MonitorChanges() const {
  if (changes_.empty()) return "nothing changed: the boot is the scenario's own\n";
  std::string text = "the debugger changed the boot:\n";
  for (const std::string& change : changes_) text += "  " + change + "\n";
  return text;
}

}  // namespace sim
