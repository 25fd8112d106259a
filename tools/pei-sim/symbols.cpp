#include "tools/pei-sim/symbols.h"

#include <map>

#include "controller_init/task_rows.h"
#include "sim/image/image_engine.h"

namespace peisim {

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
    for (const sim::ImageTaskRow& row : engine.TaskRows()) tasks_.emplace(row.handler, TaskRow{row.row, row.name});
  }

  std::string FunctionName(uint32_t address) const override { return engine_.NameOf(address); }

  std::optional<TaskRow> TaskAt(uint32_t address) const override {
    const auto it = tasks_.find(address);
    if (it == tasks_.end()) return std::nullopt;
    return it->second;
  }

 private:
  // Kept because FunctionName asks the engine anew on each call, unlike the task rows, which are
  // copied at construction.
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
