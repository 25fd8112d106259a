// Failing service calls that still write their outputs, for the fault
// sweeps: which values a failing call leaves, and which calls' outputs the
// modules take as they are.
//
// A PEI Foundation may fill an output and still return an error. Where the
// modules examine the status, a boot whose failing call left something in
// its outputs must be the very same boot as one whose failing call left them
// alone. Two calls are the exception, as their status is not examined: the
// configuration-HOB publisher's boot-mode query (the boot's first; a boot
// mode of S3 resume means no HOB) and the Sx-exit command's (the one right
// before an Sx-exit command word reaches a mailbox; S4 resume with Boot-On
// mode 2 selects the S4 variant). There the boot goes on with what the
// call left.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sim/pei_core.h"
#include "sim/trace.h"

namespace reliability {

// Facts of the hardware, written out here rather than taken from the code.
inline constexpr uint32_t kMailboxCommand = 0xEF00054C;
inline constexpr uint32_t kSxExitWord = 0x09;
inline constexpr uint32_t kSxExitS4Word = 0x109;

// What a failing call leaves in its outputs. A boot-mode query is swept with
// two boot modes that would change a module's course if it took them and
// with the core's fill pattern; every other service with the fill pattern,
// which points nowhere a module may write.
inline std::vector<uint32_t> LeftValues(sim::Service service) {
  const uint32_t fill = sim::CoreConfig{}.FillWord();
  if (service == sim::Service::GetBootMode) return {BOOT_ON_S3_RESUME, BOOT_ON_S4_RESUME, fill};
  return {fill};
}

// The nth call of the service fails with `status`, leaving `left` in its
// outputs (nothing when none).
inline void Inject(sim::FaultPlan& plan, sim::Service service, unsigned nth, EFI_STATUS status,
                   std::optional<uint32_t> left) {
  if (left) {
    plan.FailWriting(service, nth, status, *left);
  } else {
    plan.Fail(service, nth, status);
  }
}

inline std::string LeftName(std::optional<uint32_t> left) {
  if (!left) return "leaving nothing";
  char text[40];
  std::snprintf(text, sizeof text, "leaving 0x%08X", *left);
  return text;
}

// Index in `calls` of the nth call of the service, or calls.size().
inline size_t NthCall(const std::vector<sim::ServiceCall>& calls, sim::Service service, unsigned nth) {
  unsigned seen = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].service == service && ++seen == nth) return i;
  }
  return calls.size();
}

// The next command word written to a mailbox after the call, when no other
// boot-mode query comes first.
inline std::optional<uint32_t> CommandWordAfter(const std::vector<sim::ServiceCall>& calls,
                                                const std::vector<sim::Access>& trace, size_t call) {
  uint64_t nextQueryPs = UINT64_MAX;
  for (size_t i = call + 1; i < calls.size(); ++i) {
    if (calls[i].service == sim::Service::GetBootMode) {
      nextQueryPs = calls[i].timePs;
      break;
    }
  }
  for (const sim::Access& a : trace) {
    if (a.firstPs <= calls[call].timePs || a.firstPs >= nextQueryPs) continue;
    if (a.kind == sim::AccessKind::MemWrite && a.address == kMailboxCommand && a.value != 0) {
      return static_cast<uint32_t>(a.value);
    }
  }
  return std::nullopt;
}

// Whether the call is the HOB publisher's boot-mode query.
inline bool IsPublisherQuery(const std::vector<sim::ServiceCall>& calls, size_t call) {
  return call == NthCall(calls, sim::Service::GetBootMode, 1);
}

// Whether the call is the Sx-exit command's boot-mode query.
inline bool IsSxExitCommandQuery(const std::vector<sim::ServiceCall>& calls, const std::vector<sim::Access>& trace,
                                 size_t call) {
  if (calls[call].service != sim::Service::GetBootMode) return false;
  const std::optional<uint32_t> word = CommandWordAfter(calls, trace, call);
  return word == kSxExitWord || word == kSxExitS4Word;
}

}  // namespace reliability
