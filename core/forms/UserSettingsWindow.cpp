/*
 * A modal dialog in which the current user changes their password. The constructor builds the name
 * field, three masked password fields and two buttons, then fills in the account name. It wires
 * the buttons through Guarded. ChangeOperatorPassword does the whole check and change, and each of
 * its four outcomes becomes one prompt. The dialog stays open after every outcome until 退出 closes
 * it.
 */
#include "UserSettingsWindow.h"

#include "ErrorBoundary.h"

#include "DataModule.h"
#include "Globals.h"
#include "Users.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vd {

namespace {

// The object name carries the component name the windows use for the field.
QLineEdit* PasswordEdit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setEchoMode(QLineEdit::Password);
  return e;
}

}  // namespace

UserSettingsWindow::UserSettingsWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmUserMng"));
  setWindowTitle(QStringLiteral("用户设置"));
  edtUser = new QLineEdit(this);
  edtUser->setObjectName(QStringLiteral("edtUser"));
  edtUser->setReadOnly(true);
  // The name is for display only: it is read-only and skipped by Tab and clicks.
  edtUser->setFocusPolicy(Qt::NoFocus);
  edtOldPwd = PasswordEdit(this, "edtOldPwd");
  edtNewPwd = PasswordEdit(this, "edtNewPwd");
  edtCfmPwd = PasswordEdit(this, "edtCfmPwd");
  BitBtn3 = new QPushButton(QStringLiteral("确定"), this);
  BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
  // As the default button, 确定 is pressed by Enter in any of the password fields.
  BitBtn3->setDefault(true);
  BitBtn4 = new QPushButton(QStringLiteral("退出"), this);
  BitBtn4->setObjectName(QStringLiteral("BitBtn4"));

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("用户名："), edtUser);
  form->addRow(QStringLiteral("旧密码："), edtOldPwd);
  form->addRow(QStringLiteral("新密码："), edtNewPwd);
  form->addRow(QStringLiteral("密码确认："), edtCfmPwd);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BitBtn3);
  buttons->addWidget(BitBtn4);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  setMinimumWidth(320);

  connect(BitBtn3, &QPushButton::clicked, this, Guarded(this, &UserSettingsWindow::changePassword));
  connect(BitBtn4, &QPushButton::clicked, this, Guarded(this, &UserSettingsWindow::quit));
  // This runs last, once edtUser exists, because it writes into that field.
  showAccount();
}

void UserSettingsWindow::showAccount() {
  const RowSet account = AccountToChange(vdDataModule->db(), Globals().CurrentUserId);
  // An empty account set leaves the name blank instead of reading a row that is not there.
  edtUser->setText(account.isEmpty() ? QString() : account.text(0, QStringLiteral("name")));
}

void UserSettingsWindow::changePassword() {
  // The three typed texts are passed on unchecked. The fields keep their contents afterwards, even
  // after a successful change.
  switch (ChangeOperatorPassword(vdDataModule->db(), Globals().CurrentUserId, edtOldPwd->text(), edtNewPwd->text(),
                                 edtCfmPwd->text())) {
    case PasswordChange::NoAccount:
      CurrentPrompter().notice(QStringLiteral("系统中还没有用户，无法修改密码"));
      break;
    case PasswordChange::WrongOldPassword:
      CurrentPrompter().notice(QStringLiteral("原始密码错误"));
      break;
    case PasswordChange::ConfirmationDiffers:
      CurrentPrompter().notice(QStringLiteral("前后输入的新密码不匹配"));
      break;
    case PasswordChange::Changed:
      CurrentPrompter().success(QStringLiteral("密码修改成功"));
      break;
  }
}

void UserSettingsWindow::quit() { close(); }

void ShowUserSettingsWindow(QWidget* parent) {
  // The dialog lives on the stack. exec blocks until it closes, and the window is destroyed when
  // this function returns.
  UserSettingsWindow window(parent);
  window.exec();
}

}  // namespace vd
