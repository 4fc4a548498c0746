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
  report.draw(printer);
  return true;
}

}  // namespace vd::report
