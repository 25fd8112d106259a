// What pei-sim knows of the module code it watches: function names by
// address, and which functions are the task handlers of the task table.
//
// The frames the analysis sees carry bare addresses; the report, timeline
// and waveform speak of the modules' functions by their C names, and of the
// tasks by their rows. CodeInfo is that knowledge as the analysis asks for
// it, supplied by whoever runs the code: NativeCodeInfo() for the module
// sources linked into this program (its own ELF symbols and DKelTaskTable);
// an engine that runs the linked images supplies its own, from the images'
// link maps and the task table inside the image.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/program/symbols.h"

namespace sim {
class ImageEngine;
}

namespace peisim {

// One row of the task table that has a handler.
struct TaskRow {
  int row = 0;  // 1-based, in table order
  std::string name;  // the row's name field
};

class CodeInfo {
 public:
  virtual ~CodeInfo() = default;
  // The name of the function entered at `address` (the address its frames
  // report); empty when unknown.
  virtual std::string FunctionName(uint32_t address) const = 0;
  // The task-table row whose handler is the function at `address`, or
  // nullopt for every other address.
  virtual std::optional<TaskRow> TaskAt(uint32_t address) const = 0;
};

// The module code linked into this program: names from its ELF symbol
// table, task rows from DKelTaskTable. Built on first use, never changes.
const CodeInfo& NativeCodeInfo();

// The shipped images on the image engine: names from the images' link
// maps, task rows from the task table inside the loaded DKelInitPei image.
// Read when made; the engine must outlive it.
std::unique_ptr<CodeInfo> ImageCodeInfo(const sim::ImageEngine& engine);

// Function names of this program, from its own ELF symbol table, read on
// first use.
using SymbolTable = sim::program::FunctionSymbols;

}  // namespace peisim
