/*
 * Writes the hardware trace as one JSON object per line, after a header line that names the
 * engine. Tasks and trace entries are walked together with a single cursor that only moves
 * forward, so both lists must be in time order.
 */
#include <cinttypes>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tools/pei-sim/outputs/outputs.h"

namespace peisim {

namespace {
std::string HexText(uint64_t v, int digits) {
  char text[24];
  // The digit count is a minimum: a larger value is printed in full, not cut.
  std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, v);
  return text;
}
}  // namespace

void WriteTraceJson(const BootResult& run, std::ostream& out) {
  const std::vector<TaskRun>& tasks = run.analysis().tasks;
  size_t t = 0;
  uint64_t seq = 0;
  // The one line in which the traces of the two engines differ.
  nlohmann::ordered_json header;
  header["engine"] = sim::ToString(run.engine().engine);
  header["module_data"] = sim::ToString(run.engine().moduleData);
  out << header.dump() << "\n";
  for (const sim::Access& a : run.trace()) {
    while (t < tasks.size() && tasks[t].endPs < a.firstPs) ++t;
    nlohmann::ordered_json line;
    // Numbers the entries, not the accesses: one entry may stand for several, as its count says.
    line["seq"] = seq++;
    line["kind"] = sim::ToString(a.kind);
    line["device"] = a.IsDevice();
    if (a.IsDevice()) {
      line["width"] = a.width;
      const bool port = a.kind == sim::AccessKind::PortIn || a.kind == sim::AccessKind::PortOut;
      line[port ? "port" : "address"] = HexText(a.address, port ? 4 : 8);
      // The width is in bits and a hex digit holds four: a 16-bit access shows 4 digits.
      line["value"] = HexText(a.value, a.width / 4);
      line["claimed"] = a.claimed;
    } else {
      line["value"] = HexText(a.value, 1);
    }
    line["count"] = a.count;
    if (a.kind == sim::AccessKind::Spin) line["pauses"] = a.pauses;
    line["first_ps"] = a.firstPs;
    line["last_ps"] = a.lastPs;
    // Entries between tasks get no task field. Both ends are inclusive and the cursor passes a
    // task only once its end is earlier, so with tasks at 100-200 and 200-300 an access at 200
    // belongs to the first.
    if (t < tasks.size() && tasks[t].startPs <= a.firstPs && a.firstPs <= tasks[t].endPs) line["task"] = tasks[t].name;
    out << line.dump() << "\n";
  }
}

}  // namespace peisim
