// The login window (`TfrmDl`).
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace vd {

class LoginWindow : public QDialog {
  Q_OBJECT
 public:
  // Creating the window gives the resolution advice, creates the data module when there
  // is none (which opens the database; DbError when it cannot) and fills in the last user.
  explicit LoginWindow(QWidget* parent = nullptr);

  QLineEdit* edtName = nullptr;
  QLineEdit* edtPwd = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;

 public slots:
  void logIn();
  void quit();
};

}  // namespace vd
