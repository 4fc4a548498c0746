/*
 * Dialog that reads an applicant workbook, checks it and imports it into the data module's
 * database, listing each problem in a read-only text area. chosenSheet reads the file on a worker
 * thread while a local event loop keeps the window responsive and a timer copies the thread's
 * atomic progress to the gauge. The result is cached until the file's size or modification time
 * changes. Check and import both take the sheet from chosenSheet and run an ExcelImporter inside a
 * Busy scope that disables the buttons. Closing after an import runs the showAll callback.
 */
#include "ExcelImportWindow.h"

#include "ErrorBoundary.h"

#include "DataModule.h"
#include "Errors.h"
#include "ExcelImport.h"
#include "Globals.h"
#include "WindowPrompter.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <thread>

namespace vd {

namespace {

// Progress told by a reading thread, shown by the window's timer.
class SharedProgress : public Progress {
 public:
  // Every field is atomic because the reading thread writes them while the window's timer reads
  // them; the minimum of the range is dropped and texts are ignored.
  void setRange(int, int maximum) override { maximum_ = maximum; }
  void setPosition(int position) override { position_ = position; }
  void step(int by) override { position_ += by; }
  void setText(const QString&) override {}
  std::atomic<int> maximum_{0}, position_{0};
};

}  // namespace

// Saves each button's enabled state, disables it, and restores it on destruction, so buttons come
// back even when a command throws; busy_ makes quit and reject ignore a close meanwhile.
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
  // This order fixes the indices into enabled_: index 2 is Button2, which setImportEnabled relies
  // on.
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
  btnTemplate = new QPushButton(QStringLiteral("导入模板…"), this);
  named(btnTemplate, "btnTemplate");
  btnTemplate->setToolTip(QStringLiteral("写出一个空白的Excel工作簿，列标题正是导入读取的列标题"));
  btnCancel = new QPushButton(QStringLiteral("取消"), this);
  named(btnCancel, "btnCancel");
  btnCancel->hide();
  // With autoDefault off, no button becomes the dialog's default merely by taking focus.
  for (QPushButton* b : {Button1, Button4, Button2, Button3, btnCancel, btnTemplate}) b->setAutoDefault(false);

  auto* file = new QHBoxLayout;
  file->addWidget(Label1);
  file->addWidget(Edit1, 1);
  file->addWidget(Button1);
  auto* caption = new QHBoxLayout;
  caption->addWidget(Label2);
  caption->addWidget(Label3, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnTemplate);
  buttons->addStretch();
  buttons->addWidget(btnCancel);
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
  connect(btnTemplate, &QPushButton::clicked, this, Guarded(this, &ExcelImportWindow::writeTemplate));
  // Not guarded and runs at once: it only sets the flag that chosenSheet hands to the reading,
  // whose stop surfaces as ReadCancelled.
  connect(btnCancel, &QPushButton::clicked, this, [this] { cancel_ = true; });
}

void ExcelImportWindow::chooseWorkbook() {
  // Import stays disabled until a check of the new file allows it.
  Button2->setEnabled(false);
  // The open dialog starts in the previously chosen file's folder, or in AppDir when none was
  // chosen.
  const QString dir = QFileInfo(Edit1->text()).absolutePath();
  const QString path = CurrentPrompter().chooseOpenFile(QStringLiteral("打开"),
                                                        QStringLiteral("Excel 文件 (*.xls *.xlsx);;所有文件 (*)"),
                                                        Edit1->text().isEmpty() ? Globals().AppDir : dir);
  if (path.isEmpty()) return;
  Edit1->setText(QDir::toNativeSeparators(path));
  // Dropping the cache makes chosenSheet read the new file even if its size and time match the old
  // stamp.
  sheet_.reset();
  // Read now, once for the check and the import: a file that is no workbook says so now.
  chosenSheet();
}

std::shared_ptr<const ExcelSheet> ExcelImportWindow::chosenSheet() {
  const QString path = QDir::fromNativeSeparators(Edit1->text().trimmed());
  // Read again only when the file was saved since (the operator mended it after a check).
  const QFileInfo file(path);
  // The stamp joins size and modification time, for example a 2048-byte file gives "2048/"
  // followed by the milliseconds; any save that changes either forces a new read.
  const QString stamp = QStringLiteral("%1/%2").arg(file.size()).arg(file.lastModified().toMSecsSinceEpoch());
  if (sheet_ && sheet_->path == path && sheetStamp_ == stamp) return sheet_;
  sheet_.reset();
  sheetStamp_ = stamp;
  // Busy is created only after the cache check, so a cached sheet comes back without disabling
  // buttons or showing the gauge.
  Busy busy(*this);
  btnCancel->show();
  btnCancel->setEnabled(true);
  // A cancel left over from an earlier read would otherwise stop this one at once.
  cancel_ = false;
  // The workbook is read on a thread of its own; the window stays responsive meanwhile.
  SharedProgress progress;
  std::shared_ptr<ExcelSheet> read;
  std::exception_ptr error;
  std::atomic<bool> finished{false};
  QEventLoop loop;
  // The thread captures these locals by reference; the join below keeps them alive until it has
  // ended.
  std::thread reading([&] {
    try {
      read = std::make_shared<ExcelSheet>(ReadApplicantSheet(path, &progress, &cancel_));
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
    // The queued call makes quit run on the window's thread, where the loop runs.
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  QTimer poll;
  connect(&poll, &QTimer::timeout, this, [&] {
    Gauge1->setMaximum(qMax(1, progress.maximum_.load()));
    Gauge1->setValue(qMin(progress.position_.load(), Gauge1->maximum()));
  });
  poll.start(50);
  // exec is skipped when the thread has already finished.
  if (!finished) loop.exec();
  reading.join();
  btnCancel->hide();
  // Only a cancelled read returns null; any other error leaves rethrow_exception and propagates to
  // the caller, with sheet_ still null so the next call reads again.
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const ReadCancelled&) {
      return nullptr;
    }
  }
  sheet_ = read;
  return sheet_;
}

void ExcelImportWindow::checkWorkbook() {
  Prompter& prompter = CurrentPrompter();
  if (Edit1->text().trimmed().isEmpty()) {
    prompter.notice(QStringLiteral("请先选择要导入的Excel文件！"));
    return;
  }
  Label3->setText(QStringLiteral("本批次id是：") + Globals().CurrentBatchId);
  lstchong->clear();
  const std::shared_ptr<const ExcelSheet> sheet = chosenSheet();
  // Null means the reading was cancelled: the list stays empty and nothing is reported.
  if (!sheet) return;
  ExcelCheckResult result;
  {
    Busy busy(*this);
    WidgetProgress progress(Gauge1, nullptr);
    ExcelImporter importer(vdDataModule->db(), Globals(), &progress);
    importer.problemFound = [this](const QString& line) { listProblem(line, false); };
    importer.warningFound = [this](const QString& line) { listProblem(line, true); };
    result = importer.Check(*sheet);
    // Button2 gets this state only when busy ends; a failed check leaves import disabled.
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
  const std::shared_ptr<const ExcelSheet> sheet = chosenSheet();
  if (!sheet) return;
  ExcelImportResult result;
  {
    Busy busy(*this);
    // After an import, Button2 stays disabled until another check enables it.
    busy.setImportEnabled(false);
    WidgetProgress progress(Gauge1, nullptr);
    ExcelImporter importer(vdDataModule->db(), Globals(), &progress);
    // The rows left out for an error are listed as the check lists them.
    importer.problemFound = [this](const QString& line) { listProblem(line, false); };
    try {
      result = importer.Import(*sheet);
    } catch (const ExcelImportError& e) {
      // Rows stored before the failure still count, so closing the window runs showAll; the error
      // is rethrown after the notice, and Busy restores the buttons while unwinding.
      imported_ = imported_ || e.stored() > 0;
      prompter.notice(QStringLiteral("保存失败"));
      throw;
    }
  }
  imported_ = true;
  prompter.success(result.text());
}

void ExcelImportWindow::listProblem(const QString& line, bool warning) {
  // An error keeps its row out (red); a warning's row is imported all the same (amber, italic).
  lstchong->appendHtml(QStringLiteral("<span style=\"color:%1;%2\">%3</span>")
                           .arg(warning ? QStringLiteral("#9a6200") : QStringLiteral("#b00000"),
                                warning ? QStringLiteral("font-style:italic") : QString(), line.toHtmlEscaped()));
}

void ExcelImportWindow::writeTemplate() {
  Prompter& prompter = CurrentPrompter();
  const QString file = prompter.chooseSaveFile(QStringLiteral("导入模板"), QStringLiteral("Excel 工作簿 (*.xlsx)"),
                                               QDir(Globals().AppDir).filePath(QStringLiteral("报名表导入模板.xlsx")),
                                               QStringLiteral("xlsx"), Prompter::Overwrite::DialogAsks);
  if (file.isEmpty()) return;
  WriteExcelImportTemplate(file);
  prompter.done(QStringLiteral("已写入导入模板：%1\n第一行是导入读取的列标题，每名考生填写一行。")
                    .arg(QDir::toNativeSeparators(file)));
}

void ExcelImportWindow::quit() {
  // Quit runs showAll whether or not anything was imported, then clears the flag before closing.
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

// The window lives on the stack; exec blocks until it closes.
void ShowExcelImportWindow(QWidget* parent, std::function<void()> showAll) {
  ExcelImportWindow window(parent);
  window.showAll = std::move(showAll);
  window.exec();
}

}  // namespace vd
