// Cost of dispatching a status code, for callgrind (not a test).
//
// Each scenario boots a board with only the PEI Foundation model, pads its
// HOB list to a given number of HOBs, enters RscRouterPei, registers the
// given number of callbacks through the handler PPI and then reports the
// same status code kReports times through the status-code PPI. Under
// callgrind each scenario's reports land in a dump of their own:
//
//   valgrind --tool=callgrind --callgrind-out-file=bench.%p build/sim/tests/status_router/bench_router
//   callgrind_annotate --inclusive=yes bench.<pid>.<n> | grep -E 'ReportStatusCode|ThunkGetHobList'
//
// Divide the inclusive count of ReportStatusCode by kReports for the cost
// of one call. It includes the model's GetHobList service (which logs every
// call); subtract ThunkGetHobList's inclusive count for the module's own
// share. Outside callgrind the program runs the same work and prints the
// scenarios.
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "pi/status_code.h"
#include "sim/platform.h"
#include "status_router/router_entry.h"
#include "tests/status_router/var_arg_record.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name) (void)(name)
#endif

namespace {

constexpr int kReports = 1000;
constexpr int kMaxCallbacks = 64;

// Calls per callback, so that a dropped callback shows.
std::array<unsigned, kMaxCallbacks> gCalls{};

template <int Id>
EFI_STATUS EFIAPI Sink(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID*,
                       const EFI_STATUS_CODE_DATA*) {
  ++gCalls[Id];
  return EFI_SUCCESS;
}

template <size_t... I>
constexpr std::array<EFI_PEI_RSC_HANDLER_CALLBACK, sizeof...(I)> MakeSinks(std::index_sequence<I...>) {
  return {&Sink<static_cast<int>(I)>...};
}
constexpr auto kSinks = MakeSinks(std::make_index_sequence<kMaxCallbacks>{});

constexpr EFI_GUID kOtherHob = {0x0BADF00D, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};

struct Scenario {
  const char* name;
  bool debugRecord;
  int callbacks;
  int hobs;  // HOBs in the list, handoff and end-of-list HOBs included
};

bool Run(const Scenario& s) {
  sim::Platform p;
  // The handoff HOB, fillers, the router's registry, the end-of-list HOB:
  // fillers alternate between GUID HOBs of another name and resource
  // descriptors, as a real list mixes them.
  for (int i = 0; i < s.hobs - 3; ++i) {
    if (i % 2 == 0) {
      uint8_t* hob = p.core.AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, 32);
      std::memcpy(hob + 8, &kOtherHob, sizeof kOtherHob);
    } else {
      p.core.AppendHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48);
    }
  }
  p.core.RunPeim(RscRouterPeiEntry);
  if (p.core.Hobs().size() != static_cast<size_t>(s.hobs)) return false;
  const auto* handler = static_cast<const EFI_PEI_RSC_HANDLER_PPI*>(p.core.FindPpi(kRscHandlerPpiGuid));
  const auto* statusCode = static_cast<const EFI_PEI_PROGRESS_CODE_PPI*>(p.core.FindPpi(kPeiStatusCodePpiGuid));
  for (int i = 0; i < s.callbacks; ++i) {
    if (handler->Register(kSinks[i]) != EFI_SUCCESS) return false;
  }

  const uint32_t args[] = {42, 0xBEEF};
  const router::VarArg record{.format = "hello %d %x", .argList = args};
  const auto* data = s.debugRecord ? reinterpret_cast<const EFI_STATUS_CODE_DATA*>(&record) : nullptr;
  gCalls.fill(0);
  p.core.log().Clear();

  // Each dump then holds the reports of one scenario and nothing else.
  CALLGRIND_ZERO_STATS;
  for (int r = 0; r < kReports; ++r) {
    statusCode->ReportStatusCode(p.core.Services(), 0x01, 0x03051006, 0, nullptr, data);
  }
  CALLGRIND_DUMP_STATS_AT(s.name);

  for (int i = 0; i < s.callbacks; ++i) {
    if (gCalls[i] != kReports) return false;
  }
  return true;
}

}  // namespace

int main() {
  const Scenario scenarios[] = {
      {"no_data/1_callback/10_hobs", false, 1, 10},    {"no_data/4_callbacks/10_hobs", false, 4, 10},
      {"no_data/64_callbacks/10_hobs", false, 64, 10}, {"no_data/1_callback/100_hobs", false, 1, 100},
      {"no_data/4_callbacks/100_hobs", false, 4, 100}, {"no_data/64_callbacks/100_hobs", false, 64, 100},
      {"hello/1_callback/10_hobs", true, 1, 10},       {"hello/4_callbacks/10_hobs", true, 4, 10},
      {"hello/64_callbacks/10_hobs", true, 64, 10},    {"hello/1_callback/100_hobs", true, 1, 100},
      {"hello/4_callbacks/100_hobs", true, 4, 100},    {"hello/64_callbacks/100_hobs", true, 64, 100},
  };
  int failed = 0;
  for (const Scenario& s : scenarios) {
    const bool ok = Run(s);
    std::printf("%-32s %d reports %s\n", s.name, kReports, ok ? "ok" : "FAILED");
    failed += !ok;
  }
  return failed == 0 ? 0 : 1;
}
