/*
 * Lets the operator edit the collection units in a one-column grid and pick one of them. Each grid
 * item carries its cjdw rowid in Qt::UserRole; an item without it is a row not yet stored. Edits
 * reach the database through post, which itemChanged calls. filling_ is raised whenever the window
 * itself changes items, so that those changes are not posted back. ShowCollectionUnitsWindow runs
 * the dialog modally and returns the chosen name.
 */
#include "CollectionUnitsWindow.h"

#include "ErrorBoundary.h"

#include "CollectionUnits.h"
#include "DataModule.h"
#include "Prompter.h"
#include "WidgetHelpers.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vd {

CollectionUnitsWindow::CollectionUnitsWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Frmcjdw"));
  setWindowTitle(QStringLiteral("编辑采集单位"));
  DBGrid1 = new QTableWidget(0, 1, this);
  DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
  DBGrid1->setHorizontalHeaderLabels({QStringLiteral("信息采集单位")});
  DBGrid1->setColumnWidth(0, 365);
  DBGrid1->horizontalHeader()->setStretchLastSection(true);
  DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  auto button = [this](const char* name, const QString& caption, void (CollectionUnitsWindow::*slot)()) {
    QPushButton* b = MakeButton(this, name, caption);
    connect(b, &QPushButton::clicked, this, Guarded(this, slot));
    return b;
  };
  Button1 = button("Button1", QStringLiteral("增加"), &CollectionUnitsWindow::addUnit);
  Button2 = button("Button2", QStringLiteral("删除"), &CollectionUnitsWindow::deleteUnit);
  Button3 = button("Button3", QStringLiteral("选择并返回"), &CollectionUnitsWindow::chooseAndReturn);
  // A name typed into the grid is stored as soon as the cell is left.
  connect(DBGrid1, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // Skipped while the window fills items itself; otherwise every loaded name would be posted
    // back as a rename.
    if (!filling_) RunGuarded([&] { post(item->row()); });
  });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* b : {Button1, Button2, Button3}) buttons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(DBGrid1, 1);
  layout->addLayout(buttons);
  resize(420, 400);
  loadUnits();
}

void CollectionUnitsWindow::loadUnits() {
  const RowSet units = CollectionUnitList(vdDataModule->db());
  filling_ = true;
  DBGrid1->setRowCount(units.rowCount());
  for (int r = 0; r < units.rowCount(); ++r) {
    auto* item = new QTableWidgetItem(units.text(r, QStringLiteral("cjdw")));
    item->setData(Qt::UserRole, units.value(r, QStringLiteral("rowid")));
    DBGrid1->setItem(r, 0, item);
  }
  filling_ = false;
}

void CollectionUnitsWindow::post(int row) {
  QTableWidgetItem* item = DBGrid1->item(row, 0);
  if (!item) return;
  const QString name = item->text().trimmed();
  const QVariant rowid = item->data(Qt::UserRole);
  try {
    // A stored row is renamed to whatever the cell holds. A new row is inserted only once it has a
    // non-empty name, and then keeps the rowid that the insert returns.
    if (rowid.isValid()) {
      RenameCollectionUnit(vdDataModule->db(), rowid.toLongLong(), name);
    } else if (!name.isEmpty()) {
      // Setting the rowid emits itemChanged again; filling_ stops that from re-entering post.
      filling_ = true;
      item->setData(Qt::UserRole, AddCollectionUnit(vdDataModule->db(), name));
      filling_ = false;
    }
  } catch (const VdError& e) {
    // The flag is reset here as well, since the insert can throw after it was raised.
    filling_ = false;
    CurrentPrompter().error(e.message());
  }
}

void CollectionUnitsWindow::addUnit() {
  const int row = DBGrid1->rowCount();
  // The blank row has no rowid, so nothing is stored until a name is typed into it.
  filling_ = true;
  DBGrid1->insertRow(row);
  DBGrid1->setItem(row, 0, new QTableWidgetItem());
  filling_ = false;
  DBGrid1->setCurrentCell(row, 0);
  DBGrid1->editItem(DBGrid1->item(row, 0));
}

void CollectionUnitsWindow::deleteUnit() {
  const int row = DBGrid1->currentRow();
  if (row < 0 || !DBGrid1->item(row, 0)) return;
  QTableWidgetItem* item = DBGrid1->item(row, 0);
  const QString name = item->text().trimmed();
  // The check goes by name against bm; a unit that any applicant carries is kept.
  if (CollectionUnitInUse(vdDataModule->db(), name)) {
    CurrentPrompter().message(Prompter::Icon::Information, QStringLiteral("提示"),
                              QStringLiteral("此信息采集单位有数据，不能删除！"));
    return;
  }
  if (!CurrentPrompter().confirm(QStringLiteral("确定要删除'") + name + QStringLiteral("'吗？"))) return;
  // A row that was never stored has no rowid and is only removed from the grid.
  if (item->data(Qt::UserRole).isValid())
    DeleteCollectionUnit(vdDataModule->db(), item->data(Qt::UserRole).toLongLong());
  DBGrid1->removeRow(row);
}

void CollectionUnitsWindow::chooseAndReturn() {
  // A cell still being edited is stored first.
  if (QWidget* editor = DBGrid1->focusWidget(); editor && editor != DBGrid1) DBGrid1->setFocus();
  const int row = DBGrid1->currentRow();
  if (row >= 0 && DBGrid1->item(row, 0)) {
    post(row);
    chosen_ = DBGrid1->item(row, 0)->text().trimmed();
  }
  // The dialog closes even with no row selected, leaving chosen_ empty.
  accept();
}

QString ShowCollectionUnitsWindow(QWidget* parent) {
  CollectionUnitsWindow window(parent);
  window.exec();
  return window.chosen();
}

}  // namespace vd
