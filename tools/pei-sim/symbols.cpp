#include "tools/pei-sim/symbols.h"

#include <cxxabi.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "controller_init/task_rows.h"
#include "sim/image/image_engine.h"

namespace peisim {

namespace {

// The load bias of the main program (non-zero for a position-independent
// executable): the first object dl_iterate_phdr reports.
uintptr_t MainProgramBias() {
  uintptr_t bias = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        *static_cast<uintptr_t*>(data) = info->dlpi_addr;
        return 1;  // the first entry is the program itself
      },
      &bias);
  return bias;
}

std::string Demangle(const char* name) {
  if (std::strncmp(name, "_Z", 2) != 0) return name;
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || plain == nullptr) return name;
  std::string result(plain);
  std::free(plain);
  return result;
}

}  // namespace

const SymbolTable& SymbolTable::OfThisProgram() {
  static const SymbolTable table = [] {
    SymbolTable t;
    t.Load();
    return t;
  }();
  return table;
}

void SymbolTable::Load() {
  std::ifstream file("/proc/self/exe", std::ios::binary);
  const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (image.size() < sizeof(ElfW(Ehdr))) return;
  ElfW(Ehdr) header;
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_shentsize != sizeof(ElfW(Shdr))) return;
  if (header.e_shoff + uint64_t{header.e_shnum} * sizeof(ElfW(Shdr)) > image.size()) return;
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  std::memcpy(sections.data(), image.data() + header.e_shoff, sections.size() * sizeof(ElfW(Shdr)));
  const uintptr_t bias = MainProgramBias();
  for (const ElfW(Shdr)& s : sections) {
    if (s.sh_type != SHT_SYMTAB || s.sh_link >= sections.size()) continue;
    const ElfW(Shdr)& strings = sections[s.sh_link];
    if (s.sh_offset + s.sh_size > image.size() || strings.sh_offset + strings.sh_size > image.size()) continue;
    const size_t count = s.sh_size / sizeof(ElfW(Sym));
    for (size_t i = 0; i < count; ++i) {
      ElfW(Sym) sym;
      std::memcpy(&sym, image.data() + s.sh_offset + i * sizeof sym, sizeof sym);
      if (ELF32_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 || sym.st_name >= strings.sh_size) continue;
      const char* name = image.data() + strings.sh_offset + sym.st_name;
      symbols_.push_back(Symbol{static_cast<uintptr_t>(sym.st_value) + bias, static_cast<uint32_t>(sym.st_size),
                                Demangle(name)});
    }
  }
  std::sort(symbols_.begin(), symbols_.end(), [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
}

std::string_view SymbolTable::NameOf(uintptr_t address) const {
  auto it = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                             [](uintptr_t a, const Symbol& s) { return a < s.start; });
  if (it == symbols_.begin()) return {};
  --it;
  if (address == it->start || address < it->start + std::max<uint32_t>(it->size, 1)) return it->name;
  return {};
}

std::optional<uintptr_t> SymbolTable::AddressOf(std::string_view name) const {
  for (const Symbol& s : symbols_) {
    if (s.name == name) return s.start;
  }
  return std::nullopt;
}

namespace {

class NativeCode final : public CodeInfo {
 public:
  NativeCode() {
    // Rows without a handler are never called.
    for (const TaskRowView t : DKelTaskRows()) {
      if (t.Row.Handler == nullptr) continue;
      const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t.Row.Handler));
      tasks_.emplace(address, TaskRow{t.Number, t.Row.Name});
    }
  }

  std::string FunctionName(uint32_t address) const override {
    return std::string(SymbolTable::OfThisProgram().NameOf(address));
  }

  std::optional<TaskRow> TaskAt(uint32_t address) const override {
    const auto it = tasks_.find(address);
    if (it == tasks_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<uint32_t, TaskRow> tasks_;
};

class ImageCode final : public CodeInfo {
 public:
  explicit ImageCode(const sim::ImageEngine& engine) : engine_(engine) {
    // The image lies in memory at its load address, so its pointers are
    // good here. A table without its end row ends at the first name that
    // does not lie in the image.
    const sim::LoadedImage& image = engine.Module();
    const uint32_t table = image.AddressOf("DKelTaskTable");
    if (table == 0) return;
    const TaskTableRows rows(reinterpret_cast<const DKelTask*>(static_cast<uintptr_t>(table)), [&image](const CHAR8* name) {
      return image.Contains(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name)));
    });
    for (const TaskRowView t : rows) {
      const auto handler = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t.Row.Handler));
      if (handler != 0) tasks_.emplace(handler, TaskRow{t.Number, t.Row.Name});
    }
  }

  std::string FunctionName(uint32_t address) const override { return engine_.NameOf(address); }

  std::optional<TaskRow> TaskAt(uint32_t address) const override {
    const auto it = tasks_.find(address);
    if (it == tasks_.end()) return std::nullopt;
    return it->second;
  }

 private:
  const sim::ImageEngine& engine_;
  std::map<uint32_t, TaskRow> tasks_;
};

}  // namespace

const CodeInfo& NativeCodeInfo() {
  static const NativeCode code;
  return code;
}

std::unique_ptr<CodeInfo> ImageCodeInfo(const sim::ImageEngine& engine) { return std::make_unique<ImageCode>(engine); }

}  // namespace peisim
