// Cost of one StallMicroseconds lookup of the TSC rate, for callgrind
// (tools/bench/costs.py runs it; not a test).
//
// The HOB list holds 100 HOBs: the handoff HOB, 97 fillers (GUID HOBs of
// another name and resource descriptors, alternating), the frequency HOB
// and the end-of-list HOB, so each lookup walks the whole list. Each
// scenario's calls land in a callgrind dump of their own:
//   stall-0us: StallMicroseconds(0): the lookup, the scaling and the
//              shortest wait (two TSC reads);
//   rate-lookup: TscTicksPerSecond() alone.
#include <cstdio>
#include <cstring>

#include <valgrind/callgrind.h>  // the valgrind package; outside callgrind its requests do nothing

#include "platform/time_base.h"
#include "sim/platform.h"

namespace {

constexpr int kCalls = 1000;
constexpr int kHobs = 100;
constexpr uint64_t kRate = 2'400'000'000ull;
constexpr EFI_GUID kOtherHob = {0x0BADF00D, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};

}  // namespace

int main() {
  sim::Platform p;
  // The handoff and end-of-list HOBs are the model's own.
  for (int i = 0; i < kHobs - 3; ++i) {
    if (i % 2 == 0) {
      uint8_t* hob = p.core.AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, 32);
      std::memcpy(hob + 8, &kOtherHob, sizeof kOtherHob);
    } else {
      p.core.AppendHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48);
    }
  }
  uint8_t* frequency = p.core.AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, sizeof(TscFrequencyHob));
  std::memcpy(frequency + offsetof(TscFrequencyHob, Header.Name), &kTscFrequencyHobGuid, sizeof(EFI_GUID));
  std::memcpy(frequency + offsetof(TscFrequencyHob, TicksPerSecond), &kRate, sizeof kRate);
  if (p.core.Hobs().size() != static_cast<size_t>(kHobs)) {
    std::fprintf(stderr, "bench_stall: the list holds %zu HOBs, not %d\n", p.core.Hobs().size(), kHobs);
    return 1;
  }
  p.core.log().Clear();

  bool ok = true;
  CALLGRIND_ZERO_STATS;
  for (int i = 0; i < kCalls; ++i) {
    ok &= StallMicroseconds(0) == 0;
  }
  CALLGRIND_DUMP_STATS_AT("stall-0us");
  for (int i = 0; i < kCalls; ++i) {
    ok &= TscTicksPerSecond() == kRate;
  }
  CALLGRIND_DUMP_STATS_AT("rate-lookup");
  std::printf("%d StallMicroseconds(0) and %d TscTicksPerSecond() over %d HOBs: %s\n", kCalls, kCalls, kHobs,
              ok ? "ok" : "FAILED (the cached rate was not found)");
  return ok ? 0 : 1;
}
