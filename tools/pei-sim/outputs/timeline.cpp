/*
 * Writes a boot as Trace Event JSON, the format Chrome's trace viewer reads. Metadata events name
 * the tracks first, then come the analysis spans as bars and the console lines as instant marks.
 * All of them share pid 1, and tid picks the track.
 */
#include <nlohmann/json.hpp>

#include "tools/pei-sim/outputs/outputs.h"

namespace peisim {

void WriteTimeline(const BootResult& run, std::ostream& out) {
  nlohmann::ordered_json events = nlohmann::ordered_json::array();
  // The position in this array is the tid, so the order must agree with the track numbers the
  // spans carry.
  const char* trackNames[] = {"modules and tasks", "stalls and sideband", "controller 0", "controller 1"};
  for (int tid = 0; tid < 4; ++tid) {
    events.push_back({{"name", "thread_name"}, {"ph", "M"}, {"pid", 1}, {"tid", tid}, {"args", {{"name", trackNames[tid]}}}});
  }
  events.push_back({{"name", "process_name"}, {"ph", "M"}, {"pid", 1}, {"args", {{"name", "pei-sim " + run.scenario().name}}}});
  for (const Span& s : run.analysis().spans) {
    // The format counts in microseconds: a span from 2,500,000 ps to 4,000,000 ps gets ts 2.5 and
    // dur 1.5. Only boot_ps below stays in picoseconds.
    events.push_back({{"name", s.name},
                      {"cat", s.category},
                      {"ph", "X"},
                      {"ts", s.startPs / 1e6},
                      {"dur", (s.endPs - s.startPs) / 1e6},
                      {"pid", 1},
                      {"tid", s.track}});
  }
  for (const ConsoleLine& c : run.console()) {
    std::string text = c.text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    events.push_back({{"name", text}, {"cat", "console"}, {"ph", "i"}, {"s", "g"}, {"ts", c.ps / 1e6}, {"pid", 1}, {"tid", 0}});
  }
  nlohmann::ordered_json doc;
  doc["traceEvents"] = std::move(events);
  doc["displayTimeUnit"] = "ms";
  doc["otherData"] = {{"scenario", run.scenario().name}, {"boot_ps", run.endPs()}};
  out << doc.dump(1) << "\n";
}

}  // namespace peisim
