// The user-settings window: the operator changes the account's password.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace vd {

class TfrmUserMng : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmUserMng(QWidget* parent = nullptr);

  QLineEdit* edtUser = nullptr;
  QLineEdit* edtOldPwd = nullptr;
  QLineEdit* edtNewPwd = nullptr;
  QLineEdit* edtCfmPwd = nullptr;
  QPushButton* BitBtn3 = nullptr;
  QPushButton* BitBtn4 = nullptr;

 public slots:
  void FormCreate();
  void BitBtn3Click();
  void BitBtn4Click();
};

void ShowfrmUserMng(QWidget* parent);

}  // namespace vd
