// What the modules did, seen from outside: the instrumentation hooks of the
// module code (entry and exit of every function) and every device access,
// in one stream on the virtual-time axis.
//
// The module libraries linked into pei-sim are compiled with
// -finstrument-functions; the hooks they call live here. While a Profile is
// recording, the hooks and the machine's access observer append to it;
// otherwise the hooks do nothing. Only one Profile records at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace peisim {

struct ProfileEvent {
  enum class Kind : uint8_t {
    Enter,  // a module function was entered (fn)
    Exit,  // ... and left
    Access,  // a device access (index into Accesses())
    Mark,  // the harness began a step (index into Marks())
  };
  Kind kind;
  uint32_t index;  // function address, access index or mark index
  uint64_t ps;
};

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

  const std::vector<ProfileEvent>& Events() const { return events_; }
  // Device accesses; identical consecutive ones with nothing between them
  // are kept as one with a count, as in the machine's trace.
  const std::vector<sim::Access>& Accesses() const { return accesses_; }
  const std::vector<std::string>& Marks() const { return marks_; }

  // Called by the hooks and the observer.
  void OnEnter(void* fn);
  void OnExit(void* fn);
  void OnAccess(const sim::Access& access);

 private:
  sim::Machine& machine_;
  bool recording_ = true;
  std::vector<ProfileEvent> events_;
  std::vector<sim::Access> accesses_;
  std::vector<std::string> marks_;
};

}  // namespace peisim
