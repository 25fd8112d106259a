#include "tools/pei-sim/profiler.h"

#include <cstdio>
#include <cstdlib>

namespace peisim {

namespace {
// The Profile that records now, or none. Set and cleared by Profile only.
Profile* gRecording = nullptr;
}  // namespace

Profile::Profile(sim::Machine& machine) : machine_(machine) {
  if (gRecording != nullptr) {
    std::fprintf(stderr, "pei-sim: two profiles recording at once\n");
    std::abort();
  }
  gRecording = this;
  events_.reserve(4096);
  machine_.AddObserver([this](const sim::Access& access) { OnAccess(access); });
}

Profile::~Profile() { Stop(); }

void Profile::Stop() {
  recording_ = false;
  if (gRecording == this) gRecording = nullptr;
}

void Profile::Mark(std::string name) {
  if (!recording_) return;
  marks_.push_back(std::move(name));
  events_.push_back(ProfileEvent{ProfileEvent::Kind::Mark, static_cast<uint32_t>(marks_.size() - 1), machine_.NowPs()});
}

void Profile::OnEnter(void* fn) {
  events_.push_back(
      ProfileEvent{ProfileEvent::Kind::Enter, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fn)), machine_.NowPs()});
}

void Profile::OnExit(void* fn) {
  events_.push_back(
      ProfileEvent{ProfileEvent::Kind::Exit, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fn)), machine_.NowPs()});
}

void Profile::OnAccess(const sim::Access& access) {
  if (!recording_) return;
  if (!events_.empty() && events_.back().kind == ProfileEvent::Kind::Access) {
    sim::Access& last = accesses_.back();
    if (last.kind == access.kind && last.width == access.width && last.address == access.address &&
        last.value == access.value) {
      last.count += 1;
      last.lastPs = access.lastPs;
      return;
    }
  }
  accesses_.push_back(access);
  events_.push_back(ProfileEvent{ProfileEvent::Kind::Access, static_cast<uint32_t>(accesses_.size() - 1), access.lastPs});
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
