// A progress line on a terminal: long work says how far it is, on one line
// that each update rewrites, and that is cleared when the work ends.
//
// It is shown only where a person reads it: the caller decides from the
// command line (--progress, --no-progress) and from whether standard error
// is a terminal (ShouldShowProgress). Updates are throttled by the host
// clock, which the caller passes in so that a test can drive it; nothing
// that a report or file holds depends on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace pei_tools {

// --progress (true), --no-progress (false), or neither.
using ProgressChoice = std::optional<bool>;

// Whether to show progress on file descriptor `fd` (standard error): as
// asked, else when it is a terminal and no output of the command goes there.
bool ShouldShowProgress(ProgressChoice choice, int fd, bool outputOnThatStream);

// The most a progress line shows (of an ASCII text): less than the
// narrowest terminal a person works in, so that it never wraps.
inline constexpr std::size_t kProgressColumns = 79;

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Shows nothing when `enabled` is false. `delay`: the first line appears
  // only once the work has lasted that long (short work stays silent);
  // `interval`: the least time between two lines.
  ProgressLine(std::ostream& terminal, bool enabled, Clock clock = std::chrono::steady_clock::now,
               std::chrono::milliseconds delay = std::chrono::milliseconds(1000),
               std::chrono::milliseconds interval = std::chrono::milliseconds(200));
  ~ProgressLine();  // clears the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Whether an Update now would be shown: callers whose text costs work to
  // make ask first.
  bool Due() const;
  // Rewrites the line with `text` (its first kProgressColumns characters)
  // when it is due.
  void Update(std::string_view text);
  // Clears the line, if one is shown.
  void Clear();

  // "12 of 64 boots, about 3 min 20 s left": `done` of `total` items, the
  // time left estimated from the time taken so far (none before the first).
  std::string Counted(uint64_t done, uint64_t total, std::string_view items) const;

 private:
  std::ostream& terminal_;
  bool enabled_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_;
  std::chrono::milliseconds interval_;
  bool shown_ = false;
};

// "3 min 20 s", "45 s", "2 h 05 min": a host duration as a person reads it.
std::string HostDuration(std::chrono::seconds seconds);

}  // namespace pei_tools
