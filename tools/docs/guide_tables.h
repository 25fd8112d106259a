// The blocks of the documentation that restate the code, generated from
// it: in the integration guide the GUIDs, the record, HOB and policy
// layouts, the task table, the mailbox command words, the registry and
// debug-record layouts, the fixed addresses and chipset series the modules
// use, the pool and HOB space they take, their worst-case waits (from the
// constants and measured in simulated boots) and the decision table; in
// scenarios/README.md the LPC device IDs of each chipset series.
//
// A document holds each between "<!-- BEGIN GENERATED: name -->" and
// "<!-- END GENERATED: name -->"; a test compares them with these, and
// `build/sim/tools/docs/guide_tables | tools/docs/doc_blocks.py write
// FILE...` (which scripts/update-docs.sh runs) puts them in. The blocks
// boot through pei-sim's library; pei-sim itself does not carry them.
#pragma once

#include <string>
#include <vector>

namespace pei_docs {

struct DocBlock {
  std::string file;  // relative to the repository root
  std::string name;
  std::string text;
};

// Every block in the order the documents use them; the decision table of
// the built-in board (256 boots) only when `withSweep`.
std::vector<DocBlock> DocBlocks(bool withSweep = true);

// Every block with its markers, ready to paste or to hand to doc_blocks.py.
std::string GuideTables();

}  // namespace pei_docs
