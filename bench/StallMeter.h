// How long the window did not answer: the longest gap between the ticks of a
// 10 ms timer since the last reset, for the benchmarks that drive the window.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

// The longest gap between ticks of a 10 ms timer since the last reset.
class StallMeter {
 public:
  StallMeter() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      longest_ = std::max(longest_, clock_.restart());
      ++ticks_;
    });
    clock_.start();
    timer_.start();
  }
  void reset() {
    QCoreApplication::processEvents();
    clock_.restart();
    longest_ = 0;
    ticks_ = 0;
  }
  qint64 longest() const { return std::max(longest_, clock_.elapsed()); }
  long ticks() const { return ticks_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longest_ = 0;
  long ticks_ = 0;
};
