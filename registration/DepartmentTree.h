// The departments tree file conf/yx: one node a line, its depth in leading tabs (spaces
// are accepted on reading), depth-first order.
#pragma once

#include <QString>
#include <QVector>

namespace vd {

struct DepartmentNode {
  QString text;
  QVector<DepartmentNode> children;
};

// False with a reason when the file cannot be read or a line is more than one level deeper
// than the line before it. A missing file reads as an empty tree.
bool LoadDepartmentTree(const QString& path, QVector<DepartmentNode>* roots, QString* error);

}  // namespace vd
