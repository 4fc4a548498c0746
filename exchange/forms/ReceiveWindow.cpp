/*
 * Lets the user pick a ZIP or EXE package, extracts it at once into a ReceivedPackage held in
 * package_, and later imports that package's person file into the database with WebXmlToDataSet
 * while the gauge and labels follow the progress. Import is enabled only after a choice extracts
 * without error. While an import runs, running_ blocks closing and choosing; a local guard then
 * restores the buttons, removes the package folder and calls reloadEntry on every way out. Import
 * stays disabled afterwards, so each package is imported at most once.
 */
#include "ReceiveWindow.h"

#include "DataModule.h"
#include "ErrorBoundary.h"
#include "Errors.h"
#include "Globals.h"
#include "PersonsXml.h"
#include "Prompter.h"
#include "Receive.h"
#include "Schema.h"
#include "WidgetHelpers.h"
#include "Zip.h"
#include "WindowPrompter.h"
#include "Workspace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vd {

namespace {

// The gauge, and "当前: N" as it moves.
class ReceiveProgress : public Progress {
 public:
  ReceiveProgress(QProgressBar* gauge, QLabel* total, QLabel* current)
      : gauge_(gauge, nullptr), total_(total), current_(current) {}
  void setRange(int minimum, int maximum) override { gauge_.setRange(minimum, maximum); }
  // Only records the position; the "当前" label changes on step alone, so after setPosition(0) and
  // two step(1) calls it reads "当前: 2".
  void setPosition(int position) override {
    gauge_.setPosition(position);
    position_ = position;
  }
  void step(int by) override {
    gauge_.step(by);
    position_ += by;
    current_->setText(QStringLiteral("当前: %1").arg(position_));
  }
  void setText(const QString& text) override { total_->setText(text); }
  void yield() override { gauge_.yield(); }

 private:
  WidgetProgress gauge_;
  QLabel *total_, *current_;
  // Starts at 0, so step counts correctly even if setPosition is never called.
  int position_ = 0;
};

}  // namespace

ReceiveWindow::ReceiveWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmSjjs"));
  setWindowTitle(QStringLiteral("导入WEB系统导出的人员数据用于打印证书"));
  edtWebData = new QLineEdit(this);
  edtWebData->setObjectName(QStringLiteral("edtWebData"));
  edtWebData->setReadOnly(true);
  Button1 = MakeButton(this, "Button1", QStringLiteral("选择"));
  Button2 = MakeButton(this, "Button2", QStringLiteral("导入"));
  Button3 = MakeButton(this, "Button3", QStringLiteral("退出"));
  Gauge1 = new QProgressBar(this);
  Gauge1->setObjectName(QStringLiteral("Gauge1"));
  Gauge1->setValue(0);
  Label2 = new QLabel(QStringLiteral("总人数："), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label3 = new QLabel(QStringLiteral("当前："), this);
  Label3->setObjectName(QStringLiteral("Label3"));
  Label4 = new QLabel(this);
  Label4->setObjectName(QStringLiteral("Label4"));
  mmolog = new QPlainTextEdit(this);
  mmolog->setObjectName(QStringLiteral("mmolog"));
  mmolog->setReadOnly(true);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(new QLabel(QStringLiteral("数据："), this));
  fileRow->addWidget(edtWebData, 1);
  fileRow->addWidget(Button1);
  auto* counts = new QHBoxLayout;
  counts->addWidget(Label2);
  counts->addWidget(Label3);
  counts->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Label4, 1);
  buttons->addWidget(Button2);
  buttons->addWidget(Button3);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fileRow);
  layout->addWidget(Gauge1);
  layout->addLayout(counts);
  layout->addWidget(mmolog, 1);
  layout->addLayout(buttons);
  resize(520, 400);
  // No package is held yet, so there is nothing to import.
  Button2->setEnabled(false);
  connect(Button1, &QPushButton::clicked, this, Guarded(this, &ReceiveWindow::choosePackage));
  connect(Button2, &QPushButton::clicked, this, Guarded(this, &ReceiveWindow::receivePackage));
  connect(Button3, &QPushButton::clicked, this, &QDialog::reject);
}

// Any close that goes through reject, Escape and the exit button included, is ignored while an
// import runs.
void ReceiveWindow::reject() {
  if (!running_) QDialog::reject();
}

void ReceiveWindow::choosePackage() {
  Prompter& prompter = CurrentPrompter();
  const QString file =
      prompter.chooseOpenFile(QStringLiteral("Open Existing ZIP File"),
                              QStringLiteral("ZIP Files (*.ZIP, *.EXE) (*.zip *.ZIP *.exe *.EXE)"), Globals().AppDir);
  // Returns before the reset below, so a cancelled choice keeps the earlier package and the
  // field's text.
  if (file.isEmpty()) {
    prompter.notice(QStringLiteral("用户中途放弃选择zip文件！"));
    return;
  }
  // The package chosen before is forgotten with its folder, whatever this choice brings.
  package_.reset();
  try {
    package_ = std::make_unique<ReceivedPackage>(Globals().AppDir, file, PackagePassword(Globals().AppDir));
  } catch (const VdError&) {
    edtWebData->clear();
    Button2->setEnabled(false);
    prompter.notice(UnzipFailedNotice(file));
    return;
  }
  edtWebData->setText(file);
  Button2->setEnabled(true);
}

void ReceiveWindow::receivePackage() {
  // Disabled first so a second click cannot start another import; only a later successful choice
  // enables it again.
  Button2->setEnabled(false);
  Prompter& prompter = CurrentPrompter();
  // If this throws, running_ is not yet set and Button1 and Button3 are still enabled, so nothing
  // is left locked.
  const ColumnMapping mapping =
      ReadColumnMapping(Globals().AppDir + QStringLiteral("conf/webtodata"), ApplicantColumns(), true);
  if (edtWebData->text().isEmpty() || !package_) {
    prompter.notice(QStringLiteral("首先选择从web系统导出的人员数据"));
    return;
  }
  running_ = true;
  // Nothing else is chosen while this package is read: its folder must stay.
  Button1->setEnabled(false);
  Button3->setEnabled(false);
  // Its destructor also runs on the early return below and if WebXmlToDataSet throws something
  // other than VdError.
  struct Finish {
    ReceiveWindow* w;
    // Runs on every way out; nothing it meets may leave a destructor.
    ~Finish() {
      w->running_ = false;
      w->Button1->setEnabled(true);
      w->Button3->setEnabled(true);
      RunGuarded([this] {
        // The package is received once: its folder goes, success or not.
        std::unique_ptr<ReceivedPackage> package = std::move(w->package_);
        if (package) package->remove();
      });
      // Called after failures too, so the entry window reloads whatever reached the database.
      if (w->reloadEntry) RunGuarded(w->reloadEntry);
    }
  } finish{this};
  mmolog->clear();
  const QString file = package_->personFile();
  // An empty person file ends here with no notice; the guard still removes the package and runs
  // reloadEntry.
  if (file.isEmpty()) return;
  ReceiveProgress progress(Gauge1, Label2, Label3);
  ReceiveResult result;
  try {
    result = WebXmlToDataSet(vdDataModule->db(), file, mapping, progress);
  } catch (const VdError& e) {
    prompter.notice(QStringLiteral("xml载入失败\r\n\r\n%1").arg(e.message()));
    prompter.success(QStringLiteral("数据导入失败！"));
    return;
  }
  // The log is filled only once the whole import has returned.
  for (const QString& line : result.log) mmolog->appendPlainText(line);
  Label4->setText(ReceiveCountsText(result));
  prompter.success(ReceiveSuccessText(result));
}

void ShowReceiveWindow(QWidget* parent, std::function<void()> reloadEntry) {
  // Runs modally; the window, and any package it still holds, is destroyed when exec returns.
  ReceiveWindow window(parent);
  window.reloadEntry = std::move(reloadEntry);
  window.exec();
}

}  // namespace vd
