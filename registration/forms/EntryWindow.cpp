// The entry window: its construction, the binding of the form to the record, the list and the
// photo shown.
#include "EntryWindow.h"
#include "EntryWindowPrivate.h"

#include "ApplicantModel.h"
#include "ApplicantStore.h"
#include "Clock.h"
#include "CollectionUnits.h"
#include "DataModule.h"
#include "SchoolTree.h"
#include "Dictionaries.h"
#include "ErrorBoundary.h"
#include "FieldConf.h"
#include "Files.h"
#include "Globals.h"
#include "Helpers.h"
#include "Schema.h"
#include "Startup.h"
#include "TreeCombo.h"
#include "WidgetHelpers.h"

#include <QButtonGroup>
#include <QTimer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>

namespace vd {

namespace {

const QString kPhotoWorkFile = QStringLiteral("temp.jpg");
// The opinion buttons 暂不处理, 不同意, 同意 in their order, as flag values.
const char* const kOpinionFlags[3] = {kFlagPending, kFlagRejected, kFlagApproved};
const QStringList kGridColumns = {QStringLiteral("xm"), QStringLiteral("sfzh"), QStringLiteral("cjdw"),
                                  QStringLiteral("gzdw"), QStringLiteral("dah")};

}  // namespace

// The order matters: buildForm creates the controls, bindFields stores pointers to them, and
// setUpForm fills the lists and opens the list. Its row changes load the form through those
// bindings.
EntryWindow::EntryWindow(QWidget* parent) : QWidget(parent), d_(new Private) {
  setObjectName(QStringLiteral("frmluru"));
  setWindowTitle(QStringLiteral("教师资格录入"));
  buildForm();
  bindFields();
  setUpForm();
  // On an office's database server the list follows what the other stations save, row by row,
  // a second after they commit.
  if (vdDataModule && vdDataModule->db().isServer()) {
    // The timer is parented to the window, so it stops when the window is destroyed.
    auto* follow = new QTimer(this);
    follow->setObjectName(QStringLiteral("tmrOtherStations"));
    connect(follow, &QTimer::timeout, this, Guarded(this, &EntryWindow::followOtherStations));
    follow->start(1000);
  }
}

// Takes the pending change notices from the database and passes them to the applicant model. A
// tick with no notices does nothing.
void EntryWindow::followOtherStations() {
  // Not inside a transaction of this station (an import showing a message, say): its rows
  // are not the others' and not yet committed; the notices wait for the next tick.
  if (!vdDataModule || vdDataModule->db().inTransaction()) return;
  const QStringList notices = vdDataModule->db().takeChangeNotices();
  if (!notices.isEmpty()) vdDataModule->applicants().followChanges(notices);
}

EntryWindow::~EntryWindow() { delete d_; }

const QVector<FieldDescription>& EntryWindow::fields() const { return d_->fields; }

// Refills each pick list from the dictionary table named beside it. The search lists are filled
// after them.
void EntryWindow::fillLists() {
  Database& db = vdDataModule->db();
  const struct {
    PickList* list;
    const char* table;
  } lists[] = {{cbbIDStyle, "zjlx"}, {cbbZylb, "zylb"},   {cbbZgzl, "zgzl"},  {cbbMz, "mz"},     {cbbXb, "xb"},
               {cbbZzmm, "zzmm"},    {cbbZgxw, "zgxw"},   {cbbZgxl, "zgxl"},  {cbbCszy, "cszy"}, {cbbStzkJd, "stzk"},
               {cbbPthJd, "pth"},    {cbbSxpdJd, "sxpd"}, {cbbxxkcJd, "xxkc"}};
  for (const auto& l : lists) {
    // With signals blocked, neither the refill nor clearing the choice reaches the change
    // handlers, and each list ends with no choice.
    const QSignalBlocker block(l.list);
    FillPickList(l.list, DictionaryRows(db, QString::fromLatin1(l.table)));
    l.list->setCurrentIndex(-1);
  }
  // A new applicant's document is an identity card unless another is chosen, so that typing
  // the form in its order derives the birth date and sex from the number.
  SelectComboByCode(cbbIDStyle, QString::fromLatin1(kIdCardType));
  // The search's lists: qualification types, and the collection units by name.
  FillPickList(ComboBox1, DictionaryRows(db, QStringLiteral("zgzl")));
  ComboBox1->setCurrentIndex(-1);
  ComboBox2->clear();
  // The unit list holds only the cjdw names as text, so a search by unit matches the name rather
  // than a code.
  const RowSet units = CollectionUnitList(db);
  for (int i = 0; i < units.rowCount(); ++i) ComboBox2->addItem(units.text(i, QStringLiteral("cjdw")));
  ComboBox2->setCurrentIndex(-1);
}

void EntryWindow::loadTrees() {
  Database& db = vdDataModule->db();
  LoadCodeTree(DictionaryRows(db, QStringLiteral("sxzy")), tvSxzy);
  // majorPositions maps each node of tvSxzy to its place in the iterator's depth-first order,
  // counted from 0. For example, the first top node is 0, its first child 1, and that child's
  // first child 2.
  d_->majorPositions.clear();
  int index = 0;
  for (QTreeWidgetItemIterator it(tvSxzy); *it; ++it) d_->majorPositions.insert(*it, index++);
  // Subject rows starting with "ABC" go to TreeView1 and those starting with "D" to TreeView2.
  // qualificationTypeChanged hands one of them to cbbRjxk for those groups.
  LoadCodeTree(SubjectRowsStartingWith(db, QStringLiteral("ABC")), TreeView1);
  LoadCodeTree(SubjectRowsStartingWith(db, QStringLiteral("D")), TreeView2);
  LoadCodeTree(DictionaryRows(db, QStringLiteral("jszw")), tvJszw);
}

void EntryWindow::loadSchools() { LoadSchoolTree(tvSsyx); }

void EntryWindow::setUpForm() {
  {
    // While loading_ is true, the dates, lists and default texts set here do not reach
    // fieldChanged, so the save buttons stay off. The rollback restores the flag however the block
    // ends.
    const QScopedValueRollback<bool> loading(loading_, true);
    dtCsrq->setDate(Today());
    dtTbsj->setDate(Today());
    dtpWyhyj->setDate(Today());
    fillLists();
    ApplicantModel& model = vdDataModule->applicants();
    // setUpForm is a public slot and can run again. Dropping this window's earlier model
    // connections keeps the ones below from being made twice. The grid's own connections are
    // guarded separately by vdBound.
    model.disconnect(this);
    // New titles carry no sort mark: the list starts in entry order again.
    sortColumn_.clear();
    sortAscending_ = true;
    model.setColumns(kGridColumns, {QStringLiteral("id"), QStringLiteral("姓名"), QStringLiteral("证件号码"),
                                    QStringLiteral("采集单位"), QStringLiteral("工作单位"), QStringLiteral("档案号")});
    // The list is ordered by lrsj ascending, which matches the cleared sort mark above.
    vdDataModule->OpenApplicants(QStringLiteral("select * from bm order by lrsj asc"));
    DBGrid1->setModel(&model);
    DBGrid1->setColumnHidden(0, true);
    // The widths follow the font in use: each column holds its longest usual text, and an
    // identity number shows in full.
    const QFontMetrics fm = DBGrid1->fontMetrics();
    const char* samples[] = {"欧阳秀英", "32010219760712345X", "示范师范学院", "示范市第18中学", "档案号码"};
    // The fixed width starts with the row header, both frame edges and a scrollbar's width. The
    // five columns then fit without a horizontal scrollbar.
    int listWidth = DBGrid1->verticalHeader()->sizeHint().width() + DBGrid1->frameWidth() * 2 +
                    DBGrid1->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    for (int i = 0; i < 5; ++i) {
      // Column i+1 receives sample i, because column 0 is the hidden id. A sample 126 pixels wide,
      // for example, gives a 140 pixel column.
      const int w = fm.horizontalAdvance(QString::fromUtf8(samples[i])) + 14;
      DBGrid1->setColumnWidth(i + 1, w);
      listWidth += w;
    }
    // gridWidth_ keeps this narrow width, and the grid is fixed to it.
    gridWidth_ = listWidth;
    DBGrid1->setFixedWidth(listWidth);
    // The model's current row drives the grid. The row is selected only when the grid is
    // elsewhere, so the grid's own handler does not call setCurrentRow again for the same row. A
    // row of -1 leaves the form, because loadCurrentApplicant returns early.
    connect(&model, &ApplicantModel::currentRowChanged, this, [this](int row) {
      RunGuarded([&] {
        if (row >= 0 && DBGrid1->currentIndex().row() != row) DBGrid1->selectRow(row);
        loadCurrentApplicant();
        syncRowButtons();
      });
    });
    connect(&model, &QAbstractItemModel::rowsInserted, this, Guarded(this, &EntryWindow::ShowRecordCount));
    connect(&model, &QAbstractItemModel::rowsRemoved, this, Guarded(this, &EntryWindow::ShowRecordCount));
    connect(&model, &QAbstractItemModel::modelReset, this, Guarded(this, &EntryWindow::ShowRecordCount));
    // The vdBound property marks the grid's connections as made. Disconnecting the model does not
    // remove them, so without the mark a repeated setUpForm would add them again.
    if (!DBGrid1->property("vdBound").toBool()) {
      DBGrid1->setProperty("vdBound", true);
      connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
              [&model](const QModelIndex& current) { RunGuarded([&] { model.setCurrentRow(current.row()); }); });
      // A click on the row already current reloads the form from the record too: what was
      // typed, or a photo a cancelled capture left, gives way to what is stored.
      connect(DBGrid1, &QAbstractItemView::pressed, this,
              [this, &model](const QModelIndex&) { rowAtPress_ = model.currentRow(); });
      // The form reloads only when the clicked row was already current at the press. A click that
      // moves to another row is loaded once, through currentRowChanged.
      connect(DBGrid1, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.row() >= 0 && index.row() == rowAtPress_) RunGuarded([&] { loadCurrentApplicant(); });
      });
    }
    loadTrees();
    // These defaults match the cleared values given to edtGzdw and cbbJszw in bindFields.
    edtGzdw->setText(QStringLiteral("无"));
    cbbJszw->setText(QStringLiteral("D0-无"));
    // cbbRjxk shows tvRjxk until a qualification type chooses its group's tree.
    cbbRjxk->setTree(tvRjxk);
    edtGxyj->setEnabled(false);
    lblGxyj->setEnabled(false);
    try {
      // If FieldConf.xml fails to load, the window has no field descriptions and shows a notice,
      // but setup carries on.
      d_->fields = LoadFieldConf(Globals().AppDir + QStringLiteral("conf/FieldConf.xml"));
    } catch (const VdError& e) {
      d_->fields.clear();
      CurrentPrompter().notice(QStringLiteral("xml载入失败\r\r") + e.message());
    }
    ShowRecordCount();
  }
  // These lines run after the loading block, so nothing set above can enable them again. The two
  // save buttons and the batch commands start disabled.
  BitBtn4->setEnabled(false);
  BitBtn6->setEnabled(false);
  setBatchEnabled(false);
}

// The load runs under the flag, and the two entry dates are then reset to today, again without
// counting as an edit.
void EntryWindow::showCurrentApplicant() {
  // Showing is no edit: 增加 and 更新 stay as the load left them.
  const QScopedValueRollback<bool> loading(loading_, true);
  loadCurrentApplicant();
  dtpWyhyj->setDate(Today());
  dtTbsj->setDate(Today());
}

void EntryWindow::ReloadList() { openList(QStringLiteral("select * from bm order by lrsj asc"), {}); }

void EntryWindow::ShowRecordCount() {
  // If the status bar has no StatusPanel2 label, the count is not shown anywhere.
  if (auto* panel = StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel2")))
    panel->setText(QStringLiteral("记录数：%1").arg(vdDataModule->applicants().rowCount()));
}

bool EntryWindow::HasCurrentApplicant() const { return vdDataModule && vdDataModule->applicants().currentRow() >= 0; }
QString EntryWindow::ApplicantName() const { return edtXm->text().trimmed(); }
// Returns the part of the qualification type's caption after "-".
QString EntryWindow::QualificationTypeName() const { return TextAfter(QStringLiteral("-"), cbbZgzl->currentText()); }

void EntryWindow::fieldChanged() {
  // During any load or clear, control changes are ignored. Afterwards, any edit enables BitBtn4
  // and BitBtn6 and disables Button4.
  if (loading_) return;
  BitBtn4->setEnabled(true);
  BitBtn6->setEnabled(true);
  Button4->setEnabled(false);
}

void EntryWindow::qualificationTypeChanged() {
  const QString code = EntryCode(cbbZgzl->currentText());
  Database& db = vdDataModule->db();
  // The type's code picks its subject group, and tvRjxk is rebuilt from that group's rows. The old
  // subject is cleared because it may not belong to the new group.
  rjxkGroup_ = SubjectGroupOf(db, code);
  LoadCodeTree(SubjectRowsOfGroup(db, rjxkGroup_), tvRjxk);
  cbbRjxk->setText(QString());
  cbbRjxk->setTree(rjxkGroup_ == QLatin1String("ABC") ? TreeView1
                   : rjxkGroup_ == QLatin1String("D") ? TreeView2
                                                      : tvRjxk);
  // Only type code "7" enables edtGxyj. Any other type also empties it, so collect stores nothing
  // there.
  const bool university = code == QLatin1String("7");
  if (!university) edtGxyj->clear();
  edtGxyj->setEnabled(university);
  lblGxyj->setEnabled(university);
}

void EntryWindow::loadCurrentApplicant() {
  ApplicantModel& model = vdDataModule->applicants();
  const int row = model.currentRow();
  if (row < 0) return;
  // Everything is read before the form changes, so that a failed read leaves the form
  // as it was, and the loading flag falls back however the load ends.
  const RowSet rs = model.record(row);
  // A current row whose record reads back empty leaves the form as it was.
  if (rs.isEmpty()) return;
  const QByteArray zp = model.photo(row);
  const VdRcd r = RecordFromRow(rs, 0);
  const QScopedValueRollback<bool> loading(loading_, true);
  loadRecord(r);
  // This is the number as the form shows it after loading, which is not necessarily the stored
  // text.
  loadedNumber_ = edtSfzh->text();
  edtZsbh->setText(rs.text(0, QStringLiteral("zsbh")));
  setPhoto(zp);
  BitBtn4->setEnabled(false);
  BitBtn6->setEnabled(false);
  setBatchEnabled(false);
  syncRowButtons();
  // The capture windows read the shown applicant's photo from the photo work file.
  WritePhotoWorkFile(zp);
}

// An empty photo removes the work file instead of writing an empty one.
void EntryWindow::WritePhotoWorkFile(const QByteArray& jpeg) {
  const QString work = Globals().AppDir + kPhotoWorkFile;
  if (jpeg.isEmpty())
    RemoveFile(work);
  else
    WriteFileAtomically(work, jpeg);
}

void EntryWindow::setPhoto(const QByteArray& jpeg) {
  // photo_ keeps the bytes even when they do not decode. In that case the label shows the prompt
  // text and no image.
  photo_ = jpeg;
  QPixmap pixmap;
  if (!jpeg.isEmpty() && pixmap.loadFromData(jpeg)) {
    Image1->setPixmap(pixmap.scaled(Image1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  } else {
    Image1->setPixmap(QPixmap());
    Image1->setText(QStringLiteral("单击选择照片"));
  }
}

// Every value is an index, with -1 meaning no choice. rgRdjgyj's checkedId is -1 when no opinion
// is checked.
EntryChoices EntryWindow::choices() const {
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

void EntryWindow::applyChoices(const EntryChoices& c) {
  // Only these five lists are touched, and only when their saved index was -1. A list that had a
  // choice keeps whatever it shows now.
  if (c.zgxl < 0) cbbZgxl->setCurrentIndex(-1);
  if (c.sxpd < 0) cbbSxpdJd->setCurrentIndex(-1);
  if (c.stzk < 0) cbbStzkJd->setCurrentIndex(-1);
  if (c.xxkc < 0) cbbxxkcJd->setCurrentIndex(-1);
  if (c.pth < 0) cbbPthJd->setCurrentIndex(-1);
}

VdRcd EntryWindow::collect() const {
  using Kind = Private::Kind;
  VdRcd r;
  for (const Private::Binding& b : d_->bindings) {
    switch (b.kind) {
      case Kind::Edit:
        // Plain edits are trimmed. Pick lists and code trees store only the code taken from their
        // caption, while cbbByxx (Text) stores its whole trimmed text.
        r.*b.text = static_cast<QLineEdit*>(b.control)->text().trimmed();
        break;
      case Kind::Pick:
        r.*b.text = EntryCode(static_cast<QComboBox*>(b.control)->currentText());
        break;
      case Kind::TreeCode:
        r.*b.text = EntryCode(static_cast<TreeCombo*>(b.control)->text());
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
  // The name is rebuilt by CleanName from the raw text. The number is upper-cased, so a trailing
  // "x" is stored as "X".
  r.xm = CleanName(edtXm->text());
  r.sfzh = r.sfzh.toUpper();
  const GlobalValues& g = Globals();
  r.pcid = g.CurrentBatchId;
  r.user = g.CurrentUserId;
  r.bmd = g.CurrentPointId;
  const int opinion = rgRdjgyj->checkedId();
  // The checked button's id indexes kOpinionFlags, and no choice stores an empty flag. jgyj is
  // true only for the approved flag.
  r.flag = opinion < 0 ? QString() : QString::fromLatin1(kOpinionFlags[opinion]);
  r.jgyj = r.flag == QLatin1String(kFlagApproved);
  return r;
}

void EntryWindow::loadRecord(const VdRcd& r) {
  using Kind = Private::Kind;
  // Bindings are applied in their stored order. cbbZgzl therefore switches the subject tree and
  // edtGxyj before cbbRjxk and edtGxyj are set from the record.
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
        // An empty code skips the search. A code found in no caption is shown as it is.
        const QString caption = code.isEmpty() ? QString() : FindTreeNode(combo->tree(), code);
        combo->setText(caption.isEmpty() ? code : caption);
        break;
      }
      case Kind::Text:
        static_cast<TreeCombo*>(b.control)->setText(r.*b.text);
        break;
      case Kind::Date:
        // A date text that does not parse leaves the control's date unchanged.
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

void EntryWindow::clearForm() {
  using Kind = Private::Kind;
  const QScopedValueRollback<bool> loading(loading_, true);
  for (const Private::Binding& b : d_->bindings) {
    switch (b.kind) {
      case Kind::Edit:
        // Each binding's cleared value applies. It is empty unless bindFields gave one, as for
        // edtGzdw ("无"), cbbIDStyle and cbbJszw.
        static_cast<QLineEdit*>(b.control)->setText(b.cleared);
        break;
      case Kind::Pick:
        if (b.cleared.isEmpty())
          static_cast<QComboBox*>(b.control)->setCurrentIndex(-1);
        else
          SelectComboByCode(static_cast<QComboBox*>(b.control), b.cleared);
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
  // The certificate number and the photo are not in the bindings, so they are cleared here.
  // Resetting loadedNumber_ marks the form as a new applicant.
  edtZsbh->clear();
  loadedNumber_.reset();
  setPhoto({});
  setOpinion(QString());
}

void EntryWindow::setOpinion(const QString& flag) {
  // In an exclusive group, the checked button cannot be unchecked. Exclusivity is lifted while all
  // buttons are cleared, and then the button whose id matches the flag's index in kOpinionFlags is
  // checked. An unknown flag leaves none checked.
  rgRdjgyj->setExclusive(false);
  for (QAbstractButton* b : rgRdjgyj->buttons()) b->setChecked(false);
  rgRdjgyj->setExclusive(true);
  for (int i = 0; i < 3; ++i)
    if (flag == QLatin1String(kOpinionFlags[i])) rgRdjgyj->button(i)->setChecked(true);
}

void EntryWindow::bindFields() {
  using Kind = Private::Kind;
  // The table's order is the order used by collect, loadRecord and clearForm. Dates and checks
  // have no cleared value: clearing gives today and unchecked.
  auto edit = [this](QLineEdit* e, QString VdRcd::*field, const QString& cleared = {}) {
    d_->bindings.append({e, Kind::Edit, field, nullptr, cleared});
  };
  auto pick = [this](QComboBox* c, QString VdRcd::*field, const QString& cleared = {}) {
    d_->bindings.append({c, Kind::Pick, field, nullptr, cleared});
  };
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
  pick(cbbIDStyle, &VdRcd::zjlx, QString::fromLatin1(kIdCardType));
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
  // edtGxyj is bound after cbbZgzl, so a loaded record's value is written after the type handler
  // has cleared or enabled it.
  edit(edtGxyj, &VdRcd::gxyj);
  // cbbByxx uses Text, so it stores its caption whole and not a code. The other three combos store
  // the code found in their trees.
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

bool EntryWindow::eventFilter(QObject* watched, QEvent* event) {
  // The viewport's width picks the number of label-field pairs and the label cap, and the form is
  // laid out again. Returning false lets the viewport still handle its resize.
  if (d_->scroll && watched == d_->scroll->viewport() && event->type() == QEvent::Resize) {
    const int width = static_cast<QResizeEvent*>(event)->size().width();
    const int pairs = pairsForWidth(width);
    arrangeForm(pairs, labelCapFor(width, pairs));
    return false;
  }
  if (watched == Image1 && event->type() == QEvent::MouseButtonRelease) {
    // Clicking the photo opens the file chooser, and the event is consumed.
    RunGuarded([this] { choosePhotoFile(); });
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void EntryWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show loads the current applicant and sets the focus. Later shows, such as
  // restoring from minimised, leave the form as typed.
  if (!shown_) {
    shown_ = true;
    RunGuarded([this] { showCurrentApplicant(); });
    // Typing starts in the first field (and the window's mnemonics work) without a click.
    edtXm->setFocus(Qt::OtherFocusReason);
  }
}

void EntryWindow::closeEvent(QCloseEvent* event) {
  // The window lives as long as the program: closing only minimises it.
  event->ignore();
  // The window minimises its parent frame when it has one, otherwise itself.
  if (QWidget* frame = parentWidget())
    frame->showMinimized();
  else
    showMinimized();
}

}  // namespace vd
