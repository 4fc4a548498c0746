// The one place where an error thrown by a window's handler ends: it is shown in a box
// captioned "错误" and the handler ends there. Nothing may unwind through Qt's own frames,
// so every handler that can reach the database or the file system runs inside RunGuarded,
// and the application's notify() catches whatever still slips through.
#pragma once

#include <QApplication>

#include <functional>

namespace vd {

// Runs a handler; an exception ends it with the error box. False when it failed.
bool RunGuarded(const std::function<void()>& handler) noexcept;

// The text for the operator of the exception being handled (inside a catch block).
QString CurrentExceptionText();

// A slot wrapped for connect(): connect(button, &QPushButton::clicked, this, Guarded(this, &Form::Click)).
template <class Receiver, class... Args>
auto Guarded(Receiver* receiver, void (Receiver::*slot)(Args...)) {
  return [receiver, slot](Args... args) { RunGuarded([&] { (receiver->*slot)(args...); }); };
}

// Any callable without arguments, wrapped the same way.
template <class Function>
auto GuardedCall(Function function) {
  return [function]() mutable { RunGuarded([&] { function(); }); };
}

// The application object of every program with windows.
class VdApplication : public QApplication {
 public:
  VdApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace vd
