#include "DepartmentTree.h"

#include "Helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vd {

bool LoadDepartmentTree(const QString& path, QVector<DepartmentNode>* roots, QString* error) {
  roots->clear();
  QFile f(path);
  if (!f.exists()) return true;
  if (!f.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("无法读取 %1").arg(path);
    return false;
  }
  const QByteArray bytes = f.readAll();
  if (bytes.contains('\0')) {
    *error = QStringLiteral("%1 不是院系文本文件").arg(path);
    return false;
  }
  QString text = DecodeLocalText(bytes);
  if (text.trimmed().isEmpty()) {
    *error = QStringLiteral("%1 是空文件，院系列表为空").arg(path);
    return false;
  }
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

namespace {

void WriteNodes(const QVector<DepartmentNode>& nodes, int depth, QByteArray* out) {
  for (const DepartmentNode& n : nodes) {
    *out += QByteArray(depth, '\t') + n.text.toUtf8() + "\r\n";
    WriteNodes(n.children, depth + 1, out);
  }
}

}  // namespace

bool SaveDepartmentTree(const QString& path, const QVector<DepartmentNode>& roots, QString* error) {
  QByteArray bytes;
  WriteNodes(roots, 0, &bytes);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
    *error = QStringLiteral("无法保存 %1").arg(path);
    return false;
  }
  return true;
}

}  // namespace vd
