#include "tools/pei-sim/profiler.h"

#include <cstdio>
#include <cstdlib>

namespace peisim {

namespace {
// The Profile that records now, or none. Set and cleared by Profile only.
Profile* gRecording = nullptr;

uint32_t Address(void* fn) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fn)); }
}  // namespace

void Recording::Enter(uint32_t fn, uint64_t ps) { events_.push_back(ProfileEvent{ProfileEvent::Kind::Enter, fn, ps}); }

void Recording::Exit(uint32_t fn, uint64_t ps) { events_.push_back(ProfileEvent{ProfileEvent::Kind::Exit, fn, ps}); }

void Recording::Mark(std::string name, uint64_t ps) {
  marks_.push_back(std::move(name));
  events_.push_back(ProfileEvent{ProfileEvent::Kind::Mark, static_cast<uint32_t>(marks_.size() - 1), ps});
}

void Recording::Append(const sim::Event& event) {
  // The same event again, with nothing between: one event with a count.
  if (!events_.empty() && events_.back().kind == ProfileEvent::Kind::Device) {
    sim::Event& last = deviceEvents_.back();
    if (last.what == event.what) {
      last.count += event.count;
      last.lastPs = event.lastPs;
      events_.back().ps = event.lastPs;
      return;
    }
  }
  deviceEvents_.push_back(event);
  events_.push_back(
      ProfileEvent{ProfileEvent::Kind::Device, static_cast<uint32_t>(deviceEvents_.size() - 1), event.lastPs});
}

Recording OuterFramesOnly(const Recording& recording, const CodeInfo& code) {
  Recording out;
  struct Open {
    bool kept;
    bool task;
  };
  std::vector<Open> open;  // every frame entered and not yet left
  bool inTask = false;
  for (const ProfileEvent& e : recording.Events()) {
    switch (e.kind) {
      case ProfileEvent::Kind::Enter: {
        const bool task = !inTask && code.TaskAt(e.index).has_value();
        inTask = inTask || task;
        open.push_back(Open{open.empty() || task, task});
        if (open.back().kept) out.Enter(e.index, e.ps);
        break;
      }
      case ProfileEvent::Kind::Exit:
        if (open.empty()) break;
        if (open.back().kept) out.Exit(e.index, e.ps);
        if (open.back().task) inTask = false;
        open.pop_back();
        break;
      case ProfileEvent::Kind::Mark: out.Mark(recording.Marks()[e.index], e.ps); break;
      case ProfileEvent::Kind::Device: out.Append(recording.DeviceEvents()[e.index]); break;
    }
  }
  return out;
}

Profile::Profile(sim::Machine& machine) : machine_(machine) {
  if (gRecording != nullptr) {
    std::fprintf(stderr, "pei-sim: two profiles recording at once\n");
    std::abort();
  }
  gRecording = this;
  // What the devices and the machine did, as events; the accesses
  // themselves are the trace's.
  machine_.AddEventObserver([this](const sim::Event& event) { OnEvent(event); });
}

Profile::~Profile() {
  // The machine may be gone by now (a boot that ended in an exception):
  // nothing more is asked of it.
  on_ = false;
  if (gRecording == this) gRecording = nullptr;
}

void Profile::Stop() {
  if (on_) machine_.FlushObservers();
  on_ = false;
  if (gRecording == this) gRecording = nullptr;
}

// The machine hands over a run of TSC reads and pauses when it ends; the
// events of the profile's own come after what the machine did before them.
void Profile::Mark(std::string name) {
  if (!on_) return;
  machine_.FlushObservers();
  recording_.Mark(std::move(name), machine_.NowPs());
}

void Profile::OnEnter(void* fn) {
  machine_.FlushObservers();
  recording_.Enter(Address(fn), machine_.NowPs());
}

void Profile::OnExit(void* fn) {
  machine_.FlushObservers();
  recording_.Exit(Address(fn), machine_.NowPs());
}

void Profile::OnEvent(const sim::Event& event) {
  if (!on_) return;
  recording_.Append(event);
}

}  // namespace peisim

// The hooks that -finstrument-functions makes every module function call.
// They must not be instrumented themselves, and stay cheap: one test and
// one append.
extern "C" {
__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* fn, void* site) {
  if (peisim::gRecording != nullptr) peisim::gRecording->OnEnter(fn);
}
__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void* fn, void* site) {
  if (peisim::gRecording != nullptr) peisim::gRecording->OnExit(fn);
}
}
