#include "ExcelImportWindow.h"

#include "ErrorBoundary.h"

#include "DataModule.h"
#include "Errors.h"
#include "ExcelImport.h"
#include "Globals.h"
#include "WindowPrompter.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vd {

class ExcelImportWindow::Busy {
 public:
  explicit Busy(ExcelImportWindow& form) : form_(form) {
    form_.busy_ = true;
    for (QPushButton* b : buttons()) {
      enabled_ << b->isEnabled();
      b->setEnabled(false);
    }
    form_.Gauge1->setValue(0);
    form_.Gauge1->show();
  }
  ~Busy() {
    const auto list = buttons();
    for (int i = 0; i < list.size(); ++i) list[i]->setEnabled(enabled_[i]);
    form_.Gauge1->hide();
    form_.busy_ = false;
  }
  // The state Button2 takes when the command ends.
  void setImportEnabled(bool on) { enabled_[2] = on; }

 private:
  QList<QPushButton*> buttons() const { return {form_.Button1, form_.Button4, form_.Button2, form_.Button3}; }
  ExcelImportWindow& form_;
  QList<bool> enabled_;
};

ExcelImportWindow::ExcelImportWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Frmxlsimport"));
  setWindowTitle(QStringLiteral("Excel导入报名数据"));
  const auto named = [](QWidget* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
  };
  Label1 = new QLabel(QStringLiteral("选择表单"), this);
  Edit1 = new QLineEdit(this);
  named(Edit1, "Edit1");
  Edit1->setReadOnly(true);
  Button1 = new QPushButton(QStringLiteral("打开EXCEL数据表"), this);
  named(Button1, "Button1");
  Label2 = new QLabel(QStringLiteral("问题记录"), this);
  Label3 = new QLabel(this);
  named(Label3, "Label3");
  lstchong = new QPlainTextEdit(this);
  named(lstchong, "lstchong");
  lstchong->setReadOnly(true);
  lstchong->setLineWrapMode(QPlainTextEdit::NoWrap);
  lstchong->setMinimumSize(560, 300);
  Gauge1 = new QProgressBar(this);
  named(Gauge1, "Gauge1");
  Gauge1->hide();
  Button4 = new QPushButton(QStringLiteral("检测"), this);
  named(Button4, "Button4");
  Button2 = new QPushButton(QStringLiteral("导入"), this);
  named(Button2, "Button2");
  Button3 = new QPushButton(QStringLiteral("退出"), this);
  named(Button3, "Button3");
  for (QPushButton* b : {Button1, Button4, Button2, Button3}) b->setAutoDefault(false);

  auto* file = new QHBoxLayout;
  file->addWidget(Label1);
  file->addWidget(Edit1, 1);
  file->addWidget(Button1);
  auto* caption = new QHBoxLayout;
  caption->addWidget(Label2);
  caption->addWidget(Label3, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button4);
  buttons->addWidget(Button2);
  buttons->addWidget(Button3);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(file);
  layout->addLayout(caption);
  layout->addWidget(lstchong, 1);
  layout->addWidget(Gauge1);
  layout->addLayout(buttons);

  connect(Button1, &QPushButton::clicked, this, Guarded(this, &ExcelImportWindow::chooseWorkbook));
  connect(Button4, &QPushButton::clicked, this, Guarded(this, &ExcelImportWindow::checkWorkbook));
  connect(Button2, &QPushButton::clicked, this, Guarded(this, &ExcelImportWindow::importWorkbook));
  connect(Button3, &QPushButton::clicked, this, Guarded(this, &ExcelImportWindow::quit));
}

void ExcelImportWindow::chooseWorkbook() {
  Button2->setEnabled(false);
  const QString dir = QFileInfo(Edit1->text()).absolutePath();
  const QString path = CurrentPrompter().chooseOpenFile(QStringLiteral("打开"),
                                                        QStringLiteral("Excel 文件 (*.xls *.xlsx);;所有文件 (*)"),
                                                        Edit1->text().isEmpty() ? QDir::homePath() : dir);
  if (path.isEmpty()) return;
  Edit1->setText(QDir::toNativeSeparators(path));
  // A file that is no workbook says so now, not only at the check.
  ExcelImporter::Probe(QDir::fromNativeSeparators(path));
}

void ExcelImportWindow::checkWorkbook() {
  Prompter& prompter = CurrentPrompter();
  if (Edit1->text().trimmed().isEmpty()) {
    prompter.notice(QStringLiteral("请先选择要导入的Excel文件！"));
    return;
  }
  Label3->setText(QStringLiteral("本批次id是：") + Globals().CurrentBatchId);
  lstchong->clear();
  ExcelCheckResult result;
  {
    Busy busy(*this);
    WidgetProgress progress(Gauge1, nullptr);
    ExcelImporter importer(vdDataModule->db(), Globals(), &progress);
    importer.problemFound = [this](const QString& line) { lstchong->appendPlainText(line); };
    result = importer.Check(QDir::fromNativeSeparators(Edit1->text().trimmed()));
    busy.setImportEnabled(result.importAllowed());
  }
  if (result.problems == 0)
    prompter.success(QStringLiteral("检测完毕，当前Excel文件完全正确可以导入！"));
  else
    prompter.success(QStringLiteral("当前欲导入的Excel文件存在问题！请按照上述提示核对修改！"));
}

void ExcelImportWindow::importWorkbook() {
  Prompter& prompter = CurrentPrompter();
  if (Edit1->text().trimmed().isEmpty()) {
    prompter.notice(QStringLiteral("请先选择要导入的Excel文件！"));
    return;
  }
  lstchong->clear();
  int stored = 0;
  {
    Busy busy(*this);
    busy.setImportEnabled(false);
    WidgetProgress progress(Gauge1, nullptr);
    ExcelImporter importer(vdDataModule->db(), Globals(), &progress);
    try {
      stored = importer.Import(QDir::fromNativeSeparators(Edit1->text().trimmed()));
    } catch (const ExcelImportError& e) {
      imported_ = imported_ || e.stored() > 0;
      prompter.notice(QStringLiteral("保存失败"));
      throw;
    }
  }
  imported_ = true;
  prompter.success(QStringLiteral("共导入%1条记录").arg(stored));
}

void ExcelImportWindow::quit() {
  if (busy_) return;
  if (showAll) showAll();
  imported_ = false;
  accept();
}

void ExcelImportWindow::reject() {
  if (busy_) return;  // a command is running
  // Closed another way after an import: the entry window still shows every record.
  if (imported_ && showAll) RunGuarded(showAll);
  QDialog::reject();
}

void ShowExcelImportWindow(QWidget* parent, std::function<void()> showAll) {
  ExcelImportWindow window(parent);
  window.showAll = std::move(showAll);
  window.exec();
}

}  // namespace vd
