/*
 * Draws a one-line progress bar on stderr while work proceeds. Update draws only on a terminal,
 * never in the first second, and then at most every 100 ms. Finish erases the line, and the
 * destructor calls Finish, so the bar is gone however the work ends. ProgressLine builds each
 * drawing from the fraction done, the estimated seconds left and the terminal's current width.
 */
#include "tools/render/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace vorbel {

namespace {

constexpr auto kDelay = std::chrono::milliseconds(1000);
constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr const char* kEraseToLineEnd = "\033[K";

int TerminalWidth() {
  winsize size{};
  // Asks stderr's terminal for its width; 80 when the query fails or reports 0 columns.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

ProgressBar::ProgressBar(int64_t total, bool enabled)
    : total_(std::max<int64_t>(total, 1)),
      terminal_(enabled && isatty(STDERR_FILENO) == 1),
      start_(Clock::now()),
      lastDraw_(start_) {}

ProgressBar::~ProgressBar() { Finish(); }

std::string ProgressLine(double fraction, double secondsLeft, int columns) {
  char tail[64];
  std::snprintf(tail, sizeof(tail), " %3.0f%%  %.0f s left", fraction * 100.0, secondsLeft);
  const std::string label = "rendering ";
  // Room left after the label, the tail, the two brackets and one spare column, clamped to 10..60.
  // At 80 columns with tail " 42%  12 s left" (16 characters), that is 80 - 1 - 10 - 16 - 2 = 51.
  const int width = std::clamp(
      columns - 1 - static_cast<int>(label.size()) - static_cast<int>(std::string(tail).size()) - 2,
      10, 60);
  // fraction is clamped to 0..1 by Update, so filled never exceeds width.
  const int filled = static_cast<int>(fraction * width);
  // Erased to the line's end: a shorter text ("9 s left" after "10 s left") leaves nothing
  // of the longer one behind.
  return "\r" + label + "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(width - filled), '.') + "]" + tail + kEraseToLineEnd;
}

void ProgressBar::Update(int64_t done) {
  if (!terminal_) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < kDelay || (shown_ && now - lastDraw_ < kInterval)) return;
  lastDraw_ = now;
  shown_ = true;

  const double fraction =
      std::clamp(static_cast<double>(done) / static_cast<double>(total_), 0.0, 1.0);
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // Assumes a steady pace, e.g. 10 s spent at 25% leaves 10 * 0.75 / 0.25 = 30 s; nothing done yet
  // shows 0 s.
  const double remaining = fraction > 0.0 ? elapsed * (1.0 - fraction) / fraction : 0.0;
  const std::string bar = ProgressLine(fraction, remaining, TerminalWidth());
  std::fputs(bar.c_str(), stderr);
  std::fflush(stderr);
}

void ProgressBar::Finish() {
  // Clearing shown_ makes a later call, such as the destructor's, do nothing.
  if (!shown_) return;
  shown_ = false;
  std::fprintf(stderr, "\r%s", kEraseToLineEnd);
  std::fflush(stderr);
}

}  // namespace vorbel
