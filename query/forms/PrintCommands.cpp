/*
 * Implements the print settings dialog and the print commands. The dialog reads and writes the
 * keys "preview" and "showDlg" in the [print] section of main.ini, and each checkbox shows the
 * negation of its key. Each print command loads its template through LoadTemplate and tells the
 * operator about any refused text without stopping. It then runs the report call inside Reporting,
 * so report errors reach callers as VdError. The certificate commands first bind a data set built
 * from the database under kCertificateData.
 */
#include "PrintCommands.h"

#include "DataModule.h"
#include "ErrorBoundary.h"
#include "ExcelExport.h"
#include "Globals.h"
#include "Helpers.h"
#include "Ini.h"
#include "Printing.h"
#include "Prompter.h"
#include "ReportDesigner.h"
#include "ReportPrinting.h"
#include "Workspace.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace vd {

namespace {

// Shared by loadSettings and saveSettings, so both work on the same [print] section.
const QString kSection = QStringLiteral("print");

// Report failures reach the operator as the system's errors.
template <typename F>
void Reporting(F&& f) {
  // Only report::ReportError is turned into VdError, keeping its message; any other exception
  // passes through unchanged.
  try {
    f();
  } catch (const report::ReportError& e) {
    throw VdError(e.message());
  }
}

void SayRefused(const QString& refused) {
  // An empty text means nothing was refused, so no notice is shown.
  if (!refused.isEmpty()) CurrentPrompter().notice(refused);
}

}  // namespace

PrintSettingsWindow::PrintSettingsWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmPrintSet"));
  setWindowTitle(QStringLiteral("打印设置"));
  auto* group = new QGroupBox(QStringLiteral("承诺书受理凭证设置"), this);
  chkIsPreview = new QCheckBox(QStringLiteral("不显示预览窗口"), group);
  chkIsPreview->setObjectName(QStringLiteral("chkIsPreview"));
  chkShowDlg = new QCheckBox(QStringLiteral("不显示打印设置窗口"), group);
  chkShowDlg->setObjectName(QStringLiteral("chkShowDlg"));
  auto* boxes = new QVBoxLayout(group);
  boxes->addWidget(chkIsPreview);
  boxes->addWidget(chkShowDlg);
  Button1 = new QPushButton(QStringLiteral("确定"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2 = new QPushButton(QStringLiteral("取消"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);
  connect(chkIsPreview, &QCheckBox::clicked, this, Guarded(this, &PrintSettingsWindow::previewToggled));
  connect(Button1, &QPushButton::clicked, this, Guarded(this, &PrintSettingsWindow::saveSettings));
  connect(Button2, &QPushButton::clicked, this, Guarded(this, &PrintSettingsWindow::cancel));
  // Runs last because loadSettings uses both checkboxes and calls previewToggled, so the widgets
  // must already exist.
  RunGuarded([this] { loadSettings(); });
}

void PrintSettingsWindow::loadSettings() {
  const QString ini = MainIniPath(Globals().AppDir);
  // Stored values are negated: a "preview" that TextToBool reads as true leaves "不显示预览窗口"
  // unchecked, and a false one checks it.
  chkIsPreview->setChecked(!TextToBool(ReadIni(ini, kSection, QStringLiteral("preview"))));
  chkShowDlg->setChecked(!TextToBool(ReadIni(ini, kSection, QStringLiteral("showDlg"))));
  // Called directly because setChecked does not emit clicked, so the showDlg box's enabled state
  // would otherwise not follow the loaded value.
  previewToggled();
}

// The printer-dialog choice only matters when no preview is shown: PrintReceipt uses showDlg only
// on its direct-print branch.
void PrintSettingsWindow::previewToggled() { chkShowDlg->setEnabled(chkIsPreview->isChecked()); }

void PrintSettingsWindow::saveSettings() {
  const QString ini = MainIniPath(Globals().AppDir);
  // Writes the negation back, so a saved value round-trips: a checked box stores "False" and reads
  // back as checked.
  const auto text = [](bool on) { return on ? QStringLiteral("True") : QStringLiteral("False"); };
  WriteIni(ini, kSection, QStringLiteral("preview"), text(!chkIsPreview->isChecked()));
  WriteIni(ini, kSection, QStringLiteral("showDlg"), text(!chkShowDlg->isChecked()));
  accept();
}

void PrintSettingsWindow::cancel() { reject(); }

void ShowPrintSettingsWindow(QWidget* parent) {
  // A new dialog is built for each showing, so it always starts from the stored settings.
  PrintSettingsWindow dialog(parent);
  dialog.exec();
}

void PrintReceipt(QWidget* parent, const QString& name, const QString& typeName, bool showDlg, bool preview) {
  report::Report receipt;
  QString refused;
  LoadTemplate(receipt, Globals().AppDir, kReceiptTemplate, &refused);
  SayRefused(refused);
  SetReceiptVariables(receipt, name, typeName);
  Reporting([&] {
    if (preview)
      report::Preview(receipt, parent, QStringLiteral("承诺书受理凭证"));
    else
      report::Print(receipt, showDlg, parent);
  });
}

void PrintPledge(QWidget* parent) {
  report::Report pledge;
  QString refused;
  LoadTemplate(pledge, Globals().AppDir, kPledgeTemplate, &refused);
  SayRefused(refused);
  Reporting([&] { report::Print(pledge, true, parent); });
}

void PreviewCertificates(QWidget* parent) {
  report::Report certificates;
  QString refused;
  LoadTemplate(certificates, Globals().AppDir, kCertificateTemplate, &refused);
  SayRefused(refused);
  // bind receives only the raw pointer; the unique_ptr keeps the data alive until this function
  // returns, after the preview has ended.
  const std::unique_ptr<report::DataSet> data = CertificateData(vdDataModule->db());
  certificates.bind(kCertificateData, data.get());
  // The preview's Excel export: the certificates' fields, without the photographs.
  const auto exportExcel = [parent] {
    // Each export reads the rows afresh from the database rather than reusing the bound report
    // data.
    RowSet rows = CertificateRows(vdDataModule->db());
    ExportDataSetToExcel(rows, rows.columnCount(), QStringLiteral("教师资格证书"), QString());
    Q_UNUSED(parent);
  };
  Reporting([&] { report::Preview(certificates, parent, QStringLiteral("证书打印"), exportExcel); });
}

void DesignCertificates(QWidget* parent) {
  report::Report certificates;
  QString refused;
  LoadTemplate(certificates, Globals().AppDir, kCertificateTemplate, &refused);
  SayRefused(refused);
  const std::unique_ptr<report::DataSet> data = CertificateData(vdDataModule->db(), true);
  certificates.bind(kCertificateData, data.get(), QStringLiteral("考生"));
  // The designer receives the full template path under AppDir.
  report::Design(certificates, Globals().AppDir + kCertificateTemplate, parent);
}

}  // namespace vd
