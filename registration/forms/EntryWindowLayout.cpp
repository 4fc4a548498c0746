// The entry window's layout: its sections, controls and their arrangement by width.
#include "EntryWindow.h"
#include "EntryWindowPrivate.h"

#include "SchoolTree.h"
#include "ErrorBoundary.h"
#include "Prompter.h"
#include "TreeCombo.h"
#include "WidgetHelpers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vd {

namespace {

// Upper bound for pairsForWidth's qBound. arrangeForm lays out as many label-field pairs a row as
// it is given, so raising this widens the grid to more columns.
constexpr int kMaxPairs = 2;  // label and field pairs a row, at most

// Walks the tree in depth-first order with a QTreeWidgetItemIterator, counting items until it
// meets this one. For root A with children A1 and A2, then root B, the positions are A=0, A1=1,
// A2=2, B=3. Returns -1 when the item is not met. Each call costs a walk over the tree.
int AbsoluteIndex(QTreeWidgetItem* item) {
  // Position counted from 0 over the whole tree, depth first.
  QTreeWidget* tree = item->treeWidget();
  int index = 0;
  for (QTreeWidgetItemIterator it(tree); *it; ++it, ++index)
    if (*it == item) return index;
  return -1;
}

}  // namespace

// Order matters here. The panel and grid must exist before any section, because every newX helper
// and place() parent into d_->panel. The order of the section calls is the order of the fields on
// the form. buildTreePickers needs the combos made by the education section. buildListAndButtons
// comes last because it wires Button7 and Button8 and places the photo panel. It also runs the
// first arrangeForm, which needs the complete placed list and the hint from the opinion section.
void EntryWindow::buildForm() {
  d_->panel = new QWidget(this);
  d_->panel->setObjectName(QStringLiteral("Panel2"));
  d_->grid = new QGridLayout(d_->panel);
  buildPersonSection();
  buildEducationSection();
  buildContactSection();
  buildAssessmentSection();
  buildOpinionSection();
  buildTreePickers();
  buildListAndButtons(buildPhotoPanel());
}

// Only records the label-field pair in d_->placed. Nothing goes into the grid until arrangeForm
// runs. The required test compares the caption without the added colon. The buddy lets the label's
// mnemonic move focus to the field. The label is returned so a caller can adjust it.
QLabel* EntryWindow::place(const QString& caption, QWidget* field, bool wide) {
  // Required fields have red labels.
  static const QStringList required = {"姓名",     "证件号码", "证件类型", "工作单位",     "户籍所在地", "资格种类",
                                       "专业类别", "性别",     "民族",     "出生日期",     "毕业学校",   "所学专业",
                                       "最高学位", "最高学历", "从事职业", "专业技术职务", "任教学科"};
  auto* label = new QLabel(caption + QStringLiteral("："), d_->panel);
  if (required.contains(caption)) label->setStyleSheet(QStringLiteral("color: red"));
  label->setBuddy(field);
  d_->placed.append({label, field, wide});
  return label;
}

// A maxLength of 0 or less leaves the edit unlimited. textChanged also fires on programmatic
// setText, so loading or clearing a record reaches fieldChanged as well.
QLineEdit* EntryWindow::newEdit(const char* name, int maxLength) {
  auto* e = new QLineEdit(d_->panel);
  e->setObjectName(QString::fromLatin1(name));
  if (maxLength > 0) LimitCharacters(e, maxLength);
  connect(e, &QLineEdit::textChanged, this, Guarded(this, &EntryWindow::fieldChanged));
  return e;
}

// Every pick list reports index changes to fieldChanged. For cbbZgzl, the qualificationTypeChanged
// connection made later runs after this one, because Qt calls slots in connection order.
PickList* EntryWindow::newList(const char* name) {
  auto* c = new PickList(d_->panel);
  c->setObjectName(QString::fromLatin1(name));
  connect(c, &QComboBox::currentIndexChanged, this, Guarded(this, &EntryWindow::fieldChanged));
  return c;
}

// The editable flag is passed on to TreeCombo. Only edited text (editTextChanged) is reported to
// fieldChanged.
TreeCombo* EntryWindow::newTreeCombo(const char* name, bool editable) {
  auto* c = new TreeCombo(editable, d_->panel);
  c->setObjectName(QString::fromLatin1(name));
  connect(c, &QComboBox::editTextChanged, this, Guarded(this, &EntryWindow::fieldChanged));
  return c;
}

// Parented to the window, not the panel, and hidden. These trees never enter the form's layout.
// They only hold the items behind the tree combos and are attached with setTree.
QTreeWidget* EntryWindow::newTree(const char* name) {
  auto* t = new QTreeWidget(this);
  t->setObjectName(QString::fromLatin1(name));
  t->hide();
  return t;
}

// Shown as yyyy-MM-dd with a calendar popup. dateChanged also fires on setDate, for example when
// the ID number fills in the birth date.
QDateEdit* EntryWindow::newDate(const char* name) {
  auto* d = new QDateEdit(d_->panel);
  d->setObjectName(QString::fromLatin1(name));
  d->setCalendarPopup(true);
  d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  PassWheelOn(d);
  connect(d, &QDateEdit::dateChanged, this, Guarded(this, &EntryWindow::fieldChanged));
  return d;
}

// The checkboxes are hidden and never passed to place(), so they are not in the grid. A toggle
// still reaches fieldChanged.
QCheckBox* EntryWindow::newCheck(const char* name) {
  auto* c = new QCheckBox(QStringLiteral("合格"), d_->panel);
  c->setObjectName(QString::fromLatin1(name));
  c->hide();
  connect(c, &QCheckBox::toggled, this, Guarded(this, &EntryWindow::fieldChanged));
  return c;
}

// Identity and person.
void EntryWindow::buildPersonSection() {
  // Hidden and not placed: this field exists for the record but takes no place in the arranged
  // form.
  edtbmh = newEdit("edtbmh", 20);
  edtbmh->hide();
  edtXm = newEdit("edtXm");
  place(QStringLiteral("姓名"), edtXm);
  edtSfzh = newEdit("edtSfzh", 18);
  // An 18-character number shows whole at every size.
  edtSfzh->setMinimumWidth(edtSfzh->fontMetrics().horizontalAdvance(QStringLiteral("32010219760712345X")) + 10);
  place(QStringLiteral("证件号码"), edtSfzh);
  cbbIDStyle = newList("cbbIDStyle");
  place(QStringLiteral("证件类型"), cbbIDStyle);
  edtZsbh = newEdit("edtZsbh");
  edtZsbh->setReadOnly(true);
  edtZsbh->setFocusPolicy(Qt::ClickFocus);  // shown only: Tab passes it by
  place(QStringLiteral("证书编号"), edtZsbh);
  edtGzdw = newEdit("edtGzdw");
  place(QStringLiteral("工作单位"), edtGzdw);
  edtHj = newEdit("edtHj");
  place(QStringLiteral("户籍所在地"), edtHj);
  cbbZgzl = newList("cbbZgzl");
  place(QStringLiteral("资格种类"), cbbZgzl);
  cbbZylb = newList("cbbZylb");
  place(QStringLiteral("专业类别"), cbbZylb);
  cbbXb = newList("cbbXb");
  place(QStringLiteral("性别"), cbbXb);
  cbbMz = newList("cbbMz");
  place(QStringLiteral("民族"), cbbMz);
  cbbZzmm = newList("cbbZzmm");
  place(QStringLiteral("政治面貌"), cbbZzmm);
  dtCsrq = newDate("dtCsrq");
  place(QStringLiteral("出生日期"), dtCsrq);
  edtCsd = newEdit("edtCsd");
  place(QStringLiteral("出生地"), edtCsd);
}

// Education, occupation and the application.
void EntryWindow::buildEducationSection() {
  cbbByxx = newTreeCombo("cbbByxx", true);
  place(QStringLiteral("毕业学校"), cbbByxx);
  cbbSxzy = newTreeCombo("cbbSxzy", true);
  place(QStringLiteral("所学专业"), cbbSxzy);
  cbbZgxw = newList("cbbZgxw");
  place(QStringLiteral("最高学位"), cbbZgxw);
  cbbZgxl = newList("cbbZgxl");
  place(QStringLiteral("最高学历"), cbbZgxl);
  cbbCszy = newList("cbbCszy");
  place(QStringLiteral("从事职业"), cbbCszy);
  cbbJszw = newTreeCombo("cbbJszw", false);
  place(QStringLiteral("专业技术职务"), cbbJszw);
  cbbRjxk = newTreeCombo("cbbRjxk", false);
  place(QStringLiteral("任教学科"), cbbRjxk);
  // Both "?" buttons are made here with a fixed width of 28. Button7 is placed by arrangeForm
  // beside the subject field. Button8 goes into the photo panel. Because the width is fixed,
  // Button7->maximumWidth() gives the 28 that pairsForWidth and labelCapFor reserve.
  Button7 = new QPushButton(QStringLiteral("?"), d_->panel);
  Button7->setObjectName(QStringLiteral("Button7"));
  Button7->setFixedWidth(28);
  Button8 = new QPushButton(QStringLiteral("?"), d_->panel);
  Button8->setObjectName(QStringLiteral("Button8"));
  Button8->setFixedWidth(28);
}

// Address and contact.
void EntryWindow::buildContactSection() {
  edtTxdz = newEdit("edtTxdz");
  place(QStringLiteral("通讯地址"), edtTxdz);
  edtYb = newEdit("edtYb", 6);
  place(QStringLiteral("邮编"), edtYb);
  edtLxdh = newEdit("edtLxdh", 20);
  place(QStringLiteral("联系电话"), edtLxdh);
  edtMobile = newEdit("edtMobile", 11);
  place(QStringLiteral("手机号码"), edtMobile);
  edtDzyx = newEdit("edtDzyx");
  place(QStringLiteral("电子邮箱"), edtDzyx);
  edtDah = newEdit("edtDah", 20);
  place(QStringLiteral("档案号"), edtDah);
  dtTbsj = newDate("dtTbsj");
  place(QStringLiteral("填表时间"), dtTbsj);
}

// Assessments, interview and committee.
void EntryWindow::buildAssessmentSection() {
  edtJddwName = newEdit("edtJddwName");
  place(QStringLiteral("鉴定单位全称"), edtJddwName);
  edtJddwAdd = newEdit("edtJddwAdd");
  place(QStringLiteral("鉴定单位地址"), edtJddwAdd);
  edtJddwTel = newEdit("edtJddwTel", 20);
  place(QStringLiteral("鉴定单位电话"), edtJddwTel);
  edtJddwZip = newEdit("edtJddwZip", 6);
  place(QStringLiteral("鉴定单位邮编"), edtJddwZip);
  cbbSxpdJd = newList("cbbSxpdJd");
  place(QStringLiteral("思想品德鉴定意见"), cbbSxpdJd);
  cbbStzkJd = newList("cbbStzkJd");
  place(QStringLiteral("身体健康状况"), cbbStzkJd);
  cbbxxkcJd = newList("cbbxxkcJd");
  place(QStringLiteral("两学修学情况"), cbbxxkcJd);
  cbbPthJd = newList("cbbPthJd");
  place(QStringLiteral("普通话水平"), cbbPthJd);
  chkSxpdJd = newCheck("chkSxpdJd");
  chkStzkJd = newCheck("chkStzkJd");
  chkxxkcJd = newCheck("chkxxkcJd");
  chkPthJd = newCheck("chkPthJd");
  chkMs = newCheck("chkMs");
  chkSj = newCheck("chkSj");
  chkWyhyj = newCheck("chkWyhyj");
  edtMs = newEdit("edtMs");
  place(QStringLiteral("教育教学能力面试情况"), edtMs);
  edtMsZz = newEdit("edtMsZz");
  place(QStringLiteral("面试组长"), edtMsZz);
  edtSj = newEdit("edtSj");
  place(QStringLiteral("教育教学能力试讲情况"), edtSj);
  edtSjZz = newEdit("edtSjZz");
  place(QStringLiteral("试讲组长"), edtSjZz);
  edtWyhyj = newEdit("edtWyhyj");
  place(QStringLiteral("专家审查委员会意见"), edtWyhyj);
  edtZr = newEdit("edtZr");
  place(QStringLiteral("主任"), edtZr);
  dtpWyhyj = newDate("dtpWyhyj");
  place(QStringLiteral("意见日期"), dtpWyhyj);
  edtGxyj = newEdit("edtGxyj");
  lblGxyj = place(QStringLiteral("受委托高校意见"), edtGxyj, true);
  lblGxyj->setText(QStringLiteral("受委托高校意见："));
  edtRemark = newEdit("edtRemark");
  place(QStringLiteral("备注"), edtRemark, true);
  // Kept hidden and disabled, and not placed; afterSave disables it again.
  LabeledEdit1 = newEdit("LabeledEdit1");
  LabeledEdit1->hide();
  LabeledEdit1->setEnabled(false);
}

// The certifying body's opinion and the hint on required fields.
void EntryWindow::buildOpinionSection() {
  // The three radio buttons share one container, so place() treats them as a single wide field.
  auto* opinion = new QWidget(d_->panel);
  opinion->setObjectName(QStringLiteral("rgRdjgyj"));
  auto* opinionLayout = new QHBoxLayout(opinion);
  opinionLayout->setContentsMargins(0, 0, 0, 0);
  rgRdjgyj = new QButtonGroup(this);
  rbPending = new QRadioButton(QStringLiteral("暂不处理"), opinion);
  rbRejected = new QRadioButton(QStringLiteral("不同意"), opinion);
  rbApproved = new QRadioButton(QStringLiteral("同意"), opinion);
  // The group ids are 0, 1 and 2, in the order pending, rejected, approved.
  int id = 0;
  for (QRadioButton* b : {rbPending, rbRejected, rbApproved}) {
    rgRdjgyj->addButton(b, id++);
    opinionLayout->addWidget(b);
  }
  opinionLayout->addStretch();
  // idToggled fires twice on a switch: once for the button turned off and once for the one turned
  // on. Filtering on the "on" call makes fieldChanged run once per choice.
  connect(rgRdjgyj, &QButtonGroup::idToggled, this, [this](int, bool on) {
    if (on) fieldChanged();
  });
  place(QStringLiteral("教师资格认定机构意见"), opinion, true);
  auto* hint = new QLabel(QStringLiteral("红色标识信息选项必填"), d_->panel);
  hint->setStyleSheet(QStringLiteral("color: red"));
  // The hint is kept out of d_->placed; arrangeForm puts it under the last row itself.
  d_->hint = hint;
  d_->grid->setVerticalSpacing(4);
}

// The trees behind the tree combos and their pick rules.
void EntryWindow::buildTreePickers() {
  // TreeView1 and TreeView2 are created here but not attached to any combo in this method.
  tvSsyx = newTree("tvSsyx");
  tvSxzy = newTree("tvSxzy");
  tvJszw = newTree("tvJszw");
  TreeView1 = newTree("TreeView1");
  TreeView2 = newTree("TreeView2");
  tvRjxk = newTree("tvRjxk");
  cbbByxx->setTree(tvSsyx);
  cbbSxzy->setTree(tvSxzy);
  cbbJszw->setTree(tvJszw);
  cbbRjxk->setTree(tvRjxk);
  // Schools are loaded on each drop-down instead of at build time. SchoolPath gives the text the
  // combo shows for a picked item.
  cbbByxx->beforeDropDown = [this] { loadSchools(); };
  cbbByxx->textOf = SchoolPath;
  // The position comes from d_->majorPositions when the item is cached there, else from a fresh
  // depth-first walk. Items at the listed positions cannot be picked.
  cbbSxzy->canPick = [this](QTreeWidgetItem* item) {
    static const QList<int> headings = {0, 483, 1069, 1702};
    return !headings.contains(d_->majorPositions.value(item, AbsoluteIndex(item)));
  };
  // Only leaves can be picked.
  cbbJszw->canPick = [](QTreeWidgetItem* item) { return item->childCount() == 0; };
  // The subject combo may be showing a tree other than tvRjxk. With tvRjxk only leaves can be
  // picked; with any other tree every item but the first in depth-first order can be.
  cbbRjxk->canPick = [this](QTreeWidgetItem* item) {
    if (cbbRjxk->tree() == tvRjxk) return item->childCount() == 0;
    return AbsoluteIndex(item) != 0;
  };
}

// The photograph and the capture buttons.
QWidget* EntryWindow::buildPhotoPanel() {
  // The photo label's events go to this window's eventFilter, which is where a click on it is
  // seen.
  auto* photoPanel = new QWidget(this);
  photoPanel->setObjectName(QStringLiteral("Panel4"));
  auto* photoLayout = new QVBoxLayout(photoPanel);
  Image1 = new QLabel(QStringLiteral("单击选择照片"), photoPanel);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setFixedSize(114, 156);
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setFrameStyle(QFrame::Box);
  Image1->setCursor(Qt::PointingHandCursor);
  Image1->installEventFilter(this);
  photoLayout->addWidget(Image1);
  Button12 = new QPushButton(QStringLiteral("佳能G5采集照片"), photoPanel);
  Button12->setObjectName(QStringLiteral("Button12"));
  Button16 = new QPushButton(QStringLiteral("摄像头采集照片"), photoPanel);
  Button16->setObjectName(QStringLiteral("Button16"));
  photoLayout->addWidget(Button12);
  photoLayout->addWidget(Button16);
  // Button8 lives here, outside the grid, so arrangeForm never moves it.
  photoLayout->addWidget(Button8);
  photoLayout->addStretch();

  return photoPanel;
}

// The list beside the form, the buttons and the status bar.
void EntryWindow::buildListAndButtons(QWidget* photoPanel) {
  // One whole row is selected at a time, and cells cannot be edited. Row height is 20.
  DBGrid1 = new QTableView(this);
  DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
  DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DBGrid1->verticalHeader()->setDefaultSectionSize(20);
  // Each button is parented to the window, and its click runs the slot through Guarded. The "&" in
  // a caption gives the Alt shortcut.
  auto button = [this](const char* name, const QString& caption, void (EntryWindow::*slot)()) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QString::fromLatin1(name));
    connect(b, &QPushButton::clicked, this, Guarded(this, slot));
    return b;
  };
  BitBtn4 = button("BitBtn4", QStringLiteral("增加(&A)"), &EntryWindow::addApplicant);
  BitBtn6 = button("BitBtn6", QStringLiteral("更新(&M)"), &EntryWindow::updateApplicant);
  BitBtn5 = button("BitBtn5", QStringLiteral("删除(&D)"), &EntryWindow::deleteApplicant);
  BitBtn2 = button("BitBtn2", QStringLiteral("清除(&Q)"), &EntryWindow::clearEntry);
  Button4 = button("Button4", QStringLiteral("个人简历(&F)"), &EntryWindow::editWorkHistory);
  connect(Button7, &QPushButton::clicked, this, Guarded(this, &EntryWindow::pickSubjectCode));
  connect(Button8, &QPushButton::clicked, this, Guarded(this, &EntryWindow::pickMajorCode));
  connect(Button12, &QPushButton::clicked, this, Guarded(this, &EntryWindow::captureWithCamera));
  connect(Button16, &QPushButton::clicked, this, Guarded(this, &EntryWindow::captureWithWebcam));
  // A second connection on cbbZgzl, besides newList's fieldChanged.
  connect(cbbZgzl, &QComboBox::currentIndexChanged, this, Guarded(this, &EntryWindow::qualificationTypeChanged));
  // On every leaving of the field, also when the number was not retyped (editingFinished
  // comes only after a change); a loaded record's number left as it was is no edit and
  // changes nothing.
  OnFocusOut(edtSfzh, GuardedCall([this] {
               QString number = edtSfzh->text();
               // Passing by an empty field is no wrong number (the save says it is missing).
               if (number.trimmed().isEmpty() || (loadedNumber_ && *loadedNumber_ == number)) return;
               // The type code is the part of the ID type entry before "-". After the call the
               // local copy is compared with the field: if it differs, the field takes the copy.
               const IdDerivation derived =
                   DeriveFromIdNumber(number, EntryCode(cbbIDStyle->currentText()), CurrentPrompter());
               if (number != edtSfzh->text()) {
                 edtSfzh->setText(number);
                 // To be typed again: the cursor goes back to the emptied number once the
                 // question's box has given the focus back.
                 if (number.isEmpty())
                   QMetaObject::invokeMethod(
                       edtSfzh, [this] { edtSfzh->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
               }
               // Only a successful derivation sets the birth date and sex. Both setters reach
               // fieldChanged through their connections.
               if (!derived.derived) return;
               dtCsrq->setDate(derived.birthDate);
               SelectComboByCode(cbbXb, derived.sexCode);
             }));
  // textEdited fires only on typing, not on setText, so the upper-casing does not trigger itself.
  // The cursor is saved and restored because setText moves it to the end. A typed lowercase x
  // becomes X where it was typed.
  connect(edtSfzh, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (text != text.toUpper()) {
      const int at = edtSfzh->cursorPosition();
      edtSfzh->setText(text.toUpper());
      edtSfzh->setCursorPosition(at);
    }
  });

  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {BitBtn4, BitBtn6, BitBtn5, BitBtn2, Button4}) buttons->addWidget(b);
  buttons->addStretch();
  // The horizontal scroll bar is off, so the form must fit the width; arrangeForm's choice of
  // pairs makes it fit. The viewport's events also go to this window's eventFilter.
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(d_->panel);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->installEventFilter(this);
  d_->scroll = scroll;
  // Lists take the width they are given instead of their longest entry's, so that the form
  // fits the window (the drop-down still shows whole entries).
  for (QComboBox* c : d_->panel->findChildren<QComboBox*>()) {
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(8);
  }
  // The first arrangement always runs, because d_->pairs starts at 0 and so cannot equal 1.
  arrangeForm(1, LabelCap());
  auto* right = new QHBoxLayout;
  right->addWidget(scroll, 1);
  right->addWidget(photoPanel);
  // The form, the photo panel and the command buttons share this one widget, which toggleListWidth
  // hides to widen the list.
  formSide_ = new QWidget(this);
  formSide_->setObjectName(QStringLiteral("FormSide"));
  auto* formSide = new QVBoxLayout(formSide_);
  formSide->setContentsMargins(0, 0, 0, 0);
  formSide->addLayout(right, 1);
  formSide->addLayout(buttons);
  // The list side: the search above the list, the batch processing below it.
  auto* listSide = new QVBoxLayout;
  listSide->addWidget(buildSearchSection());
  listSide->addWidget(DBGrid1, 1);
  listSide->addWidget(buildBatchSection());
  auto* body = new QHBoxLayout;
  body->addLayout(listSide, 0);
  body->addWidget(formSide_, 1);
  // The count label's object name is what save() looks up to show its wait notice.
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  auto* first = new QLabel(this);
  first->setFixedWidth(120);
  StatusBar1->addWidget(first);
  auto* count = new QLabel(this);
  count->setObjectName(QStringLiteral("StatusPanel2"));
  StatusBar1->addWidget(count, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body, 1);
  layout->addWidget(StatusBar1);
}

// Returns early when neither the pair count nor the label cap changed. Otherwise every placed
// widget, Button7 and the hint are taken out first. Stretches are reset because a grid never drops
// rows or columns it once had, so old stretches would remain.
void EntryWindow::arrangeForm(int pairs, int labelCap) {
  if (pairs == d_->pairs && labelCap == d_->labelCap) return;
  d_->pairs = pairs;
  d_->labelCap = labelCap;
  QGridLayout* grid = d_->grid;
  for (const Private::Placed& p : std::as_const(d_->placed)) {
    grid->removeWidget(p.label);
    grid->removeWidget(p.field);
  }
  grid->removeWidget(Button7);
  grid->removeWidget(d_->hint);
  for (int c = 0; c < grid->columnCount(); ++c) grid->setColumnStretch(c, 0);
  for (int r = 0; r < grid->rowCount(); ++r) grid->setRowStretch(r, 0);
  // Side by side, long labels wrap onto a second line to leave the fields their width,
  // unless the width holds every label whole.
  const int cap = pairs > 1 ? labelCap : QWIDGETSIZE_MAX;
  const bool wrap = pairs > 1 && cap < widestLabel();
  for (const Private::Placed& p : std::as_const(d_->placed)) {
    p.label->setWordWrap(wrap);
    // With two pairs, labels get the same minimum and maximum width, so both label columns line
    // up. With one pair they take their natural width.
    p.label->setMinimumWidth(pairs > 1 ? cap : 0);
    p.label->setMaximumWidth(cap);
  }
  // For pairs=2, fields A, B and C go to (0,0)-(0,1), (0,2)-(0,3), then (1,0)-(1,1). A wide field
  // after C first closes row 1. It then takes row 2: label in column 0, field spanning columns 1
  // to 3.
  int row = 0, pair = 0;
  for (const Private::Placed& p : std::as_const(d_->placed)) {
    if (p.wide) {
      // A whole row; with one pair a row the label stands above its field, which then has
      // the whole width (the opinion's three choices need it).
      if (pair > 0) ++row, pair = 0;
      // With one pair the label gets its own row, and the field spans the three columns beneath
      // it, including Button7's column.
      if (pairs == 1) {
        grid->addWidget(p.label, row++, 0, 1, 3);
        grid->addWidget(p.field, row++, 0, 1, 3);
      } else {
        grid->addWidget(p.label, row, 0);
        grid->addWidget(p.field, row++, 1, 1, pairs * 2 - 1);
      }
      continue;
    }
    grid->addWidget(p.label, row, pair * 2);
    grid->addWidget(p.field, row, pair * 2 + 1);
    // Button7's column is pairs*2: column 2 with one pair, column 4 with two.
    if (p.field == cbbRjxk) grid->addWidget(Button7, row, pairs * 2);  // "?" beside the subject
    if (++pair == pairs) ++row, pair = 0;
  }
  // A partly filled last row still counts. The hint spans all label and field columns. The empty
  // row below it stretches, keeping the fields at the top. Only the field columns (1, 3) take
  // extra width.
  if (pair > 0) ++row;
  grid->addWidget(d_->hint, row, 0, 1, pairs * 2);
  grid->setRowStretch(row + 1, 1);
  for (int pair = 0; pair < pairs; ++pair) grid->setColumnStretch(pair * 2 + 1, 1);
}

// The width of that one caption with its colon. It is the label width used when long labels must
// wrap.
int EntryWindow::LabelCap() const { return fontMetrics().horizontalAdvance(QStringLiteral("鉴定单位全称：")); }

// Wide labels span their own row and are skipped; the +2 gives slack so a label of exactly this
// width does not wrap.
int EntryWindow::widestLabel() const {
  int widest = 0;
  for (const Private::Placed& p : std::as_const(d_->placed))
    if (!p.wide) widest = qMax(widest, p.label->fontMetrics().horizontalAdvance(p.label->text()) + 2);
  return widest;
}

// Returns a cap wide enough for every label when all pairs fit with their labels whole. Example:
// margins 18, spacing 6 and Button7 28 give fixed 52. With whole 160 and field 150, two pairs need
// 52 + 2*(160+150+12) = 696. A width of 700 gets max(160, LabelCap()); a width of 690 gets
// LabelCap() and wrapped labels.
int EntryWindow::labelCapFor(int width, int pairs) const {
  if (pairs <= 1) return LabelCap();
  const int spacing = d_->grid->horizontalSpacing();
  const int field = fontMetrics().horizontalAdvance(QStringLiteral("320102197607123456")) + 12;
  const int margins = d_->grid->contentsMargins().left() + d_->grid->contentsMargins().right();
  const int fixed = margins + Button7->maximumWidth() + spacing;
  const int whole = widestLabel();
  return fixed + pairs * (whole + field + 2 * spacing) <= width ? qMax(whole, LabelCap()) : LabelCap();
}

// Example: fixed 52, LabelCap 100, field 150, spacing 6 give 262 a pair. A width of 600 gives
// 548/262 = 2 pairs; 400 gives 1. A width below 52 gives a negative quotient, which qBound raises
// to 1. qMax keeps the divisor above zero.
int EntryWindow::pairsForWidth(int width) const {
  // Two pairs when two (wrapped) labels and two fields of a readable width fit side by side.
  const int spacing = d_->grid->horizontalSpacing();
  const int field = fontMetrics().horizontalAdvance(QStringLiteral("320102197607123456")) + 12;
  const int margins = d_->grid->contentsMargins().left() + d_->grid->contentsMargins().right();
  const int fixed = margins + Button7->maximumWidth() + spacing;  // the "?" has a fixed width
  return qBound(1, (width - fixed) / qMax(1, LabelCap() + field + 2 * spacing), kMaxPairs);
}

}  // namespace vd
