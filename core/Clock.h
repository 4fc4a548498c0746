// The time as the logic reads it: the system clock, unless a test pins it.
#pragma once

#include <QDate>
#include <QDateTime>

#include <optional>

namespace vd {

QDateTime Now();
QDate Today();

// Pins the clock for its lifetime; nested pins restore the one before.
class ScopedClock {
 public:
  explicit ScopedClock(const QDateTime& at);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::optional<QDateTime> previous_;
};

}  // namespace vd
