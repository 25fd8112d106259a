// Host time of boards that spend their virtual time in busy waits (a
// benchmark, not a test; no test reads the host clock):
//
//   wait_bench [--engine native|image] [--emulated-waits] [--boots N] SCENARIO...
//
// For each scenario, in this process (a pei-sim process spends tens of
// milliseconds before its boot starts):
//   boot     the boot alone: the board's machine, devices and PEI Foundation
//            model built and the modules run to end of PEI (sim::Boot, as
//            the tests and fuzz targets run it);
//   pei-sim  the boot as `pei-sim run` makes it (peisim::BootRun: with the
//            profile of every access and the analysis the report shows);
// each the median (and the fastest) of N boots (default 15), beside the
// boot's virtual time,
// its trace entries and the passes of its busy waits (TSC reads and
// pauses), and the host time per pass. With --emulated-waits the image
// engine's emulator runs every pass of the busy-wait loops, which the
// engine otherwise runs on the host (sim/image/wait_loops.h).
//
// The slowest example scenario is scenarios/controller-never-done.toml
// (10 s of virtual time); tools/bench/both-never-done.toml has both
// controllers never answering (20 s).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/pei-sim/board.h"
#include "tools/pei-sim/console.h"
#include "tools/pei-sim/scenario.h"
#include "tools/pei-sim/session.h"

namespace {

peisim::Scenario Load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error(path + ": cannot open");
  std::ostringstream text;
  text << file.rdbuf();
  peisim::ParseResult r = peisim::ParseScenario(text.str(), path, {});
  if (!r) throw std::runtime_error(r.error().ToString());
  return r.value();
}

struct Times {
  double median = 0;
  double fastest = 0;
};

template <class F>
Times TimesMs(int boots, F&& once) {
  std::vector<double> ms;
  for (int i = 0; i < boots; ++i) {
    const auto start = std::chrono::steady_clock::now();
    once();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front()};
}

struct Counts {
  uint64_t endPs = 0;
  size_t entries = 0;
  uint64_t passes = 0;  // TSC reads and pauses inside spins
};

Counts CountsOf(sim::Boot& boot) {
  Counts c;
  c.endPs = boot.machine().NowPs();
  const auto& entries = boot.machine().trace().Entries();
  c.entries = entries.size();
  for (const sim::Access& a : entries) {
    if (a.kind == sim::AccessKind::Spin) c.passes += a.count + a.pauses;
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  sim::Engine engine = sim::Engine::Native;
  int boots = 15;
  bool emulatedWaits = false;
  std::vector<std::string> files;
  const char* const usage = "usage: wait_bench [--engine native|image] [--emulated-waits] [--boots N] SCENARIO...\n";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--engine" && i + 1 < argc) {
      const std::string name = argv[++i];
      if (name != "native" && name != "image") {
        std::fprintf(stderr, "wait_bench: --engine takes native or image, not %s\n", name.c_str());
        return 2;
      }
      engine = name == "image" ? sim::Engine::Image : sim::Engine::Native;
    } else if (arg == "--emulated-waits") {
      emulatedWaits = true;
    } else if (arg == "--boots" && i + 1 < argc) {
      boots = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--help" || arg == "-h") {
      std::printf("%s", usage);
      return 0;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  std::printf("| scenario | engine | virtual time (ms) | trace entries | wait passes | boot (ms, fastest) | ns per pass | "
              "pei-sim boot (ms, fastest) |\n|---|---|---:|---:|---:|---:|---:|---:|\n");
  try {
    for (const std::string& path : files) {
      const peisim::Scenario scenario = Load(path);
      peisim::Board board = peisim::MakeBoard(scenario);
      board.boot.engine = engine;
      Counts counts;
      const Times boot = TimesMs(boots, [&] {
        // BootRun's boot without its profile and analysis.
        sim::Boot boot(board.boot);
        if (emulatedWaits && boot.images() != nullptr) boot.images()->RunWaitsOnHost(false);
        peisim::ConsoleCapture console;
        boot.Run();
        counts = CountsOf(boot);
      });
      const Times run = TimesMs(boots, [&] {
        peisim::BootRun run(scenario, peisim::EngineOptions{engine});
        if (emulatedWaits && run.boot().images() != nullptr) run.boot().images()->RunWaitsOnHost(false);
        run.Run();
      });
      std::printf("| %s | %s | %.3f | %zu | %llu | %.2f (%.2f) | %.1f | %.2f (%.2f) |\n", scenario.name.c_str(),
                  emulatedWaits && engine == sim::Engine::Image ? "image, emulated waits" : sim::ToString(engine),
                  static_cast<double>(counts.endPs) / 1e9, counts.entries,
                  static_cast<unsigned long long>(counts.passes), boot.median, boot.fastest,
                  counts.passes == 0 ? 0.0 : boot.median * 1e6 / static_cast<double>(counts.passes), run.median,
                  run.fastest);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wait_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
