/*
 * Two modal search dialogs over the applicant data. ApplicantSearchWindow turns each ticked
 * condition into a SQL clause with a positional parameter on table bm and shows the matches in a
 * grid through RowSetModel. It keeps the last statement, its parameters and whether it came from a
 * search, and only search also writes the statement into querytemp through ReplaceQueryTemp. Its
 * two TreeCombo pickers drop down hidden trees: the school tree is reloaded from the department
 * list at every drop-down, and the major tree is filled once from sxzy. CodeSearchWindow lists the
 * major or subject codes that match typed text and hands back the picked line's code.
 */
#include "SearchWindows.h"

#include "CollectionUnits.h"
#include "DataModule.h"
#include "Dictionaries.h"
#include "ErrorBoundary.h"
#include "Helpers.h"
#include "Schema.h"
#include "Prompter.h"
#include "RowSetModel.h"
#include "SchoolTree.h"
#include "TreeCombo.h"
#include "WidgetHelpers.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vd {

namespace {

// The grid's columns in display order. The caption lists, the widths array and the identity-number
// column at index 2 all follow this order.
const QStringList kGridColumns = {"xm", "xb", "sfzh", "zgzl", "bmh", "gzdw", "byxx", "sxzy", "zsbh", "cjdw", "flag"};

// Wraps text for a contains match with LIKE, so "王" becomes "%王%".
QString Pattern(const QString& text) { return QLatin1Char('%') + text + QLatin1Char('%'); }

}  // namespace

ApplicantSearchWindow::ApplicantSearchWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Frmquerymore"));
  setWindowTitle(QStringLiteral("查询"));
  auto* conditions = new QGroupBox(QStringLiteral("查询条件"), this);
  auto* grid = new QGridLayout(conditions);
  const auto check = [&](const char* name, const QString& caption) { return MakeCheck(conditions, name, caption); };
  const auto list = [&](const char* name) {
    auto* c = new PickList(conditions);
    c->setObjectName(QString::fromLatin1(name));
    return c;
  };
  CheckBox1 = check("CheckBox1", QStringLiteral("姓名"));
  Edit1 = MakeEdit(conditions, "Edit1", 30);
  CheckBox2 = check("CheckBox2", QStringLiteral("证件号码"));
  Edit2 = MakeEdit(conditions, "Edit2", 18);
  CheckBox3 = check("CheckBox3", QStringLiteral("资格种类"));
  CbbZgzl = list("CbbZgzl");
  CheckBox7 = check("CheckBox7", QStringLiteral("证书编号"));
  Edit3 = MakeEdit(conditions, "Edit3", 18);
  CheckBox4 = check("CheckBox4", QStringLiteral("工作单位"));
  Edit4 = MakeEdit(conditions, "Edit4", 18);
  CheckBox5 = check("CheckBox5", QStringLiteral("毕业院校"));
  cbbByxx = new TreeCombo(true, conditions);
  cbbByxx->setObjectName(QStringLiteral("cbbByxx"));
  CheckBox6 = check("CheckBox6", QStringLiteral("所学专业"));
  cbbSxzy = new TreeCombo(false, conditions);
  cbbSxzy->setObjectName(QStringLiteral("cbbSxzy"));
  CheckBox8 = check("CheckBox8", QStringLiteral("采集单位"));
  ComboBox2 = list("ComboBox2");
  CheckBox9 = check("CheckBox9", QStringLiteral("性别"));
  ComboBox1 = list("ComboBox1");
  CheckBox10 = check("CheckBox10", QStringLiteral("报名号"));
  Edit5 = MakeEdit(conditions, "Edit5", 18);
  CheckBox11 = check("CheckBox11", QStringLiteral("数据状态"));
  ComboBox3 = list("ComboBox3");
  const QList<QPair<QCheckBox*, QWidget*>> pairs = {
      {CheckBox1, Edit1},     {CheckBox2, Edit2},   {CheckBox3, CbbZgzl},   {CheckBox7, Edit3},
      {CheckBox4, Edit4},     {CheckBox5, cbbByxx}, {CheckBox6, cbbSxzy},   {CheckBox8, ComboBox2},
      {CheckBox9, ComboBox1}, {CheckBox10, Edit5},  {CheckBox11, ComboBox3}};
  PlaceConditions(grid, pairs, 4);

  tvSsyx = new QTreeWidget(this);
  tvSsyx->setObjectName(QStringLiteral("tvSsyx"));
  tvSxzy = new QTreeWidget(this);
  tvSxzy->setObjectName(QStringLiteral("tvSxzy"));
  for (QTreeWidget* t : {tvSsyx, tvSxzy}) {
    t->setHeaderHidden(true);
    t->setFixedHeight(150);
    t->hide();
  }
  cbbByxx->setTree(tvSsyx);
  // The school tree is read again before each drop-down, so changes to the department list show
  // without reopening this dialog. Picking yields the full root-first path through SchoolPath.
  cbbByxx->beforeDropDown = [this] { LoadSchoolTree(tvSsyx); };
  cbbByxx->textOf = SchoolPath;
  cbbSxzy->setTree(tvSxzy);
  // The category headings of the majors (the tree's top level) cannot be picked.
  cbbSxzy->canPick = [](QTreeWidgetItem* item) { return item->parent() != nullptr; };

  DBGrid1 = new QTableView(this);
  DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
  DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DBGrid1->verticalHeader()->setDefaultSectionSize(20);
  model_ = new RowSetModel(this);
  // An empty RowSet with the grid columns gives the headers before any search runs.
  model_->setRows(RowSet(kGridColumns, {}), kGridColumns,
                  {"姓名", "性别", "证件号码", "资格种类", "报名号", "工作单位", "毕业院校", "所学专业", "证书编号",
                   "采集单位", "数据状态"});
  DBGrid1->setModel(model_);
  const int widths[] = {80, 30, 115, 64, 64, 112, 100, 80, 112, 80, 64};
  // The widths are listed for a 13-pixel font and scale up, never down. A font height of 26
  // doubles them, so the identity column's 115 becomes 230.
  const double scale = qMax(1.0, DBGrid1->fontMetrics().height() / 13.0);
  for (int c = 0; c < 11; ++c) DBGrid1->setColumnWidth(c, int(widths[c] * scale));
  // The identity number shows whole, whatever the font.
  DBGrid1->setColumnWidth(2, qMax(DBGrid1->columnWidth(2),
                                  DBGrid1->fontMetrics().horizontalAdvance(QStringLiteral("32010219760712345X")) + 16));
  Label1 = new QLabel(QStringLiteral("记录：0"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Button1 = MakeButton(this, "Button1", QStringLiteral("查询"));
  Button2 = MakeButton(this, "Button2", QStringLiteral("全部"));
  Button3 = MakeButton(this, "Button3", QStringLiteral("选择并返回"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Label1);
  buttons->addStretch();
  for (QPushButton* b : {Button1, Button2, Button3}) buttons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(conditions);
  layout->addWidget(DBGrid1, 1);
  layout->addLayout(buttons);
  resize(900, 560);

  FillPickList(CbbZgzl, vdDataModule->OpenScratch(QStringLiteral("select * from zgzl order by id")));
  FillPickList(ComboBox3, vdDataModule->OpenScratch(QStringLiteral("select * from state order by id")));
  // Fixed entries in code-dash-caption form, so code() turns a pick into "1" or "2" for xb.
  ComboBox1->addItems({QStringLiteral("1-男"), QStringLiteral("2-女")});
  ComboBox2->addItems(CollectionUnitNames(vdDataModule->db()));
  // Starting unpicked makes a ticked condition on these lists report its missing-choice message
  // until a value is chosen. The collection-unit list instead treats empty as a condition of its
  // own.
  for (PickList* c : {CbbZgzl, ComboBox1, ComboBox2, ComboBox3}) c->setCurrentIndex(-1);
  // The major tree is filled once here, unlike the school tree.
  LoadCodeTree(vdDataModule->OpenScratch(QStringLiteral("select * from sxzy order by id")), tvSxzy);

  connect(Button1, &QPushButton::clicked, this, Guarded(this, &ApplicantSearchWindow::search));
  connect(Button2, &QPushButton::clicked, this, Guarded(this, &ApplicantSearchWindow::showAll));
  connect(Button3, &QPushButton::clicked, this, Guarded(this, &ApplicantSearchWindow::chooseAndReturn));
}

void ApplicantSearchWindow::search() {
  Database& db = vdDataModule->db();
  // A search stopped by missing input leaves querytemp as it was.
  QStringList clauses;
  Params params;
  // Clause and value are appended together, so params stay in the order of the ? marks. A clause
  // given no value (an invalid QVariant) adds no parameter.
  const auto add = [&](const QString& clause, const QVariant& value = {}) {
    clauses << clause;
    if (value.isValid()) params << value;
  };
  // Always returns true, so `t.isEmpty() && missing(...)` shows the message and returns only when
  // the ticked field is empty.
  const auto missing = [](const char* message) {
    ShowInfo(QString::fromUtf8(message));
    return true;
  };
  const auto code = [](const QString& entry) { return TextBefore(QStringLiteral("-"), entry); };
  if (CheckBox1->isChecked()) {
    const QString t = Edit1->text().trimmed();
    if (t.isEmpty() && missing("请输入姓名！")) return;
    add(QStringLiteral("xm LIKE ?"), Pattern(t));
  }
  if (CheckBox2->isChecked()) {
    const QString t = Edit2->text().trimmed();
    if (t.isEmpty() && missing("请输入证件号码！")) return;
    add(QStringLiteral("sfzh = ?"), t);
  }
  if (CheckBox3->isChecked()) {
    const QString t = CbbZgzl->currentText().trimmed();
    if (t.isEmpty() && missing("请选择资格种类！")) return;
    add(QStringLiteral("zgzl = ?"), code(t));
  }
  if (CheckBox7->isChecked()) {
    const QString t = Edit3->text().trimmed();
    if (t.isEmpty() && missing("请输入证书编号！")) return;
    add(QStringLiteral("zsbh = ?"), t);
  }
  if (CheckBox4->isChecked()) {
    const QString t = Edit4->text().trimmed();
    if (t.isEmpty() && missing("请输入工作单位！")) return;
    add(QStringLiteral("gzdw LIKE ?"), Pattern(t));
  }
  if (CheckBox5->isChecked()) {
    const QString t = cbbByxx->text().trimmed();
    if (t.isEmpty() && missing("请选择毕业院校！")) return;
    add(QStringLiteral("byxx LIKE ?"), Pattern(t));
  }
  if (CheckBox6->isChecked()) {
    const QString t = cbbSxzy->text().trimmed();
    if (t.isEmpty() && missing("请选择所学专业！")) return;
    // Majors match by name, not code. The text after "-" of the picked entry is looked up in sxzy,
    // and the ids found are matched against bm.sxzy.
    add(QStringLiteral("sxzy IN (SELECT id FROM sxzy WHERE name LIKE ?)"), Pattern(TextAfter(QStringLiteral("-"), t)));
  }
  if (CheckBox8->isChecked()) {
    const QString t = ComboBox2->currentText().trimmed();
    // An empty collection unit is no error here: it finds applicants whose collection unit is
    // stored as empty or null.
    if (t.isEmpty())
      add(QStringLiteral("(cjdw = '' OR cjdw IS NULL)"));
    else
      add(QStringLiteral("cjdw LIKE ?"), Pattern(t));
  }
  if (CheckBox9->isChecked()) {
    const QString t = ComboBox1->currentText().trimmed();
    if (t.isEmpty() && missing("请选择性别！")) return;
    add(QStringLiteral("xb = ?"), code(t));
  }
  if (CheckBox10->isChecked()) {
    const QString t = Edit5->text().trimmed();
    if (t.isEmpty() && missing("请输入报名号！")) return;
    add(QStringLiteral("bmh = ?"), t);
  }
  if (CheckBox11->isChecked()) {
    const QString t = ComboBox3->currentText().trimmed();
    if (t.isEmpty() && missing("请选择数据状态！")) return;
    add(QStringLiteral("flag = ?"), code(t));
  }
  // No condition finds every applicant.
  const QString statement =
      QStringLiteral("SELECT * FROM bm") +
      (clauses.isEmpty() ? QString() : QStringLiteral(" WHERE ") + clauses.join(QStringLiteral(" AND "))) +
      QStringLiteral(" ORDER BY lrsj ASC");
  // The grid is filled before querytemp is replaced. Both keep the full statement, not the
  // column-limited one.
  show(statement, params, true);
  ReplaceQueryTemp(db, statement, params);
}

// Lists every applicant without touching querytemp and marks the result as not searched.
void ApplicantSearchWindow::showAll() { show(QStringLiteral("SELECT * FROM bm ORDER BY lrsj ASC"), {}, false); }

void ApplicantSearchWindow::show(const QString& statement, const Params& params, bool searched) {
  // The grid reads its columns only: the photographs stay in the table.
  QStringList columns;
  // Each column name is double-quoted as an identifier. The outer select wraps the kept statement
  // as a subquery named found, so that statement's filter still applies.
  for (const QString& c : kGridColumns) columns << QLatin1Char('"') + c + QLatin1Char('"');
  model_->setRows(
      vdDataModule->db().query(
          QStringLiteral("SELECT %1 FROM (%2) AS found").arg(columns.join(QLatin1Char(',')), statement), params),
      kGridColumns,
      {"姓名", "性别", "证件号码", "资格种类", "报名号", "工作单位", "毕业院校", "所学专业", "证书编号", "采集单位",
       "数据状态"});
  // The count label follows the model's rows, so it shows the matches of the latest query.
  Label1->setText(QStringLiteral("记录：%1").arg(model_->rowCount()));
  statement_ = statement;
  params_ = params;
  searched_ = searched;
}

void ApplicantSearchWindow::chooseAndReturn() {
  // chosen_ is true only once a list has been shown through search or showAll. The dialog is
  // accepted either way.
  chosen_ = !statement_.isEmpty();
  accept();
}

CodeSearchWindow::CodeSearchWindow(Mode mode, const QString& qualification, QWidget* parent)
    : QDialog(parent), mode_(mode), qualification_(qualification) {
  setObjectName(QStringLiteral("Frmquerymore2"));
  setWindowTitle(QStringLiteral("查询"));
  Label2 = new QLabel(mode == Mode::Majors ? QStringLiteral("所学专业列表：") : QStringLiteral("任教学科列表："), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Edit1 = MakeEdit(this, "Edit1");
  Button1 = new QPushButton(QStringLiteral("查询"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  // As the default button, Button1 fires when Enter is pressed in Edit1.
  Button1->setDefault(true);
  ListBox1 = new QListWidget(this);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  Button2 = MakeButton(this, "Button2", QStringLiteral("选择并返回"));
  auto* search = new QHBoxLayout;
  search->addWidget(Edit1, 1);
  search->addWidget(Button1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(search);
  layout->addWidget(Label2);
  layout->addWidget(ListBox1, 1);
  layout->addLayout(bottom);
  resize(520, 420);
  connect(Button1, &QPushButton::clicked, this, Guarded(this, &CodeSearchWindow::search));
  connect(Button2, &QPushButton::clicked, this, Guarded(this, &CodeSearchWindow::chooseAndReturn));
  // A double-click picks the clicked line just as Button2 does.
  connect(ListBox1, &QListWidget::itemDoubleClicked, this, Guarded(this, &CodeSearchWindow::chooseAndReturn));
}

void CodeSearchWindow::search() {
  const QString text = Edit1->text().trimmed();
  // Empty input is refused before the list is cleared, so the earlier results stay.
  if (text.isEmpty()) {
    ShowInfo(QStringLiteral("请输入查询条件！"));
    return;
  }
  ListBox1->clear();
  Database& db = vdDataModule->db();
  // Subjects are limited to the group of the qualification given at construction: its code before
  // "-" goes to SubjectGroupOf, and that group narrows the rjxk search. Majors search sxzy with no
  // group.
  const QStringList lines =
      mode_ == Mode::Majors ? CodeSearch(db, QStringLiteral("sxzy"), text)
                            : CodeSearch(db, QStringLiteral("rjxk"), text,
                                         SubjectGroupOf(db, TextBefore(QStringLiteral("-"), qualification_.trimmed())));
  ListBox1->addItems(lines);
}

void CodeSearchWindow::chooseAndReturn() {
  // picked_ changes only when a line is current and selected, and then takes the line's text
  // before "_". Otherwise it keeps its previous value, yet the dialog is still accepted.
  if (QListWidgetItem* item = ListBox1->currentItem(); item && item->isSelected())
    picked_ = TextBefore(QStringLiteral("_"), item->text());
  accept();
}

}  // namespace vd
