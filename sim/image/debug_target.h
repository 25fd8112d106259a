// The image engine as a debugger's target: gdb stops the shipped images
// between two instructions, reads and sets their registers and memory,
// places break and watch points and steps them, while the boot around
// them (the PEI Foundation model, the devices, virtual time) waits.
//
// Two threads take turns, never both running: the boot runs on a thread
// of its own, the debugger's server on the caller's. Resume() hands the
// boot the turn and waits for it to stop; the boot stops inside the
// engine's hook before an image instruction, hands the turn back and
// waits. Nothing in the boot reads the host clock, so however long it is
// held and whatever is stepped, its trace and outputs are those of the
// same boot without a debugger; only writes through the debugger change
// it, and Changes() lists them.
//
// What the debugger sees:
//   - Registers: the emulated processor's. The segment registers cannot
//     be set (flat protected mode).
//   - Memory: the RAM, the images, the emulated stack and the program's
//     read-only data, as the images see them. Device windows are refused
//     (reading one would be an access the device answers and counts), and
//     so is every address where nothing is mapped. Writes go to the RAM,
//     the stack and the images' module data; the images' code and
//     constants and the program's data are refused.
//   - Break points (software and hardware alike) are the engine's own:
//     nothing is written into an image.
//   - Watch points see the accesses of the images' instructions only. The
//     PEI Foundation model and the harness run as host code: their reads
//     and writes (a HOB built, a PPI installed) trigger none. A watch
//     point stops after the accessing instruction, as on the processor:
//     before the next instruction the images run (after a call into the
//     host that the accessing CALL made, or a return to the host, that is
//     the next image code the boot runs).
//   - A step that meets a call into the host (a PEI service, a PPI of the
//     harness) steps over it as one instruction, the image code the host
//     calls back meanwhile included (a break point there still stops).
//   - Frames: a shadow of the call stack (the images' CALLs and RETs, the
//     calls into the host and from it), with the registers a callee keeps
//     as they were at each call, for an unwinder (monitor frames).
//   - The boot starts stopped at the first instruction of the first image.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/events.h"
#include "sim/gdb/target.h"
#include "sim/image/image_engine.h"
#include "sim/image/instruction_decoding.h"
#include "sim/machine.h"

namespace sim {

// A record of the shadow call stack.
struct DebugFrame {
  enum class Kind : uint8_t {
    kImage,     // an image's CALL into its own code
    kHost,      // an image's call into a host function
    kFromHost,  // the host's call into an image (the return address is the engine's trap)
  };
  Kind kind = Kind::kImage;
  uint32_t function = 0;  // the address called
  uint32_t entrySp = 0;  // where the return address lies
  uint32_t returnTo = 0;
  // The registers a callee keeps, as they were at the call: the caller's.
  uint32_t ebx = 0, esi = 0, edi = 0, ebp = 0;
};

class DebugTarget final : public gdb::Target, private EngineDebugger {
 public:
  // Attaches to the engine and listens to the machine's events; both must
  // outlive the target, the boot must not have begun, and it must not run
  // (or run on) after the target is gone: the engine's hooks call it.
  DebugTarget(ImageEngine& engine, Machine& machine);
  // A boot still held is stopped (as by Kill) and waited for.
  ~DebugTarget() override;
  DebugTarget(const DebugTarget&) = delete;
  DebugTarget& operator=(const DebugTarget&) = delete;

  // Starts the boot, `boot` returning its exit status, on the boot's
  // thread; returns once it stopped at the first instruction of an image
  // (or ended without running one).
  void Start(std::function<uint8_t()> boot);
  // Once the debugger is gone: the boot runs on to its end with no more
  // stops (RunOn), or is stopped where it is, as on a fault of the engine
  // (Kill). Both wait for the boot's thread and give the boot's status; an
  // exception the boot's function threw is thrown here.
  uint8_t RunOn();
  uint8_t Kill();
  bool Ended();

  // What the debugger changed: one line per register or memory write.
  const std::vector<std::string>& Changes() const { return changes_; }
  // The shadow call stack, outermost first.
  const std::vector<DebugFrame>& Frames() const { return frames_; }

  // gdb::Target (all but Resume while the boot is held).
  gdb::RegisterFile ReadRegisters() override;
  bool WriteRegister(gdb::Register reg, uint32_t value) override;
  bool ReadMemory(uint32_t address, std::span<uint8_t> out) override;
  bool WriteMemory(uint32_t address, std::span<const uint8_t> bytes) override;
  gdb::PointResult InsertPoint(gdb::PointKind kind, uint32_t address, uint32_t length) override;
  gdb::PointResult RemovePoint(gdb::PointKind kind, uint32_t address, uint32_t length) override;
  gdb::StopReason Resume(gdb::ResumeMode mode, gdb::InterruptPoll& interrupt) override;
  std::string Monitor(std::string_view command) override;

 private:
  // EngineDebugger, on the boot's thread.
  void BeforeInstruction(uint32_t address) override;
  void MemoryAccess(bool write, uint32_t address, uint32_t size) override;
  void HostCall(bool enter, uint32_t function, uint32_t esp) override;
  void CallFromHost(bool enter, uint32_t function, uint32_t esp) override;

  // Hands the turn to the server with `why`, waits for it back.
  void Stop(const gdb::StopReason& why);
  // The boot's turn again, then its thread's end.
  uint8_t Release(bool kill);
  void TrackCalls(uint32_t address);
  DebugFrame FrameHere(DebugFrame::Kind kind, uint32_t function, uint32_t esp) const;
  void PopThrough(DebugFrame::Kind kind);
  // Whether [address, address + size) lies in the ranges, wholly.
  static bool Within(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint32_t address, uint64_t size);

  std::string MonitorHelp() const;
  std::string MonitorTime() const;
  std::string MonitorTrace(size_t count) const;
  std::string MonitorEvents(size_t count) const;
  std::string MonitorTask() const;
  std::string MonitorWindows() const;
  std::string MonitorFrames() const;
  std::string MonitorChanges() const;

  ImageEngine& engine_;
  Machine& machine_;
  InstructionDecoder decoder_;
  std::vector<std::pair<uint32_t, uint32_t>> readable_;
  std::vector<std::pair<uint32_t, uint32_t>> writable_;

  // The turn: who runs. The boot's thread reads and writes what follows
  // only while it holds the turn, the server only while it does.
  std::mutex mutex_;
  std::condition_variable turned_;
  bool bootsTurn_ = false;
  std::thread thread_;
  bool ended_ = false;
  uint8_t status_ = 0;
  std::exception_ptr failure_;
  gdb::StopReason stop_;
  bool started_ = false;  // the first stop is behind
  std::atomic<bool> free_{false};  // no more stops: the debugger is gone
  bool kill_ = false;
  bool stepping_ = false;
  uint32_t stepDepth_ = 0;
  // Set by the server while the boot runs (Ctrl-C, a lost connection).
  std::atomic<bool> interrupt_{false};

  struct Point {
    gdb::PointKind kind;
    uint32_t address;
    uint32_t length;
    bool operator==(const Point&) const = default;
  };
  std::vector<Point> breaks_;
  std::vector<Point> watches_;
  std::optional<gdb::StopReason> watchHit_;

  std::vector<DebugFrame> frames_;
  uint32_t depth_ = 0;  // calls from the host running
  struct PendingCall {
    uint32_t esp;  // before the CALL
    uint32_t returnTo;
  };
  std::optional<PendingCall> pendingCall_;  // the instruction just begun is a CALL

  std::vector<Event> events_;
  std::map<std::pair<uint8_t, uint8_t>, BusWindowOpened> windows_;  // open, by root port
  int controller_ = -1;  // the last one an event named
  std::vector<std::string> changes_;
};

}  // namespace sim
