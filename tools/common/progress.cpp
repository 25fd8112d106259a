/*
 * Keeps one terminal line rewritten in place with throttled progress text, and words the counts
 * and durations for it. The constructor sets the first due time; each Update that passes Due draws
 * and moves that time on, and Clear, which the destructor also runs, erases only what Update has
 * shown.
 */
#include "tools/common/progress.h"

#include <unistd.h>

#include <cstdio>

namespace pei_tools {

bool ShouldShowProgress(ProgressChoice choice, int fd, bool outputOnThatStream) {
  if (choice) return *choice;
  return !outputOnThatStream && ::isatty(fd) == 1;
}

ProgressLine::ProgressLine(std::ostream& terminal, bool enabled, Clock clock, std::chrono::milliseconds delay,
                           std::chrono::milliseconds interval)
    : terminal_(terminal), enabled_(enabled), clock_(std::move(clock)), interval_(interval) {
  if (enabled_) {
    start_ = clock_();
    next_ = start_ + delay;
  }
}

ProgressLine::~ProgressLine() { Clear(); }

bool ProgressLine::Due() const { return enabled_ && clock_() >= next_; }

void ProgressLine::Update(std::string_view text) {
  if (!Due()) return;
  // Back to the line's start, the text, then erase what a longer line left.
  // A line longer than the terminal would wrap, and the next would rewrite
  // only its last part.
  terminal_ << '\r' << text.substr(0, kProgressColumns) << "\x1b[K" << std::flush;
  shown_ = true;
  // A second clock reading, so the interval runs from the end of the write, not from the check in
  // Due.
  next_ = clock_() + interval_;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  terminal_ << "\r\x1b[K" << std::flush;
  shown_ = false;
}

std::string ProgressLine::Counted(uint64_t done, uint64_t total, std::string_view items) const {
  std::string text = std::to_string(done) + " of " + std::to_string(total) + " " + std::string(items);
  if (enabled_ && done > 0 && done < total) {
    const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - start_);
    // 12 of 64 done in 46 s: 46000 ms * 52 / 12 = 199333 ms, cut to 199 s and worded "3 min 19 s".
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(taken * (total - done) / done);
    text += ", about " + HostDuration(left) + " left";
  }
  return text;
}

std::string HostDuration(std::chrono::seconds seconds) {
  const long long s = seconds.count();
  char text[64];
  // From an hour on the seconds are dropped: 7530 s gives "2 h 05 min".
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld h %02lld min", s / 3600, s % 3600 / 60);
  } else if (s >= 60) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld s", s);
  }
  return text;
}

}  // namespace pei_tools
