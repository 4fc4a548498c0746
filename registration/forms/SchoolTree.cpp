/*
 * Turns the department tree read from conf/yx under the application directory into QTreeWidget
 * items. It recurses so each node's children sit under its item, and it turns a picked item back
 * into its caption path.
 */
#include "SchoolTree.h"

#include "Errors.h"
#include "Globals.h"
#include "Prompter.h"

#include <QTreeWidget>

namespace vd {

QString DepartmentTreePath() { return Globals().AppDir + QStringLiteral("conf/yx"); }

void AddDepartmentItems(const QVector<DepartmentNode>& nodes, QTreeWidgetItem* parent, QTreeWidget* tree) {
  for (const DepartmentNode& n : nodes) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, n.text);
    AddDepartmentItems(n.children, item, tree);
  }
}

void LoadSchoolTree(QTreeWidget* tree) {
  tree->clear();
  try {
    AddDepartmentItems(LoadDepartmentTree(DepartmentTreePath()), nullptr, tree);
  } catch (const VdError& e) {
    CurrentPrompter().notice(e.message());
  }
}

QString SchoolPath(QTreeWidgetItem* item) {
  QString path;
  // No separator is added, so B under A gives "AB".
  for (QTreeWidgetItem* i = item; i; i = i->parent()) path.prepend(i->text(0));
  return path;
}

}  // namespace vd
