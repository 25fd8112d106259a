/*
 * Keeps idle emulated processors for reuse, under one mutex: Lend takes out the one whose whole
 * key matches, and Keep puts it back, leaving at most one waiting per slot.
 */
#include "sim/image/processor_pool.h"

#include <algorithm>

namespace sim {

Processor::Processor(ProcessorKey k) : key(std::move(k)) {}

Processor::~Processor() {
  if (start != nullptr) Unicorn().context_free(start);
  if (uc != nullptr) Unicorn().close(uc);
}

ProcessorPool& ProcessorPool::OfProcess() {
  static ProcessorPool pool;
  return pool;
}

std::unique_ptr<Processor> ProcessorPool::Lend(const ProcessorKey& key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                               [&key](const std::unique_ptr<Processor>& p) { return p->key == key; });
  if (it == waiting_.end()) return nullptr;
  std::unique_ptr<Processor> lent = std::move(*it);
  // Off the list while lent, so no second borrower can get it.
  waiting_.erase(it);
  return lent;
}

void ProcessorPool::Keep(std::unique_ptr<Processor> processor) {
  processor->borrower = nullptr;
  // Declared before the lock, so destroyed after its release: closing an engine holds up no other
  // borrower.
  std::unique_ptr<Processor> replaced;  // closed outside the lock
  const std::lock_guard<std::mutex> lock(mutex_);
  for (std::unique_ptr<Processor>& p : waiting_) {
    if (p->key.slot == processor->key.slot) {
      replaced = std::move(p);
      p = std::move(processor);
      return;
    }
  }
  waiting_.push_back(std::move(processor));
}

}  // namespace sim
