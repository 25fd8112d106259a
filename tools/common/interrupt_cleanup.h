// Files a command must not leave behind when it is interrupted.
//
// A tool that writes its outputs through temporary files beside them
// registers each temporary file here while it exists. On SIGINT, SIGTERM or
// SIGHUP (and SIGPIPE, when a reader of its standard output went away) the
// files still registered are removed, and the process then ends by the same
// signal (default action), so that its status is what shells and CI runners
// expect of an interrupted command (130, 143, 129; 141).
//
// This is state of the process, not of a boot: the signal handler cannot
// reach anything else. It holds a fixed number of paths, written before a
// slot is marked in use, so the handler reads only whole paths and calls
// nothing but unlink, signal and raise, which are safe in a handler.
#pragma once

#include <cstddef>
#include <string>

namespace pei_tools {

// Paths registered at once at the most (a command writes a handful).
inline constexpr std::size_t kMaxCleanupPaths = 64;

// While it lives, `path` is removed if the process is interrupted by
// SIGINT, SIGTERM, SIGHUP or SIGPIPE. The first one installs the handlers
// (keeping a signal that is ignored, such as SIGHUP under nohup, ignored).
class RemoveOnInterrupt {
 public:
  // Registers nothing (to be assigned a registration later).
  RemoveOnInterrupt() = default;
  // Throws std::length_error when every slot is taken or the path is
  // longer than a slot holds.
  explicit RemoveOnInterrupt(const std::string& path);
  ~RemoveOnInterrupt();
  RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
  RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;
  RemoveOnInterrupt(RemoveOnInterrupt&& other) noexcept;
  RemoveOnInterrupt& operator=(RemoveOnInterrupt&& other) noexcept;

  // The path is no longer removed (it was renamed into place or removed).
  void Release();

 private:
  int slot_ = -1;
};

}  // namespace pei_tools
