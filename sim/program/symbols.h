// Function names of the simulator program, from its ELF symbol table.
//
// Only the symbol table and its string table are read (with pread, a few
// hundred kilobytes), not the whole program file, most of which is debug
// information that no name needs; and only when a name is first asked for.
// A C++ name is demangled when it is asked for, not when read: a run asks
// for a few dozen names of some three thousand. A program without a symbol
// table (stripped) names nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::program {

class FunctionSymbols {
 public:
  // The table of the running program (/proc/self/exe), read on first use.
  static const FunctionSymbols& OfThisProgram();

  // The function symbols of the ELF file at `path`, as loaded with `bias`
  // added to every address. A file that cannot be read, is no ELF file of
  // this word size or whose tables lie outside it gives an empty table.
  static FunctionSymbols Read(const std::filesystem::path& path, uintptr_t bias);

  // The name of the function that contains `address` (C++ names
  // demangled), or "" when none does.
  std::string_view NameOf(uintptr_t address) const;
  // The address of a function by that name, or nullopt.
  std::optional<uintptr_t> AddressOf(std::string_view name) const;
  size_t size() const { return symbols_.size(); }

 private:
  struct Symbol {
    uintptr_t start;
    uint32_t size;
    uint32_t name;  // offset of the name as linked (mangled) in names_
  };
  std::string_view Name(size_t index) const;

  std::vector<Symbol> symbols_;  // sorted by start
  std::vector<char> names_;  // the string tables, each followed by a zero byte
  // The demangled names, by symbol index, made when first asked for: the
  // table is shared by everything in the program, hence the lock.
  mutable std::vector<std::unique_ptr<const std::string>> demangled_;
  mutable std::unique_ptr<std::mutex> lock_ = std::make_unique<std::mutex>();
};

}  // namespace sim::program
