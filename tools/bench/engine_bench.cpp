// Figures of the shipped bytes and of the two engines (a benchmark, not a
// test; tools/footprint/footprint.py prints its figures section):
//
//   engine_bench figures SCENARIO...   per scenario on the image engine: each
//                                      module's deepest stack, instructions
//                                      per task and per boot (also without
//                                      the passes of busy-wait loops), and
//                                      instructions per ReportStatusCode call
//   engine_bench time SCENARIO         in-process host time of one boot
//                                      (median of 15) and of the sweep, on
//                                      both engines
//
// The image engine counts the instructions it executes in the images.
// Host time is measured here only: no test reads the host clock.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pi/status_code.h"
#include "sim/code_runner.h"
#include "status_router/debug_record.h"
#include "status_router/router_entry.h"
#include "tools/pei-sim/scenario.h"
#include "tools/pei-sim/session.h"
#include "tools/pei-sim/sweep.h"

namespace {

using peisim::BootRun;
using peisim::EngineOptions;

// Reads and parses one scenario file. Failure to open or to parse becomes an exception carrying
// the path or the parser's message, which main prints before it exits with 1.
peisim::Scenario Load(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error(std::string(path) + ": cannot open");
  std::ostringstream text;
  text << file.rdbuf();
  peisim::ParseResult r = peisim::ParseScenario(text.str(), path, {});
  if (!r) throw std::runtime_error(r.error().ToString());
  return r.value();
}

// Does no work, so the callbacks add nothing of their own to a report. The four sinks are separate
// functions, which lets ReportCost register up to four different addresses.
EFI_STATUS EFIAPI Sink(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID*,
                       const EFI_STATUS_CODE_DATA*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Sink2(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID*,
                        const EFI_STATUS_CODE_DATA*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Sink3(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID*,
                        const EFI_STATUS_CODE_DATA*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Sink4(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID*,
                        const EFI_STATUS_CODE_DATA*) {
  return EFI_SUCCESS;
}

// Instructions of one ReportStatusCode call of the router image with
// `callbacks` host callbacks registered; with a "hello %d %x" debug record
// when `debug` is set, with no data otherwise.
uint64_t ReportCost(unsigned callbacks, bool debug) {
  // Each call boots a machine of its own, so callbacks registered for one measurement are not
  // there in the next.
  sim::BootScenario s;
  s.engine = sim::Engine::Image;
  s.measureImages = true;
  sim::Boot boot(s);
  // The router is entered before its PPIs are looked up: one takes the registrations, the other
  // makes the measured call.
  boot.EnterRouter();
  sim::Machine& m = boot.machine();
  const auto* handler = static_cast<const EFI_PEI_RSC_HANDLER_PPI*>(boot.core().FindPpi(kRscHandlerPpiGuid));
  const auto* ppi = static_cast<const EFI_PEI_PROGRESS_CODE_PPI*>(boot.core().FindPpi(kPeiStatusCodePpiGuid));
  const EFI_PEI_RSC_HANDLER_CALLBACK sinks[] = {Sink, Sink2, Sink3, Sink4};
  // `callbacks` must not exceed the four entries of `sinks`; Figures passes 1 and 4.
  for (unsigned i = 0; i < callbacks; ++i) sim::CallModule(m, handler->Register, sinks[i]);
  sim::Ram& ram = m.ram();
  const EFI_STATUS_CODE_DATA* data = nullptr;
  if (debug) {
    const uint32_t values[] = {7, 0xBEEF};
    const char text[] = "hello %d %x";
    // The union lets one object be filled in as a debug record and passed on as the plain status
    // code header that ReportStatusCode takes.
    union Storage {
      VarArgDebugRecord record;
      EFI_STATUS_CODE_DATA header;
    };
    Storage& storage = *ram.New<Storage>();
    storage.record.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
    // Size counts only what follows the generic header, so the header's own size is taken off.
    storage.record.Size = sizeof(VarArgDebugRecord) - sizeof(EFI_STATUS_CODE_DATA);
    storage.record.Type = kVarArgDebugRecordGuid;
    storage.record.ErrorLevel = 0x40;
    // The format and its values are copied into the machine's RAM because the local arrays end
    // with this block, before the call below uses the record. sizeof includes the string's
    // terminating zero.
    storage.record.Format = static_cast<const CHAR8*>(ram.Copy(text, sizeof text));
    storage.record.ArgList = static_cast<const UINT8*>(ram.Copy(values, sizeof values));
    data = &storage.header;
  }
  // Read after entry and registration, so the difference covers the report alone.
  const uint64_t before = boot.images()->Instructions();
  sim::CallModule(m, ppi->ReportStatusCode, boot.core().Services(), debug ? 3u : 1u, 0x03000000u, 0u,
                  static_cast<const EFI_GUID*>(nullptr), data);
  return boot.images()->Instructions() - before;
}

// Prints one Markdown row per scenario, each from a single measured boot, then a table of report
// costs that does not depend on the scenarios. An exception from any scenario ends the whole run,
// leaving the rows already printed.
int Figures(int argc, char** argv) {
  std::printf("| scenario | stack RscRouterPei | stack DKelInitPei | instructions per boot | without busy-wait passes "
              "| per task |\n|---|---|---|---|---|---|\n");
  for (int i = 0; i < argc; ++i) {
    const peisim::Scenario scenario = Load(argv[i]);
    EngineOptions options{sim::Engine::Image};
    options.measure = true;
    BootRun run(scenario, options);
    sim::ImageEngine* images = nullptr;
    // Task instruction counts: between a handler's entry and its return.
    std::map<std::string, uint64_t> perTask;
    // Stack of handlers entered but not yet returned, each with the instruction count at its
    // entry.
    std::vector<std::pair<uint32_t, uint64_t>> open;
    images = run.boot().images();
    const sim::ImageEngine* engine = images;
    // Registered before Run so that the boot's frames are seen from the start. The lambda holds
    // references to perTask, open and engine, which must therefore live until the run is over.
    images->AddFrameObserver([&](bool enter, uint32_t fn) {
      const auto& handlers = engine->TaskHandlers();
      // Frames of ordinary functions are skipped, but their instructions still count towards the
      // handler that called them, since only the counter's readings at entry and return matter.
      if (std::find(handlers.begin(), handlers.end(), fn) == handlers.end()) return;
      if (enter) {
        open.emplace_back(fn, engine->Instructions());
      } else if (!open.empty()) {
        // Adds up over repeated calls of a handler: entry at 1000 and return at 1600 add 600. A
        // handler nested inside from 1200 to 1500 gets 300 of its own, and the outer one still
        // gets its full 600.
        perTask[engine->NameOf(fn)] += engine->Instructions() - open.back().second;
        open.pop_back();
      }
    });
    run.Run();
    const sim::ImageFigures& f = images->Figures();
    std::string tasks;
    for (const auto& [name, count] : perTask) tasks += (tasks.empty() ? "" : ", ") + name + " " + std::to_string(count);
    // The column headings fix the meaning of the index: stackBytes[0] is printed as RscRouterPei
    // and stackBytes[1] as DKelInitPei.
    std::printf("| %s | %u | %u | %llu | %llu | %s |\n", scenario.name.c_str(), f.stackBytes[0], f.stackBytes[1],
                static_cast<unsigned long long>(f.instructions),
                static_cast<unsigned long long>(f.instructions - f.spinInstructions), tasks.c_str());
  }
  std::printf("\nReportStatusCode of RscRouterPei.efi, instructions per call (router code only):\n\n"
              "| record | 1 callback | 4 callbacks |\n|---|---|---|\n");
  std::printf("| no data | %llu | %llu |\n", static_cast<unsigned long long>(ReportCost(1, false)),
              static_cast<unsigned long long>(ReportCost(4, false)));
  std::printf("| \"hello %%d %%x\" | %llu | %llu |\n", static_cast<unsigned long long>(ReportCost(1, true)),
              static_cast<unsigned long long>(ReportCost(4, true)));
  return 0;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Times both engines on one scenario that is loaded once, outside the timed spans, so file reading
// and parsing do not count.
int Time(const char* path) {
  const peisim::Scenario scenario = Load(path);
  double median[2] = {0, 0};
  for (sim::Engine engine : {sim::Engine::Native, sim::Engine::Image}) {
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
      const auto start = std::chrono::steady_clock::now();
      BootRun run(scenario, EngineOptions{engine});
      run.Run();
      // The span covers building the BootRun as well as running it, but not its destruction, which
      // comes after this line at the end of the pass.
      times.push_back(Seconds(std::chrono::steady_clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    // The comparison gives index 0 for Native and 1 for Image. With 15 sorted times, element 7 is
    // the true median; an even number of passes would pick the upper of the two middle values.
    median[engine == sim::Engine::Image] = times[times.size() / 2];
    const auto start = std::chrono::steady_clock::now();
    // The sweep is timed once, without a median, so its figure is more exposed to noise on the
    // host.
    const auto rows = peisim::Sweep(scenario, EngineOptions{engine});
    const double sweep = Seconds(std::chrono::steady_clock::now() - start);
    std::printf("%-6s  boot %.2f ms (median of 15)  sweep of %zu boots %.2f s\n", sim::ToString(engine),
                times[times.size() / 2] * 1e3, rows.size(), sweep);
  }
  // Above 1 means that the image engine is slower: 12 ms against 3 ms prints 4.0.
  std::printf("image / native, one boot: %.1f\n", median[1] / median[0]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // `figures` takes one or more scenarios and `time` exactly one; anything else falls through to
    // the usage text and status 2, apart from status 1 for a failed run.
    if (argc >= 3 && std::strcmp(argv[1], "figures") == 0) return Figures(argc - 2, argv + 2);
    if (argc == 3 && std::strcmp(argv[1], "time") == 0) return Time(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine_bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: engine_bench figures SCENARIO... | engine_bench time SCENARIO\n");
  return 2;
}
