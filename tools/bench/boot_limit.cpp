// Boot time against its physical limit: for each scenario file, the virtual
// time from the start of PEI to its end beside the sum of the waits that the
// hardware protocol mandates in that boot, and their ratio.
//
//   build/sim/tools/bench/boot_limit scenarios/*.toml
//
// The mandated waits are the stalls the modules asked for (GPIO pulses,
// forced-power delays, mailbox poll intervals, presence waits), taken from
// the arguments of every StallMicroseconds call, and one measurement window
// of the PM timer (3580 counts) for each TSC calibration the boot made. The
// program is linked with --wrap for both functions, so the module code's
// calls pass through the counters below on their way to the real ones.
// Everything else a boot spends (PEI services, register accesses, sideband
// polls, the calibration's overshoot, each wait's last pass) is overhead:
// ratio 1.000 is the limit.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/time_base.h"
#include "sim/machine.h"
#include "tools/pei-sim/session.h"

namespace {

// What the module code asked for during the current boot.
struct Asked {
  uint64_t stalls = 0;
  uint64_t stallUs = 0;
  uint64_t calibrations = 0;
};
Asked gAsked;

std::string Ms(uint64_t ps) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ps) / 1e9);
  return text;
}

}  // namespace

extern "C" {
UINT32 __real_StallMicroseconds(UINT32 Microseconds);
UINT64 __real_TscCalibrate(void);

UINT32 __wrap_StallMicroseconds(UINT32 Microseconds) {
  ++gAsked.stalls;
  gAsked.stallUs += Microseconds;
  return __real_StallMicroseconds(Microseconds);
}

UINT64 __wrap_TscCalibrate(void) {
  ++gAsked.calibrations;
  return __real_TscCalibrate();
}
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: boot_limit SCENARIO.toml...\n");
    return 2;
  }
  // The shortest calibration: the first PM-timer reading more than
  // kPmTimerCalibrationCounts counts after the start ends it.
  const uint64_t windowPs = (kPmTimerCalibrationCounts + 1) * 1'000'000'000'000ull / sim::kPmTimerHz;
  std::printf("| scenario | boot mode | virtual boot time (ms) | stalls asked | stalled (ms) | calibrations "
              "(ms) | mandated (ms) | overhead (us) | ratio |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i]);
    std::stringstream text;
    text << file.rdbuf();
    if (!file) {
      std::fprintf(stderr, "boot_limit: cannot read %s\n", argv[i]);
      ++failed;
      continue;
    }
    peisim::ParseResult parsed = peisim::ParseScenario(text.str(), argv[i]);
    if (!parsed) {
      std::fprintf(stderr, "boot_limit: %s\n", parsed.error().ToString().c_str());
      ++failed;
      continue;
    }
    gAsked = {};
    try {
      peisim::BootRun run(parsed.value());
      run.Run();
      const uint64_t mandatedPs = gAsked.stallUs * 1'000'000 + gAsked.calibrations * windowPs;
      const std::string ratio =
          mandatedPs == 0 ? "-" : std::to_string(static_cast<double>(run.endPs()) / static_cast<double>(mandatedPs));
      const double overheadUs = (static_cast<double>(run.endPs()) - static_cast<double>(mandatedPs)) / 1e6;
      std::printf("| %s | %s | %s | %llu | %s | %llu (%s) | %s | %.1f | %.6s |\n", parsed.value().name.c_str(),
                  peisim::BootModeToString(parsed.value().bootMode).c_str(), Ms(run.endPs()).c_str(),
                  static_cast<unsigned long long>(gAsked.stalls), Ms(gAsked.stallUs * 1'000'000).c_str(),
                  static_cast<unsigned long long>(gAsked.calibrations), Ms(gAsked.calibrations * windowPs).c_str(),
                  Ms(mandatedPs).c_str(), overheadUs, ratio.c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "boot_limit: %s: %s\n", argv[i], e.what());
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
