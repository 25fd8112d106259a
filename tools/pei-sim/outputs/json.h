// The JSON reports of `run` and `sweep` (--json): what the text reports
// hold, as data. The format is documented in docs/report-json.md, with its
// JSON Schema beside it (docs/report.schema.json); a test checks the output
// against it. The command line writes them as it writes every output
// (output_files.h).
//
// Virtual times are integer picoseconds; statuses carry both their value
// and their name; every value is repeatable from run to run.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/pei-sim/result/boot_result.h"
#include "tools/pei-sim/sweep.h"

namespace peisim {

// The format name and version each document starts with; the version
// grows when a field changes meaning or goes away, not when one is added.
inline constexpr const char* kRunReportFormat = "pei-sim-report";
inline constexpr const char* kSweepReportFormat = "pei-sim-sweep";
inline constexpr int kReportFormatVersion = 1;

// One boot. `failOn`: the kinds named by --fail-on.
nlohmann::ordered_json RunReportJson(const BootResult& run, std::span<const std::string> failOn);

// A sweep of `base` (the scenario before the sweep set its values).
nlohmann::ordered_json SweepReportJson(const Scenario& base, const std::vector<SweepRow>& rows,
                                       std::optional<uint32_t> only, std::span<const std::string> failOn);

// The document as written: one field per line, indented by one; text that
// is not UTF-8 (a console line, a description) replaced, not refused.
std::string JsonText(const nlohmann::ordered_json& doc);

}  // namespace peisim
