// What the modules did, seen from outside, in one stream on the virtual-time
// axis: function frames, the events the devices and the machine reported
// (sim/events.h: what each device access meant to its device, the processor
// steps and the runs of TSC reads and pauses), and the steps of the
// harness. The accesses themselves stay the machine's trace; a recording
// built by hand may hold them too.
//
// The analysis reads only what a run of the linked images also shows: the
// device events and the frames of top-level calls and of task handlers.
// The native run records every frame, since the module libraries linked
// into pei-sim are compiled with -finstrument-functions and the hooks they
// call live here; the analysis counts the others for stack depth only.
//
// While a Profile is recording, the hooks and the machine's observers
// append to its Recording; otherwise the hooks do nothing. Only one Profile
// records at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "tools/pei-sim/symbols.h"

namespace peisim {

struct ProfileEvent {
  enum class Kind : uint8_t {
    Enter,  // a module function was entered (index: its address)
    Exit,  // ... and left
    Mark,  // the harness began a step (index into Marks())
    Device,  // a device or the machine reported an event (index into DeviceEvents())
  };
  Kind kind;
  uint32_t index;  // function address, mark index or event index
  uint64_t ps;  // virtual time; for an event, the end of the last access it stands for
};

// The stream itself, apart from how it is recorded, so that it can be
// built from any run (or by hand, in a test) and filtered.
class Recording {
 public:
  void Enter(uint32_t fn, uint64_t ps);
  void Exit(uint32_t fn, uint64_t ps);
  void Mark(std::string name, uint64_t ps);
  // A typed event (sim/events.h). Identical consecutive events with
  // nothing between them (not even a frame) are kept as one with a count,
  // as the machine's trace keeps a busy poll.
  void Append(const sim::Event& event);

  const std::vector<ProfileEvent>& Events() const { return events_; }
  const std::vector<sim::Event>& DeviceEvents() const { return deviceEvents_; }
  const std::vector<std::string>& Marks() const { return marks_; }

 private:
  std::vector<ProfileEvent> events_;
  std::vector<sim::Event> deviceEvents_;
  std::vector<std::string> marks_;
};

// The recording as a run of the linked images shows it: only the frames of
// functions entered at stack depth 0 and of task handlers, every other
// frame left out (and events that only those frames kept apart merged).
Recording OuterFramesOnly(const Recording& recording, const CodeInfo& code);

class Profile {
 public:
  explicit Profile(sim::Machine& machine);
  ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  // Stops recording (also done by the destructor).
  void Stop();
  // A step of the harness: "RscRouterPei", "end of PEI", ...
  void Mark(std::string name);

  const Recording& recording() const { return recording_; }
  const std::vector<ProfileEvent>& Events() const { return recording_.Events(); }
  const std::vector<sim::Event>& DeviceEvents() const { return recording_.DeviceEvents(); }
  const std::vector<std::string>& Marks() const { return recording_.Marks(); }

  // Called by the hooks and the observers.
  void OnEnter(void* fn);
  void OnExit(void* fn);
  void OnEvent(const sim::Event& event);

 private:
  sim::Machine& machine_;
  bool on_ = true;
  Recording recording_;
};

}  // namespace peisim
