/*
 * Edits the departments tree file in a tree widget. loadTree fills the widget from
 * LoadDepartmentTree. Each add, rename or delete changes the widget first; save then rebuilds the
 * whole tree from the widget through NodeOf and writes it with SaveDepartmentTree. editable_
 * blocks every change after a file fails to load, until that file has been copied aside, so an
 * empty widget cannot overwrite it.
 */
#include "DepartmentsWindow.h"

#include "ErrorBoundary.h"

#include "DepartmentTree.h"
#include "SchoolTree.h"
#include "Errors.h"
#include "Files.h"
#include "Globals.h"
#include "Prompter.h"
#include "WidgetHelpers.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vd {

namespace {

// Copies an item and all its descendants depth-first, in the widget's child order. Names are taken
// as shown; SaveDepartmentTree trims them when writing.
DepartmentNode NodeOf(QTreeWidgetItem* item) {
  DepartmentNode n{item->text(0), {}};
  for (int i = 0; i < item->childCount(); ++i) n.children.append(NodeOf(item->child(i)));
  return n;
}

}  // namespace

DepartmentsWindow::DepartmentsWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmYx"));
  setWindowTitle(QStringLiteral("高校院系信息"));
  tvYx = new QTreeWidget(this);
  tvYx->setObjectName(QStringLiteral("tvYx"));
  tvYx->setHeaderHidden(true);
  tvYx->setEditTriggers(QAbstractItemView::NoEditTriggers);
  edtName = new QLineEdit(this);
  edtName->setObjectName(QStringLiteral("edtName"));
  edtNewName = new QLineEdit(this);
  edtNewName->setObjectName(QStringLiteral("edtNewName"));
  auto button = [this](const char* name, const QString& caption, void (DepartmentsWindow::*slot)()) {
    QPushButton* b = MakeButton(this, name, caption);
    connect(b, &QPushButton::clicked, this, Guarded(this, slot));
    return b;
  };
  Button4 = button("Button4", QStringLiteral("增加同级节点"), &DepartmentsWindow::addSibling);
  Button2 = button("Button2", QStringLiteral("增加子节点"), &DepartmentsWindow::addChild);
  Button3 = button("Button3", QStringLiteral("更改"), &DepartmentsWindow::renameNode);
  Button1 = button("Button1", QStringLiteral("删除"), &DepartmentsWindow::deleteNode);
  connect(tvYx, &QTreeWidget::currentItemChanged, this, Guarded(this, &DepartmentsWindow::showSelectedNode));
  auto* edits = new QGridLayout;
  edits->addWidget(new QLabel(QStringLiteral("新节点名称："), this), 0, 0);
  edits->addWidget(edtName, 0, 1);
  edits->addWidget(Button4, 0, 2);
  edits->addWidget(Button2, 0, 3);
  edits->addWidget(new QLabel(QStringLiteral("更改为："), this), 1, 0);
  edits->addWidget(edtNewName, 1, 1);
  edits->addWidget(Button3, 1, 2);
  edits->addWidget(Button1, 1, 3);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tvYx, 1);
  layout->addLayout(edits);
  resize(560, 520);
  loadTree();
}

void DepartmentsWindow::loadTree() {
  // The widget is cleared first, so after a failed load it stays empty.
  tvYx->clear();
  QVector<DepartmentNode> roots;
  try {
    roots = LoadDepartmentTree(DepartmentTreePath());
  } catch (const VdError& e) {
    // Saving what the window shows would replace the whole list by an empty one.
    setEditable(false);
    CurrentPrompter().notice(e.message() + QStringLiteral("\r院系列表没有载入，为免覆盖原有内容，现在不能修改。"));
    // An earlier copy is never written over: the next free name keeps this one.
    QString kept = DepartmentTreePath() + QStringLiteral(".bak");
    // Tries .bak first, then .bak2, .bak3 and so on until a name is free: with .bak and .bak2
    // present, the copy goes to .bak3.
    for (int n = 2; QFileInfo::exists(kept); ++n) kept = DepartmentTreePath() + QStringLiteral(".bak%1").arg(n);
    // Declining leaves editing disabled and the file untouched.
    if (!CurrentPrompter().question(
            QStringLiteral("是否新建院系列表？原文件将另存为 %1。").arg(QFileInfo(kept).fileName())))
      return;
    // The unreadable file is copied aside before editing is enabled. The first save from the empty
    // widget then replaces the original.
    CopyFileAtomically(DepartmentTreePath(), kept);
    setEditable(true);
    return;
  }
  setEditable(true);
  AddDepartmentItems(roots, nullptr, tvYx);
}

void DepartmentsWindow::setEditable(bool editable) {
  editable_ = editable;
  for (QPushButton* b : {Button4, Button2, Button3, Button1}) b->setEnabled(editable);
}

// Each slot that changes the tree calls this first, in addition to the buttons being disabled.
bool DepartmentsWindow::refused() const {
  if (editable_) return false;
  CurrentPrompter().notice(QStringLiteral("院系列表没有载入，不能修改。请修复 conf/yx 后重新打开本窗口。"));
  return true;
}

void DepartmentsWindow::showSelectedNode() {
  QTreeWidgetItem* item = tvYx->currentItem();
  edtNewName->setText(item ? item->text(0) : QString());
}

bool DepartmentsWindow::add(bool asChild) {
  if (refused()) return false;
  const QString name = edtName->text().trimmed();
  if (name.isEmpty()) {
    CurrentPrompter().message(Prompter::Icon::Information, QString(), QStringLiteral("名称不能为空"));
    return false;
  }
  QTreeWidgetItem* selected = tvYx->currentItem();
  if (selected) {
    // The new node's future siblings must not carry the name already.
    QList<QTreeWidgetItem*> siblings;
    // The siblings are the selection's children when adding a child, otherwise its parent's
    // children, or the top-level items when that parent is null.
    QTreeWidgetItem* parent = asChild ? selected : selected->parent();
    const int count = parent ? parent->childCount() : tvYx->topLevelItemCount();
    for (int i = 0; i < count; ++i) siblings << (parent ? parent->child(i) : tvYx->topLevelItem(i));
    for (QTreeWidgetItem* s : siblings) {
      // Names are compared trimmed. The clashing node is selected and expanded so the operator can
      // see it.
      if (s->text(0).trimmed() == name) {
        tvYx->setCurrentItem(s);
        s->setExpanded(true);
        CurrentPrompter().message(Prompter::Icon::Information, QString(), QStringLiteral("名称重复，请重新输入！"));
        return false;
      }
    }
  }
  // With nothing selected, the new node becomes a top-level item.
  QTreeWidgetItem* parent = selected ? (asChild ? selected : selected->parent()) : nullptr;
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvYx);
  item->setText(0, name);
  // Expanding the item above makes the new node visible; for a first child, that item is the
  // parent.
  if (QTreeWidgetItem* before = tvYx->itemAbove(item)) before->setExpanded(true);
  tvYx->setCurrentItem(item);
  save();
  return true;
}

void DepartmentsWindow::addSibling() { add(false); }
void DepartmentsWindow::addChild() { add(true); }

void DepartmentsWindow::renameNode() {
  if (refused()) return;
  QTreeWidgetItem* item = tvYx->currentItem();
  if (!item) return;
  const QString name = edtNewName->text().trimmed();
  if (name.isEmpty()) {
    CurrentPrompter().message(Prompter::Icon::Information, QString(), QStringLiteral("名称不能为空"));
    return;
  }
  // The new name replaces the node's text; its children stay under it.
  item->setText(0, name);
  save();
}

void DepartmentsWindow::deleteNode() {
  if (refused()) return;
  QTreeWidgetItem* item = tvYx->currentItem();
  if (!item) return;
  if (!CurrentPrompter().confirm(QStringLiteral("确定要删除'") + item->text(0) + QStringLiteral("'吗？"))) return;
  // Deleting the item removes its whole subtree from the widget, and so from the saved file.
  delete item;
  save();
  if (!tvYx->currentItem()) edtNewName->clear();
}

void DepartmentsWindow::save() {
  QVector<DepartmentNode> roots;
  // Top-level items become the roots, in the widget's order.
  for (int i = 0; i < tvYx->topLevelItemCount(); ++i) roots.append(NodeOf(tvYx->topLevelItem(i)));
  SaveDepartmentTree(DepartmentTreePath(), roots);
}

void ShowDepartmentsWindow(QWidget* parent) {
  DepartmentsWindow window(parent);
  window.exec();
}

}  // namespace vd
