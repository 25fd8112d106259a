#include "tools/common/interrupt_cleanup.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace pei_tools {
namespace {

constexpr std::size_t kMaxPathBytes = 4096;

struct Slot {
  std::atomic<bool> used{false};
  char path[kMaxPathBytes] = {};
};

// Process-wide: a signal handler has no other way to find the files.
std::array<Slot, kMaxCleanupPaths> slots;
std::mutex registration;  // between threads that register; the handler takes no lock
std::once_flag installed;

// SIGPIPE too: a reader of standard output that goes away (`| head`) ends
// the command as surely as an interrupt does.
constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void RemoveAndEnd(int signal) {
  for (Slot& slot : slots) {
    if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
  }
  // End by the same signal, with its default action, so the parent sees
  // the command killed by it.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void InstallHandlers() {
  for (int signal : kSignals) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // nohup and the like keep it ignored
    struct sigaction action {};
    action.sa_handler = RemoveAndEnd;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace

RemoveOnInterrupt::RemoveOnInterrupt(const std::string& path) {
  if (path.size() >= kMaxPathBytes) throw std::length_error(path + ": too long a path to remove on interrupt");
  std::call_once(installed, InstallHandlers);
  const std::lock_guard lock(registration);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    Slot& slot = slots[i];
    if (slot.used.load(std::memory_order_relaxed)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used.store(true, std::memory_order_release);
    slot_ = static_cast<int>(i);
    return;
  }
  throw std::length_error(path + ": more temporary files than can be removed on interrupt");
}

RemoveOnInterrupt::~RemoveOnInterrupt() { Release(); }

RemoveOnInterrupt::RemoveOnInterrupt(RemoveOnInterrupt&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

RemoveOnInterrupt& RemoveOnInterrupt::operator=(RemoveOnInterrupt&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void RemoveOnInterrupt::Release() {
  if (slot_ < 0) return;
  slots[static_cast<std::size_t>(slot_)].used.store(false, std::memory_order_release);
  slot_ = -1;
}

}  // namespace pei_tools
