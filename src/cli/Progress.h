// The progress line on standard error: pages read while the site is mapped,
// links checked of links to check during the check. Drawn only on a terminal,
// at most ten times a second, and wiped when the work is done.
#pragma once

#include <chrono>
#include <string>

class TProgress {
 public:
  explicit TProgress(bool enabled) : enabled_(enabled) {}
  ~TProgress() { Clear(); }
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  // Standard error is a terminal.
  static bool Wanted();

  void Pages(int read);
  void Links(int done, int total);
  // Wipes the line, so that what follows starts on a clean one.
  void Clear();

 private:
  bool due(bool force);
  void draw(const std::string& line);

  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};
