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
    Access,  // a device access or processor primitive (index into Accesses())
    Mark,  // the harness began a step (index into Marks())
    Device,  // a device or the machine reported an event (index into DeviceEvents())
  };
  Kind kind;
  uint32_t index;  // function address, access index or mark index
  uint64_t ps;  // virtual time; for an access, the end of its last step
};

// The stream itself, apart from how it is recorded, so that it can be
// built from any run (or by hand, in a test) and filtered.
class Recording {
 public:
  void Enter(uint32_t fn, uint64_t ps);
  void Exit(uint32_t fn, uint64_t ps);
  void Mark(std::string name, uint64_t ps);
  // A device access or processor primitive. Identical consecutive device
  // accesses with nothing between them (not even a frame) are kept as one
  // with a count, as in the machine's trace, and so are the steps of a run
  // of TSC reads and pauses.
  void Append(const sim::Access& access);
  // A typed event (sim/events.h). Events do not keep identical accesses
  // apart, nor accesses events: an access and the events it caused come
  // together, so a busy poll is one access and one event, each with a count.
  void Append(const sim::Event& event);

  const std::vector<ProfileEvent>& Events() const { return events_; }
  const std::vector<sim::Access>& Accesses() const { return accesses_; }
  const std::vector<sim::Event>& DeviceEvents() const { return deviceEvents_; }
  const std::vector<std::string>& Marks() const { return marks_; }

 private:
  void Push(ProfileEvent::Kind kind, uint32_t index, uint64_t ps);

  std::vector<ProfileEvent> events_;
  std::vector<sim::Access> accesses_;
  std::vector<sim::Event> deviceEvents_;
  std::vector<std::string> marks_;
  // The last entry of the stream that is not a device event, if it is an
  // access that the next identical one may join.
  bool accessOpen_ = false;
  size_t lastAccessEntry_ = 0;
};

// The recording as a run of the linked images shows it: only the frames of
// functions entered at stack depth 0 and of task handlers, every other
// frame left out (and accesses that only those frames kept apart merged).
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
  const std::vector<sim::Access>& Accesses() const { return recording_.Accesses(); }
  const std::vector<std::string>& Marks() const { return recording_.Marks(); }

  // Called by the hooks and the observers.
  void OnEnter(void* fn);
  void OnExit(void* fn);
  void OnAccess(const sim::Access& access);
  void OnEvent(const sim::Event& event);

 private:
  sim::Machine& machine_;
  bool on_ = true;
  Recording recording_;
};

}  // namespace peisim
