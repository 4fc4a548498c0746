// The Excel import window (`TFrmxlsimport`): choose an applicant workbook, check it, import it.
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace vd {

class ExcelSheet;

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
  // Shown while the workbook is read: stops the reading.
  QPushButton* btnCancel = nullptr;
  // "导入模板…": an empty workbook with the headings the import reads.
  QPushButton* btnTemplate = nullptr;

  // The entry window's "显示全部", run when the window closes.
  std::function<void()> showAll;

 public slots:
  void chooseWorkbook();
  void checkWorkbook();
  void importWorkbook();
  void writeTemplate();
  void quit();

 protected:
  void reject() override;

 private:
  // The buttons stay disabled while a command runs (the gauge lets the window repaint).
  class Busy;
  bool busy_ = false;
  bool imported_ = false;
  // The chosen workbook, read once, off the window's thread; null when it could not be read.
  std::shared_ptr<const ExcelSheet> sheet_;
  QString sheetStamp_;  // the file's size and modification time when it was read
  std::atomic<bool> cancel_{false};
  // The sheet of the chosen file, read now if it has not been; null when the reading was
  // cancelled.
  std::shared_ptr<const ExcelSheet> chosenSheet();
  // A line of the problem list: errors and warnings look different.
  void listProblem(const QString& line, bool warning);
};

void ShowExcelImportWindow(QWidget* parent, std::function<void()> showAll);

}  // namespace vd
