#include "DepartmentTree.h"

#include "Helpers.h"

#include <QFile>

namespace vd {

bool LoadDepartmentTree(const QString& path, QVector<DepartmentNode>* roots, QString* error) {
  roots->clear();
  QFile f(path);
  if (!f.exists()) return true;
  if (!f.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("无法读取 %1").arg(path);
    return false;
  }
  QString text = DecodeLocalText(f.readAll());
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // The chain of the last node at each depth.
  QVector<QVector<DepartmentNode>*> levels{roots};
  int previousDepth = -1;
  int lineNo = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    ++lineNo;
    if (line.trimmed().isEmpty()) continue;
    int depth = 0;
    while (depth < line.size() && (line[depth] == QLatin1Char('\t') || line[depth] == QLatin1Char(' '))) ++depth;
    if (depth > previousDepth + 1) {
      *error = QStringLiteral("%1 第 %2 行的层次不正确").arg(path).arg(lineNo);
      roots->clear();
      return false;
    }
    levels.resize(depth + 1);
    QVector<DepartmentNode>* siblings = levels[depth];
    siblings->append({line.mid(depth).trimmed(), {}});
    levels.append(&siblings->last().children);
    previousDepth = depth;
  }
  return true;
}

}  // namespace vd
