// A progress bar on stderr for long renders: shown only when stderr is a terminal, and
// only once the work has taken about a second; erased when the work is done.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vorbel {

// One drawing of the bar for a terminal `columns` wide: back to the line's start, the bar,
// the percentage and the time left, then erased to the line's end.
std::string ProgressLine(double fraction, double secondsLeft, int columns);

class ProgressBar {
 public:
  // `total` units of work; `enabled` false keeps it silent whatever stderr is.
  ProgressBar(int64_t total, bool enabled);
  ~ProgressBar();  // erases the bar if one is shown
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(int64_t done);
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  int64_t total_;
  bool terminal_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

}  // namespace vorbel
