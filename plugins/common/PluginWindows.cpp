/*
 * Shows the camera-choice dialog and the error box with Qt widgets when the process runs a
 * QApplication. Otherwise it answers without a window: the first camera is chosen, and messages go
 * to standard error. HaveWindows picks the path for both functions.
 */
#include "PluginWindows.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

namespace vd::plugin {

// True only when the core application instance is a QApplication; a plain QCoreApplication, or
// none at all, gives false.
bool HaveWindows() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

int ChooseCamera(const std::vector<std::string>& names) {
  if (!HaveWindows()) return names.empty() ? -1 : 0;
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("选择数码相机"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* combo = new QComboBox(&dialog);
  combo->setObjectName(QStringLiteral("cbbCamera"));
  for (const std::string& name : names) combo->addItem(QString::fromStdString(name));
  if (names.empty()) combo->addItem(QStringLiteral("(None)"));
  combo->setCurrentIndex(0);
  combo->setMinimumWidth(280);
  layout->addWidget(combo);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  // With no names the only entry is the placeholder, so OK also returns -1. Otherwise the combo
  // index matches the index in `names`, because items were added in order.
  if (dialog.exec() != QDialog::Accepted || names.empty()) return -1;
  return combo->currentIndex();
}

void ShowMessage(const std::string& text) {
  if (HaveWindows())
    QMessageBox::critical(nullptr, QStringLiteral("错误"), QString::fromStdString(text));
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace vd::plugin
