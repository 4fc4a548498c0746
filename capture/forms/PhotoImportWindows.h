// The batch photo import (`TfrmImportPic`) and the photo size (`TfrmimportPicSet`) windows.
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
class PhotoImportWindow : public QDialog {
  Q_OBJECT
 public:
  PhotoImportWindow(Database& db, const QString& settingsIni, QWidget* parent = nullptr);
  QLineEdit* edtPicDir;
  QPushButton *btnChoose, *btnImport, *btnExit;
  QProgressBar* Gauge1;
  QLabel* Label2;
  QPlainTextEdit* mmolog;
  void chooseFolder();
  void importPhotos();

 protected:
  void reject() override;

 private:
  Database& db_;
  QString settingsIni_;
  bool running_ = false;
};

// "照片大小设置": width, height and the largest size of a photograph in main.ini [pic].
class PhotoSizeWindow : public QDialog {
  Q_OBJECT
 public:
  explicit PhotoSizeWindow(const QString& settingsIni, QWidget* parent = nullptr);
  QLineEdit *edtX, *edtY, *edtSize;
  QPushButton *btnOK, *btnCancel;
  void saveSettings();

 private:
  QString settingsIni_;
};

void ShowPhotoImportWindow(QWidget* parent);
void ShowPhotoSizeWindow(QWidget* parent);

}  // namespace vd
