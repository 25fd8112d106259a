#include "tools/pei-sim/differential.h"

#include <cstdio>
#include <sstream>

#include "sim/compare/engine_comparison.h"
#include "tools/pei-sim/outputs/report.h"

namespace peisim {

namespace {

// What the comparison needs of one finished run: what any boot on both
// engines is compared by, and what pei-sim's own run adds (the console,
// both entry statuses, the report).
struct Snapshot {
  engines::EngineRun run;
  std::vector<ConsoleLine> console;
  EFI_STATUS routerStatus = 0, moduleStatus = 0;
  std::vector<std::string> report;
  size_t moduleDataStores = 0;
};

std::vector<std::string> ReportLines(BootRun& run) {
  ReportStyle style;
  style.colour = false;
  std::istringstream in(Report(BootResult::Of(run), style));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // The one line that names the engine.
    if (line.rfind("engine ", 0) == 0) continue;
    lines.push_back(line);
  }
  return lines;
}

Snapshot Take(BootRun& run) {
  Snapshot s;
  s.run = engines::Capture(run.boot());
  s.console = run.console();
  s.routerStatus = run.routerStatus();
  s.moduleStatus = run.moduleStatus();
  s.report = ReportLines(run);
  if (sim::ImageEngine* images = run.boot().images()) s.moduleDataStores = images->Notes().size();
  return s;
}

// The first line where two lists differ, with two neighbours on each side.
template <class T, class Describe>
std::string FirstDifference(const std::vector<T>& a, const std::vector<T>& b, Describe describe, const char* what) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && describe(a[at]) == describe(b[at])) ++at;
  if (at == a.size() && at == b.size()) return {};
  std::ostringstream out;
  out << what << ": first difference at line " << at << " (native " << a.size() << ", image " << b.size() << ")\n";
  for (size_t i = at >= 2 ? at - 2 : 0; i <= at + 2 && (i < a.size() || i < b.size()); ++i) {
    out << (i == at ? "> " : "  ") << i << " native: " << (i < a.size() ? describe(a[i]) : "(none)") << "\n";
    out << (i == at ? "> " : "  ") << i << " image:  " << (i < b.size() ? describe(b[i]) : "(none)") << "\n";
  }
  return out.str();
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

Comparison Compare(const Snapshot& a, const Snapshot& b) {
  Comparison c;
  c.traceEntries = a.run.trace.size();
  c.serviceCalls = a.run.calls.size();
  c.hobBytes = a.run.hobs.size();
  c.consoleLines = a.console.size();
  c.moduleDataStores = b.moduleDataStores;
  std::string difference = engines::CompareEngines(a.run, b.run);
  if (difference.empty()) {
    difference = FirstDifference(
        a.console, b.console,
        [](const ConsoleLine& l) {
          return std::to_string(l.ps) + " " + Hex(l.codeType) + " " + Hex(l.value) + " " + l.text;
        },
        "console");
  }
  if (difference.empty() && (a.routerStatus != b.routerStatus || a.moduleStatus != b.moduleStatus)) {
    difference = "entry statuses: native " + Hex(a.routerStatus) + " " + Hex(a.moduleStatus) + ", image " +
                 Hex(b.routerStatus) + " " + Hex(b.moduleStatus) + "\n";
  }
  if (difference.empty()) {
    difference = FirstDifference(a.report, b.report, [](const std::string& l) { return l; }, "report");
  }
  c.agree = difference.empty();
  c.difference = difference.empty() || difference.back() == '\n' ? difference : difference + "\n";
  return c;
}

}  // namespace

Comparison CompareEngines(const Scenario& scenario, sim::ModuleData data, const std::filesystem::path& imageDir) {
  // One run after the other, so that both get the same RAM slot and every
  // RAM address is the same in both.
  auto run = [&](sim::Engine engine) {
    BootRun r(scenario, EngineOptions{engine, data, imageDir});
    r.Run();
    return Take(r);
  };
  const Snapshot native = run(sim::Engine::Native);
  const Snapshot image = run(sim::Engine::Image);
  return Compare(native, image);
}

}  // namespace peisim
