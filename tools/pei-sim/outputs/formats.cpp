/*
 * Connects each output option to the function that writes it, in one table per kind of result. The
 * writers take different arguments, so each row holds a small lambda that picks what its writer
 * needs from the result and the context. The lambdas capture nothing, which lets them convert to
 * the plain function pointer in OutputFormat.
 */
#include "tools/pei-sim/outputs/formats.h"

#include "tools/pei-sim/outputs/json.h"
#include "tools/pei-sim/outputs/junit.h"
#include "tools/pei-sim/outputs/outputs.h"
#include "tools/pei-sim/outputs/svg/svg.h"

namespace peisim {

// Only --json and --junit use the context, because they report which findings count as failures;
// the other writers depend on the result alone.
const std::vector<OutputFormat<BootResult>> kRunFormats = {
    {"--trace", "write every hardware access as JSON lines (- for standard output)",
     [](const BootResult& r, const OutputContext&, std::ostream& out) { WriteTraceJson(r, out); }},
    {"--vcd", "write a Value Change Dump of pads, windows, mailboxes, interrupts, tasks (- for standard output)",
     [](const BootResult& r, const OutputContext&, std::ostream& out) { WriteVcd(r, out); }},
    {"--timeline", "write a Chrome trace-event timeline (- for standard output)",
     [](const BootResult& r, const OutputContext&, std::ostream& out) { WriteTimeline(r, out); }},
    {"--svg", "write a picture of the boot as SVG (- for standard output)",
     [](const BootResult& r, const OutputContext&, std::ostream& out) { WriteBootSvg(r, out); }},
    {"--json", "write the report as JSON (docs/report-json.md; - for standard output)",
     [](const BootResult& r, const OutputContext& c, std::ostream& out) { out << JsonText(RunReportJson(r, c.failOn)); }},
    {"--junit",
     "write JUnit XML for a CI server (docs/junit.xsd): a case for the boot and one per kind of finding, failing "
     "for the kinds --fail-on names; times in seconds of virtual time (- for standard output)",
     [](const BootResult& r, const OutputContext& c, std::ostream& out) { WriteJunit(r, c.failOn, out); }},
};

// The flags repeat those of the run table, but the writers differ, as they take a list of rows
// instead of one boot.
const std::vector<OutputFormat<SweepResults>> kSweepFormats = {
    {"--svg", "write the decision table as a grid in SVG (- for standard output)",
     [](const SweepResults& s, const OutputContext&, std::ostream& out) { WriteSweepSvg(s.base.name, s.rows, out); }},
    {"--json", "write the report as JSON (docs/report-json.md; - for standard output)",
     [](const SweepResults& s, const OutputContext& c, std::ostream& out) {
       // This is the one row that passes on `only`: the JSON report lists the boot mode classes,
       // which the filter narrows.
       out << JsonText(SweepReportJson(s.base, s.rows, s.only, c.failOn));
     }},
    {"--junit",
     "write JUnit XML for a CI server (docs/junit.xsd): a test suite per boot, each with a case for the boot and one "
     "per kind of finding, failing for the kinds --fail-on names (- for standard output)",
     [](const SweepResults& s, const OutputContext& c, std::ostream& out) {
       // JsonText turns a document into text for the row above, while this writer streams its XML
       // itself.
       WriteSweepJunit(s.base, s.rows, c.failOn, out);
     }},
};

}  // namespace peisim
