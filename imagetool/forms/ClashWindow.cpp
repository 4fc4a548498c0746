/*
 * Builds the modal clash question for one output path and records which of its three buttons was
 * pressed, together with the remember box, as the answer that Ask returns. Each button goes
 * through choose, which stores the answer before closing the dialog, so Answer is read only after
 * exec has returned.
 */
#include "forms/ClashWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace pixmora {

ClashWindow::ClashWindow(const QString& outputPath, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ClashWindow"));
  setWindowTitle(QStringLiteral("Pixmora"));
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  auto* text = new QLabel(QString::fromStdString(ClashMessage(outputPath.toStdString())), this);
  text->setObjectName(QStringLiteral("messageLabel"));
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setMinimumWidth(360);
  renameButton = new QPushButton(QStringLiteral("自动重命名"), this);
  overwriteButton = new QPushButton(QStringLiteral("覆盖"), this);
  cancelButton = new QPushButton(QStringLiteral("取消"), this);
  rememberCheck = new QCheckBox(QStringLiteral("为该任务保存该设置"), this);
  // The default button, so Enter picks automatic renaming.
  renameButton->setDefault(true);
  renameButton->setFocus();

  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addWidget(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(renameButton);
  buttons->addWidget(overwriteButton);
  buttons->addWidget(cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(rememberCheck);
  layout->addLayout(buttons);

  connect(renameButton, &QPushButton::clicked, this, [this] { choose(ClashChoice::AutoRename); });
  connect(overwriteButton, &QPushButton::clicked, this, [this] { choose(ClashChoice::Overwrite); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { choose(ClashChoice::Cancel); });
}

void ClashWindow::choose(ClashChoice choice) {
  // Stored before closing; a dialog closed by Esc or its title bar never gets here and keeps the
  // initial Cancel without remembering.
  answer_ = {choice, rememberCheck->isChecked()};
  // Cancel makes exec return Rejected and the other two Accepted; Ask ignores that code and reads
  // answer_ instead.
  if (choice == ClashChoice::Cancel)
    reject();
  else
    accept();
}

ClashAnswer ClashWindow::Ask(const QString& outputPath, QWidget* parent) {
  ClashWindow window(outputPath, parent);
  window.exec();
  return window.Answer();  // closed without a choice: cancel
}

}  // namespace pixmora
