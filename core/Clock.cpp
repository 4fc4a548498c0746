/*
 * Now and Today return the pinned time while one is set, else the system clock; ScopedClock sets
 * that pin for its lifetime.
 */
#include "Clock.h"

namespace vd {

namespace {

std::optional<QDateTime>& Pinned() {
  static std::optional<QDateTime> pinned;
  return pinned;
}

}  // namespace

QDateTime Now() { return Pinned() ? *Pinned() : QDateTime::currentDateTime(); }
QDate Today() { return Now().date(); }

// Keeps the earlier pin, which may be empty, so the destructor restores it and nested pins unwind
// in reverse order.
ScopedClock::ScopedClock(const QDateTime& at) : previous_(Pinned()) { Pinned() = at; }
ScopedClock::~ScopedClock() { Pinned() = previous_; }

}  // namespace vd
