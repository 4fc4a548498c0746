/*
 * Builds the login dialog and checks credentials. Before the window shows, the constructor lays
 * out the banner, fields and buttons, may give the resolution advice, and creates the shared data
 * module when none exists. It then fills in the user name stored in main.ini. logIn asks the data
 * module to check the name and password. On success it stores the user in the globals, remembers
 * the name and accepts; otherwise it reports the failure and selects the password for retyping.
 */
#include "LoginWindow.h"

#include "ErrorBoundary.h"

#include "DataModule.h"
#include "Globals.h"
#include "Ini.h"
#include "Startup.h"
#include "Workspace.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace vd {

LoginWindow::LoginWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmDl"));
  setWindowTitle(QStringLiteral("系统登录"));
  // A fixed-size dialog with only a title and a close button.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  auto* banner = new QLabel(QStringLiteral("Veldana  教师资格认定信息采集"), this);
  banner->setObjectName(QStringLiteral("Image1"));
  QFont bf = banner->font();
  bf.setPointSize(bf.pointSize() + 6);
  bf.setBold(true);
  banner->setFont(bf);
  banner->setAlignment(Qt::AlignCenter);
  banner->setMinimumHeight(56);
  banner->setStyleSheet(QStringLiteral("background:#1f4e79;color:white;padding:8px;"));
  auto* emblem = new QLabel(this);
  emblem->setObjectName(QStringLiteral("Image2"));
  emblem->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(48, 48));

  edtName = new QLineEdit(this);
  edtName->setObjectName(QStringLiteral("edtName"));
  edtPwd = new QLineEdit(this);
  edtPwd->setObjectName(QStringLiteral("edtPwd"));
  edtPwd->setEchoMode(QLineEdit::Password);
  BitBtn1 = new QPushButton(QStringLiteral("确定"), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  // The default button, so Enter in either field triggers logIn.
  BitBtn1->setDefault(true);
  BitBtn2 = new QPushButton(QStringLiteral("退出"), this);
  BitBtn2->setObjectName(QStringLiteral("BitBtn2"));

  auto* fields = new QGridLayout;
  fields->addWidget(new QLabel(QStringLiteral("用户名："), this), 0, 0);
  fields->addWidget(edtName, 0, 1);
  fields->addWidget(new QLabel(QStringLiteral("密码："), this), 1, 0);
  fields->addWidget(edtPwd, 1, 1);
  auto* middle = new QHBoxLayout;
  middle->addWidget(emblem);
  middle->addLayout(fields, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(banner);
  layout->addLayout(middle);
  layout->addLayout(buttons);
  setFixedWidth(420);

  // Typed from the top: the login, the password, then 确定 (Enter anywhere is 确定 too).
  setTabOrder(edtName, edtPwd);
  setTabOrder(edtPwd, BitBtn1);
  setTabOrder(BitBtn1, BitBtn2);
  // Guarded turns an error thrown by CheckLogin into an error box instead of letting it unwind
  // through Qt.
  connect(BitBtn1, &QPushButton::clicked, this, Guarded(this, &LoginWindow::logIn));
  connect(BitBtn2, &QPushButton::clicked, this, Guarded(this, &LoginWindow::quit));

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize size = screen->size();
    if (NeedsResolutionAdvice(size.width(), size.height())) CurrentPrompter().notice(kResolutionAdviceText);
  }
  // The module is created only when none exists, and it is parented to the application so it
  // outlives this dialog.
  if (!vdDataModule) {
    auto* dm = new TvdDataModule(qApp);
    // When opening fails, the half-made module is deleted and the error goes on to whoever creates
    // the window.
    try {
      dm->DataModuleCreate(Globals().AppDir);
    } catch (...) {
      delete dm;
      throw;
    }
  }
  edtName->setText(ReadIni(MainIniPath(Globals().AppDir), QStringLiteral("user"), QStringLiteral("name")));
  // The password when the login is remembered, else the login first.
  (edtName->text().isEmpty() ? edtName : edtPwd)->setFocus();
}

void LoginWindow::logIn() {
  GlobalValues& g = Globals();
  // The id is stored before the check; both the name and the password are trimmed before
  // comparison.
  g.CurrentUserId = edtName->text().trimmed();
  const QString name = vdDataModule->CheckLogin(g.CurrentUserId, edtPwd->text().trimmed());
  // An empty display name means the check rejected the login.
  if (!name.isEmpty()) {
    // Remembering the login for next time may fail (a read-only main.ini): said, not fatal.
    RunGuarded(
        [&] { WriteIni(MainIniPath(g.AppDir), QStringLiteral("user"), QStringLiteral("name"), g.CurrentUserId); });
    g.CurrentUserName = name;
    accept();
    return;
  }
  // The dialog stays open after a failure, so the operator can retry.
  CurrentPrompter().notice(QStringLiteral("用户名或密码错误"));
  edtPwd->setFocus();
  edtPwd->selectAll();
}

void LoginWindow::quit() { reject(); }

}  // namespace vd
