// The one place where pixmora's window handlers catch what they did not expect: the error is
// shown in a box captioned "错误" and the handler ends; nothing leaves a Qt event handler.
#pragma once

#include <QMessageBox>
#include <QWidget>

#include <exception>

namespace pixmora {

template <typename Fn>
void Guarded(QWidget* parent, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    QMessageBox::critical(parent, QStringLiteral("错误"), QString::fromUtf8(e.what()));
  } catch (...) {
    QMessageBox::critical(parent, QStringLiteral("错误"), QStringLiteral("未知错误"));
  }
}

}  // namespace pixmora
