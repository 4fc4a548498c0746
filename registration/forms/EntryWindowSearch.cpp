// The entry window's search box, the batch processing of what it found, and the list's
// sorting and widening.
#include "EntryWindow.h"

#include "ApplicantModel.h"
#include "BatchProcessing.h"
#include "DataModule.h"
#include "ErrorBoundary.h"
#include "ExcelExport.h"
#include "Helpers.h"
#include "Schema.h"
#include "Prompter.h"
#include "SearchWindows.h"
#include "TreeCombo.h"
#include "WidgetHelpers.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

namespace vd {

namespace {

// Each mark is a space plus an arrow, two characters, which is why sortByColumn chops 2 to remove
// one.
const QString kAscending = QStringLiteral(" ▲");
const QString kDescending = QStringLiteral(" ▼");

}  // namespace

// Must run after DBGrid1 exists, because it connects the list header and double-click here. Header
// clicks pass a section number, so they go through RunGuarded instead of Guarded.
QWidget* EntryWindow::buildSearchSection() {
  auto* group = new QGroupBox(QStringLiteral("查询"), this);
  group->setObjectName(QStringLiteral("GroupBoxSearch"));
  const auto check = [group](const char* name, const QString& caption) { return MakeCheck(group, name, caption); };
  CheckBox1 = check("CheckBox1", QStringLiteral("姓名"));
  Edit1 = MakeEdit(group, "Edit1", 30);
  CheckBox2 = check("CheckBox2", QStringLiteral("证件号码"));
  Edit2 = MakeEdit(group, "Edit2", 18);
  CheckBox3 = check("CheckBox3", QStringLiteral("资格种类"));
  ComboBox1 = new PickList(group);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  CheckBox4 = check("CheckBox4", QStringLiteral("采集单位"));
  ComboBox2 = new PickList(group);
  ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
  auto* grid = new QGridLayout(group);
  const QList<QPair<QCheckBox*, QWidget*>> pairs = {
      {CheckBox1, Edit1}, {CheckBox2, Edit2}, {CheckBox3, ComboBox1}, {CheckBox4, ComboBox2}};
  PlaceConditions(grid, pairs, 2);
  for (QComboBox* c : {static_cast<QComboBox*>(ComboBox1), static_cast<QComboBox*>(ComboBox2)}) {
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(6);
  }
  Button1 = MakeButton(group, "Button1", QStringLiteral("查询"));
  Button2 = MakeButton(group, "Button2", QStringLiteral("显示全部"));
  Button5 = MakeButton(group, "Button5", QStringLiteral("更多查询"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* b : {Button1, Button2, Button5}) buttons->addWidget(b);
  grid->addLayout(buttons, 2, 0, 1, 4);
  connect(Button1, &QPushButton::clicked, this, Guarded(this, &EntryWindow::searchApplicants));
  connect(Button2, &QPushButton::clicked, this, Guarded(this, &EntryWindow::showAll));
  connect(Button5, &QPushButton::clicked, this, Guarded(this, &EntryWindow::openMoreSearch));
  connect(DBGrid1->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int section) { RunGuarded([&] { sortByColumn(section); }); });
  connect(DBGrid1, &QTableView::doubleClicked, this, Guarded(this, &EntryWindow::toggleListWidth));
  DBGrid1->horizontalHeader()->setSectionsClickable(true);
  return group;
}

QWidget* EntryWindow::buildBatchSection() {
  auto* group = new QGroupBox(QStringLiteral("对查询出的数据进行批量处理"), this);
  group->setObjectName(QStringLiteral("GroupBoxBatch"));
  Label27 = new QLabel(QStringLiteral("认定机构意见批量处理："), group);
  Label27->setObjectName(QStringLiteral("Label27"));
  Button10 = MakeButton(group, "Button10", QStringLiteral("暂不处理"));
  Button11 = MakeButton(group, "Button11", QStringLiteral("不同意"));
  Button9 = MakeButton(group, "Button9", QStringLiteral("同意"));
  Button15 = MakeButton(group, "Button15", QStringLiteral("数据批量删除"));
  auto* layout = new QGridLayout(group);
  layout->addWidget(Label27, 0, 0, 1, 3);
  layout->addWidget(Button10, 1, 0);
  layout->addWidget(Button11, 1, 1);
  layout->addWidget(Button9, 1, 2);
  layout->addWidget(Button15, 2, 0, 1, 3);
  connect(Button10, &QPushButton::clicked, this, Guarded(this, &EntryWindow::markFoundPending));
  connect(Button11, &QPushButton::clicked, this, Guarded(this, &EntryWindow::markFoundRejected));
  connect(Button9, &QPushButton::clicked, this, Guarded(this, &EntryWindow::markFoundApproved));
  connect(Button15, &QPushButton::clicked, this, Guarded(this, &EntryWindow::deleteFound));
  return group;
}

void EntryWindow::setBatchEnabled(bool enabled) {
  for (QWidget* w : {static_cast<QWidget*>(Label27), static_cast<QWidget*>(Button10), static_cast<QWidget*>(Button11),
                     static_cast<QWidget*>(Button9), static_cast<QWidget*>(Button15)})
    w->setEnabled(enabled);
}

// Reopening the list drops its order, so the column last chosen is sorted again before the count
// is shown.
void EntryWindow::openList(const QString& select, const QVariantList& params) {
  ApplicantModel& model = vdDataModule->OpenApplicants(select, params);
  if (!sortColumn_.isEmpty()) model.sortBy(sortColumn_, sortAscending_);
  ShowRecordCount();
}

// An example: name "ab" and qualification type "X1-Name" checked. That gives SELECT * FROM bm
// WHERE xm LIKE ? AND zgzl = ? ORDER BY lrsj ASC, with params "%ab%" and "X1".
void EntryWindow::searchApplicants() {
  Database& db = vdDataModule->db();
  // A search stopped by missing input changes nothing: querytemp and the buttons stay.
  QStringList clauses;
  QVariantList params;
  // Shows the message and returns true, so "empty && missing(...)" both reports and stops the
  // search.
  const auto missing = [](const char* message) {
    ShowInfo(QString::fromUtf8(message));
    return true;
  };
  if (CheckBox1->isChecked()) {
    const QString text = Edit1->text().trimmed();
    if (text.isEmpty() && missing("请输入姓名！")) return;
    clauses << QStringLiteral("xm LIKE ?");
    params << QLatin1Char('%') + text + QLatin1Char('%');
  }
  if (CheckBox2->isChecked()) {
    const QString text = Edit2->text().trimmed();
    if (text.isEmpty() && missing("请输入证件号码！")) return;
    clauses << QStringLiteral("sfzh = ?");
    params << text;
  }
  if (CheckBox3->isChecked()) {
    // An index below zero means nothing is chosen.
    if (ComboBox1->currentIndex() < 0 && missing("请选择资格种类！")) return;
    clauses << QStringLiteral("zgzl = ?");
    // Only the code before "-" is compared; the unit combo below is compared as its whole text.
    params << TextBefore(QStringLiteral("-"), ComboBox1->currentText().trimmed());
  }
  if (CheckBox4->isChecked()) {
    if (ComboBox2->currentIndex() < 0 && missing("请选择采集单位！")) return;
    clauses << QStringLiteral("cjdw = ?");
    params << ComboBox2->currentText().trimmed();
  }
  // No criterion lists every applicant.
  const QString statement =
      QStringLiteral("SELECT * FROM bm") +
      (clauses.isEmpty() ? QString() : QStringLiteral(" WHERE ") + clauses.join(QStringLiteral(" AND "))) +
      QStringLiteral(" ORDER BY lrsj ASC");
  // The list opens first, then querytemp is replaced with the same statement. Only after that are
  // the batch commands enabled.
  openList(statement, params);
  ReplaceQueryTemp(db, statement, params);
  setBatchEnabled(true);
}

// Ids in the list's current row order, sorting included.
QStringList EntryWindow::shownIds() const {
  const ApplicantModel& model = vdDataModule->applicants();
  QStringList ids;
  ids.reserve(model.rowCount());
  for (int row = 0; row < model.rowCount(); ++row) ids << model.id(row);
  return ids;
}

// Only reloads; the batch buttons keep whatever state the last search left.
void EntryWindow::showAll() { ReloadList(); }

void EntryWindow::openMoreSearch() {
  ApplicantSearchWindow more(this);
  more.exec();
  if (more.chosen()) openList(more.statement(), more.params());
  // The batch commands act on querytemp: only when the list shows what a search put there.
  setBatchEnabled(more.chosen() && more.searched());
}

void EntryWindow::markFoundPending() { batchOpinion(QStringLiteral("1")); }
void EntryWindow::markFoundRejected() { batchOpinion(QStringLiteral("2")); }
void EntryWindow::markFoundApproved() { batchOpinion(QStringLiteral("3")); }

// The list must show at least one applicant. The flag is "1", "2" or "3" according to the button
// pressed.
void EntryWindow::batchOpinion(const QString& flag) {
  if (vdDataModule->applicants().rowCount() == 0) return;
  Database& db = vdDataModule->db();
  Prompter& prompter = CurrentPrompter();
  // The applicants the list shows, whatever other windows did with querytemp meanwhile.
  const QStringList ids = shownIds();
  if (FoundHoldCertificates(db, ids))
    prompter.success(QStringLiteral("查询到记录中存在已有证书编号的数据，将只修改没有证书编号的数据！"));
  SetOpinionOfFound(db, flag, ids);
  prompter.success(QStringLiteral("修改完成，请再次查询查看！"));
}

// Two checks come first: the list must show applicants, and the operator must confirm. If the
// export does not return true, the method returns before DeleteFound, so nothing is deleted.
void EntryWindow::deleteFound() {
  if (vdDataModule->applicants().rowCount() == 0) return;
  Prompter& prompter = CurrentPrompter();
  if (!prompter.confirm(QStringLiteral("确定要删除这些数据吗？数据首先导出EXCEL，然后删除"))) return;
  Database& db = vdDataModule->db();
  // The copy comes first: without a complete workbook nothing is deleted. Both are of the
  // applicants the list shows.
  const QStringList ids = shownIds();
  if (!ExportDataSetToExcel(FoundApplicantsListing(db, ids), 100, QString(), QString())) return;
  DeleteFound(db, ids);
  // The deleted applicants leave the list; the form is left empty.
  ReloadList();
  clearEntry();
  prompter.done(QStringLiteral("数据已经删除！"));
}

// Out-of-range sections are ignored. The first title carrying a mark loses it. A new column starts
// ascending; the same column again flips direction. Example: column 3 clicked once is ▲, clicked
// again is ▼. Clicking column 5 then clears column 3's mark and shows column 5 ▲. The model's
// current row is selected again after the sort.
void EntryWindow::sortByColumn(int section) {
  ApplicantModel& model = vdDataModule->applicants();
  if (section < 0 || section >= model.columnCount()) return;
  // One title carries the direction mark.
  for (int i = 0; i < model.columnCount(); ++i) {
    const QString title = model.headerData(i, Qt::Horizontal).toString();
    if (title.endsWith(kAscending) || title.endsWith(kDescending)) {
      model.setHeader(i, title.chopped(2));
      break;
    }
  }
  const QString column = model.columns().value(section);
  if (column != sortColumn_) {
    sortColumn_ = column;
    sortAscending_ = true;
  } else {
    sortAscending_ = !sortAscending_;
  }
  model.setHeader(section,
                  model.headerData(section, Qt::Horizontal).toString() + (sortAscending_ ? kAscending : kDescending));
  model.sortBy(sortColumn_, sortAscending_);
  if (model.currentRow() >= 0) DBGrid1->selectRow(model.currentRow());
}

// Hidden or shown form side decides the direction. On widening, the list loses its width limit,
// and the column widths are saved before they are stretched. On narrowing, as many saved widths as
// there are columns are restored, and the list goes back to gridWidth_.
void EntryWindow::toggleListWidth() {
  const bool widen = !formSide_->isHidden();
  formSide_->setVisible(!widen);
  QHeaderView* header = DBGrid1->horizontalHeader();
  if (widen) {
    DBGrid1->setMinimumWidth(gridWidth_);
    DBGrid1->setMaximumWidth(QWIDGETSIZE_MAX);
    // The columns share the whole width: no half-empty list.
    narrowWidths_.clear();
    for (int c = 0; c < header->count(); ++c) narrowWidths_ << header->sectionSize(c);
    header->setSectionResizeMode(QHeaderView::Stretch);
  } else {
    header->setSectionResizeMode(QHeaderView::Interactive);
    for (int c = 0; c < narrowWidths_.size() && c < header->count(); ++c) header->resizeSection(c, narrowWidths_[c]);
    DBGrid1->setFixedWidth(gridWidth_);
  }
}

}  // namespace vd
