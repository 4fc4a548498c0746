#include "DepartmentTree.h"

#include "Errors.h"
#include "Files.h"
#include "Helpers.h"

#include <QFile>

namespace vd {

QVector<DepartmentNode> LoadDepartmentTree(const QString& path) {
  if (!QFile::exists(path)) return {};
  return ParseDepartmentTree(ReadWholeFile(path), path);
}

QVector<DepartmentNode> ParseDepartmentTree(const QByteArray& bytes, const QString& path) {
  QVector<DepartmentNode> roots;
  if (bytes.contains('\0')) throw VdError(QStringLiteral("%1 不是院系文本文件").arg(path));
  // An empty file is an empty list (what deleting the last node leaves).
  QString text = DecodeLocalText(bytes);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // The chain of the last node at each depth.
  QVector<QVector<DepartmentNode>*> levels{&roots};
  int previousDepth = -1;
  int lineNo = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    ++lineNo;
    if (line.trimmed().isEmpty()) continue;
    int depth = 0;
    while (depth < line.size() && (line[depth] == QLatin1Char('\t') || line[depth] == QLatin1Char(' '))) ++depth;
    if (depth > previousDepth + 1) throw VdError(QStringLiteral("%1 第 %2 行的层次不正确").arg(path).arg(lineNo));
    // The windows walk the tree recursively; no real list comes near this depth.
    if (depth >= kMaxDepartmentDepth) throw VdError(QStringLiteral("%1 第 %2 行的层次过深").arg(path).arg(lineNo));
    levels.resize(depth + 1);
    QVector<DepartmentNode>* siblings = levels[depth];
    siblings->append({line.mid(depth).trimmed(), {}});
    levels.append(&siblings->last().children);
    previousDepth = depth;
  }
  return roots;
}

namespace {

void WriteNodes(const QVector<DepartmentNode>& nodes, int depth, QByteArray* out) {
  for (const DepartmentNode& n : nodes) {
    *out += QByteArray(depth, '\t') + n.text.trimmed().toUtf8() + "\r\n";
    WriteNodes(n.children, depth + 1, out);
  }
}

}  // namespace

void SaveDepartmentTree(const QString& path, const QVector<DepartmentNode>& roots) {
  QByteArray bytes;
  WriteNodes(roots, 0, &bytes);
  WriteFileAtomically(path, bytes);
}

}  // namespace vd
