// The tables of the integration guide that restate the code, generated
// from it: GUIDs, the configuration record and HOB layouts, the task
// table, the mailbox command words, the registry and debug-record layouts.
// The guide holds each between "<!-- BEGIN GENERATED: name -->" and
// "<!-- END GENERATED: name -->"; a test compares them with these.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace peisim {

// (name, markdown) in the order the guide uses them; the decision table of
// the built-in board (256 boots) only when `withSweep`.
std::vector<std::pair<std::string, std::string>> GuideTableBlocks(bool withSweep = true);

// Every block with its markers, ready to paste into the guide.
std::string GuideTables();

}  // namespace peisim
