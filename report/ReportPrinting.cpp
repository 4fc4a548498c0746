#include "ReportPrinting.h"

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QToolBar>
#include <QLayout>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

namespace vd::report {

void Preview(Report& report, QWidget* parent, const QString& title, const std::function<void()>& exportData) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setFullPage(true);  // the template places everything from the paper's edge
  report.applyPageLayout(printer);
  QPrintPreviewDialog dialog(&printer, parent);
  dialog.setWindowTitle(title);
  QString failure;
  // Nothing may leave the dialog's handler: a failure is kept, shown under the pages, and
  // reported once the dialog has closed (a print from the preview closes it).
  QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&](QPrinter* target) {
    failure.clear();
    try {
      report.draw(*target);
    } catch (const ReportError& e) {
      failure = e.message();
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
    } catch (...) {
      failure = QStringLiteral("绘制报表时出错");
    }
  });
  auto* note = new QLabel(&dialog);
  note->setStyleSheet(QStringLiteral("color: #a00000"));
  note->setWordWrap(true);
  if (dialog.layout()) dialog.layout()->addWidget(note);
  // The note follows the pages drawn: what they could not fill is said under them.
  QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, note, [&report, note, &failure](QPrinter*) {
    QStringList lines;
    if (!failure.isEmpty()) lines << failure;
    if (!report.missing().isEmpty())
      lines << QStringLiteral("报表中找不到这些字段或变量，打印为空：%1")
                   .arg(report.missing().join(QStringLiteral("、")));
    note->setText(lines.join(QLatin1Char('\n')));
    note->setVisible(!lines.isEmpty());
  });
  if (exportData)
    if (auto* tools = dialog.findChild<QToolBar*>()) {
      tools->addSeparator();
      QAction* excel = tools->addAction(QStringLiteral("导出Excel"));
      QObject::connect(excel, &QAction::triggered, &dialog, [&exportData, &dialog] {
        try {
          exportData();
        } catch (const std::exception& e) {
          QMessageBox::warning(&dialog, QStringLiteral("错误"), QString::fromUtf8(e.what()));
        }
      });
    }
  dialog.resize(900, 700);
  dialog.exec();
  if (!failure.isEmpty()) throw ReportError(failure);
}

bool Print(Report& report, bool showDialog, QWidget* parent) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setFullPage(true);
  report.applyPageLayout(printer);
  if (showDialog) {
    QPrintDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
  }
  if (const QString why = NoPrinterText(printer); !why.isEmpty()) throw ReportError(why);
  report.draw(printer);
  return true;
}

QString NoPrinterText(const QPrinter& printer) {
  // Without a printer the system gives a PDF "printer" without a file to write: nothing to
  // print on, which the operator is told in words, with the way to a PDF.
  const bool noPrinter =
      printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName().isEmpty() : !printer.isValid();
  if (!noPrinter) return {};
  return QStringLiteral(
      "没有可用的打印机：本机没有安装打印机，或没有设置默认打印机。\n"
      "请在系统的打印机设置中添加打印机并设为默认打印机。要得到PDF文件，请在打印对话框中选择“打印到文件（PDF）”"
      "（承诺书受理凭证：先在“打印设置”中取消“不显示打印设置窗口”），或用 vdcli print-receipt --pdf。");
}

}  // namespace vd::report
