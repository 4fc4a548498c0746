// The batch photo import and the photo size windows.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace vd {

class Database;

// "照片批量导入": a folder of photos named by identity number into the applicants.
class TfrmImportPic : public QDialog {
  Q_OBJECT
 public:
  TfrmImportPic(Database& db, const QString& settingsIni, QWidget* parent = nullptr);
  QLineEdit* edtPicDir;
  QPushButton *btnChoose, *btnImport, *btnExit;
  QProgressBar* Gauge1;
  QLabel* Label2;
  QPlainTextEdit* mmolog;
  void btnChooseClick();
  void btnImportClick();

 protected:
  void reject() override;

 private:
  Database& db_;
  QString settingsIni_;
  bool running_ = false;
};

// "照片大小设置": width, height and the largest size of a photograph in main.ini [pic].
class TfrmimportPicSet : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmimportPicSet(const QString& settingsIni, QWidget* parent = nullptr);
  QLineEdit *edtX, *edtY, *edtSize;
  QPushButton *btnOK, *btnCancel;
  void btnOKClick();

 private:
  QString settingsIni_;
};

void showfrmImportPic(QWidget* parent);
void showfrmimportPicSet(QWidget* parent);

}  // namespace vd
