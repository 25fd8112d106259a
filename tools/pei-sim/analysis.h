// What a boot did, read from its recording: which module functions ran when,
// and what each task did to the hardware (pads driven, registers changed,
// mailbox commands with their outcome, stalls), as events on the
// virtual-time axis for the report, the waveform and the timeline.
//
// Everything but the calls and the tasks comes from the events the devices
// and the machine reported as they acted (sim/events.h: a bus window
// opened, with the controller fitted behind it; a command taken; a pad
// write the lock kept), so that a run of the linked images, whose inner
// functions link-time optimisation has folded away, reads the same as a
// run of the module sources. Of the frames only those of top-level calls
// (entered at stack depth 0) and of task handlers count; every other frame
// counts for stack depth only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/root_port.h"
#include "tools/pei-sim/board.h"
#include "tools/pei-sim/profiler.h"
#include "tools/pei-sim/symbols.h"

namespace peisim {

// One line of what a task or callback did.
struct Action {
  uint64_t ps = 0;
  std::string text;
  uint32_t repeat = 1;  // the same line this many times in a row
};

// A module function called by the PEI Foundation or by the platform module
// (entry points, notification callbacks, PPI functions), with the harness
// step during which it ran.
struct TopCall {
  std::string name;
  std::string step;
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  std::vector<Action> actions;
};

struct TaskRun {
  int row = 0;  // 1-based row of the task table
  std::string name;
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  uint64_t stallPs = 0;  // time spent in stalls
  std::vector<Action> actions;
  // The status the handler returned. The device events do not show it:
  // the session fills it in from the engine's record of the returns.
  std::optional<uint32_t> status;
};

enum class Outcome : uint8_t { Done, Timeout, NoAnswer };

// One command handshake: the command word until the register is cleared.
struct Exchange {
  int controller = -1;  // -1: no window was open
  uint32_t word = 0;
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  uint32_t polls = 0;
  Outcome outcome = Outcome::Timeout;
  int taskRow = 0;
};

// A wait on a controller outside a command handshake, with whether it ran
// out before the controller gave what it waited for.
enum class WaitKind : uint8_t {
  DoneClear,  // the done bit to clear after the command register was cleared
  SxExitAnswer,  // after an Sx-exit handshake: the identification to answer
  Presence,  // before an Sx exit: the class dword to answer (1 ms stalls)
};
struct ControllerWait {
  WaitKind kind = WaitKind::DoneClear;
  int controller = -1;  // -1: no window was open
  uint64_t startPs = 0;
  uint32_t polls = 0;  // status reads, passes or stalls
  bool ranOut = false;
  uint32_t word = 0;  // the command it follows (DoneClear, SxExitAnswer) or precedes (Presence); 0: none seen
  int taskRow = 0;
};

// A sideband message as the bridge took it.
enum class SidebandOutcome : uint8_t {
  Completed,  // busy cleared after the start; `response` holds bits 2-1
  Refused,  // the bridge is absent (its vendor ID reads all-ones)
  NotSent,  // the bridge stayed busy before the message
  TimedOut,  // the bridge stayed busy after the start
};
struct SidebandExchange {
  uint64_t startPs = 0;
  uint32_t port = 0;
  uint32_t reg = 0;  // low 16 bits of the register offset
  uint32_t data = 0;
  SidebandOutcome outcome = SidebandOutcome::Completed;
  uint32_t response = 0;
  int taskRow = 0;
};

// A pad the module set out to drive (its ownership was read) whose
// configuration was never written: the register gave it to another owner.
// The register holds eight pads; the candidates are those of its pads
// (in the group table in use) whose owner is not the host.
struct UndrivenPad {
  uint64_t ps = 0;
  uint32_t ownershipRegister = 0;  // physical address
  uint32_t ownership = 0;  // the value read
  std::vector<std::pair<uint32_t, uint32_t>> candidates;  // GpioPad, owner
  int taskRow = 0;
};

// A write the hardware lost: a pad configuration that a lock kept from
// taking effect (wholly or in part).
struct LostWrite {
  uint64_t ps = 0;
  uint32_t pad = 0;  // GpioPad
  uint32_t value = 0;  // as written
  uint32_t result = 0;  // as the register holds it
  int taskRow = 0;
};

// A busy wait on the TSC, from the HOB lookup of the TSC rate it starts
// with to the end of its spin.
struct Stall {
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  uint64_t calibrationPs = 0;  // TSC calibration inside this stall
  int taskRow = 0;
};

// A signal change, for the waveform.
struct SignalChange {
  uint64_t ps = 0;
  uint32_t value = 0;
  bool known = true;  // false: unknown ('x'), e.g. a status that reads all-ones
};

// A named call span for the timeline.
struct Span {
  std::string name;
  std::string category;  // "module", "task", "stall", "mailbox", "window", "sideband"
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  int track = 0;  // 0 modules and tasks, 1 stalls, 2 + controller for mailboxes
};

struct BootAnalysis {
  std::vector<TopCall> calls;
  std::vector<TaskRun> tasks;
  std::vector<Exchange> exchanges;
  std::vector<Stall> stalls;
  std::vector<Span> spans;
  // Waveform signals.
  std::map<uint32_t, std::vector<SignalChange>> padLevels;  // by GpioPad
  std::array<std::vector<SignalChange>, 2> window;  // 1 while the controller's bus window is open
  std::array<std::vector<SignalChange>, 2> command;  // MailboxCommand as written
  std::array<std::vector<SignalChange>, 2> done;  // done bit as the module read it
  std::vector<SignalChange> task;  // running task row, 0 for none
  std::vector<ControllerWait> waits;
  std::vector<SidebandExchange> sideband;
  std::vector<UndrivenPad> undrivenPads;
  // Device accesses that no device claimed: how many, and the first.
  uint64_t unclaimed = 0;
  std::string firstUnclaimed;
  uint64_t calibrationPs = 0;  // all TSC calibrations together
  uint32_t calibrations = 0;
  // Calibrations in which every PM-timer read gave the same count: the
  // timer never moved (stuck, or absent and reading all-ones), so the
  // calibration ran to its bound and the rate is the module's fallback.
  uint32_t calibrationsTimerStuck = 0;
  // Each of those calibrations: where it began and the task it ran in.
  struct StuckCalibration {
    uint64_t startPs = 0;
    uint64_t endPs = 0;
    int taskRow = 0;  // 0: outside a task
  };
  std::vector<StuckCalibration> stuckCalibrations;
  std::vector<LostWrite> lostWrites;
};

// Names of the command words.
std::string CommandName(uint32_t word);

// "pad 0x0301000B (owner 1)", or "one of pads ... " for several candidates.
std::string UndrivenPadText(const UndrivenPad& pad);

// Reads a recording; `code` names the functions of the frames and tells the
// task handlers. The devices name the controller slot of every port they
// serve, fitted or empty, so nothing of the board is needed.
BootAnalysis Analyse(const Recording& recording, const CodeInfo& code = NativeCodeInfo());
BootAnalysis Analyse(const Profile& profile, const CodeInfo& code = NativeCodeInfo());

// Virtual time as text: "12.345 ms", "1.200 s", "850 ns".
std::string Duration(uint64_t ps);

}  // namespace peisim
