// The school picker's tree, filled from the department list conf/yx: shared by the entry
// window, the searches, the query window and the departments window that edits the list.
#pragma once

#include "DepartmentTree.h"

#include <QString>
#include <QVector>

class QTreeWidget;
class QTreeWidgetItem;

namespace vd {

// The department list of the workspace.
QString DepartmentTreePath();
// The nodes as items under `parent`, or at the top of `tree` when `parent` is null.
void AddDepartmentItems(const QVector<DepartmentNode>& nodes, QTreeWidgetItem* parent, QTreeWidget* tree);
// Fills a school picker's tree from conf/yx (reloaded at every drop-down); a list that cannot
// be read is said in a notice and leaves the tree empty.
void LoadSchoolTree(QTreeWidget* tree);
// The school text of a picked node: its caption and its ancestors', root first, joined.
QString SchoolPath(QTreeWidgetItem* item);

}  // namespace vd
