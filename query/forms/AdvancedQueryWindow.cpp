/*
 * A dialog in which the operator picks a field from the field file, an operator symbol and a
 * value, and collects conditions in a list. Choosing a field decides which of three value pickers
 * is shown: combo, subject tree or date. Searching turns the conditions into applicant lines for
 * the target QueryWindow, then closes the dialog. One instance lives for the whole run, so its
 * conditions survive between showings. ShowAdvancedQueryWindow sets the target only while the
 * dialog is open.
 */
#include "AdvancedQueryWindow.h"

#include "DataModule.h"
#include "ErrorBoundary.h"
#include "Globals.h"
#include "Prompter.h"
#include "QueryWindow.h"
#include "TreeCombo.h"
#include "WidgetHelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace vd {

AdvancedQueryWindow::AdvancedQueryWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmPrintCard"));
  setWindowTitle(QStringLiteral("高级查询"));
  cbbField = new QComboBox(this);
  cbbField->setObjectName(QStringLiteral("cbbField"));
  cbbStyle = new QComboBox(this);
  cbbStyle->setObjectName(QStringLiteral("cbbStyle"));
  cbbStyle->setEditable(true);
  // Editable, so symbols other than the three offered can be typed.
  cbbStyle->addItems({QStringLiteral("="), QStringLiteral(">"), QStringLiteral("<")});
  cbbValue = new QComboBox(this);
  cbbValue->setObjectName(QStringLiteral("cbbValue"));
  cbbValue->setEditable(true);
  cbbValue->setMinimumWidth(220);
  tvRjxk = new QTreeWidget(this);
  tvRjxk->setObjectName(QStringLiteral("tvRjxk"));
  tvRjxk->setHeaderHidden(true);
  tvRjxk->setSortingEnabled(true);
  tvRjxk->sortByColumn(0, Qt::AscendingOrder);
  tvRjxk->setFixedHeight(160);
  tvRjxk->hide();
  cbbSubject = new TreeCombo(true, this);
  cbbSubject->setObjectName(QStringLiteral("cbbSubject"));
  cbbSubject->setTree(tvRjxk);
  // Only leaves of the subject tree can be picked.
  cbbSubject->canPick = [](QTreeWidgetItem* item) { return item->childCount() == 0; };
  cbbSubject->hide();
  dtValue = MakeDateEdit(this, "dtValue");
  dtValue->hide();
  ListBox1 = new QListWidget(this);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  Button2 = MakeButton(this, "Button2", QStringLiteral("添加条件"));
  Button3 = MakeButton(this, "Button3", QStringLiteral("删除"));
  Button4 = MakeButton(this, "Button4", QStringLiteral("全部删除"));
  Button6 = MakeButton(this, "Button6", QStringLiteral("查询"));
  BitBtn1 = MakeButton(this, "BitBtn1", QStringLiteral("退出"));

  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("字段"), this));
  row->addWidget(cbbField, 1);
  row->addWidget(cbbStyle);
  row->addWidget(cbbValue, 1);
  row->addWidget(cbbSubject, 1);
  row->addWidget(dtValue, 1);
  row->addWidget(Button2);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button3);
  buttons->addWidget(Button4);
  buttons->addStretch();
  buttons->addWidget(Button6);
  buttons->addWidget(BitBtn1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(new QLabel(QStringLiteral("查询条件"), this));
  layout->addWidget(ListBox1, 1);
  layout->addLayout(buttons);
  resize(720, 420);

  connect(cbbField, &QComboBox::activated, this, Guarded(this, &AdvancedQueryWindow::fieldChosen));
  connect(Button2, &QPushButton::clicked, this, Guarded(this, &AdvancedQueryWindow::addCondition));
  connect(Button3, &QPushButton::clicked, this, Guarded(this, &AdvancedQueryWindow::deleteCondition));
  connect(Button4, &QPushButton::clicked, this, Guarded(this, &AdvancedQueryWindow::deleteAllConditions));
  connect(Button6, &QPushButton::clicked, this, Guarded(this, &AdvancedQueryWindow::search));
  connect(BitBtn1, &QPushButton::clicked, this, Guarded(this, &AdvancedQueryWindow::quit));
  // Failure to read the file leaves the field list empty, and every handler then returns at its
  // index check.
  RunGuarded([this] { loadFields(); });
}

void AdvancedQueryWindow::loadFields() {
  cbbField->clear();
  fields_.clear();
  try {
    // AppDir is joined without a separator, so it must already end with one.
    fields_ = LoadFieldConf(Globals().AppDir + QStringLiteral("conf/FieldConf.xml"));
  } catch (const VdError& e) {
    CurrentPrompter().notice(QStringLiteral("xml载入失败\r\r") + e.message());
    return;
  }
  for (const FieldDescription& f : fields_) cbbField->addItem(f.describe);
  // No field is preselected, so the operator must activate one before a value picker is prepared.
  cbbField->setCurrentIndex(-1);
}

void AdvancedQueryWindow::fieldChosen() {
  const int index = cbbField->currentIndex();
  if (index < 0 || index >= fields_.size()) return;
  const FieldDescription& f = fields_[index];
  cbbValue->clear();
  cbbValue->clearEditText();
  // Exactly one of the three pickers is visible afterwards.
  const auto show = [this](QWidget* value) {
    for (QWidget* w :
         {static_cast<QWidget*>(cbbValue), static_cast<QWidget*>(cbbSubject), static_cast<QWidget*>(dtValue)})
      w->setVisible(w == value);
  };
  const QString type = f.type.trimmed();
  // The steps follow one another: a later one may show another picker.
  if (!f.rtable.isEmpty()) {
    if (type == QLatin1String("tree")) {
      // Subjects, whatever table the file names.
      LoadCodeTree(vdDataModule->db().query(QStringLiteral("SELECT * FROM rjxk")), tvRjxk);
      cbbSubject->setText(QString());
      show(cbbSubject);
    } else {
      // Only schema tables reach here, since LoadFieldConf drops any others. Items read
      // "first-second", and a table with a single column gives "code-".
      const RowSet rows = vdDataModule->db().query(QStringLiteral("SELECT * FROM \"%1\"").arg(f.rtable));
      for (int i = 0; i < rows.rowCount(); ++i)
        cbbValue->addItem(rows.value(i, 0).toString().trimmed() + QLatin1Char('-') +
                          (rows.columnCount() > 1 ? rows.value(i, 1).toString().trimmed() : QString()));
      cbbValue->setCurrentIndex(cbbValue->count() > 0 ? 0 : -1);
      show(cbbValue);
    }
  }
  if (type == QLatin1String("Boolean")) {
    cbbValue->clear();
    cbbValue->addItems({QStringLiteral("true"), QStringLiteral("false")});
    cbbValue->setCurrentIndex(0);
    show(cbbValue);
  }
  if (type == QLatin1String("DateTime")) show(dtValue);
  if (type.isEmpty()) show(cbbValue);
  // Other kinds ("yx") keep the pickers of the field before.
  if (f.describe.trimmed() == QStringLiteral("证书编号")) cbbValue->setEditText(QStringLiteral("请输入最后六位"));
}

QString AdvancedQueryWindow::valueText() const {
  // A visible subject picker takes precedence. The date is read separately, in addCondition.
  return !cbbSubject->isHidden() ? cbbSubject->text() : cbbValue->currentText();
}

void AdvancedQueryWindow::addCondition() {
  const int index = cbbField->currentIndex();
  if (cbbField->currentText().trimmed().isEmpty() || cbbStyle->currentText().trimmed().isEmpty()) return;
  if (index < 0 || index >= fields_.size()) return;
  const AdvancedCondition c = MakeCondition(fields_[index], cbbStyle->currentText(), valueText(), dtValue->date());
  // conditions_ and the list rows are kept index for index; deleteCondition relies on this.
  conditions_.append(c);
  ListBox1->addItem(c.line);
}

void AdvancedQueryWindow::deleteCondition() {
  const int row = ListBox1->currentRow();
  // A current row that is not selected deletes nothing.
  if (row < 0 || !ListBox1->currentItem()->isSelected()) return;
  delete ListBox1->takeItem(row);
  conditions_.removeAt(row);
}

void AdvancedQueryWindow::deleteAllConditions() {
  ListBox1->clear();
  conditions_.clear();
}

void AdvancedQueryWindow::search() {
  if (conditions_.isEmpty() || !target) return;
  QueryWindow* query = target;
  // The callback turns a major's code into its node in the query window's tree. An empty code
  // gives empty text.
  const QStringList lines = AdvancedLines(vdDataModule->db(), query->mode(), conditions_, [query](const QString& code) {
    return code.isEmpty() ? QString() : FindTreeNode(query->tvSxzy, code);
  });
  query->SetFoundLines(lines);
  accept();
}

void AdvancedQueryWindow::quit() { reject(); }

namespace {

// A function-local static, so there is one pointer per run. It clears itself when the dialog is
// destroyed.
QPointer<AdvancedQueryWindow>& Form() {
  static QPointer<AdvancedQueryWindow> form;
  return form;
}

}  // namespace

void CreateAdvancedQueryWindow(QWidget* parent) {
  QPointer<AdvancedQueryWindow>& form = Form();
  // An existing dialog is kept along with its conditions.
  if (form) return;
  form = new AdvancedQueryWindow(parent);
  // A dialog without a parent is deleted when the application quits.
  if (!parent) QObject::connect(qApp, &QCoreApplication::aboutToQuit, form, &QObject::deleteLater);
}

void ShowAdvancedQueryWindow(QueryWindow* query) {
  // Made once for the run: the conditions stay between showings.
  CreateAdvancedQueryWindow(nullptr);
  QPointer<AdvancedQueryWindow>& form = Form();
  // The target is set only for the duration of exec and cleared afterwards.
  form->target = query;
  form->exec();
  form->target = nullptr;
  // Hides the subject tree, so that the next showing opens with it closed.
  form->tvRjxk->hide();
}

}  // namespace vd
