#include "tools/pei-sim/symbols.h"

#include <cstring>
#include <map>

#include "controller_init/tasks.h"
#include "sim/image/image_engine.h"

namespace peisim {

namespace {

class NativeCode final : public CodeInfo {
 public:
  NativeCode() {
    // The table ends at the row named "END_OF_TASK"; rows without a
    // handler are never called.
    for (int i = 0; DKelTaskTable[i].Name != nullptr; ++i) {
      if (std::string_view(DKelTaskTable[i].Name) == "END_OF_TASK") break;
      if (DKelTaskTable[i].Handler == nullptr) continue;
      const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(DKelTaskTable[i].Handler));
      tasks_.emplace(address, TaskRow{i + 1, DKelTaskTable[i].Name});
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

// A task-table row as the image holds it: handler, mask, name, 32 bits each.
struct ImageTaskRow {
  uint32_t handler;
  uint32_t mask;
  uint32_t name;
};
static_assert(sizeof(ImageTaskRow) == sizeof(DKelTask), "a task row is 12 bytes in the image too");
// Rows read before the walk gives up on a table without its end row.
constexpr uint32_t kMaxImageTaskRows = 64;

class ImageCode final : public CodeInfo {
 public:
  explicit ImageCode(const sim::ImageEngine& engine) : engine_(engine) {
    // The image lies in memory at its load address, so its pointers are
    // good here. A table without its end row ends at the first name that
    // does not lie in the image.
    const sim::LoadedImage& image = engine.Module();
    const uint32_t table = image.AddressOf("DKelTaskTable");
    if (table == 0) return;
    for (uint32_t i = 0; i < kMaxImageTaskRows; ++i) {
      ImageTaskRow row;
      std::memcpy(&row, reinterpret_cast<const void*>(static_cast<uintptr_t>(table + i * sizeof row)), sizeof row);
      if (!image.Contains(row.name)) break;
      const std::string name(reinterpret_cast<const char*>(static_cast<uintptr_t>(row.name)));
      if (name == "END_OF_TASK") break;
      if (row.handler != 0) tasks_.emplace(row.handler, TaskRow{static_cast<int>(i) + 1, name});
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
