/*
 * Builds two modal windows over main.ini settings. The first imports a chosen folder of photos
 * into the database through ImportPhotos, logging each line it reports and then a summary. The
 * second edits the [pic] width, height and size values. During an import, running_ and the
 * disabled buttons stop the window from being closed or restarted until ImportPhotos returns. The
 * size window loads the three values when it is built and writes them back only when all three
 * parse as whole numbers.
 */
#include "PhotoImportWindows.h"

#include "DataModule.h"
#include "ErrorBoundary.h"
#include "WidgetHelpers.h"
#include "Globals.h"
#include "Ini.h"
#include "PhotoImport.h"
#include "Prompter.h"
#include "WindowPrompter.h"
#include "Workspace.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vd {

PhotoImportWindow::PhotoImportWindow(Database& db, const QString& settingsIni, QWidget* parent)
    : QDialog(parent), db_(db), settingsIni_(settingsIni) {
  setObjectName(QStringLiteral("frmImportPic"));
  setWindowTitle(QStringLiteral("照片批量导入"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint);
  edtPicDir = new QLineEdit(this);
  edtPicDir->setObjectName(QStringLiteral("edtPicDir"));
  // Read-only, so the folder can come only from the chooser in chooseFolder.
  edtPicDir->setReadOnly(true);
  btnChoose = MakeButton(this, "btnChoose", QStringLiteral("选择"));
  Gauge1 = new QProgressBar(this);
  Gauge1->setObjectName(QStringLiteral("Gauge1"));
  Gauge1->setValue(0);
  Label2 = new QLabel(QStringLiteral("总人数："), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  mmolog = new QPlainTextEdit(this);
  mmolog->setObjectName(QStringLiteral("mmolog"));
  mmolog->setReadOnly(true);
  mmolog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  btnImport = MakeButton(this, "btnImport", QStringLiteral("导入"));
  btnExit = MakeButton(this, "btnExit", QStringLiteral("退出"));
  auto* dirRow = new QHBoxLayout;
  dirRow->addWidget(new QLabel(QStringLiteral("数据："), this));
  dirRow->addWidget(edtPicDir, 1);
  dirRow->addWidget(btnChoose);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnImport);
  buttons->addWidget(btnExit);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(dirRow);
  layout->addWidget(Gauge1);
  layout->addWidget(Label2);
  layout->addWidget(mmolog, 1);
  layout->addLayout(buttons);
  resize(460, 380);
  // Choose and import run through Guarded. Exit goes straight to reject, which the override
  // ignores while an import runs.
  connect(btnChoose, &QPushButton::clicked, this, Guarded(this, &PhotoImportWindow::chooseFolder));
  connect(btnImport, &QPushButton::clicked, this, Guarded(this, &PhotoImportWindow::importPhotos));
  connect(btnExit, &QPushButton::clicked, this, &QDialog::reject);
}

void PhotoImportWindow::chooseFolder() {
  // The chooser starts at the current folder. A cancelled chooser returns empty, and the field
  // keeps its old value.
  const QString dir = CurrentPrompter().chooseDirectory(QStringLiteral("选择照片目录"), edtPicDir->text());
  if (!dir.isEmpty()) edtPicDir->setText(dir);
}

void PhotoImportWindow::importPhotos() {
  // The log clears even when no folder is set, and then nothing else happens.
  mmolog->clear();
  if (edtPicDir->text().isEmpty()) return;
  // running_ blocks reject and the three buttons are disabled for the whole import. The Restore
  // guard below undoes both when the method leaves, whether ImportPhotos returns or throws.
  running_ = true;
  for (QPushButton* b : {btnChoose, btnImport, btnExit}) b->setEnabled(false);
  struct Restore {
    PhotoImportWindow* w;
    ~Restore() {
      w->running_ = false;
      for (QPushButton* b : {w->btnChoose, w->btnImport, w->btnExit}) b->setEnabled(true);
    }
  } restore{this};
  // Progress goes to the bar and the total label. Each log line that ImportPhotos reports is
  // appended as it arrives, and the summary comes after them.
  WidgetProgress progress(Gauge1, Label2);
  const PhotoImportResult result = ImportPhotos(db_, edtPicDir->text(), settingsIni_, progress,
                                                [this](const QString& line) { mmolog->appendPlainText(line); });
  mmolog->appendPlainText(PhotoImportSummary(result));
  // A non-empty failure text is shown as an error only after the summary is already in the log.
  if (!result.failure.isEmpty()) CurrentPrompter().error(result.failure);
}

void PhotoImportWindow::reject() {
  // While running_ is set, any reject, such as Esc, is dropped, so the window stays open until the
  // import finishes.
  if (!running_) QDialog::reject();
}

PhotoSizeWindow::PhotoSizeWindow(const QString& settingsIni, QWidget* parent)
    : QDialog(parent), settingsIni_(settingsIni) {
  setObjectName(QStringLiteral("frmimportPicSet"));
  setWindowTitle(QStringLiteral("照片大小设置"));
  auto* group = new QGroupBox(QStringLiteral("照片大小设置"), this);
  auto edit = [group](const char* name) {
    auto* e = new QLineEdit(group);
    e->setObjectName(QLatin1String(name));
    return e;
  };
  edtX = edit("edtX");
  edtY = edit("edtY");
  edtSize = edit("edtSize");
  auto* form = new QFormLayout(group);
  // The units beside the values: pixels, and kilobytes at most.
  const auto withUnit = [group](QLineEdit* edit, const QString& unit) {
    auto* row = new QHBoxLayout;
    row->addWidget(edit);
    row->addWidget(new QLabel(unit, group));
    return row;
  };
  form->addRow(QStringLiteral("宽："), withUnit(edtX, QStringLiteral("像素")));
  form->addRow(QStringLiteral("长："), withUnit(edtY, QStringLiteral("像素")));
  form->addRow(QStringLiteral("大小："), withUnit(edtSize, QStringLiteral("KB")));
  btnOK = MakeButton(this, "btnOK", QStringLiteral("确定"));
  btnCancel = MakeButton(this, "btnCancel", QStringLiteral("取消"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);
  // The fields start with the stored [pic] values x, y and size, unchecked; the checks happen only
  // on saving.
  const IniFile ini(settingsIni_);
  edtX->setText(ini.value(QStringLiteral("pic"), QStringLiteral("x")));
  edtY->setText(ini.value(QStringLiteral("pic"), QStringLiteral("y")));
  edtSize->setText(ini.value(QStringLiteral("pic"), QStringLiteral("size")));
  connect(btnOK, &QPushButton::clicked, this, Guarded(this, &PhotoSizeWindow::saveSettings));
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void PhotoSizeWindow::saveSettings() {
  // Each field must parse as a whole number after trimming. An empty field or "12a" shows the
  // notice and returns before anything is written, so one bad entry leaves all three stored values
  // unchanged.
  for (QLineEdit* e : {edtX, edtY, edtSize}) {
    bool ok = false;
    e->text().trimmed().toInt(&ok);
    if (!ok) {
      CurrentPrompter().notice(QStringLiteral("输入数字"));
      return;
    }
  }
  // WriteIni never writes over a settings file it could not read.
  WriteIni(settingsIni_, QStringLiteral("pic"), QStringLiteral("x"), edtX->text());
  WriteIni(settingsIni_, QStringLiteral("pic"), QStringLiteral("y"), edtY->text());
  WriteIni(settingsIni_, QStringLiteral("pic"), QStringLiteral("size"), edtSize->text());
  accept();
}

void ShowPhotoImportWindow(QWidget* parent) {
  // The import gets the data module's database and main.ini in the program folder as its settings
  // file.
  PhotoImportWindow window(vdDataModule->db(), MainIniPath(Globals().AppDir), parent);
  window.exec();
}

void ShowPhotoSizeWindow(QWidget* parent) {
  PhotoSizeWindow window(MainIniPath(Globals().AppDir), parent);
  window.exec();
}

}  // namespace vd
