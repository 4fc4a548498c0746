/*
 * Manages the restricted-persons list in a modal dialog, with an 11-column grid of every record
 * above an edit form and four buttons. Clicking a cell loads that record into the form and
 * remembers its id in id_. save passes id_ to SaveRestricted together with the adding flag. After
 * each save or delete, reload rebuilds the grid from the database and makes a row current.
 * syncEditButtons then enables 修改 and 删除 only for a current row whose entry time
 * RestrictedEditable accepts against the global edit range. The constructor must create every
 * widget before setUp fills the pick lists and the grid.
 */
#include "RestrictedPersonsWindow.h"

#include "ErrorBoundary.h"

#include "DataModule.h"
#include "Dictionaries.h"
#include "Globals.h"
#include "Helpers.h"
#include "Restricted.h"
#include "Startup.h"
#include "TreeCombo.h"
#include "WidgetHelpers.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vd {

namespace {

// One grid column: its header caption, the RowSet field whose text fills it, and its width in
// pixels. The order of kColumns is the grid's column order, and reload and deleteSelected rely on
// xm being column 0.
struct Column {
  const char* title;
  const char* field;
  int width;
};
const Column kColumns[] = {{"姓名", "xm", 80},        {"性别", "xbname", 30},       {"民族", "mzname", 50},
                           {"出生日期", "csrq", 80},  {"户籍", "hj", 80},           {"工作单位", "gzdw", 80},
                           {"证件号码", "sfzh", 112}, {"证件类型", "zjlxname", 60}, {"限制开始时间", "kssj", 80},
                           {"持续时间", "cxsj", 60},  {"证书编号", "zsbh", 80}};

// The code part of a picked dictionary entry, which is the trimmed text before "-", so "1-男" gives
// "1". With nothing picked (index -1, as setUp leaves each list) it gives an empty string,
// whatever text the box holds.
QString Code(const QComboBox* c) {
  return c->currentIndex() < 0 ? QString() : TextBefore(QStringLiteral("-"), c->currentText()).trimmed();
}

}  // namespace

RestrictedPersonsWindow::RestrictedPersonsWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmXzk"));
  setWindowTitle(QStringLiteral("申请资格限制库管理"));
  // Eleven columns, one per kColumns entry. Rows are read-only and picked one at a time, so
  // currentRow names the single record the buttons act on.
  dbgrdXzk = new QTableWidget(0, 11, this);
  dbgrdXzk->setObjectName(QStringLiteral("dbgrdXzk"));
  dbgrdXzk->setSelectionBehavior(QAbstractItemView::SelectRows);
  dbgrdXzk->setSelectionMode(QAbstractItemView::SingleSelection);
  dbgrdXzk->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto edit = [this](const char* name) { return MakeEdit(this, name); };
  auto list = [this](const char* name) {
    auto* c = new PickList(this);
    c->setObjectName(QString::fromLatin1(name));
    return c;
  };
  auto date = [this](const char* name) { return MakeDateEdit(this, name); };
  edtXm = edit("edtXm");
  cbbXb = list("cbbXb");
  cbbMz = list("cbbMz");
  dtCsrq = date("dtCsrq");
  edtHj = edit("edtHj");
  edtGzdw = edit("edtGzdw");
  edtSfzh = edit("edtSfzh");
  cbbZjlx = list("cbbZjlx");
  dtpks = date("dtpks");
  edtcxsj = edit("edtcxsj");
  edtZsbh = edit("edtZsbh");
  mmoxzyy = new QPlainTextEdit(this);
  mmoxzyy->setObjectName(QStringLiteral("mmoxzyy"));
  mmoxzyy->setMaximumHeight(70);
  auto button = [this](const char* name, const QString& caption) { return MakeButton(this, name, caption); };
  btnAppend = button("btnAppend", QStringLiteral("增加"));
  btnUpdate = button("btnUpdate", QStringLiteral("修改"));
  btnDelete = button("btnDelete", QStringLiteral("删除"));
  btnClose = button("btnClose", QStringLiteral("退出"));
  // Both buttons share addOrUpdate, which treats any sender other than btnUpdate as adding.
  connect(btnAppend, &QPushButton::clicked, this, GuardedCall([this] { addOrUpdate(btnAppend); }));
  connect(btnUpdate, &QPushButton::clicked, this, GuardedCall([this] { addOrUpdate(btnUpdate); }));
  connect(btnDelete, &QPushButton::clicked, this, Guarded(this, &RestrictedPersonsWindow::deleteSelected));
  connect(btnClose, &QPushButton::clicked, this, Guarded(this, &RestrictedPersonsWindow::quit));
  connect(dbgrdXzk, &QTableWidget::cellClicked, this, Guarded(this, &RestrictedPersonsWindow::loadCurrentRow));
  // Keyboard moves change the current cell without a click. The buttons therefore follow
  // currentCellChanged, while the form loads only on cellClicked.
  connect(dbgrdXzk, &QTableWidget::currentCellChanged, this, Guarded(this, &RestrictedPersonsWindow::syncEditButtons));

  auto* fields = new QGridLayout;
  const struct {
    const char* caption;
    QWidget* field;
  } rows[] = {{"姓名", edtXm},         {"性别", cbbXb},           {"民族", cbbMz},       {"出生日期", dtCsrq},
              {"户籍", edtHj},         {"工作单位", edtGzdw},     {"证件号码", edtSfzh}, {"证件类型", cbbZjlx},
              {"限制开始时间", dtpks}, {"限制持续时间", edtcxsj}, {"证书编号", edtZsbh}};
  int i = 0;
  for (const auto& r : rows) {
    // Three label/field pairs go on each grid row. Field i goes to row i/3, its label to column
    // (i%3)*2 and the field one column right, so the 11th field (i=10) lands at row 3, columns 2
    // and 3.
    fields->addWidget(new QLabel(QString::fromUtf8(r.caption) + QStringLiteral("："), this), i / 3, (i % 3) * 2);
    fields->addWidget(r.field, i / 3, (i % 3) * 2 + 1);
    ++i;
  }
  // After the loop i is 11, so the reason row is 11/3+1 = 4, and its editor spans columns 1 to 5
  // below all the pairs.
  fields->addWidget(new QLabel(QStringLiteral("限制原因："), this), i / 3 + 1, 0);
  fields->addWidget(mmoxzyy, i / 3 + 1, 1, 1, 5);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* b : {btnAppend, btnUpdate, btnDelete, btnClose}) buttons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(dbgrdXzk, 1);
  layout->addLayout(fields);
  layout->addLayout(buttons);
  resize(900, 600);
  // setUp needs every widget above to exist, since it fills the pick lists and the grid.
  setUp();
}

void RestrictedPersonsWindow::setUp() {
  QStringList titles;
  int c = 0;
  // The identity number shows whole, whatever the font.
  const int number = dbgrdXzk->fontMetrics().horizontalAdvance(QStringLiteral("32010219760712345X")) + 16;
  for (const Column& col : kColumns) {
    titles << QString::fromUtf8(col.title);
    // Only the sfzh column grows past its listed 112, and only when the measured sample plus 16
    // pixels is wider. Every other column keeps its kColumns width.
    dbgrdXzk->setColumnWidth(c++, qstrcmp(col.field, "sfzh") == 0 ? qMax(col.width, number) : col.width);
  }
  dbgrdXzk->setHorizontalHeaderLabels(titles);
  Database& db = vdDataModule->db();
  FillPickList(cbbXb, DictionaryRows(db, QStringLiteral("xb")));
  FillPickList(cbbMz, DictionaryRows(db, QStringLiteral("mz")));
  FillPickList(cbbZjlx, DictionaryRows(db, QStringLiteral("zjlx")));
  // No entry starts chosen, so Code returns an empty code for each list until the user picks one.
  for (QComboBox* box :
       {static_cast<QComboBox*>(cbbXb), static_cast<QComboBox*>(cbbMz), static_cast<QComboBox*>(cbbZjlx)})
    box->setCurrentIndex(-1);
  reload();
}

// Rebuilds the whole grid from RestrictedList and makes keep's row current. The edit form and id_
// are left as they were.
void RestrictedPersonsWindow::reload(const QString& keep) {
  const RowSet rows = RestrictedList(vdDataModule->db());
  // Signals stay blocked while rows are rebuilt and the current cell is set, so syncEditButtons is
  // called by hand at the end instead of once per change.
  const QSignalBlocker block(dbgrdXzk);
  dbgrdXzk->setRowCount(rows.rowCount());
  int select = -1;
  for (int r = 0; r < rows.rowCount(); ++r) {
    int c = 0;
    for (const Column& col : kColumns)
      dbgrdXzk->setItem(r, c++, new QTableWidgetItem(rows.text(r, QString::fromLatin1(col.field))));
    // The record id rides in column 0 and the entry time lrsj in column 1 as UserRole data.
    // loadCurrentRow and deleteSelected read the id, and syncEditButtons reads the time.
    dbgrdXzk->item(r, 0)->setData(Qt::UserRole, rows.text(r, QStringLiteral("id")));
    dbgrdXzk->item(r, 1)->setData(Qt::UserRole, rows.text(r, QStringLiteral("lrsj")));
    if (!keep.isEmpty() && rows.text(r, QStringLiteral("id")) == keep) select = r;
  }
  // Falls back to the first row when keep is empty or no longer listed. An empty list leaves
  // select at -1, which clears the current cell and so disables 修改 and 删除.
  if (select < 0 && rows.rowCount() > 0) select = 0;
  dbgrdXzk->setCurrentCell(select, 0);
  syncEditButtons();
}

void RestrictedPersonsWindow::loadCurrentRow() {
  const int r = dbgrdXzk->currentRow();
  if (r < 0) return;
  // id_ is set before the lookup, so it changes even when RestrictedRow returns nothing and the
  // form below keeps its previous values.
  id_ = dbgrdXzk->item(r, 0)->data(Qt::UserRole).toString();
  const RowSet row = RestrictedRow(vdDataModule->db(), id_);
  if (row.isEmpty()) return;
  edtXm->setText(row.text(0, QStringLiteral("xm")));
  edtHj->setText(row.text(0, QStringLiteral("hj")));
  edtGzdw->setText(row.text(0, QStringLiteral("gzdw")));
  edtSfzh->setText(row.text(0, QStringLiteral("sfzh")));
  edtcxsj->setText(row.text(0, QStringLiteral("cxsj")));
  edtZsbh->setText(row.text(0, QStringLiteral("zsbh")));
  mmoxzyy->setPlainText(row.value(0, QStringLiteral("xzyy")).toString());
  SelectComboByCode(cbbXb, row.text(0, QStringLiteral("xb")));
  SelectComboByCode(cbbMz, row.text(0, QStringLiteral("mz")));
  SelectComboByCode(cbbZjlx, row.text(0, QStringLiteral("zjlx")));
  const QDate birth = ParseDateText(row.text(0, QStringLiteral("csrq")));
  // An unparsable or empty date leaves the editor's previous date in place; it is not cleared.
  if (birth.isValid()) dtCsrq->setDate(birth);
  const QDate start = ParseDateText(row.text(0, QStringLiteral("kssj")));
  if (start.isValid()) dtpks->setDate(start);
}

void RestrictedPersonsWindow::syncEditButtons() {
  const int r = dbgrdXzk->currentRow();
  if (r < 0) {
    btnUpdate->setEnabled(false);
    btnDelete->setEnabled(false);
    return;
  }
  const GlobalValues& g = Globals();
  const bool editable =
      RestrictedEditable(dbgrdXzk->item(r, 1)->data(Qt::UserRole).toString(), g.EditRangeStart, g.EditRangeEnd);
  btnUpdate->setEnabled(editable);
  btnDelete->setEnabled(editable);
}

void RestrictedPersonsWindow::addOrUpdate(QObject* button) { save(button != btnUpdate); }

void RestrictedPersonsWindow::save(bool adding) {
  RestrictedInput in;
  in.xm = edtXm->text();
  in.xb = Code(cbbXb);
  in.mz = Code(cbbMz);
  in.csrq = dtCsrq->date();
  in.hj = edtHj->text();
  in.gzdw = edtGzdw->text();
  in.sfzh = edtSfzh->text();
  in.zjlx = Code(cbbZjlx);
  in.kssj = dtpks->date();
  in.cxsj = edtcxsj->text();
  in.zsbh = edtZsbh->text();
  in.xzyy = mmoxzyy->toPlainText();
  QString saved;
  // On failure the form keeps what was typed and the grid is not rebuilt. On success, saved holds
  // the written record's id, which reload makes current.
  if (!SaveRestricted(vdDataModule->db(), in, adding, id_, Globals().CurrentUserId, CurrentPrompter(), &saved)) return;
  reload(saved);
}

void RestrictedPersonsWindow::deleteSelected() {
  const int r = dbgrdXzk->currentRow();
  if (r < 0) return;
  const QString id = dbgrdXzk->item(r, 0)->data(Qt::UserRole).toString();
  // Asked first, as every other delete: one click would otherwise free a blocked person. The
  // name is the row's first column.
  const QString name = dbgrdXzk->item(r, 0)->text();
  if (!CurrentPrompter().confirm(QStringLiteral("确定要删除'") + name + QStringLiteral("'吗？"))) return;
  DeleteRestricted(vdDataModule->db(), id);
  // Forgetting the deleted id keeps a later 修改 from being sent with it.
  if (id == id_) id_.clear();
  reload();
}

// Closing through reject makes exec return QDialog::Rejected.
void RestrictedPersonsWindow::quit() { reject(); }

// The dialog lives on the stack and exec blocks until it closes, so every call builds a fresh
// window and reloads the list.
void ShowRestrictedPersonsWindow(QWidget* parent) {
  RestrictedPersonsWindow window(parent);
  window.exec();
}

}  // namespace vd
