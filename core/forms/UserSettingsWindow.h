// The user-settings window (`TfrmUserMng`): the operator changes the account's password.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace vd {

class UserSettingsWindow : public QDialog {
  Q_OBJECT
 public:
  explicit UserSettingsWindow(QWidget* parent = nullptr);

  QLineEdit* edtUser = nullptr;
  QLineEdit* edtOldPwd = nullptr;
  QLineEdit* edtNewPwd = nullptr;
  QLineEdit* edtCfmPwd = nullptr;
  QPushButton* BitBtn3 = nullptr;
  QPushButton* BitBtn4 = nullptr;

 public slots:
  void showAccount();
  void changePassword();
  void quit();
};

void ShowUserSettingsWindow(QWidget* parent);

}  // namespace vd
