/*
 * Turns exceptions into operator messages. CurrentExceptionText rethrows the active exception to
 * sort it by type. RunGuarded runs a handler and sends anything it throws to the prompter's error
 * box. VdApplication::notify wraps every event dispatch in RunGuarded.
 */
#include "ErrorBoundary.h"

#include "Errors.h"
#include "Prompter.h"

#include <cstdio>
#include <exception>

namespace vd {

QString CurrentExceptionText() {
  try {
    // A bare rethrow needs an active exception, so this function works only when called from
    // inside a catch block.
    throw;
  } catch (const VdError& e) {
    return e.message();
  } catch (const std::bad_alloc&) {
    return QStringLiteral("内存不足，操作没有完成。");
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
    return QStringLiteral("发生未知错误，操作没有完成。");
  }
}

bool RunGuarded(const std::function<void()>& handler) noexcept {
  try {
    handler();
    return true;
  } catch (...) {
    const QString text = CurrentExceptionText();
    try {
      CurrentPrompter().error(text);
    } catch (...) {
      // The box itself failed (no memory left): the text still reaches the log.
      std::fprintf(stderr, "错误: %s\n", text.toLocal8Bit().constData());
    }
    return false;
  }
}

bool VdApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  // A dispatch that threw is reported back to Qt as unhandled.
  RunGuarded([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace vd
