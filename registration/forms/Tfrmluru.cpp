/*
 * Runs the teacher-qualification entry window: a form of fields on the right and a list of
 * applicants on the left. All controls are built first, then tied to the fields of a `VdRcd`
 * through one binding table, which `loadRecord`, `collect` and `clearForm` all walk in the same
 * order. Choosing a list row makes the model report a current row, and that row's record and photo
 * fill the form. While `loading_` is set, programmatic changes don't count as edits; any other
 * change enables 增加 and 更新. Saving runs the add or update checks, stores the record and photo,
 * then refreshes the list. The form grid is rebuilt with one or two label-field pairs per row as
 * the scroll area's width changes.
 */
#include "Tfrmluru.h"

#include "TfrmYx.h"
#include "Clock.h"

#include "ErrorBoundary.h"
#include "Files.h"

#include "ApplicantModel.h"
#include "ApplicantStore.h"
#include "CollectionUnits.h"
#include "DataModule.h"
#include "DepartmentTree.h"
#include "Dictionaries.h"
#include "FieldConf.h"
#include "Globals.h"
#include "Helpers.h"
#include "PhotoCheck.h"
#include "Schema.h"
#include "Startup.h"
#include "TForm1.h"
#include "TFrm_CapPic.h"
#include "TFrmquerymore.h"
#include "TfrmGrjl.h"
#include "TreeCombo.h"
#include "WidgetHelpers.h"
#include "Workspace.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QFontMetrics>
#include <QStyle>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vd {

// Private state behind `d_`: the binding table, the field configuration, the grid and its placed
// pairs, and the current number of pairs per row.
struct Tfrmluru::Private {
  // How a control holds its field of the record. Load, collect and clear all read the one
  // table below, in its order (the qualification type comes before the teaching subject,
  // whose tree it switches).
  enum class Kind {
    Edit,      // text as it stands (collected trimmed)
    Pick,      // a pick list: the code before "-"
    TreeCode,  // a tree combo: shows the node whose caption holds the code, keeps the code
    Text,      // an editable combo's text
    Date,      // yyyy-MM-dd; left alone when the column is empty
    Check,     // a Boolean column
  };
  // Check bindings use `flag` and leave `text` null; every other kind uses `text` and leaves
  // `flag` null.
  struct Binding {
    QWidget* control;
    Kind kind;
    QString VdRcd::*text = nullptr;
    bool VdRcd::*flag = nullptr;
    // Read only by `clearForm`, and only for the Edit, TreeCode and Text kinds; for example
    // `edtGzdw` clears to "无" and `cbbJszw` to "D0-无".
    QString cleared = {};  // what 清除 leaves in an edit or combo
  };
  // Filled once by `bindFields`. The order is significant because loading a Pick can change other
  // controls.
  QVector<Binding> bindings;
  QVector<FieldDescription> fields;
  // Rebuilt by `loadTrees` after each reload of the major tree, so `cbbSxzy`'s pick rule can skip
  // scanning the whole tree for every item.
  QHash<QTreeWidgetItem*, int> majorPositions;  // absolute depth-first index in tvSxzy
  QGridLayout* grid = nullptr;
  QWidget* panel = nullptr;
  QScrollArea* scroll = nullptr;
  QLabel* hint = nullptr;
  // The form's fields in their order; arranged in one or two label-field pairs a row,
  // whichever the width allows, so that nothing needs horizontal scrolling.
  struct Placed {
    QLabel* label;
    QWidget* field;
    bool wide;
  };
  // Kept in the order `place` was called, which is the order `arrangeForm` lays the pairs into the
  // grid.
  QVector<Placed> placed;
  // Starts at 0 so that the first `arrangeForm(1)` is never skipped by the "already arranged"
  // check.
  int pairs = 0;
};

namespace {

// A file name relative to the application directory; `WritePhotoWorkFile` prefixes `AppDir`.
const QString kPhotoWorkFile = QStringLiteral("temp.jpg");
// The opinion buttons 暂不处理, 不同意, 同意 in their order, as flag values.
const char* const kOpinionFlags[3] = {kFlagPending, kFlagRejected, kFlagApproved};
// `pairsForWidth` never returns more than this, however wide the viewport is.
constexpr int kMaxPairs = 2;  // label and field pairs a row, at most
// The list's visible columns, following the hidden "id" column that `setColumns` is given as its
// first title.
const QStringList kGridColumns = {QStringLiteral("xm"), QStringLiteral("sfzh"), QStringLiteral("cjdw"),
                                  QStringLiteral("gzdw"), QStringLiteral("dah")};

// Keeps only the code of a "code-name" entry; for example "D0-无" gives "D0".
QString Code(const QString& entry) { return TextBefore(QStringLiteral("-"), entry).trimmed(); }

// A linear walk over the whole tree, so each call costs up to the tree's size. The root item
// counts as 0 and its first child as 1. An item that isn't found gives -1.
int AbsoluteIndex(QTreeWidgetItem* item) {
  // Position counted from 0 over the whole tree, depth first.
  QTreeWidget* tree = item->treeWidget();
  int index = 0;
  for (QTreeWidgetItemIterator it(tree); *it; ++it, ++index)
    if (*it == item) return index;
  return -1;
}

}  // namespace

// The order matters: `buildForm` creates every control, `bindFields` takes their addresses into
// the binding table, and `FormCreate` then fills the lists and opens the data.
Tfrmluru::Tfrmluru(QWidget* parent) : QWidget(parent), d_(new Private) {
  setObjectName(QStringLiteral("frmluru"));
  setWindowTitle(QStringLiteral("教师资格录入"));
  buildForm();
  bindFields();
  FormCreate();
}

// Only `Private` is deleted here; the widgets belong to their Qt parents.
Tfrmluru::~Tfrmluru() { delete d_; }

const QVector<FieldDescription>& Tfrmluru::fields() const { return d_->fields; }

// `buildEducationSection` creates `Button8`, which `buildPhotoPanel` then places, so the sections
// must run before the photo panel. The sections' `place` calls set the form's field order.
void Tfrmluru::buildForm() {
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

// Records the label and field as one pair for `arrangeForm` and returns the label so a caller can
// keep it. A label is red only when its caption exactly matches one of the required captions. The
// buddy link lets the label's mnemonic move focus to its field.
QLabel* Tfrmluru::place(const QString& caption, QWidget* field, bool wide) {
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

// A `maxLength` of 0 or less leaves Qt's default limit. Every text change goes through
// `fieldChanged`, which ignores changes made while `loading_` is set.
QLineEdit* Tfrmluru::newEdit(const char* name, int maxLength) {
  auto* e = new QLineEdit(d_->panel);
  e->setObjectName(QString::fromLatin1(name));
  if (maxLength > 0) e->setMaxLength(maxLength);
  connect(e, &QLineEdit::textChanged, this, Guarded(this, &Tfrmluru::fieldChanged));
  return e;
}

// Only index changes count as edits here, so filling the list under a signal blocker counts as
// none.
PickList* Tfrmluru::newList(const char* name) {
  auto* c = new PickList(d_->panel);
  c->setObjectName(QString::fromLatin1(name));
  connect(c, &QComboBox::currentIndexChanged, this, Guarded(this, &Tfrmluru::fieldChanged));
  return c;
}

// Tracks the edit text rather than the index, so both typed text and a node picked from the tree
// report an edit.
TreeCombo* Tfrmluru::newTreeCombo(const char* name, bool editable) {
  auto* c = new TreeCombo(editable, d_->panel);
  c->setObjectName(QString::fromLatin1(name));
  connect(c, &QComboBox::editTextChanged, this, Guarded(this, &Tfrmluru::fieldChanged));
  return c;
}

// The trees are hidden and parented to the window rather than the form panel. They only hold the
// nodes that the tree combos show.
QTreeWidget* Tfrmluru::newTree(const char* name) {
  auto* t = new QTreeWidget(this);
  t->setObjectName(QString::fromLatin1(name));
  t->hide();
  return t;
}

// The display format matches the "yyyy-MM-dd" text that `collect` stores.
QDateEdit* Tfrmluru::newDate(const char* name) {
  auto* d = new QDateEdit(d_->panel);
  d->setObjectName(QString::fromLatin1(name));
  d->setCalendarPopup(true);
  d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  connect(d, &QDateEdit::dateChanged, this, Guarded(this, &Tfrmluru::fieldChanged));
  return d;
}

// The check boxes are never placed in the grid and stay hidden. They are still bound, so their
// columns load and save with the record.
QCheckBox* Tfrmluru::newCheck(const char* name) {
  auto* c = new QCheckBox(QStringLiteral("合格"), d_->panel);
  c->setObjectName(QString::fromLatin1(name));
  c->hide();
  connect(c, &QCheckBox::toggled, this, Guarded(this, &Tfrmluru::fieldChanged));
  return c;
}

// Identity and person.
void Tfrmluru::buildPersonSection() {
  // Hidden but bound to `bmh`, so the value travels with the record without being shown.
  edtbmh = newEdit("edtbmh", 20);
  edtbmh->hide();
  edtXm = newEdit("edtXm");
  place(QStringLiteral("姓名"), edtXm);
  edtSfzh = newEdit("edtSfzh", 18);
  place(QStringLiteral("证件号码"), edtSfzh);
  cbbIDStyle = newList("cbbIDStyle");
  place(QStringLiteral("证件类型"), cbbIDStyle);
  // Read-only and absent from the binding table: `DBGrid1CellClick` fills it from the "zsbh"
  // column, and the add and update checks read it.
  edtZsbh = newEdit("edtZsbh");
  edtZsbh->setReadOnly(true);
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
void Tfrmluru::buildEducationSection() {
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
  // `arrangeForm` puts `Button7` beside the teaching subject. `Button8` is placed in the photo
  // panel instead. Both have a fixed 28-pixel width, which `pairsForWidth` relies on.
  Button7 = new QPushButton(QStringLiteral("?"), d_->panel);
  Button7->setObjectName(QStringLiteral("Button7"));
  Button7->setFixedWidth(28);
  Button8 = new QPushButton(QStringLiteral("?"), d_->panel);
  Button8->setObjectName(QStringLiteral("Button8"));
  Button8->setFixedWidth(28);
}

// Address and contact.
void Tfrmluru::buildContactSection() {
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
void Tfrmluru::buildAssessmentSection() {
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
  // The label is kept so that `cbbZgzlChange` can enable and disable it together with `edtGxyj`.
  lblGxyj = place(QStringLiteral("受委托高校意见"), edtGxyj, true);
  lblGxyj->setText(QStringLiteral("受委托高校意见："));
  edtRemark = newEdit("edtRemark");
  place(QStringLiteral("备注"), edtRemark, true);
  // Hidden and disabled, but bound to `cjdw`, so the collection unit is loaded and saved like any
  // other field.
  LabeledEdit1 = newEdit("LabeledEdit1");
  LabeledEdit1->hide();
  LabeledEdit1->setEnabled(false);
}

// The certifying body's opinion and the hint on required fields.
void Tfrmluru::buildOpinionSection() {
  auto* opinion = new QWidget(d_->panel);
  opinion->setObjectName(QStringLiteral("rgRdjgyj"));
  auto* opinionLayout = new QHBoxLayout(opinion);
  opinionLayout->setContentsMargins(0, 0, 0, 0);
  // Button ids 0, 1 and 2 are the indexes into `kOpinionFlags`. `checkedId()` gives -1 when no
  // button is checked.
  rgRdjgyj = new QButtonGroup(this);
  rbPending = new QRadioButton(QStringLiteral("暂不处理"), opinion);
  rbRejected = new QRadioButton(QStringLiteral("不同意"), opinion);
  rbApproved = new QRadioButton(QStringLiteral("同意"), opinion);
  int id = 0;
  for (QRadioButton* b : {rbPending, rbRejected, rbApproved}) {
    rgRdjgyj->addButton(b, id++);
    opinionLayout->addWidget(b);
  }
  opinionLayout->addStretch();
  // Switching from one button to another toggles two buttons. Reacting only to the one turning on
  // counts the switch once.
  connect(rgRdjgyj, &QButtonGroup::idToggled, this, [this](int, bool on) {
    if (on) fieldChanged();
  });
  place(QStringLiteral("教师资格认定机构意见"), opinion, true);
  auto* hint = new QLabel(QStringLiteral("红色标识信息选项必填"), d_->panel);
  hint->setStyleSheet(QStringLiteral("color: red"));
  // The hint is not one of the placed pairs; `arrangeForm` adds it on its own row below the last
  // one.
  d_->hint = hint;
  d_->grid->setVerticalSpacing(4);
}

// The trees behind the tree combos and their pick rules.
void Tfrmluru::buildTreePickers() {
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
  // The school tree is reloaded every time the drop-down opens, not once at start.
  cbbByxx->beforeDropDown = [this] { loadSchools(); };
  cbbByxx->textOf = SchoolPath;
  cbbSxzy->canPick = [this](QTreeWidgetItem* item) {
    // Nodes at these depth-first positions cannot be picked. The position comes from
    // `majorPositions`, and a scan is used only for items missing from it.
    static const QList<int> headings = {0, 483, 1069, 1702};
    return !headings.contains(d_->majorPositions.value(item, AbsoluteIndex(item)));
  };
  cbbJszw->canPick = [](QTreeWidgetItem* item) { return item->childCount() == 0; };
  // On the type-specific tree `tvRjxk` only leaves can be picked. On `TreeView1` or `TreeView2`,
  // any node except the first in depth-first order can be picked.
  cbbRjxk->canPick = [this](QTreeWidgetItem* item) {
    if (cbbRjxk->tree() == tvRjxk) return item->childCount() == 0;
    return AbsoluteIndex(item) != 0;
  };
}

// The photograph and the capture buttons.
QWidget* Tfrmluru::buildPhotoPanel() {
  auto* photoPanel = new QWidget(this);
  photoPanel->setObjectName(QStringLiteral("Panel4"));
  auto* photoLayout = new QVBoxLayout(photoPanel);
  Image1 = new QLabel(QStringLiteral("单击选择照片"), photoPanel);
  Image1->setObjectName(QStringLiteral("Image1"));
  // `setPhoto` scales each photo into this fixed size while keeping its aspect ratio.
  Image1->setFixedSize(114, 156);
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setFrameStyle(QFrame::Box);
  Image1->setCursor(Qt::PointingHandCursor);
  // The filter turns a mouse release on the image into `Image1Click`.
  Image1->installEventFilter(this);
  photoLayout->addWidget(Image1);
  Button12 = new QPushButton(QStringLiteral("佳能G5采集照片"), photoPanel);
  Button12->setObjectName(QStringLiteral("Button12"));
  Button16 = new QPushButton(QStringLiteral("摄像头采集照片"), photoPanel);
  Button16->setObjectName(QStringLiteral("Button16"));
  photoLayout->addWidget(Button12);
  photoLayout->addWidget(Button16);
  photoLayout->addWidget(Button8);
  photoLayout->addStretch();

  return photoPanel;
}

// The list beside the form, the buttons and the status bar.
void Tfrmluru::buildListAndButtons(QWidget* photoPanel) {
  DBGrid1 = new QTableView(this);
  DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
  DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DBGrid1->verticalHeader()->setDefaultSectionSize(20);
  // Each button's slot runs through `Guarded`, like the other handlers in this window.
  auto button = [this](const char* name, const QString& caption, void (Tfrmluru::*slot)()) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QString::fromLatin1(name));
    connect(b, &QPushButton::clicked, this, Guarded(this, slot));
    return b;
  };
  BitBtn4 = button("BitBtn4", QStringLiteral("增加(&A)"), &Tfrmluru::BitBtn4Click);
  BitBtn6 = button("BitBtn6", QStringLiteral("更新(&M)"), &Tfrmluru::BitBtn6Click);
  BitBtn5 = button("BitBtn5", QStringLiteral("删除(&D)"), &Tfrmluru::BitBtn5Click);
  BitBtn2 = button("BitBtn2", QStringLiteral("清除(&Q)"), &Tfrmluru::BitBtn2Click);
  Button4 = button("Button4", QStringLiteral("个人简历(&F)"), &Tfrmluru::Button4Click);
  connect(Button7, &QPushButton::clicked, this, Guarded(this, &Tfrmluru::Button7Click));
  connect(Button8, &QPushButton::clicked, this, Guarded(this, &Tfrmluru::Button8Click));
  connect(Button12, &QPushButton::clicked, this, Guarded(this, &Tfrmluru::Button12Click));
  connect(Button16, &QPushButton::clicked, this, Guarded(this, &Tfrmluru::Button16Click));
  connect(cbbZgzl, &QComboBox::currentIndexChanged, this, Guarded(this, &Tfrmluru::cbbZgzlChange));
  // The number is passed as a local copy that the derivation may rewrite. The edit is updated only
  // when the text differs, so an unchanged number doesn't fire another text change. Birth date and
  // sex are set only when something was derived.
  connect(edtSfzh, &QLineEdit::editingFinished, this, GuardedCall([this] {
            QString number = edtSfzh->text();
            const IdDerivation derived = DeriveFromIdNumber(number, Code(cbbIDStyle->currentText()), CurrentPrompter());
            if (number != edtSfzh->text()) edtSfzh->setText(number);
            if (!derived.derived) return;
            dtCsrq->setDate(derived.birthDate);
            SelectComboByCode(cbbXb, derived.sexCode);
          }));
  // `textEdited` is not emitted by `setText`, so upper-casing here doesn't loop. The cursor
  // position is restored because `setText` moves the cursor to the end.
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
  // Horizontal scrolling is off; instead, the viewport's resize events, seen in `eventFilter`,
  // rearrange the grid to fit the width.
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
  // The first layout has one pair per row. The viewport's first resize may switch it to two.
  arrangeForm(1);
  auto* right = new QHBoxLayout;
  right->addWidget(scroll, 1);
  right->addWidget(photoPanel);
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
  // The first status panel has a fixed width. `ShowRecordCount` finds the stretching count label
  // by its object name.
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

// Removes every placed widget and lays them out again. For example, with two pairs per row the
// pairs take columns 0–1 and 2–3 and `Button7` takes column 4; with one pair, `Button7` takes
// column 2. A call with the current count does nothing.
void Tfrmluru::arrangeForm(int pairs) {
  if (pairs == d_->pairs) return;
  d_->pairs = pairs;
  QGridLayout* grid = d_->grid;
  for (const Private::Placed& p : std::as_const(d_->placed)) {
    grid->removeWidget(p.label);
    grid->removeWidget(p.field);
  }
  grid->removeWidget(Button7);
  grid->removeWidget(d_->hint);
  // Stretches from the previous arrangement are reset, because a different column or row than
  // before may have had a stretch.
  for (int c = 0; c < grid->columnCount(); ++c) grid->setColumnStretch(c, 0);
  for (int r = 0; r < grid->rowCount(); ++r) grid->setRowStretch(r, 0);
  // Side by side, long labels wrap onto a second line to leave the fields their width.
  const int labelCap = pairs > 1 ? LabelCap() : QWIDGETSIZE_MAX;
  for (const Private::Placed& p : std::as_const(d_->placed)) {
    p.label->setWordWrap(pairs > 1);
    p.label->setMinimumWidth(pairs > 1 ? labelCap : 0);
    p.label->setMaximumWidth(labelCap);
  }
  int row = 0, pair = 0;
  for (const Private::Placed& p : std::as_const(d_->placed)) {
    if (p.wide) {
      // A whole row; with one pair a row the label stands above its field, which then has
      // the whole width (the opinion's three choices need it).
      if (pair > 0) ++row, pair = 0;
      if (pairs == 1) {
        // The span of 3 also covers the `Button7` column, so the field gets the full width.
        grid->addWidget(p.label, row++, 0, 1, 3);
        grid->addWidget(p.field, row++, 0, 1, 3);
      } else {
        grid->addWidget(p.label, row, 0);
        // With two pairs the field spans columns 1 to 3 and stops short of `Button7`'s column 4.
        grid->addWidget(p.field, row++, 1, 1, pairs * 2 - 1);
      }
      continue;
    }
    grid->addWidget(p.label, row, pair * 2);
    grid->addWidget(p.field, row, pair * 2 + 1);
    if (p.field == cbbRjxk) grid->addWidget(Button7, row, pairs * 2);  // "?" beside the subject
    // Moves to the next row once every pair slot in the current row is filled.
    if (++pair == pairs) ++row, pair = 0;
  }
  if (pair > 0) ++row;
  grid->addWidget(d_->hint, row, 0, 1, pairs * 2);
  // The empty stretching row below the hint keeps the fields packed at the top when the viewport
  // is taller than the form.
  grid->setRowStretch(row + 1, 1);
  // Only the field columns stretch, so the labels keep their capped width.
  for (int pair = 0; pair < pairs; ++pair) grid->setColumnStretch(pair * 2 + 1, 1);
}

int Tfrmluru::LabelCap() const { return fontMetrics().horizontalAdvance(QStringLiteral("鉴定单位全称：")); }

// A worked example: with a label cap of 100, a field of 140, spacing of 6 and margins of 18, the
// fixed part is 18 + 28 + 6 = 52 and each pair needs 252. A width of 560 gives (560 − 52) / 252 =
// 2 pairs; a width of 400 gives 1.
int Tfrmluru::pairsForWidth(int width) const {
  // Two pairs when two (wrapped) labels and two fields of a readable width fit side by side.
  const int spacing = d_->grid->horizontalSpacing();
  // A field's readable width is the width of an 18-character sample number plus 12 pixels.
  const int field = fontMetrics().horizontalAdvance(QStringLiteral("320102197607123456")) + 12;
  const int margins = d_->grid->contentsMargins().left() + d_->grid->contentsMargins().right();
  const int fixed = margins + Button7->maximumWidth() + spacing;  // the "?" has a fixed width
  // `qMax` keeps the divisor at least 1, and `qBound` keeps the result between 1 and `kMaxPairs`
  // even for a tiny or negative width.
  return qBound(1, (width - fixed) / qMax(1, LabelCap() + field + 2 * spacing), kMaxPairs);
}

// Each list is filled under a signal blocker, so neither `fieldChanged` nor `cbbZgzlChange` runs.
// An index of -1 then leaves nothing picked.
void Tfrmluru::fillLists() {
  Database& db = vdDataModule->db();
  const struct {
    PickList* list;
    const char* table;
  } lists[] = {{cbbIDStyle, "zjlx"}, {cbbZylb, "zylb"},   {cbbZgzl, "zgzl"},  {cbbMz, "mz"},     {cbbXb, "xb"},
               {cbbZzmm, "zzmm"},    {cbbZgxw, "zgxw"},   {cbbZgxl, "zgxl"},  {cbbCszy, "cszy"}, {cbbStzkJd, "stzk"},
               {cbbPthJd, "pth"},    {cbbSxpdJd, "sxpd"}, {cbbxxkcJd, "xxkc"}};
  for (const auto& l : lists) {
    const QSignalBlocker block(l.list);
    FillPickList(l.list, DictionaryRows(db, QString::fromLatin1(l.table)));
    l.list->setCurrentIndex(-1);
  }
  // The search's lists: qualification types, and the collection units by name.
  FillPickList(ComboBox1, DictionaryRows(db, QStringLiteral("zgzl")));
  ComboBox1->setCurrentIndex(-1);
  ComboBox2->clear();
  const RowSet units = CollectionUnitList(db);
  // The unit list holds plain unit names, without a "code-" prefix.
  for (int i = 0; i < units.rowCount(); ++i) ComboBox2->addItem(units.text(i, QStringLiteral("cjdw")));
  ComboBox2->setCurrentIndex(-1);
}

// `majorPositions` is rebuilt right after the major tree loads, because the old item pointers are
// no longer valid. `TreeView1` and `TreeView2` hold the subject trees that `cbbZgzlChange` chooses
// for the "ABC" and "D" groups.
void Tfrmluru::loadTrees() {
  Database& db = vdDataModule->db();
  LoadCodeTree(DictionaryRows(db, QStringLiteral("sxzy")), tvSxzy);
  d_->majorPositions.clear();
  int index = 0;
  for (QTreeWidgetItemIterator it(tvSxzy); *it; ++it) d_->majorPositions.insert(*it, index++);
  LoadCodeTree(SubjectRowsStartingWith(db, QStringLiteral("ABC")), TreeView1);
  LoadCodeTree(SubjectRowsStartingWith(db, QStringLiteral("D")), TreeView2);
  LoadCodeTree(DictionaryRows(db, QStringLiteral("jszw")), tvJszw);
}

void Tfrmluru::loadSchools() { LoadSchoolTree(tvSsyx); }

// All of the set-up runs with `loading_` set, so the default dates and filled lists don't count as
// edits. The rollback restores the earlier value when the inner block ends.
void Tfrmluru::FormCreate() {
  {
    const QScopedValueRollback<bool> loading(loading_, true);
    dtCsrq->setDate(Today());
    dtTbsj->setDate(Today());
    dtpWyhyj->setDate(Today());
    fillLists();
    ApplicantModel& model = vdDataModule->applicants();
    // Drops this window's earlier connections to the model, so that running `FormCreate` again
    // doesn't connect each handler twice.
    model.disconnect(this);
    // New titles carry no sort mark: the list starts in entry order again.
    sortColumn_.clear();
    sortAscending_ = true;
    model.setColumns(kGridColumns, {QStringLiteral("id"), QStringLiteral("姓名"), QStringLiteral("证件号码"),
                                    QStringLiteral("采集单位"), QStringLiteral("工作单位"), QStringLiteral("档案号")});
    // Applicants are listed by entry time, oldest first.
    vdDataModule->OpenApplicants(QStringLiteral("select * from bm order by lrsj asc"));
    DBGrid1->setModel(&model);
    // Column 0 holds the id, which the model uses to address records and is not shown.
    DBGrid1->setColumnHidden(0, true);
    // The widths follow the font in use: each column holds its longest usual text, and an
    // identity number shows in full.
    const QFontMetrics fm = DBGrid1->fontMetrics();
    const char* samples[] = {"欧阳秀英", "32010219760712345X", "示范师范学院", "示范市第18中学", "档案号码"};
    // A worked example of the list width: the header, both frames and a scroll bar's width, plus
    // each sample text's width plus 14. The list is fixed to that sum, and the form side gets the
    // rest of the window.
    int listWidth = DBGrid1->verticalHeader()->sizeHint().width() + DBGrid1->frameWidth() * 2 +
                    DBGrid1->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    for (int i = 0; i < 5; ++i) {
      const int w = fm.horizontalAdvance(QString::fromUtf8(samples[i])) + 14;
      DBGrid1->setColumnWidth(i + 1, w);
      listWidth += w;
    }
    gridWidth_ = listWidth;
    DBGrid1->setFixedWidth(listWidth);
    // The row is selected only when the grid shows a different one, so a change that began in the
    // grid doesn't select again. Every current-row change then reloads the form and the row
    // buttons.
    connect(&model, &ApplicantModel::currentRowChanged, this, [this](int row) {
      RunGuarded([&] {
        if (row >= 0 && DBGrid1->currentIndex().row() != row) DBGrid1->selectRow(row);
        DBGrid1CellClick();
        syncRowButtons();
      });
    });
    connect(&model, &QAbstractItemModel::rowsInserted, this, Guarded(this, &Tfrmluru::ShowRecordCount));
    connect(&model, &QAbstractItemModel::rowsRemoved, this, Guarded(this, &Tfrmluru::ShowRecordCount));
    connect(&model, &QAbstractItemModel::modelReset, this, Guarded(this, &Tfrmluru::ShowRecordCount));
    // The flag on the grid makes sure the selection-to-model connection is made once, however
    // often `FormCreate` runs.
    if (!DBGrid1->property("vdBound").toBool()) {
      DBGrid1->setProperty("vdBound", true);
      connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
              [&model](const QModelIndex& current) { RunGuarded([&] { model.setCurrentRow(current.row()); }); });
    }
    loadTrees();
    // The same defaults that `clearForm` restores from the bindings' cleared values.
    edtGzdw->setText(QStringLiteral("无"));
    cbbJszw->setText(QStringLiteral("D0-无"));
    cbbRjxk->setTree(tvRjxk);
    edtGxyj->setEnabled(false);
    lblGxyj->setEnabled(false);
    // When the field configuration fails to load, the list of fields is left empty and a notice is
    // shown; the window still opens.
    try {
      d_->fields = LoadFieldConf(Globals().AppDir + QStringLiteral("conf/FieldConf.xml"));
    } catch (const VdError& e) {
      d_->fields.clear();
      CurrentPrompter().notice(QStringLiteral("xml载入失败\r\r") + e.message());
    }
    ShowRecordCount();
  }
  // Set after the loading block so these stay disabled until the first real edit.
  BitBtn4->setEnabled(false);
  BitBtn6->setEnabled(false);
  setBatchEnabled(false);
}

// `showEvent` calls this on the first show only.
void Tfrmluru::FormShow() {
  // Showing is no edit: 增加 and 更新 stay as the load left them.
  const QScopedValueRollback<bool> loading(loading_, true);
  DBGrid1CellClick();
  dtpWyhyj->setDate(Today());
  dtTbsj->setDate(Today());
}

void Tfrmluru::ReloadList() { openList(QStringLiteral("select * from bm order by lrsj asc"), {}); }

// Does nothing when the count label can't be found.
void Tfrmluru::ShowRecordCount() {
  if (auto* panel = StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel2")))
    panel->setText(QStringLiteral("记录数：%1").arg(vdDataModule->applicants().rowCount()));
}

// Also answers false while `vdDataModule` is null, without touching the model.
bool Tfrmluru::HasCurrentApplicant() const { return vdDataModule && vdDataModule->applicants().currentRow() >= 0; }
QString Tfrmluru::ApplicantName() const { return edtXm->text().trimmed(); }
QString Tfrmluru::QualificationTypeName() const { return TextAfter(QStringLiteral("-"), cbbZgzl->currentText()); }

// Any user change makes the form differ from the stored row. Add and update become possible, and
// the work history is blocked until the change is saved.
void Tfrmluru::fieldChanged() {
  if (loading_) return;
  BitBtn4->setEnabled(true);
  BitBtn6->setEnabled(true);
  Button4->setEnabled(false);
}

// The qualification code picks the subject group and reloads `tvRjxk` for it. The subject is
// cleared and its tree switched: "ABC" uses `TreeView1`, "D" uses `TreeView2`, and any other group
// uses `tvRjxk`. Only code "7" enables the university opinion; for any other code that opinion is
// cleared. This runs even while `loading_` is set.
void Tfrmluru::cbbZgzlChange() {
  const QString code = Code(cbbZgzl->currentText());
  Database& db = vdDataModule->db();
  rjxkGroup_ = SubjectGroupOf(db, code);
  LoadCodeTree(SubjectRowsOfGroup(db, rjxkGroup_), tvRjxk);
  cbbRjxk->setText(QString());
  cbbRjxk->setTree(rjxkGroup_ == QLatin1String("ABC") ? TreeView1
                   : rjxkGroup_ == QLatin1String("D") ? TreeView2
                                                      : tvRjxk);
  const bool university = code == QLatin1String("7");
  if (!university) edtGxyj->clear();
  edtGxyj->setEnabled(university);
  lblGxyj->setEnabled(university);
}

// Nothing changes when there is no current row or the row's record comes back empty. Add and
// update end up disabled, because the form now shows what is stored.
void Tfrmluru::DBGrid1CellClick() {
  ApplicantModel& model = vdDataModule->applicants();
  const int row = model.currentRow();
  if (row < 0) return;
  // Everything is read before the form changes, so that a failed read leaves the form
  // as it was, and the loading flag falls back however the load ends.
  const RowSet rs = model.record(row);
  if (rs.isEmpty()) return;
  const QByteArray zp = model.photo(row);
  const VdRcd r = RecordFromRow(rs, 0);
  const QScopedValueRollback<bool> loading(loading_, true);
  loadRecord(r);
  edtZsbh->setText(rs.text(0, QStringLiteral("zsbh")));
  setPhoto(zp);
  BitBtn4->setEnabled(false);
  BitBtn6->setEnabled(false);
  setBatchEnabled(false);
  syncRowButtons();
  // The capture windows read the shown applicant's photo from the photo work file.
  WritePhotoWorkFile(zp);
}

// An empty photo deletes the work file instead of leaving the previous applicant's photo in it.
void Tfrmluru::WritePhotoWorkFile(const QByteArray& jpeg) {
  const QString work = Globals().AppDir + kPhotoWorkFile;
  if (jpeg.isEmpty())
    RemoveFile(work);
  else
    WriteFileAtomically(work, jpeg);
}

// `photo_` keeps the bytes even when they cannot be decoded. In that case the placeholder text is
// shown instead of an image.
void Tfrmluru::setPhoto(const QByteArray& jpeg) {
  photo_ = jpeg;
  QPixmap pixmap;
  if (!jpeg.isEmpty() && pixmap.loadFromData(jpeg)) {
    Image1->setPixmap(pixmap.scaled(Image1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  } else {
    Image1->setPixmap(QPixmap());
    Image1->setText(QStringLiteral("单击选择照片"));
  }
}

// Indexes are -1 for lists with nothing picked, and `rdjgyj` is -1 when no opinion is checked. The
// add and update checks receive these and may change them.
EntryChoices Tfrmluru::choices() const {
  EntryChoices c;
  c.zgzl = cbbZgzl->currentIndex();
  c.zylb = cbbZylb->currentIndex();
  c.xb = cbbXb->currentIndex();
  c.mz = cbbMz->currentIndex();
  c.zjlx = cbbIDStyle->currentIndex();
  c.zgxl = cbbZgxl->currentIndex();
  c.zgxw = cbbZgxw->currentIndex();
  c.sxpd = cbbSxpdJd->currentIndex();
  c.stzk = cbbStzkJd->currentIndex();
  c.xxkc = cbbxxkcJd->currentIndex();
  c.pth = cbbPthJd->currentIndex();
  c.rdjgyj = rgRdjgyj->checkedId();
  return c;
}

// Only lists the check sent back with a negative index are cleared. The check's other changes are
// not applied to the form.
void Tfrmluru::applyChoices(const EntryChoices& c) {
  if (c.zgxl < 0) cbbZgxl->setCurrentIndex(-1);
  if (c.sxpd < 0) cbbSxpdJd->setCurrentIndex(-1);
  if (c.stzk < 0) cbbStzkJd->setCurrentIndex(-1);
  if (c.xxkc < 0) cbbxxkcJd->setCurrentIndex(-1);
  if (c.pth < 0) cbbPthJd->setCurrentIndex(-1);
}

// Fills the record from the binding table, then overrides some fields. The name is passed through
// `CleanName`, the ID number is upper-cased, and the batch, user and point come from the globals.
// For example, checking 不同意 gives id 1, so `flag` becomes `kFlagRejected` and `jgyj` is false.
// `jgyj` is true only for `kFlagApproved`.
VdRcd Tfrmluru::collect() const {
  using Kind = Private::Kind;
  VdRcd r;
  for (const Private::Binding& b : d_->bindings) {
    switch (b.kind) {
      case Kind::Edit:
        r.*b.text = static_cast<QLineEdit*>(b.control)->text().trimmed();
        break;
      case Kind::Pick:
        r.*b.text = Code(static_cast<QComboBox*>(b.control)->currentText());
        break;
      case Kind::TreeCode:
        r.*b.text = Code(static_cast<TreeCombo*>(b.control)->text());
        break;
      case Kind::Text:
        r.*b.text = static_cast<TreeCombo*>(b.control)->text().trimmed();
        break;
      case Kind::Date:
        r.*b.text = static_cast<QDateEdit*>(b.control)->date().toString(QStringLiteral("yyyy-MM-dd"));
        break;
      case Kind::Check:
        r.*b.flag = static_cast<QCheckBox*>(b.control)->isChecked();
        break;
    }
  }
  r.xm = CleanName(edtXm->text());
  r.sfzh = r.sfzh.toUpper();
  const GlobalValues& g = Globals();
  r.pcid = g.CurrentBatchId;
  r.user = g.CurrentUserId;
  r.bmd = g.CurrentPointId;
  const int opinion = rgRdjgyj->checkedId();
  r.flag = opinion < 0 ? QString() : QString::fromLatin1(kOpinionFlags[opinion]);
  r.jgyj = r.flag == QLatin1String(kFlagApproved);
  return r;
}

// The binding order matters here. Selecting the qualification type runs `cbbZgzlChange`, which
// clears the subject and switches its tree, so `rjxk` is loaded afterwards and into the right
// tree.
void Tfrmluru::loadRecord(const VdRcd& r) {
  using Kind = Private::Kind;
  for (const Private::Binding& b : d_->bindings) {
    switch (b.kind) {
      case Kind::Edit:
        static_cast<QLineEdit*>(b.control)->setText(r.*b.text);
        break;
      case Kind::Pick:
        // The change handling runs too: the type switches the subject tree and edtGxyj.
        SelectComboByCode(static_cast<QComboBox*>(b.control), r.*b.text);
        break;
      case Kind::TreeCode: {
        // The first node (depth first) whose caption contains the stored code.
        auto* combo = static_cast<TreeCombo*>(b.control);
        const QString code = r.*b.text;
        // The search uses the combo's current tree. When no node caption holds the code, or the
        // code is empty, the raw code is shown.
        const QString caption = code.isEmpty() ? QString() : FindTreeNode(combo->tree(), code);
        combo->setText(caption.isEmpty() ? code : caption);
        break;
      }
      case Kind::Text:
        static_cast<TreeCombo*>(b.control)->setText(r.*b.text);
        break;
      case Kind::Date:
        // A column text that doesn't parse as a date leaves the date edit showing its previous
        // date.
        if (const QDate d = ParseDateText(r.*b.text); d.isValid()) static_cast<QDateEdit*>(b.control)->setDate(d);
        break;
      case Kind::Check:
        static_cast<QCheckBox*>(b.control)->setChecked(r.*b.flag);
        break;
    }
  }
  // "4" (returned with a certificate) chooses no opinion.
  setOpinion(r.flag);
}

// Every date goes back to today and every check box is unchecked. The photo, certificate number
// and opinion are cleared as well. Resetting the qualification type still runs its own change
// handler, which `loading_` does not hold back.
void Tfrmluru::clearForm() {
  using Kind = Private::Kind;
  const QScopedValueRollback<bool> loading(loading_, true);
  for (const Private::Binding& b : d_->bindings) {
    switch (b.kind) {
      case Kind::Edit:
        static_cast<QLineEdit*>(b.control)->setText(b.cleared);
        break;
      case Kind::Pick:
        static_cast<QComboBox*>(b.control)->setCurrentIndex(-1);
        break;
      case Kind::TreeCode:
      case Kind::Text:
        static_cast<TreeCombo*>(b.control)->setText(b.cleared);
        break;
      case Kind::Date:
        static_cast<QDateEdit*>(b.control)->setDate(Today());
        break;
      case Kind::Check:
        static_cast<QCheckBox*>(b.control)->setChecked(false);
        break;
    }
  }
  edtZsbh->clear();
  setPhoto({});
  setOpinion(QString());
}

// Exclusivity is turned off for a moment, because an exclusive group won't let its checked button
// be unchecked. A flag that matches none of the three leaves every button unchecked.
void Tfrmluru::setOpinion(const QString& flag) {
  rgRdjgyj->setExclusive(false);
  for (QAbstractButton* b : rgRdjgyj->buttons()) b->setChecked(false);
  rgRdjgyj->setExclusive(true);
  for (int i = 0; i < 3; ++i)
    if (flag == QLatin1String(kOpinionFlags[i])) rgRdjgyj->button(i)->setChecked(true);
}

// Registers every bound control with the getter and setter for its field. `cbbZgzl` comes before
// `edtGxyj` and `cbbRjxk` so that the type switch's clearing happens before their own values load.
void Tfrmluru::bindFields() {
  using Kind = Private::Kind;
  auto edit = [this](QLineEdit* e, QString VdRcd::*field, const QString& cleared = {}) {
    d_->bindings.append({e, Kind::Edit, field, nullptr, cleared});
  };
  auto pick = [this](QComboBox* c, QString VdRcd::*field) { d_->bindings.append({c, Kind::Pick, field}); };
  auto date = [this](QDateEdit* d, QString VdRcd::*field) { d_->bindings.append({d, Kind::Date, field}); };
  auto check = [this](QCheckBox* c, bool VdRcd::*flag) { d_->bindings.append({c, Kind::Check, nullptr, flag}); };
  edit(edtbmh, &VdRcd::bmh);
  edit(edtXm, &VdRcd::xm);
  edit(edtSfzh, &VdRcd::sfzh);
  edit(edtGzdw, &VdRcd::gzdw, QStringLiteral("无"));
  edit(edtHj, &VdRcd::hj);
  edit(edtCsd, &VdRcd::csd);
  edit(edtTxdz, &VdRcd::txdz);
  edit(edtYb, &VdRcd::yb);
  edit(edtLxdh, &VdRcd::lxdh);
  edit(edtMobile, &VdRcd::mobile);
  edit(edtDzyx, &VdRcd::dzyx);
  edit(edtDah, &VdRcd::dah);
  edit(edtJddwName, &VdRcd::jddwname);
  edit(edtJddwAdd, &VdRcd::jddwadd);
  edit(edtJddwTel, &VdRcd::jddwtel);
  edit(edtJddwZip, &VdRcd::jddwZip);
  edit(edtMs, &VdRcd::ms);
  edit(edtMsZz, &VdRcd::mszz);
  edit(edtSj, &VdRcd::sj);
  edit(edtSjZz, &VdRcd::sjzz);
  edit(edtWyhyj, &VdRcd::wyhyj);
  edit(edtZr, &VdRcd::zr);
  edit(edtRemark, &VdRcd::remark);
  edit(LabeledEdit1, &VdRcd::cjdw);
  pick(cbbIDStyle, &VdRcd::zjlx);
  pick(cbbZgzl, &VdRcd::zgzl);  // before the subject and edtGxyj, which it switches
  pick(cbbZylb, &VdRcd::zylb);
  pick(cbbXb, &VdRcd::xb);
  pick(cbbMz, &VdRcd::mz);
  pick(cbbZzmm, &VdRcd::zzmm);
  pick(cbbZgxw, &VdRcd::zgxw);
  pick(cbbZgxl, &VdRcd::zgxl);
  pick(cbbCszy, &VdRcd::cszy);
  pick(cbbSxpdJd, &VdRcd::sxpdjd);
  pick(cbbStzkJd, &VdRcd::stzkjd);
  pick(cbbxxkcJd, &VdRcd::xxkcjd);
  pick(cbbPthJd, &VdRcd::pthjd);
  edit(edtGxyj, &VdRcd::gxyj);
  // The school is stored as the full text of the combo, not as a code.
  d_->bindings.append({cbbByxx, Kind::Text, &VdRcd::byxx});
  d_->bindings.append({cbbSxzy, Kind::TreeCode, &VdRcd::sxzy});
  d_->bindings.append({cbbJszw, Kind::TreeCode, &VdRcd::jszw, nullptr, QStringLiteral("D0-无")});
  d_->bindings.append({cbbRjxk, Kind::TreeCode, &VdRcd::rjxk});
  date(dtCsrq, &VdRcd::csrq);
  date(dtTbsj, &VdRcd::tbsj);
  date(dtpWyhyj, &VdRcd::wyhyjDate);
  check(chkSxpdJd, &VdRcd::sxpdjdPassed);
  check(chkStzkJd, &VdRcd::stzkjdPassed);
  check(chkxxkcJd, &VdRcd::xxkcjdPassed);
  check(chkPthJd, &VdRcd::pthjdPassed);
  check(chkMs, &VdRcd::msPassed);
  check(chkSj, &VdRcd::sjPassed);
  check(chkWyhyj, &VdRcd::wyhyjPassed);
}

bool Tfrmluru::save(bool adding) {
  // The photo is stored from memory; the photo work file follows it for the windows that
  // read it, and a work file that cannot be written stops the save before anything is stored.
  const QByteArray zp = photo_;
  ApplicantModel& model = vdDataModule->applicants();
  const int row = model.currentRow();
  QString id;
  // Errors from writing the work file and from storing the record are both caught here and
  // reported as a failed save.
  try {
    WritePhotoWorkFile(zp);
    if (adding)
      id = InsertApplicant(vdDataModule->db(), collect(), zp);
    else
      UpdateApplicant(vdDataModule->db(), model.id(row), collect(), zp);
  } catch (const VdError& e) {
    CurrentPrompter().notice(QStringLiteral("保存失败"));
    CurrentPrompter().error(e.message());
    return false;
  }
  // Stored: the list follows (a failure here is the list's, not the save's).
  if (adding) {
    // A new applicant is added to the list by the id the insert returned. An update refreshes the
    // row and then reloads the form from it.
    model.appendById(id);
  } else {
    model.refreshRow(row);
    DBGrid1CellClick();
  }
  return true;
}

// The saved form now matches the stored row, so add and update are disabled and the work history
// is enabled again.
void Tfrmluru::afterSave() {
  LabeledEdit1->setEnabled(false);
  Button4->setEnabled(true);
  BitBtn4->setEnabled(false);
  BitBtn6->setEnabled(false);
  ShowRecordCount();
}

// When the check fails, the choices it adjusted are applied and the ID number may be cleared. A
// passing check leads to the insert.
void Tfrmluru::BitBtn4Click() {
  EntryCheck check;
  check.certificateNumber = edtZsbh->text();
  check.choices = choices();
  check.record = collect();
  if (!CheckBeforeAdd(*vdDataModule, check, Globals(), Now(), CurrentPrompter())) {
    applyChoices(check.choices);
    if (check.clearIdNumber) edtSfzh->clear();
    return;
  }
  if (!save(true)) return;
  CurrentPrompter().success(QStringLiteral("信息保存成功！"));
  afterSave();
}

// The stored ID number, name and qualification type of the current row are passed to the update
// check along with the form's values.
void Tfrmluru::BitBtn6Click() {
  ApplicantModel& model = vdDataModule->applicants();
  EntryCheck check;
  check.certificateNumber = edtZsbh->text();
  check.choices = choices();
  check.record = collect();
  check.hasCurrentRow = model.currentRow() >= 0;
  if (check.hasCurrentRow) {
    const RowSet current = model.record(model.currentRow());
    if (!current.isEmpty()) {
      check.currentSfzh = current.text(0, QStringLiteral("sfzh"));
      check.currentXm = current.text(0, QStringLiteral("xm"));
      check.currentZgzl = current.text(0, QStringLiteral("zgzl"));
    }
  }
  if (!CheckBeforeUpdate(*vdDataModule, check, Globals(), Now(), CurrentPrompter())) {
    applyChoices(check.choices);
    return;
  }
  if (!save(false)) return;
  CurrentPrompter().notice(QStringLiteral("信息更新成功！"));
  afterSave();
}

// The confirmation names the applicant as "name-ID number" from the form. The stored row is
// deleted only when there is a current row; the form is cleared either way.
void Tfrmluru::BitBtn5Click() {
  ApplicantModel& model = vdDataModule->applicants();
  if (model.rowCount() == 0) return;
  const QString who = edtXm->text().trimmed() + QLatin1Char('-') + edtSfzh->text().trimmed();
  if (!CurrentPrompter().confirm(QStringLiteral("确定要删除") + QuotedLiteral(who) + QStringLiteral("吗？"))) return;
  const int row = model.currentRow();
  if (row >= 0) {
    DeleteApplicant(vdDataModule->db(), model.id(row));
    model.removeListRow(row);
  }
  BitBtn2Click();
  ShowRecordCount();
}

// The form is cleared, the selection dropped and the model's current row set to -1, all with
// `loading_` set so none of it counts as an edit.
void Tfrmluru::BitBtn2Click() {
  clearForm();
  // The list keeps no current row: 更新 has nothing to overwrite until a row is chosen.
  const QScopedValueRollback<bool> loading(loading_, true);
  DBGrid1->selectionModel()->clear();
  vdDataModule->applicants().setCurrentRow(-1);
  BitBtn4->setEnabled(false);
  BitBtn6->setEnabled(false);
  syncRowButtons();
}

// The work history is available only for a shown row with no unsaved edit, which is when 增加 is
// disabled.
void Tfrmluru::syncRowButtons() {
  const bool hasRow = vdDataModule->applicants().currentRow() >= 0;
  BitBtn5->setEnabled(hasRow);
  Button4->setEnabled(hasRow && !BitBtn4->isEnabled());
}

void Tfrmluru::Button4Click() {
  ApplicantModel& model = vdDataModule->applicants();
  if (model.currentRow() < 0) {
    CurrentPrompter().notice(QStringLiteral("首先选择一条记录"));
    return;
  }
  ShowfrmGrjl(this, model.id(model.currentRow()));
}

// The subject search needs the qualification type, so nothing opens until one is picked.
void Tfrmluru::Button7Click() {
  if (cbbZgzl->currentIndex() < 0) {
    CurrentPrompter().notice(QStringLiteral("请选择资格种类！"));
    return;
  }
  pickCode(cbbRjxk, true);
}

void Tfrmluru::Button8Click() { pickCode(cbbSxzy, false); }

// Runs a modal code search. A picked code is written into the combo and counted as an edit, the
// same way `fieldChanged` counts one, but without checking `loading_`.
void Tfrmluru::pickCode(TreeCombo* combo, bool subjects) {
  TFrmquerymore2 search(subjects ? TFrmquerymore2::Mode::Subjects : TFrmquerymore2::Mode::Majors,
                        cbbZgzl->currentText(), this);
  search.exec();
  if (search.picked().isEmpty()) return;
  combo->setText(search.picked());
  Button4->setEnabled(false);
  BitBtn4->setEnabled(true);
  BitBtn6->setEnabled(true);
}

void Tfrmluru::Button12Click() {
  const QString portrait = QDir(Globals().AppDir).filePath(kCapturePortraitFile);
  RemoveFile(portrait);  // a portrait left from before must not pass for a new one
  ShowCapPic(this);
  takeCapturedPhoto(portrait);
}

// A portrait file that exists and opens becomes the photo and counts as an edit. Otherwise the
// current photo's bytes are written back to the work file.
void Tfrmluru::takeCapturedPhoto(const QString& portrait) {
  QFile f(portrait);
  if (f.exists() && f.open(QIODevice::ReadOnly)) {
    const QByteArray jpeg = f.readAll();
    f.close();
    setPhoto(jpeg);
    fieldChanged();
    return;
  }
  // Nothing taken: the photo shown stays, and so does its work file.
  WritePhotoWorkFile(photo_);
}

void Tfrmluru::Button16Click() {
  const QString portrait = QDir(Globals().AppDir).filePath(kCapturePortraitFile);
  RemoveFile(portrait);
  ShowWebcam(this);
  takeCapturedPhoto(portrait);
}

// Only a file that passes the photo check is loaded. Any other result clears the photo and shows a
// notice, with a fixed message when the size is wrong and otherwise the check's reason.
void Tfrmluru::Image1Click() {
  const QString path = CurrentPrompter().chooseOpenFile(QStringLiteral("选择照片"),
                                                        QStringLiteral("jpg图片 (*.jpg *.jpeg)"), Globals().AppDir);
  if (path.isEmpty()) return;
  QString why;
  const PhotoCheck result = CheckPhotoFile(path, MainIniPath(Globals().AppDir), &why);
  if (result == PhotoCheck::Fits) {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) setPhoto(f.readAll());
    fieldChanged();
    return;
  }
  setPhoto({});
  CurrentPrompter().notice(result == PhotoCheck::WrongSize ? QStringLiteral("图片大小不符合要求") : why);
}

// Resize events are passed on after the rearranging, so the viewport still handles them. A click
// on the image is consumed once it opens the file chooser.
bool Tfrmluru::eventFilter(QObject* watched, QEvent* event) {
  if (d_->scroll && watched == d_->scroll->viewport() && event->type() == QEvent::Resize) {
    arrangeForm(pairsForWidth(static_cast<QResizeEvent*>(event)->size().width()));
    return false;
  }
  if (watched == Image1 && event->type() == QEvent::MouseButtonRelease) {
    RunGuarded([this] { Image1Click(); });
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void Tfrmluru::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // `shown_` makes `FormShow` run on the first show only, not each time the window is restored.
  if (!shown_) {
    shown_ = true;
    RunGuarded([this] { FormShow(); });
  }
}

void Tfrmluru::closeEvent(QCloseEvent* event) {
  // The window lives as long as the program: closing only minimises it.
  event->ignore();
  // When the window has a parent frame, the frame is minimised instead of the window itself.
  if (QWidget* frame = parentWidget())
    frame->showMinimized();
  else
    showMinimized();
}

}  // namespace vd
