/*
 * Modal dialog that merges another workstation's database file into the data module's database
 * under a chosen collection unit. The operator picks a file and a unit from a combo box that
 * reloads its units each time its list opens. merge runs MergeWorkstationFile, reports its stages
 * in the second status panel and shows the counts. It then runs the reloadEntry callback, fills
 * the grid with the duplicates read from the data module, and offers to export them to Excel. The
 * import button is enabled again however a merge ends.
 */
#include "MergeWindow.h"

#include "DataModule.h"
#include "ErrorBoundary.h"
#include "ExcelExport.h"
#include "Globals.h"
#include "Merge.h"
#include "Prompter.h"
#include "RowSetModel.h"
#include "CollectionUnitsWindow.h"
#include "WidgetHelpers.h"

#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

namespace vd {

namespace {

// The same four titles serve as the grid's column names and its headers.
const QStringList& GridTitles() {
  static const QStringList titles = {QStringLiteral("姓名"), QStringLiteral("证件号码"), QStringLiteral("工作单位"),
                                     QStringLiteral("联系电话")};
  return titles;
}

// The second status panel shows what the merge is doing.
class PanelProgress : public NullProgress {
 public:
  PanelProgress(QLabel* panel, QStatusBar* bar) : panel_(panel), bar_(bar) {}
  void setText(const QString& text) override {
    panel_->setText(text);
    // Repainting the whole bar shows the text at once, since the merge holds the thread.
    bar_->repaint();
  }

 private:
  QLabel* panel_;
  QStatusBar* bar_;
};

}  // namespace

void UnitComboBox::showPopup() {
  // beforePopup runs before the list opens, so units added or removed elsewhere appear in it.
  if (beforePopup) RunGuarded(beforePopup);
  QComboBox::showPopup();
}

MergeWindow::MergeWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmHbsj"));
  setWindowTitle(QStringLiteral("数据合并"));

  auto* source = new QGroupBox(QStringLiteral("选择需要导入的数据"), this);
  edtSj = MakeEdit(source, "edtSj");
  Button1 = MakeButton(source, "Button1", QStringLiteral("选择"));
  auto* sourceRow = new QHBoxLayout(source);
  sourceRow->addWidget(edtSj, 1);
  sourceRow->addWidget(Button1);

  auto* repeated = new QGroupBox(QStringLiteral("重复数据"), this);
  DBGrid1 = new QTableView(repeated);
  DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
  DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DBGrid1->horizontalHeader()->setStretchLastSection(true);
  DBGrid1->verticalHeader()->setDefaultSectionSize(20);
  duplicates_ = new RowSetModel(DBGrid1);
  // An empty row set with the titles gives the grid its headers before any merge.
  duplicates_->setRows(RowSet(GridTitles(), {}), GridTitles(), GridTitles());
  DBGrid1->setModel(duplicates_);
  auto* repeatedLayout = new QVBoxLayout(repeated);
  repeatedLayout->addWidget(DBGrid1);

  ComboBox1 = new UnitComboBox(this);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->setMinimumWidth(220);
  ComboBox1->beforePopup = [this] { reloadUnits(); };
  // The filter is the eventFilter below, which drops typed characters.
  ComboBox1->installEventFilter(this);
  Button2 = MakeButton(this, "Button2", QStringLiteral("管理采集单位"));
  Button3 = MakeButton(this, "Button3", QStringLiteral("更新采集单位"));
  Button3->setVisible(false);
  BitBtn1 = MakeButton(this, "BitBtn1", QStringLiteral("导入"));
  BitBtn2 = MakeButton(this, "BitBtn2", QStringLiteral("退出"));

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  panel0_ = new QLabel(StatusBar1);
  panel0_->setObjectName(QStringLiteral("StatusPanel1"));
  panel0_->setFixedWidth(250);
  panel1_ = new QLabel(StatusBar1);
  panel1_->setObjectName(QStringLiteral("StatusPanel2"));
  panel1_->setMinimumWidth(50);
  StatusBar1->addWidget(panel0_);
  StatusBar1->addWidget(panel1_, 1);

  auto* unitRow = new QHBoxLayout;
  unitRow->addWidget(new QLabel(QStringLiteral("采集单位"), this));
  unitRow->addWidget(ComboBox1, 1);
  unitRow->addWidget(Button2);
  unitRow->addWidget(Button3);
  unitRow->addStretch();
  unitRow->addWidget(BitBtn1);
  unitRow->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(source);
  layout->addWidget(repeated, 1);
  layout->addLayout(unitRow);
  layout->addWidget(StatusBar1);
  resize(640, 440);

  // Filled now as well, with no unit chosen: the operator picks one.
  reloadUnits();
  connect(Button1, &QPushButton::clicked, this, Guarded(this, &MergeWindow::chooseFile));
  connect(Button2, &QPushButton::clicked, this, Guarded(this, &MergeWindow::manageUnits));
  connect(BitBtn1, &QPushButton::clicked, this, Guarded(this, &MergeWindow::merge));
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

bool MergeWindow::eventFilter(QObject* watched, QEvent* event) {
  // A unit can only be picked from the list: typed characters are dropped, while the keys
  // that move through the list or between controls still work.
  if (watched == ComboBox1 && event->type() == QEvent::KeyPress) {
    const QString text = static_cast<QKeyEvent*>(event)->text();
    // Typing "a" gives text "a", printable, so it is dropped; arrow keys give empty text and Tab
    // gives a tab, which is not printable, so both reach the combo box.
    if (!text.isEmpty() && text.at(0).isPrint()) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void MergeWindow::reloadUnits() {
  const QString current = ComboBox1->currentText();
  // The blocker keeps clear and refill from emitting change signals.
  const QSignalBlocker block(ComboBox1);
  ComboBox1->clear();
  ComboBox1->addItems(CollectionUnits(*vdDataModule));
  // findText gives -1 when the previous unit is gone or none was chosen, leaving nothing selected.
  ComboBox1->setCurrentIndex(ComboBox1->findText(current));
}

void MergeWindow::chooseFile() {
  const QString file = CurrentPrompter().chooseOpenFile(QStringLiteral("选择合并数据文件"),
                                                        QStringLiteral("数据库文件(*.db)"), QDir::homePath());
  if (!file.isEmpty()) edtSj->setText(QDir::toNativeSeparators(file));
}

void MergeWindow::manageUnits() {
  // The list is reloaded even when nothing was chosen, because the units window can change it.
  const QString chosen = ShowCollectionUnitsWindow(this);
  reloadUnits();
  if (!chosen.isEmpty()) ComboBox1->setCurrentIndex(ComboBox1->findText(chosen));
}

void MergeWindow::merge() {
  Prompter& prompter = CurrentPrompter();
  const QString path = edtSj->text().trimmed();
  if (path.isEmpty()) {
    prompter.notice(QStringLiteral("请选择合并数据文件！"));
    return;
  }
  const QString unit = ComboBox1->currentText().trimmed();
  if (unit.isEmpty()) {
    prompter.notice(QStringLiteral("请选择信息采集单位！"));
    return;
  }
  BitBtn1->setEnabled(false);
  // Whatever ends the command, the operator can start it again (with another file).
  struct Enable {
    QPushButton* button;
    ~Enable() { button->setEnabled(true); }
  } enable{BitBtn1};
  // The title shows the file being merged and stays after the merge.
  setWindowTitle(QStringLiteral("数据合并 - ") + QDir::toNativeSeparators(path));

  PanelProgress progress(panel1_, StatusBar1);
  // The question lambda is called by the merge whenever it needs an answer, so the operator is
  // asked during the run.
  const WorkstationMerge result = MergeWorkstationFile(
      *vdDataModule, QDir::fromNativeSeparators(path), unit, Globals().MaxApplications,
      [&prompter] { return prompter.question(QStringLiteral("记录已经存在，是否覆盖采集单位名称？")); }, &progress);
  // A file of another batch ends here, before counts, reload or duplicate listing.
  if (!result.sameBatch) {
    prompter.success(QStringLiteral("将要导入的数据不是相同批次，不能合并！"));
    return;
  }
  // With 12 inserted and 3 duplicates the panel reads "导入12重复3".
  panel0_->setText(QStringLiteral("导入%1重复%2").arg(result.inserted).arg(result.duplicates));
  panel1_->setText(QStringLiteral("数据合并完成！"));
  // Enabled already before the message; the Enable guard enables it again on any return.
  BitBtn1->setEnabled(true);
  prompter.success(MergeDoneText(result.inserted, result.duplicates));
  if (reloadEntry) reloadEntry();

  // The duplicates are read back from the data module after the merge and shown even when the
  // operator declines to save them.
  const RowSet& duplicates = OpenMergeDuplicates(*vdDataModule);
  duplicates_->setRows(duplicates, GridTitles(), GridTitles());
  DBGrid1->resizeColumnsToContents();
  if (!duplicates.isEmpty() && prompter.question(QStringLiteral("是否保存重复的数据？")))
    ExportDataSetToExcel(duplicates, 100, QString(), QString());
}

// The window lives on the stack; exec returns when it closes.
void ShowMergeWindow(QWidget* parent, std::function<void()> reloadEntry) {
  MergeWindow window(parent);
  window.reloadEntry = std::move(reloadEntry);
  window.exec();
}

}  // namespace vd
