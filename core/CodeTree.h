// Code trees (majors, teaching subjects, titles): rows of id, name and parent id hung
// under the root key "001"; rows that cannot be reached from the root are not shown.
#pragma once

#include <QString>
#include <QVector>

namespace vd {

class RowSet;

struct CodeNode {
  QString caption;  // code "-" name
  QString code;
  QVector<CodeNode> children;
};

struct CodeRow {
  QString id, name, parentId;
};

inline constexpr const char* kCodeTreeRoot = "001";

QVector<CodeNode> BuildCodeTree(const QVector<CodeRow>& rows,
                                const QString& rootKey = QString::fromLatin1(kCodeTreeRoot));
// Reads the columns id, name and parentid of an open row set.
QVector<CodeRow> CodeRowsFrom(const RowSet& rows);

}  // namespace vd
