// Function names of this test program from its own symbol table, and
// files that are no readable ELF program, which name nothing.
#include "sim/program/symbols.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "sim/program/segments.h"

extern "C" __attribute__((noinline, used)) int SymbolsTestPlain(int x) { return x * 5 + 2; }

namespace symbols_test {
__attribute__((noinline, used)) int Twice(int x) { return x * 2; }
}  // namespace symbols_test

namespace {

const char kSymbolsTestConstant[] = "not a function";

uintptr_t AddressOf(const void* p) { return reinterpret_cast<uintptr_t>(p); }

struct NamedPlace {
  const char* what;
  uintptr_t address;
  const char* name;  // "" for none
};

TEST(ProgramSymbols, NameTheFunctionThatHoldsAnAddress) {
  const uintptr_t plain = AddressOf(reinterpret_cast<const void*>(&SymbolsTestPlain));
  const uintptr_t twice = AddressOf(reinterpret_cast<const void*>(&symbols_test::Twice));
  const NamedPlace places[] = {
      {"a C function's entry", plain, "SymbolsTestPlain"},
      {"inside a C function", plain + 1, "SymbolsTestPlain"},
      {"a C++ function, demangled", twice, "symbols_test::Twice(int)"},
      {"a constant", AddressOf(kSymbolsTestConstant), ""},
      {"address 0", 0, ""},
  };
  const auto& table = sim::program::FunctionSymbols::OfThisProgram();
  for (const NamedPlace& place : places) {
    EXPECT_EQ(table.NameOf(place.address), place.name) << place.what;
  }
}

TEST(ProgramSymbols, FindAFunctionByItsName) {
  const auto& table = sim::program::FunctionSymbols::OfThisProgram();
  EXPECT_EQ(table.AddressOf("SymbolsTestPlain"), AddressOf(reinterpret_cast<const void*>(&SymbolsTestPlain)));
  EXPECT_EQ(table.AddressOf("symbols_test::Twice(int)"),
            AddressOf(reinterpret_cast<const void*>(&symbols_test::Twice)));
  EXPECT_EQ(table.AddressOf("NoFunctionIsNamedSo"), std::nullopt);
}

// The first bytes of this program's own file, then what a case changes.
std::vector<char> ProgramHead(size_t bytes) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::vector<char> head(bytes);
  in.read(head.data(), static_cast<std::streamsize>(bytes));
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

struct BadFile {
  const char* name;
  std::vector<char> bytes;
};

TEST(ProgramSymbols, AFileThatIsNoReadableProgramNamesNothing) {
  std::vector<char> otherWordSize = ProgramHead(sizeof(Elf32_Ehdr));
  otherWordSize[EI_CLASS] = ELFCLASS64;
  const BadFile cases[] = {
      {"empty", {}},
      {"magic only", {0x7F, 'E', 'L', 'F'}},
      {"other word size", otherWordSize},
      {"header only, its sections cut off", ProgramHead(sizeof(Elf32_Ehdr))},
      // The section table lies at the end of the file, after the tables.
      {"the program cut in half", ProgramHead(std::filesystem::file_size("/proc/self/exe") / 2)},
  };
  const std::filesystem::path folder = std::filesystem::path(PEI_PROGRAM_TEST_DIR) / std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  for (const BadFile& c : cases) {
    const std::filesystem::path file = folder / c.name;
    std::ofstream(file, std::ios::binary).write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    EXPECT_EQ(sim::program::FunctionSymbols::Read(file, 0).size(), 0u) << c.name;
  }
  EXPECT_EQ(sim::program::FunctionSymbols::Read(folder / "missing", 0).size(), 0u);
  std::filesystem::remove_all(folder);
}

TEST(ProgramSymbols, TheLoadBiasMovesEveryAddress) {
  const auto& loaded = sim::program::FunctionSymbols::OfThisProgram();
  const auto moved = sim::program::FunctionSymbols::Read("/proc/self/exe", sim::program::LoadBias() + 0x1000);
  const uintptr_t plain = AddressOf(reinterpret_cast<const void*>(&SymbolsTestPlain));
  EXPECT_EQ(moved.size(), loaded.size());
  EXPECT_EQ(moved.NameOf(plain + 0x1000), "SymbolsTestPlain");
  EXPECT_EQ(moved.AddressOf("SymbolsTestPlain"), plain + 0x1000);
}

}  // namespace
