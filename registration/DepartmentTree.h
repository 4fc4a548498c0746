// The departments tree file conf/yx: one node a line, its depth in leading tabs (spaces
// are accepted on reading), depth-first order.
#pragma once

#include <QString>
#include <QVector>

namespace vd {

inline constexpr int kMaxDepartmentDepth = 32;

struct DepartmentNode {
  QString text;
  QVector<DepartmentNode> children;
};

// VdError with the reason when the file cannot be read, is not text, or has a line more
// than one level deeper than the line before it. A missing or empty file reads as an
// empty tree. Names are trimmed.
QVector<DepartmentNode> LoadDepartmentTree(const QString& path);
// The same for the file's bytes; `name` names the file in messages.
QVector<DepartmentNode> ParseDepartmentTree(const QByteArray& bytes, const QString& name);
// Writes the tree (tabs for depth, CRLF, UTF-8) through a temporary file and a rename;
// VdError when it cannot.
void SaveDepartmentTree(const QString& path, const QVector<DepartmentNode>& roots);

}  // namespace vd
