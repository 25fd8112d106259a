#include "tools/pei-sim/symbols.h"

#include <map>
#include <string_view>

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

// The image engine reads the rows out of the image 12 bytes apiece, as
// this build lays them out too.
static_assert(sizeof(DKelTask) == 12, "a task row is 12 bytes in the image and here");

class ImageCode final : public CodeInfo {
 public:
  explicit ImageCode(const sim::ImageEngine& engine) : engine_(engine) {
    for (const sim::ImageTaskRow& row : engine.TaskRows()) tasks_.emplace(row.handler, TaskRow{row.row, row.name});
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
