// The query window's exports of the chosen applicants: upload packages, the merge copy and
// the roster with its field chooser.
#include "QueryWindow.h"

#include "ChosenExports.h"
#include "Clock.h"
#include "DataModule.h"
#include "ErrorBoundary.h"
#include "ExcelExport.h"
#include "Files.h"
#include "Globals.h"
#include "Prompter.h"
#include "WidgetHelpers.h"
#include "WindowPrompter.h"
#include "Workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vd {

namespace {

// The suggested file name: today as 2008-1-5 (a date with "/" would name folders).
QString TodayName() { return Today().toString(QStringLiteral("yyyy-M-d")); }

}  // namespace

// The export buttons are disabled while an export runs, and come back, with the status line
// hidden, on every way out.
class ExportRunning {
 public:
  // Each export method holds one of these as a local, so the destructor runs on every return and
  // on a thrown exception. Hiding Label3 and Gauge1 also covers the paths where they were never
  // shown.
  explicit ExportRunning(QueryWindow* window) : w_(window) { w_->setExportButtons(false); }
  ~ExportRunning() {
    w_->setExportButtons(true);
    w_->Label3->hide();
    w_->Gauge1->hide();
  }

 private:
  QueryWindow* w_;
};

// ListBox3 starts with every label from RosterLabels() and ListBox4 starts empty, which is why the
// two buttons that move fields back start disabled. Both lists get stretch factor 1 so they split
// the spare width. The widget stays hidden until chooseRosterFields shows it.
void QueryWindow::buildRosterChooser() {
  RosterChooser = new QWidget(this);
  RosterChooser->setObjectName(QStringLiteral("RosterChooser"));
  ListBox3 = new QListWidget(RosterChooser);
  ListBox3->setObjectName(QStringLiteral("ListBox3"));
  ListBox4 = new QListWidget(RosterChooser);
  ListBox4->setObjectName(QStringLiteral("ListBox4"));
  for (QListWidget* list : {ListBox3, ListBox4}) list->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBox3->addItems(RosterLabels());
  Label4 = new QLabel(RosterChooser);
  Label4->setObjectName(QStringLiteral("Label4"));
  Label5 = new QLabel(RosterChooser);
  Label5->setObjectName(QStringLiteral("Label5"));
  Button18 = MakeButton(RosterChooser, "Button18", QStringLiteral(">"));
  Button19 = MakeButton(RosterChooser, "Button19", QStringLiteral("<"));
  Button21 = MakeButton(RosterChooser, "Button21", QStringLiteral(">>"));
  Button22 = MakeButton(RosterChooser, "Button22", QStringLiteral("<<"));
  Button25 = MakeButton(RosterChooser, "Button25", QStringLiteral("上移"));
  Button26 = MakeButton(RosterChooser, "Button26", QStringLiteral("下移"));
  Button19->setEnabled(false);
  Button22->setEnabled(false);
  auto* offered = new QVBoxLayout;
  offered->addWidget(Label4);
  offered->addWidget(ListBox3);
  auto* middle = new QVBoxLayout;
  for (QPushButton* b : {Button18, Button19, Button21, Button22}) middle->addWidget(b);
  auto* chosen = new QVBoxLayout;
  chosen->addWidget(Label5);
  chosen->addWidget(ListBox4);
  auto* moves = new QVBoxLayout;
  moves->addStretch();
  moves->addWidget(Button25);
  moves->addWidget(Button26);
  moves->addStretch();
  auto* layout = new QHBoxLayout(RosterChooser);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(offered, 1);
  layout->addLayout(middle);
  layout->addLayout(chosen, 1);
  layout->addLayout(moves);
  RosterChooser->hide();
  // Fills Label4 and Label5 with the starting counts, for example "字段数：0" for the empty chosen
  // list.
  rosterCounts();
}

void QueryWindow::rosterCounts() {
  // Called after every successful move, which also replaces any boundary message that moveEntry
  // left in these labels.
  Label4->setText(QStringLiteral("字段数：%1").arg(ListBox3->count()));
  Label5->setText(QStringLiteral("字段数：%1").arg(ListBox4->count()));
}

void QueryWindow::setExportButtons(bool enabled) {
  for (QPushButton* b : {Button8, Button9, Button10, Button20}) b->setEnabled(enabled);
}

void QueryWindow::exportUploadPackages() {
  // With ListBox2 empty nothing happens. This test comes before ExportRunning, so the buttons are
  // not toggled.
  if (ListBox2->count() == 0) return;
  const ExportRunning running(this);
  Prompter& prompter = CurrentPrompter();
  // The notice comes before counting, because only records the certifying body approved are
  // packaged and the rest are skipped.
  prompter.notice(
      QStringLiteral("只能导出认定机构意见为“同意”（即数据状态为审核通过未编号）的数据，其他的数据不予导出！"));
  HandOver(QStringLiteral("正在准备导出数据，请稍候......"));
  Database& db = vdDataModule->db();
  const int count = UploadableCount(db);
  // Nothing to export ends here, and ExportRunning still restores the buttons on this return.
  if (count == 0) {
    prompter.notice(QStringLiteral("没有可以导出的数据！"));
    return;
  }
  const QString file =
      prompter.chooseSaveFile(QStringLiteral("导出网络版上传文件"), QStringLiteral("zip压缩包(*.zip)"),
                              Globals().AppDir + TodayName() + QStringLiteral(".zip"), QStringLiteral("zip"));
  // An empty file name ends the export without writing anything.
  if (file.isEmpty()) return;
  Label3->setText(QStringLiteral("正在导出数据，请稍候......"));
  Label3->show();
  Gauge1->show();
  WidgetProgress progress(Gauge1, nullptr);
  const UploadExportResult result =
      ExportUploadPackages(*vdDataModule, Globals().AppDir, file, PackagePassword(Globals().AppDir), progress);
  // The files written, by name, in the folder they are in.
  QStringList names;
  // One export may write several archives. "C:/app/2008-1-5.zip" is listed as "2008-1-5.zip", and
  // the names are joined with "、" after the folder path shown with native separators.
  for (const QString& archive : result.archives) names << QFileInfo(archive).fileName();
  prompter.done(QStringLiteral("导出完毕，共导出%1条数据！\n已写入%2：%3")
                    .arg(result.exported)
                    .arg(QDir::toNativeSeparators(QFileInfo(file).absolutePath()), names.join(QStringLiteral("、"))));
}

void QueryWindow::exportMergeFile() {
  if (ListBox2->count() == 0) return;
  const ExportRunning running(this);
  Prompter& prompter = CurrentPrompter();
  HandOver(QStringLiteral("正在准备导出数据，请稍候......"));
  // Overwrite::CallerAsks leaves the overwrite question to this method. It asks that question only
  // after refusing the database file in use.
  const QString file = prompter.chooseSaveFile(QStringLiteral("导出单机版合并文件"), QStringLiteral("数据库文件(*.db)"),
                                               Globals().AppDir + TodayName() + QStringLiteral(".db"),
                                               QStringLiteral("db"), Prompter::Overwrite::CallerAsks);
  if (file.isEmpty()) return;
  // The database in use is refused as a target before any overwrite question is asked.
  if (SameFile(file, DatabasePath(Globals().AppDir))) {
    prompter.error(QStringLiteral("不能导出到正在使用的数据库文件"));
    return;
  }
  if (QFileInfo::exists(file) && !prompter.question(QStringLiteral("文件已经存在是否覆盖？"))) return;
  Label3->setText(QStringLiteral("正在导出数据，请稍候......"));
  Label3->show();
  // No progress bar is used here. ExportMergeCopy returns the record count shown in the message,
  // and the copy is keyed with the DatabaseKey of the application folder.
  const int count = ExportMergeCopy(vdDataModule->db(), file, DatabaseKey(Globals().AppDir));
  prompter.done(QStringLiteral("导出完毕，共导出%1条数据！").arg(count));
}

void QueryWindow::exportRoster() {
  if (ListBox2->count() == 0) return;
  const ExportRunning running(this);
  HandOver(QStringLiteral("正在准备导出数据，请稍候......"));
  QStringList labels;
  // The chosen fields are read in ListBox4's display order, which Button25 and Button26 rearrange,
  // and are passed to RosterRows in that order.
  for (int i = 0; i < ListBox4->count(); ++i) labels << ListBox4->item(i)->text();
  const RowSet roster = RosterRows(vdDataModule->db(), labels);
  Gauge1->show();
  WidgetProgress progress(Gauge1, nullptr);
  ExportDataSetToExcel(roster, 100, QString(), QString(), &progress);
}

void QueryWindow::chooseRosterFields() {
  // The casts give the braced list a single element type, QWidget*, because a range-for over a
  // braced list needs all its elements to share one type.
  for (QWidget* w :
       {static_cast<QWidget*>(Button11), static_cast<QWidget*>(Button12), static_cast<QWidget*>(Button20), GroupBox1})
    w->hide();
  RosterChooser->show();
  Button10->show();
  rosterCounts();
}

void QueryWindow::addRosterField() {
  QListWidgetItem* item = ListBox3->currentItem();
  if (!item) return;
  // The item leaves the offered list and is appended to the chosen list, so a field is never in
  // both lists.
  ListBox4->addItem(ListBox3->takeItem(ListBox3->row(item)));
  // The chosen list now holds at least one item, so "<" and "<<" are enabled. ">" and ">>" stay
  // enabled only while fields remain to offer.
  const bool empty = ListBox3->count() == 0;
  Button21->setEnabled(!empty);
  Button18->setEnabled(!empty);
  Button19->setEnabled(true);
  Button22->setEnabled(true);
  rosterCounts();
}

void QueryWindow::removeRosterField() {
  QListWidgetItem* item = ListBox4->currentItem();
  if (!item) return;
  // A returned field goes to the end of the offered list, not back to its first position.
  ListBox3->addItem(ListBox4->takeItem(ListBox4->row(item)));
  const bool empty = ListBox4->count() == 0;
  Button19->setEnabled(!empty);
  Button22->setEnabled(!empty);
  Button18->setEnabled(true);
  Button21->setEnabled(true);
  rosterCounts();
}

void QueryWindow::addAllRosterFields() {
  while (ListBox3->count() > 0) ListBox4->addItem(ListBox3->takeItem(0));
  Button21->setEnabled(false);
  Button18->setEnabled(false);
  Button19->setEnabled(true);
  Button22->setEnabled(true);
  rosterCounts();
}

void QueryWindow::removeAllRosterFields() {
  while (ListBox4->count() > 0) ListBox3->addItem(ListBox4->takeItem(0));
  Button19->setEnabled(false);
  Button22->setEnabled(false);
  Button21->setEnabled(true);
  Button18->setEnabled(true);
  rosterCounts();
}

// Moves the current row of `list` by `step`, -1 up and 1 down. With nothing selected it does
// nothing. Past either end it writes the boundary message into `label` and leaves the list
// unchanged.
void QueryWindow::moveEntry(QListWidget* list, QLabel* label, int step) {
  const int row = list->currentRow();
  if (row < 0) return;
  const int target = row + step;
  if (target < 0 || target >= list->count()) {
    label->setText(step < 0 ? QStringLiteral("已经到顶,不能再上移了!") : QStringLiteral("已经到尾，不能再下移了!"));
    return;
  }
  // Taking the item and inserting it at the neighbouring row swaps the two, so row 2 with step -1
  // ends at row 1. setCurrentRow keeps the moved item selected so repeated presses keep moving it.
  list->insertItem(target, list->takeItem(row));
  list->setCurrentRow(target);
  rosterCounts();
}

void QueryWindow::moveRosterFieldUp() {
  // Both lists are moved, each by its own current row. A list with no selection stays unchanged,
  // and a boundary message goes to that list's own count label.
  moveEntry(ListBox4, Label5, -1);
  moveEntry(ListBox3, Label4, -1);
}

void QueryWindow::moveRosterFieldDown() {
  moveEntry(ListBox4, Label5, 1);
  moveEntry(ListBox3, Label4, 1);
}

}  // namespace vd
