/*
 * A modal dialog that lists one applicant's work-history periods in a read-only grid, with a form
 * below it for editing one period and buttons to add, update, delete or leave. loadHistory stores
 * each record's rowid in the first cell of its grid row under Qt::UserRole. A row click copies
 * that row's cells into the form, and save and deleteSelected read the rowid back to address the
 * record, then rebuild the whole grid. Leaving by the quit button or Esc is refused while too few
 * periods are stored, but the title-bar close skips that check. ShowWorkHistoryWindow opens the
 * dialog only for an applicant that already exists.
 */
#include "WorkHistoryWindow.h"

#include "ErrorBoundary.h"

#include "ApplicantStore.h"
#include "DataModule.h"
#include "Startup.h"
#include "WidgetHelpers.h"
#include "WorkHistory.h"

#include <QCloseEvent>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vd {

WorkHistoryWindow::WorkHistoryWindow(const QString& applicantId, QWidget* parent) : QDialog(parent), id_(applicantId) {
  setObjectName(QStringLiteral("frmGrjl"));
  // Whose history it is stands in the caption.
  const QString owner = WorkHistoryOwner(vdDataModule->db(), applicantId);
  setWindowTitle(owner.isEmpty() ? QStringLiteral("个人简历") : QStringLiteral("个人简历 - %1").arg(owner));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  // Starts with no rows and five columns, one for each entry of the column-name array in
  // loadHistory, in the same order.
  DBGrid1 = new QTableWidget(0, 5, this);
  DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
  DBGrid1->setHorizontalHeaderLabels({QStringLiteral("开始时间"), QStringLiteral("终止时间"), QStringLiteral("单位"),
                                      QStringLiteral("职务"), QStringLiteral("证明人")});
  // Both dates in full, whatever the font.
  const int dateWidth = DBGrid1->fontMetrics().horizontalAdvance(QStringLiteral("2026-12-31")) + 24;
  DBGrid1->setColumnWidth(0, dateWidth);
  DBGrid1->setColumnWidth(1, dateWidth);
  DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  // Nothing is edited in the grid itself, so its cells always hold what loadHistory last read, and
  // edits go through the form instead.
  DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DBGrid1->horizontalHeader()->setStretchLastSection(true);
  dtQsj = MakeDateEdit(this, "dtQsj");
  dtZsj = MakeDateEdit(this, "dtZsj");
  edtDw = MakeEdit(this, "edtDw");
  edtZw = MakeEdit(this, "edtZw");
  edtZmr = MakeEdit(this, "edtZmr");
  btnAppend = MakeButton(this, "btnAppend", QStringLiteral("添加(&A)"));
  btnUpdate = MakeButton(this, "btnUpdate", QStringLiteral("更新(&U)"));
  btnDelete = MakeButton(this, "btnDelete", QStringLiteral("删除(&D)"));
  Button4 = MakeButton(this, "Button4", QStringLiteral("退出(Esc)"));
  // Append and update share addOrUpdate, and the button passed in decides whether the period is
  // added or written over the selected record.
  connect(btnAppend, &QPushButton::clicked, this, GuardedCall([this] { addOrUpdate(btnAppend); }));
  connect(btnUpdate, &QPushButton::clicked, this, GuardedCall([this] { addOrUpdate(btnUpdate); }));
  connect(btnDelete, &QPushButton::clicked, this, Guarded(this, &WorkHistoryWindow::deleteSelected));
  connect(Button4, &QPushButton::clicked, this, Guarded(this, &WorkHistoryWindow::quit));
  connect(DBGrid1, &QTableWidget::cellClicked, this, Guarded(this, &WorkHistoryWindow::loadCurrentRow));

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("开始时间："), dtQsj);
  form->addRow(QStringLiteral("终止时间："), dtZsj);
  form->addRow(QStringLiteral("单位："), edtDw);
  form->addRow(QStringLiteral("职务："), edtZw);
  form->addRow(QStringLiteral("证明人："), edtZmr);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {btnAppend, btnUpdate, btnDelete, Button4}) buttons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(DBGrid1, 1);
  layout->addLayout(form);
  layout->addLayout(buttons);
  resize(640, 480);
  // Filled before exec, so the grid already holds the records when the dialog first shows.
  loadHistory();
}

void WorkHistoryWindow::loadHistory() {
  const RowSet rows = WorkHistoryOf(vdDataModule->db(), id_);
  // Setting the row count first drops leftover rows from an earlier, longer load, and setItem then
  // replaces each remaining cell.
  DBGrid1->setRowCount(rows.rowCount());
  const char* columns[] = {"qsj", "zsj", "dw", "zw", "zmr"};
  for (int r = 0; r < rows.rowCount(); ++r) {
    for (int c = 0; c < 5; ++c)
      DBGrid1->setItem(r, c, new QTableWidgetItem(rows.text(r, QString::fromLatin1(columns[c]))));
    // The rowid sits in column 0 so save and deleteSelected can find the record even if the grid's
    // row order differs from the table's.
    DBGrid1->item(r, 0)->setData(Qt::UserRole, rows.value(r, QStringLiteral("rowid")));
  }
}

void WorkHistoryWindow::loadCurrentRow() {
  const int r = DBGrid1->currentRow();
  // currentRow is -1 when no row is current, and then the form is left as it is.
  if (r < 0) return;
  dtQsj->setDate(ParseDateText(DBGrid1->item(r, 0)->text()));
  dtZsj->setDate(ParseDateText(DBGrid1->item(r, 1)->text()));
  edtDw->setText(DBGrid1->item(r, 2)->text());
  edtZw->setText(DBGrid1->item(r, 3)->text());
  edtZmr->setText(DBGrid1->item(r, 4)->text());
}

// Any button other than btnUpdate counts as adding.
void WorkHistoryWindow::addOrUpdate(QObject* button) { save(button != btnUpdate); }

void WorkHistoryWindow::save(bool adding) {
  const int r = DBGrid1->currentRow();
  // With no current row the rowid is -1, and it is passed along even when adding.
  const qint64 rowid = r >= 0 ? DBGrid1->item(r, 0)->data(Qt::UserRole).toLongLong() : -1;
  const WorkPeriod period{dtQsj->date(), dtZsj->date(), edtDw->text(), edtZw->text(), edtZmr->text()};
  // On failure the grid is not reloaded, so the form keeps what the user typed.
  if (!SaveWorkPeriod(vdDataModule->db(), id_, rowid, adding, period, CurrentPrompter())) return;
  loadHistory();
}

void WorkHistoryWindow::deleteSelected() {
  const int r = DBGrid1->currentRow();
  if (r < 0) return;
  // The record is chosen by the rowid kept in column 0, not by the grid position, and the grid is
  // rebuilt afterwards.
  DeleteWorkPeriod(vdDataModule->db(), DBGrid1->item(r, 0)->data(Qt::UserRole).toLongLong());
  loadHistory();
}

void WorkHistoryWindow::quit() {
  // Counts stored records in the database rather than grid rows.
  if (WorkHistoryCount(vdDataModule->db(), id_) < kMinWorkHistoryRows) {
    CurrentPrompter().notice(QStringLiteral("当前教师简历条目不足3条!"));
    return;
  }
  // Calls the base reject, not this class's override, because the override calls quit and would
  // loop back here.
  QDialog::reject();
}

// Esc comes here from the dialog's key handling.
void WorkHistoryWindow::reject() {
  // QDialog sends Esc to reject, so Esc gets the same count check as the quit button.
  RunGuarded([this] { quit(); });
}

void WorkHistoryWindow::closeEvent(QCloseEvent* event) {
  // done ends the exec loop directly, without the count check in quit.
  QDialog::done(QDialog::Rejected);
  event->accept();
}

void ShowWorkHistoryWindow(QWidget* parent, const QString& applicantId) {
  // Checked before any dialog is built, so nothing opens for an unknown applicant.
  if (!ApplicantExists(vdDataModule->db(), applicantId)) {
    CurrentPrompter().notice(QStringLiteral("请首先添加该申请人的基本信息"));
    return;
  }
  // The dialog lives on the stack, and exec blocks until it closes.
  WorkHistoryWindow window(applicantId, parent);
  window.exec();
}

}  // namespace vd
