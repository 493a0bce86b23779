/*
 * Keeps one terminal line up to date in place: Pages and Links ask due whether a redraw is
 * allowed, draw marks the line as shown, and Clear erases it only if something was drawn.
 */
#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace {
constexpr int kBarWidth = 30;
}

bool TProgress::Wanted() { return ::isatty(STDERR_FILENO) == 1; }

bool TProgress::due(bool force) {
  if (!enabled_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!force && shown_ && now - last_ < std::chrono::milliseconds(100)) return false;
  last_ = now;
  return true;
}

void TProgress::draw(const std::string& line) {
  // Back to the start of the line, the text, then the rest of the line erased.
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void TProgress::Pages(int read) {
  if (due(false)) draw("Reading pages: " + std::to_string(read));
}

void TProgress::Links(int done, int total) {
  // The last step is forced past the time limit, so the finished bar gets drawn.
  if (!due(done == total)) return;
  // Multiplying first keeps the fraction: 5 of 20 fills 150 / 20 = 7 cells.
  const int filled = total > 0 ? done * kBarWidth / total : kBarWidth;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kBarWidth, '.');
  draw("Checking links: [" + bar + "] " + std::to_string(done) + " of " + std::to_string(total));
}

void TProgress::Clear() {
  if (!shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}
