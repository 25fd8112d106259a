/*
 * Reads function symbols from an ELF file into a table sorted by address and looks names and
 * addresses up in it. Read checks the header, loads the section headers, then takes each symbol
 * table together with the string table it links to. Names stay as linked until Name is asked for
 * one, which demangles it under the lock and keeps the result for later calls.
 */
#include "sim/program/symbols.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sim/program/segments.h"

namespace sim::program {

namespace {

// The type field of a symbol's info byte (the same in both word sizes).
constexpr unsigned SymbolType(unsigned info) { return info & 0xF; }

// An open file, closed when it goes.
class File {
 public:
  // If open or fstat fails, size_ stays 0 and ReadAt refuses, so callers need no separate check
  // for a missing file.
  explicit File(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // `bytes` bytes at `offset`, all of them inside the file, into `out`.
  bool ReadAt(uint64_t offset, uint64_t bytes, void* out) const {
    // Subtracting after the offset check avoids the overflow that offset + bytes could have with
    // values taken from a damaged file.
    if (fd_ < 0 || offset > size_ || bytes > size_ - offset) return false;
    auto* p = static_cast<char*>(out);
    while (bytes > 0) {
      // pread may return fewer bytes than asked, hence the loop; 0 means the file ended early and
      // counts as failure.
      const ssize_t n = ::pread(fd_, p, bytes, static_cast<off_t>(offset));
      if (n <= 0) return false;
      p += n;
      offset += static_cast<uint64_t>(n);
      bytes -= static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

std::string Demangle(const char* name) {
  int status = 0;
  // The buffer comes from malloc, so it is copied and released with free. A name that cannot be
  // demangled is returned as linked.
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || plain == nullptr) return name;
  std::string result(plain);
  std::free(plain);
  return result;
}

}  // namespace

const FunctionSymbols& FunctionSymbols::OfThisProgram() {
  static const FunctionSymbols table = Read("/proc/self/exe", LoadBias());
  return table;
}

FunctionSymbols FunctionSymbols::Read(const std::filesystem::path& path, uintptr_t bias) {
  FunctionSymbols table;
  const File file(path);
  ElfW(Ehdr) header;
  if (!file.ReadAt(0, sizeof header, &header)) return table;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != (sizeof(void*) == 4 ? ELFCLASS32 : ELFCLASS64) ||
      header.e_shentsize != sizeof(ElfW(Shdr))) {
    return table;
  }
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  if (!file.ReadAt(header.e_shoff, sections.size() * sizeof(ElfW(Shdr)), sections.data())) return table;
  for (const ElfW(Shdr)& s : sections) {
    if (s.sh_type != SHT_SYMTAB || s.sh_link >= sections.size()) continue;
    const ElfW(Shdr)& strings = sections[s.sh_link];
    std::vector<ElfW(Sym)> symbols(s.sh_size / sizeof(ElfW(Sym)));
    if (!file.ReadAt(s.sh_offset, symbols.size() * sizeof(ElfW(Sym)), symbols.data())) continue;
    // The string table, then a zero byte of our own: a name that runs to
    // the table's end without its terminator still ends.
    const size_t at = table.names_.size();
    // at is where this string table starts in names_; symbol name offsets are shifted by it, so
    // several tables can share the one buffer.
    table.names_.resize(at + strings.sh_size + 1, '\0');
    if (!file.ReadAt(strings.sh_offset, strings.sh_size, table.names_.data() + at)) {
      table.names_.resize(at);
      continue;
    }
    for (const ElfW(Sym)& sym : symbols) {
      // Value 0 marks a function the file only refers to, without an address of its own.
      if (SymbolType(sym.st_info) != STT_FUNC || sym.st_value == 0 || sym.st_name >= strings.sh_size) continue;
      table.symbols_.push_back(Symbol{static_cast<uintptr_t>(sym.st_value) + bias, static_cast<uint32_t>(sym.st_size),
                                      static_cast<uint32_t>(at + sym.st_name)});
    }
  }
  // NameOf searches by halves and needs this order. The demangled slots go by index, so they are
  // sized only after the sort.
  std::sort(table.symbols_.begin(), table.symbols_.end(),
            [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
  table.demangled_.resize(table.symbols_.size());
  return table;
}

std::string_view FunctionSymbols::Name(size_t index) const {
  const char* linked = names_.data() + symbols_[index].name;
  if (std::strncmp(linked, "_Z", 2) != 0) return linked;
  // Guards the slot while it is tested and filled. The returned view outlives the lock because a
  // filled slot is never replaced.
  const std::lock_guard<std::mutex> hold(*lock_);
  if (demangled_[index] == nullptr) demangled_[index] = std::make_unique<const std::string>(Demangle(linked));
  return *demangled_[index];
}

std::string_view FunctionSymbols::NameOf(uintptr_t address) const {
  // Finds the first symbol that starts above the address; the one before it is the only candidate.
  // At the beginning there is none before it.
  auto it = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                             [](uintptr_t a, const Symbol& s) { return a < s.start; });
  if (it == symbols_.begin()) return {};
  --it;
  // A symbol of size 0 matches its start address alone.
  if (address == it->start || address < it->start + std::max<uint32_t>(it->size, 1)) {
    return Name(static_cast<size_t>(it - symbols_.begin()));
  }
  return {};
}

std::optional<uintptr_t> FunctionSymbols::AddressOf(std::string_view name) const {
  for (size_t i = 0; i < symbols_.size(); ++i) {
    // C++ names compare in demangled form, parameter list included, as in "f(int)". With equal
    // names the lowest address wins.
    if (Name(i) == name) return symbols_[i].start;
  }
  return std::nullopt;
}

}  // namespace sim::program
