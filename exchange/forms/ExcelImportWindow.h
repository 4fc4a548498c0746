// The Excel import window (`TFrmxlsimport`): choose an applicant workbook, check it, import it.
#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace vd {

class ExcelImportWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ExcelImportWindow(QWidget* parent = nullptr);

  QLabel* Label1 = nullptr;  // "选择表单"
  QLineEdit* Edit1 = nullptr;
  QPushButton* Button1 = nullptr;
  QLabel* Label2 = nullptr;  // "问题记录"
  QLabel* Label3 = nullptr;
  QPlainTextEdit* lstchong = nullptr;
  QProgressBar* Gauge1 = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;

  // The entry window's "显示全部", run when the window closes.
  std::function<void()> showAll;

 public slots:
  void chooseWorkbook();
  void checkWorkbook();
  void importWorkbook();
  void quit();

 protected:
  void reject() override;

 private:
  // The buttons stay disabled while a command runs (the gauge lets the window repaint).
  class Busy;
  bool busy_ = false;
  bool imported_ = false;
};

void ShowExcelImportWindow(QWidget* parent, std::function<void()> showAll);

}  // namespace vd
