// Function names of this program, from its own ELF symbol table.
//
// The instrumentation hooks hand over bare addresses; the report, timeline
// and waveform speak of the modules' functions by their C names. The table
// is read once from /proc/self/exe and never changes afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peisim {

class SymbolTable {
 public:
  // The table of the running program (read on first use).
  static const SymbolTable& OfThisProgram();

  // The name of the function that contains `address`, or "" when none does.
  std::string_view NameOf(uintptr_t address) const;
  // The address of a function by name, or nullopt.
  std::optional<uintptr_t> AddressOf(std::string_view name) const;
  size_t size() const { return symbols_.size(); }

 private:
  struct Symbol {
    uintptr_t start;
    uint32_t size;
    std::string name;
  };
  void Load();
  std::vector<Symbol> symbols_;  // sorted by start
};

}  // namespace peisim
