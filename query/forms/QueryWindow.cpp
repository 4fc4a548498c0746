/*
 * Builds and runs the query window. Applicants found by the condition boxes or by the advanced
 * query fill the left list, and the operator moves them to the right list with the buttons or by
 * dragging between the two lists. The lists hold plain strings in a QStringListModel, and every
 * change rebuilds a list's whole string list instead of editing single rows, so large results stay
 * fast. Export and printing begin with HandOver, which writes the right list into querytemp. While
 * it runs, the buttons and lists are disabled and the dialog cannot be closed. A file-level
 * pointer tracks the window built most recently, for Current().
 */
#include "QueryWindow.h"

#include "CollectionUnits.h"
#include "DataModule.h"
#include "ErrorBoundary.h"
#include "Helpers.h"
#include "PrintCommands.h"
#include "AdvancedQueryWindow.h"
#include "Prompter.h"
#include "SchoolTree.h"
#include "TreeCombo.h"
#include "WidgetHelpers.h"
#include "WindowPrompter.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vd {

namespace {

// Set by each constructor and cleared by the destructor only if it still names that window;
// QPointer also becomes null on its own when the window is destroyed.
QPointer<QueryWindow> current;

QString Count(int n) { return QStringLiteral("人数：%1").arg(n); }

}  // namespace

QVariant LinesModel::data(const QModelIndex& index, int role) const {
  // With uniform item sizes the view takes row 0's hint for every row, so this one size sets the
  // scroll width. Before setExtent is called, extent is 0 and the default hint applies.
  if (role == Qt::SizeHintRole && index.row() == 0 && extent > 0) return QSize(extent, rowHeight);
  return QStringListModel::data(index, role);
}

ChoiceList::ChoiceList(QWidget* parent) : QListView(parent), lines_(new LinesModel(this)) {
  setModel(lines_);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  // Required for LinesModel's trick: only row 0 reports the wide size hint.
  setUniformItemSizes(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void ChoiceList::addItems(const QStringList& lines) {
  // Skipping an empty append avoids a model reset, which would clear the list's selection for
  // nothing.
  if (lines.isEmpty()) return;
  // The whole list is replaced, which resets the model and drops the current selection.
  setLines(lines_->stringList() + lines);
}

void ChoiceList::setLines(const QStringList& lines) { lines_->setStringList(lines); }

QVector<int> ChoiceList::selectedRowNumbers() const {
  QVector<int> rows;
  for (const QModelIndex& i : selectionModel()->selectedRows()) rows << i.row();
  // selectedRows comes in selection order; move needs ascending rows to walk them in step with the
  // lines.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void ChoiceList::selectRows(int first, int last, bool select) {
  if (count() == 0) return;
  // Both ends are clamped, e.g. with 5 entries, selectRows(-2, 9) acts on rows 0 to 4.
  first = qBound(0, first, count() - 1);
  last = qBound(0, last, count() - 1);
  selectionModel()->select(QItemSelection(lines_->index(first), lines_->index(last)),
                           select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

// In one step: entry by entry would build a selection range per entry.
void ChoiceList::invertSelection() {
  if (count() == 0) return;
  selectionModel()->select(QItemSelection(lines_->index(0), lines_->index(count() - 1)), QItemSelectionModel::Toggle);
}

void ChoiceList::setExtent(int width) {
  lines_->extent = width;
  // The height comes from the current font plus 2 pixels, so the fixed row-0 hint still fits the
  // text.
  lines_->rowHeight = fontMetrics().height() + 2;
  // Re-lays out the items so the view picks up the new row-0 hint at once.
  doItemsLayout();
}

void ChoiceList::dragEnterEvent(QDragEnterEvent* event) {
  // Only drags that start in the partner list are accepted, so entries cannot be reordered within
  // one list. The null check also rejects outside drags, whose source is null, when no partner is
  // set.
  if (event->source() == partner && partner)
    event->acceptProposedAction();
  else
    event->ignore();
}

void ChoiceList::dragMoveEvent(QDragMoveEvent* event) {
  if (event->source() == partner && partner)
    event->acceptProposedAction();
  else
    event->ignore();
}

void ChoiceList::dropEvent(QDropEvent* event) {
  if (event->source() != partner || !partner) {
    event->ignore();
    return;
  }
  // The entries move as the buttons move them; the list's own drop would copy them.
  event->setDropAction(Qt::IgnoreAction);
  event->accept();
  // The connected slot moves the partner's selected entries, which are the entries the drag
  // carried.
  emit droppedFromPartner();
}

QueryWindow::QueryWindow(QueryMode mode, QWidget* parent) : QDialog(parent), mode_(mode) {
  setObjectName(QStringLiteral("Frmquery"));
  setWindowTitle(mode == QueryMode::Export ? QStringLiteral("数据导出") : QStringLiteral("证书打印"));
  // The newest window becomes the one the advanced query writes into.
  current = this;

  auto* conditions = new QGroupBox(QStringLiteral("查询条件"), this);
  conditions->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1 = conditions;
  auto* grid = new QGridLayout(conditions);
  const auto check = [&](const char* name, const QString& caption) { return MakeCheck(conditions, name, caption); };
  const auto edit = [&](const char* name, int maxLength) {
    QLineEdit* e = MakeEdit(conditions, name, maxLength);
    return e;
  };
  const auto list = [&](const char* name) {
    auto* c = new PickList(conditions);
    c->setObjectName(QString::fromLatin1(name));
    return c;
  };
  CheckBox1 = check("CheckBox1", QStringLiteral("姓名"));
  Edit1 = edit("Edit1", 30);
  CheckBox2 = check("CheckBox2", QStringLiteral("证件号码"));
  Edit2 = edit("Edit2", 18);
  CheckBox3 = check("CheckBox3", QStringLiteral("资格种类"));
  CbbZgzl = list("CbbZgzl");
  CheckBox7 = check("CheckBox7", QStringLiteral("证书编号"));
  Edit3 = edit("Edit3", 18);
  CheckBox4 = check("CheckBox4", QStringLiteral("工作单位"));
  Edit4 = edit("Edit4", 18);
  CheckBox5 = check("CheckBox5", QStringLiteral("毕业院校"));
  cbbByxx = new TreeCombo(true, conditions);
  cbbByxx->setObjectName(QStringLiteral("cbbByxx"));
  CheckBox6 = check("CheckBox6", QStringLiteral("所学专业"));
  cbbSxzy = new TreeCombo(false, conditions);
  cbbSxzy->setObjectName(QStringLiteral("cbbSxzy"));
  CheckBox8 = check("CheckBox8", QStringLiteral("数据状态"));
  ComboBox1 = list("ComboBox1");
  CheckBox9 = check("CheckBox9", QStringLiteral("采集单位"));
  ComboBox2 = list("ComboBox2");
  // Each checkbox is paired with its input in the same order search examines them.
  const QList<QPair<QCheckBox*, QWidget*>> pairs = {
      {CheckBox1, Edit1},   {CheckBox2, Edit2},   {CheckBox3, CbbZgzl},   {CheckBox7, Edit3},    {CheckBox4, Edit4},
      {CheckBox5, cbbByxx}, {CheckBox6, cbbSxzy}, {CheckBox8, ComboBox1}, {CheckBox9, ComboBox2}};
  PlaceConditions(grid, pairs, 3);
  Button14 = MakeButton(conditions, "Button14", QStringLiteral("查询"));
  Button1 = MakeButton(conditions, "Button1", QStringLiteral("全部数据"));
  Button4 = MakeButton(conditions, "Button4", QStringLiteral("高级查询"));
  auto* queryButtons = new QVBoxLayout;
  for (QPushButton* b : {Button14, Button1, Button4}) queryButtons->addWidget(b);
  // The three query buttons sit in column 6 and span three rows.
  grid->addLayout(queryButtons, 0, 6, 3, 1);

  tvSsyx = new QTreeWidget(this);
  tvSsyx->setObjectName(QStringLiteral("tvSsyx"));
  tvSxzy = new QTreeWidget(this);
  tvSxzy->setObjectName(QStringLiteral("tvSxzy"));
  for (QTreeWidget* t : {tvSsyx, tvSxzy}) {
    t->setHeaderHidden(true);
    t->hide();
  }
  tvSxzy->setFixedHeight(123);
  tvSsyx->setFixedHeight(150);
  cbbByxx->setTree(tvSsyx);
  // The school tree is reloaded before every drop-down, not once at construction.
  cbbByxx->beforeDropDown = [this] { LoadSchoolTree(tvSsyx); };
  cbbByxx->textOf = SchoolPath;
  cbbSxzy->setTree(tvSxzy);
  // Only leaf specialties can be picked; a parent node has no single sxzy name to match.
  cbbSxzy->canPick = [](QTreeWidgetItem* item) { return item->childCount() == 0; };

  ListBox1 = new ChoiceList(this);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  ListBox2 = new ChoiceList(this);
  ListBox2->setObjectName(QStringLiteral("ListBox2"));
  // Each list accepts drops only from the other one, as the drag handlers require.
  ListBox1->partner = ListBox2;
  ListBox2->partner = ListBox1;
  Label1 = new QLabel(Count(0), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label2 = new QLabel(Count(0), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Button2 = MakeButton(this, "Button2", QStringLiteral("全选"));
  Button3 = MakeButton(this, "Button3", QStringLiteral("反选"));
  Button16 = MakeButton(this, "Button16", QStringLiteral("全选"));
  Button17 = MakeButton(this, "Button17", QStringLiteral("反选"));
  Button5 = MakeButton(this, "Button5", QStringLiteral(">>"));
  Button6 = MakeButton(this, "Button6", QStringLiteral("<<"));
  Button7 = MakeButton(this, "Button7", QStringLiteral("重置"));
  Button23 = MakeButton(this, "Button23", QStringLiteral("清空列表"));
  const auto side = [](QLabel* label, ChoiceList* listBox, QPushButton* all, QPushButton* invert) {
    auto* box = new QVBoxLayout;
    box->addWidget(label);
    box->addWidget(listBox, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(all);
    row->addWidget(invert);
    row->addStretch();
    box->addLayout(row);
    return box;
  };
  auto* middle = new QVBoxLayout;
  middle->addStretch();
  for (QPushButton* b : {Button5, Button6, Button7, Button23}) middle->addWidget(b);
  middle->addStretch();
  auto* lists = new QHBoxLayout;
  lists->addLayout(side(Label1, ListBox1, Button2, Button3), 1);
  lists->addLayout(middle);
  lists->addLayout(side(Label2, ListBox2, Button16, Button17), 1);

  Label3 = new QLabel(this);
  Label3->setObjectName(QStringLiteral("Label3"));
  Label3->hide();
  Gauge1 = new QProgressBar(this);
  Gauge1->setObjectName(QStringLiteral("Gauge1"));
  Gauge1->hide();
  Button8 = MakeButton(this, "Button8", QStringLiteral("导出网络版上传文件"));
  Button9 = MakeButton(this, "Button9", QStringLiteral("导出单机版合并文件"));
  Button20 = MakeButton(this, "Button20", QStringLiteral("选择导出花名册字段"));
  Button11 = MakeButton(this, "Button11", QStringLiteral("打印"));
  Button12 = MakeButton(this, "Button12", QStringLiteral("打印设计"));
  Button13 = MakeButton(this, "Button13", QStringLiteral("返回"));
  const bool exporting = mode == QueryMode::Export;
  for (QPushButton* b : {Button8, Button9, Button20}) b->setVisible(exporting);
  for (QPushButton* b : {Button11, Button12}) b->setVisible(!exporting);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(Label3);
  bottom->addWidget(Gauge1, 1);
  bottom->addStretch();
  for (QPushButton* b : {Button8, Button9, Button20, Button11, Button12, Button13}) bottom->addWidget(b);
  // Placed just before 返回, the last widget in the row, and starts hidden.
  bottom->insertWidget(bottom->count() - 1, Button10 = MakeButton(this, "Button10", QStringLiteral("导出花名册")));
  Button10->hide();

  // Must come before the layout and the connects below, which use RosterChooser and Button18 to
  // Button26.
  buildRosterChooser();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(conditions);
  layout->addWidget(RosterChooser);
  layout->addLayout(lists, 1);
  layout->addLayout(bottom);
  // The window keeps its size.
  setFixedSize(1016, 585);

  FillPickList(CbbZgzl, vdDataModule->OpenScratch(QStringLiteral("select * from zgzl order by id")));
  FillPickList(ComboBox1, vdDataModule->OpenScratch(QStringLiteral("select * from state order by id")));
  ComboBox2->addItems(CollectionUnitNames(vdDataModule->db()));
  // No entry is preselected, so a checked condition with nothing picked gets its prompt in search.
  for (QComboBox* c :
       {static_cast<QComboBox*>(CbbZgzl), static_cast<QComboBox*>(ComboBox1), static_cast<QComboBox*>(ComboBox2)})
    c->setCurrentIndex(-1);
  LoadCodeTree(vdDataModule->OpenScratch(QStringLiteral("select * from sxzy order by id")), tvSxzy);

  connect(Button14, &QPushButton::clicked, this, Guarded(this, &QueryWindow::search));
  connect(Button1, &QPushButton::clicked, this, Guarded(this, &QueryWindow::showAll));
  connect(Button4, &QPushButton::clicked, this, Guarded(this, &QueryWindow::openAdvancedQuery));
  connect(Button2, &QPushButton::clicked, this, Guarded(this, &QueryWindow::selectAllFound));
  connect(Button3, &QPushButton::clicked, this, Guarded(this, &QueryWindow::invertFoundSelection));
  connect(Button16, &QPushButton::clicked, this, Guarded(this, &QueryWindow::selectAllChosen));
  connect(Button17, &QPushButton::clicked, this, Guarded(this, &QueryWindow::invertChosenSelection));
  connect(Button5, &QPushButton::clicked, this, Guarded(this, &QueryWindow::chooseSelected));
  connect(Button6, &QPushButton::clicked, this, Guarded(this, &QueryWindow::returnSelected));
  connect(Button7, &QPushButton::clicked, this, Guarded(this, &QueryWindow::reset));
  connect(Button23, &QPushButton::clicked, this, Guarded(this, &QueryWindow::clearLists));
  connect(Button13, &QPushButton::clicked, this, Guarded(this, &QueryWindow::goBack));
  // A drop on the left list means the entries came from the right list, hence the move from
  // ListBox2.
  connect(ListBox1, &ChoiceList::droppedFromPartner, this, GuardedCall([this] { move(ListBox2, ListBox1); }));
  connect(ListBox2, &ChoiceList::droppedFromPartner, this, GuardedCall([this] { move(ListBox1, ListBox2); }));
  connect(Button11, &QPushButton::clicked, this, Guarded(this, &QueryWindow::printCertificates));
  connect(Button12, &QPushButton::clicked, this, GuardedCall([this] { DesignCertificates(this); }));
  connect(Button8, &QPushButton::clicked, this, Guarded(this, &QueryWindow::exportUploadPackages));
  connect(Button9, &QPushButton::clicked, this, Guarded(this, &QueryWindow::exportMergeFile));
  connect(Button10, &QPushButton::clicked, this, Guarded(this, &QueryWindow::exportRoster));
  connect(Button20, &QPushButton::clicked, this, Guarded(this, &QueryWindow::chooseRosterFields));
  connect(Button18, &QPushButton::clicked, this, Guarded(this, &QueryWindow::addRosterField));
  connect(Button19, &QPushButton::clicked, this, Guarded(this, &QueryWindow::removeRosterField));
  connect(Button21, &QPushButton::clicked, this, Guarded(this, &QueryWindow::addAllRosterFields));
  connect(Button22, &QPushButton::clicked, this, Guarded(this, &QueryWindow::removeAllRosterFields));
  connect(Button25, &QPushButton::clicked, this, Guarded(this, &QueryWindow::moveRosterFieldUp));
  connect(Button26, &QPushButton::clicked, this, Guarded(this, &QueryWindow::moveRosterFieldDown));
}

QueryWindow::~QueryWindow() {
  if (current == this) current = nullptr;
}

QueryWindow* QueryWindow::Current() { return current.data(); }

void QueryWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The mode is applied only on the first showing; showing again keeps whatever the operator
  // changed.
  if (shown_) return;
  shown_ = true;
  RunGuarded([this] { applyMode(); });
}

void QueryWindow::applyMode() {
  if (mode_ != QueryMode::Certificate) return;
  // Certificate mode lists certified applicants only: the data state is fixed.
  CheckBox8->setEnabled(false);
  // With four or more states the fourth one (index 3) is chosen; with fewer the box is left empty.
  ComboBox1->setCurrentIndex(ComboBox1->count() > 3 ? 3 : -1);
}

namespace {

// The lines that none of the lists holds yet, each once, in their order.
QStringList NotListed(const QStringList& lines, const QList<const ChoiceList*>& lists) {
  // Lines already listed are skipped, and so are repeats within the input. For example, input
  // [a,b,a,c] with b already listed gives [a,c].
  QSet<QString> listed;
  for (const ChoiceList* list : lists)
    for (const QString& line : list->lines()) listed.insert(line);
  QStringList fresh;
  fresh.reserve(lines.size());
  for (const QString& line : lines) {
    if (listed.contains(line)) continue;
    listed.insert(line);
    fresh << line;
  }
  return fresh;
}

}  // namespace

void QueryWindow::search() {
  Prompter& prompter = CurrentPrompter();
  Conditions conditions;
  // Returns true so that "text.isEmpty() && missing(...)" shows the prompt and leaves search
  // without querying.
  const auto missing = [&](const char* message) {
    ShowInfo(QString::fromUtf8(message));
    return true;
  };
  if (CheckBox1->isChecked()) {
    const QString text = Edit1->text().trimmed();
    if (text.isEmpty() && missing("请输入姓名！")) return;
    // Name, work unit and school use a contains pattern; ID number and certificate number must
    // match exactly.
    conditions.add(QStringLiteral("bm.xm LIKE ?"), {ContainsPattern(text)});
  }
  if (CheckBox2->isChecked()) {
    const QString text = Edit2->text().trimmed();
    if (text.isEmpty() && missing("请输入证件号码！")) return;
    conditions.add(QStringLiteral("bm.sfzh = ?"), {text});
  }
  if (CheckBox3->isChecked()) {
    const QString text = CbbZgzl->currentText().trimmed();
    if (text.isEmpty() && missing("请选择资格种类！")) return;
    // Only the part of the entry that TextBefore returns for "-" is bound as the code.
    conditions.add(QStringLiteral("bm.zgzl = ?"), {TextBefore(QStringLiteral("-"), text)});
  }
  if (CheckBox7->isChecked()) {
    const QString text = Edit3->text().trimmed();
    if (text.isEmpty() && missing("请输入证书编号！")) return;
    conditions.add(QStringLiteral("bm.zsbh = ?"), {text});
  }
  if (CheckBox4->isChecked()) {
    const QString text = Edit4->text().trimmed();
    if (text.isEmpty() && missing("请输入工作单位！")) return;
    conditions.add(QStringLiteral("bm.gzdw LIKE ?"), {ContainsPattern(text)});
  }
  if (CheckBox5->isChecked()) {
    const QString text = cbbByxx->text().trimmed();
    if (text.isEmpty() && missing("请选择毕业院校！")) return;
    conditions.add(QStringLiteral("bm.byxx LIKE ?"), {ContainsPattern(text)});
  }
  if (CheckBox6->isChecked()) {
    const QString text = cbbSxzy->text().trimmed();
    if (text.isEmpty() && missing("请选择所学专业！")) return;
    // The specialty is matched by name through sxzy, so every specialty whose name contains the
    // text after "-" matches.
    conditions.add(QStringLiteral("bm.sxzy IN (SELECT id FROM sxzy WHERE name LIKE ?)"),
                   {ContainsPattern(TextAfter(QStringLiteral("-"), text))});
  }
  if (CheckBox8->isChecked()) {
    const QString text = ComboBox1->currentText().trimmed();
    if (text.isEmpty() && missing("请选择数据状态！")) return;
    conditions.add(QStringLiteral("bm.flag = ?"), {TextBefore(QStringLiteral("-"), text)});
  }
  if (CheckBox9->isChecked()) {
    const QString text = ComboBox2->currentText().trimmed();
    // An empty collection unit is not an error: it searches for applicants with no unit, blank or
    // NULL.
    if (text.isEmpty())
      conditions.add(QStringLiteral("(bm.cjdw = '' OR bm.cjdw IS NULL)"));
    else
      conditions.add(QStringLiteral("bm.cjdw LIKE ?"), {ContainsPattern(text)});
  }
  // Only reached when no box is checked, because the unit condition always adds a clause.
  if (conditions.isEmpty()) {
    prompter.message(Prompter::Icon::Information, QString(), QStringLiteral("请先选择查询条件！"));
    return;
  }
  const QStringList found = ApplicantLines(vdDataModule->db()).find(mode_, conditions);
  // Successive queries add to the left list the applicants neither list holds yet.
  ListBox1->addItems(NotListed(found, {ListBox1, ListBox2}));
  // The second count is this query's hits, which can be larger than what was added. For example,
  // with 10 found and 3 already listed, the left list grows by 7 but the label says 10.
  Label1->setText(QStringLiteral("总人数：%1   本次查询出%2人").arg(ListBox1->count()).arg(found.size()));
  Label2->setText(Count(ListBox2->count()));
  setExtent();
}

void QueryWindow::showAll() {
  // Empty conditions find every applicant for the mode.
  const QStringList found = ApplicantLines(vdDataModule->db()).find(mode_, Conditions());
  ListBox2->clear();
  // Replaces rather than appends, and the right list is emptied first, so no applicant is in both
  // lists.
  ListBox1->setLines(NotListed(found, {}));
  Label1->setText(Count(ListBox1->count()));
  Label2->setText(Count(0));
  setExtent();
}

void QueryWindow::openAdvancedQuery() { ShowAdvancedQueryWindow(this); }

void QueryWindow::SetFoundLines(const QStringList& lines) {
  ListBox2->clear();
  ListBox1->setLines(NotListed(lines, {}));
  // Unlike showAll, both labels are refreshed from the actual counts.
  countLabels();
  setExtent();
}

void QueryWindow::selectAllFound() { ListBox1->selectAll(); }
void QueryWindow::selectAllChosen() { ListBox2->selectAll(); }

void QueryWindow::invertFoundSelection() { ListBox1->invertSelection(); }
void QueryWindow::invertChosenSelection() { ListBox2->invertSelection(); }

void QueryWindow::chooseSelected() { move(ListBox1, ListBox2); }
void QueryWindow::returnSelected() { move(ListBox2, ListBox1); }

void QueryWindow::reset() {
  // Selects the whole right list so that move sends every entry back to the end of the left list.
  ListBox2->selectAll();
  move(ListBox2, ListBox1);
}

void QueryWindow::clearLists() {
  // The scroll extent is left as it was.
  ListBox1->clear();
  ListBox2->clear();
  Label1->setText(Count(0));
  Label2->setText(Count(0));
}

void QueryWindow::goBack() { close(); }

void QueryWindow::printCertificates() {
  // With nothing chosen there is nothing to hand over, so the command does nothing.
  if (ListBox2->count() == 0) return;
  Button11->setEnabled(false);
  Button12->setEnabled(false);
  {
    // Re-enables both buttons when the block ends, even if HandOver throws. HandOver restores only
    // the widgets it disabled itself, so it leaves these two to this guard.
    struct Enable {
      QueryWindow* w;
      ~Enable() {
        w->Button11->setEnabled(true);
        w->Button12->setEnabled(true);
      }
    } enable{this};
    HandOver(QStringLiteral("正在准备打印数据，请稍候......"));
  }
  // The preview runs after the block, with the buttons enabled again.
  PreviewCertificates(this);
}

void QueryWindow::move(ChoiceList* from, ChoiceList* to) {
  if (from->count() == 0) return;
  // The lists are rebuilt rather than taken from item by item: tens of thousands of entries
  // move at once.
  const QVector<int> rows = from->selectedRowNumbers();
  // With no selection nothing moves, but the labels are still refreshed.
  if (rows.isEmpty()) {
    countLabels();
    return;
  }
  const QStringList all = from->lines();
  QStringList moved, kept;
  moved.reserve(rows.size());
  kept.reserve(all.size() - rows.size());
  // Walks the lines once while stepping through the sorted rows. For example, lines [a,b,c,d] with
  // rows [1,3] move [b,d] and keep [a,c], each in its original order.
  for (int i = 0, next = 0; i < all.size(); ++i) {
    if (next < rows.size() && rows[next] == i) {
      moved << all[i];
      ++next;
    } else {
      kept << all[i];
    }
  }
  from->setLines(kept);
  // Moved entries go to the end of the target in their original order; setLines has already
  // cleared the source's selection.
  to->addItems(moved);
  countLabels();
}

void QueryWindow::countLabels() {
  Label1->setText(Count(ListBox1->count()));
  Label2->setText(Count(ListBox2->count()));
}

void QueryWindow::setExtent() {
  // The width of a line as the sum of its characters' advances (each measured once): shaping
  // a hundred thousand lines whole would take seconds.
  const QFontMetrics metrics(ListBox1->font());
  // One slot per UTF-16 code unit, with -1 meaning not yet measured. Each code unit is measured on
  // its own.
  QVector<int> advance(0x10000, -1);
  int widest = 0;
  for (const QString& line : ListBox1->lines()) {
    int width = 0;
    for (QChar c : line) {
      int& a = advance[c.unicode()];
      if (a < 0) a = metrics.horizontalAdvance(c);
      width += a;
    }
    widest = qMax(widest, width);
  }
  // Only the left list is measured; both lists get its widest line plus a 50-pixel margin.
  ListBox1->setExtent(widest + 50);
  ListBox2->setExtent(widest + 50);
}

HandOverResult QueryWindow::HandOver(const QString& preparationText) {
  // The lines are read before any widgets change.
  const QStringList lines = ListBox2->lines();
  Label3->setText(preparationText);
  Label3->show();
  Gauge1->show();
  // While the hand-over's transaction is open (the gauge lets events through), no other
  // command of the window runs and the lists stay as they are.
  QList<QWidget*> disabled;
  for (QWidget* w : findChildren<QWidget*>()) {
    // Only widgets that are enabled now are disabled and recorded, so widgets that were already
    // disabled stay disabled afterwards.
    if ((qobject_cast<QPushButton*>(w) || qobject_cast<ChoiceList*>(w)) && w->isEnabled()) {
      w->setEnabled(false);
      disabled << w;
    }
  }
  // While this is set, reject ignores Esc and close requests.
  handingOver_ = true;
  // Undoes everything above on any exit from HandOver, including an exception from
  // HandOverToQueryTemp.
  struct Hide {
    QueryWindow* w;
    QList<QWidget*> disabled;
    ~Hide() {
      w->Label3->hide();
      w->Gauge1->hide();
      for (QWidget* d : disabled) d->setEnabled(true);
      w->handingOver_ = false;
    }
  } hide{this, disabled};
  // Drives Gauge1 as the hand-over proceeds.
  WidgetProgress progress(Gauge1, nullptr);
  const HandOverResult result = HandOverToQueryTemp(vdDataModule->db(), lines, &progress);
  // Skipped lines are reported once, as a total, after the hand-over ends.
  if (result.skipped > 0)
    CurrentPrompter().notice(
        QStringLiteral("所选的%1条记录在数据库中已找不到（已被删除或修改，或姓名中含有“-”），未能选入。")
            .arg(result.skipped));
  return result;
}

void QueryWindow::reject() {
  if (handingOver_) return;  // closed when the hand-over has ended
  QDialog::reject();
}

void ShowQueryWindow(QWidget* parent, QueryMode mode) {
  // A new window is built for each call and lives only while exec runs; its destructor clears the
  // current pointer.
  QueryWindow window(mode, parent);
  window.exec();
}

}  // namespace vd
