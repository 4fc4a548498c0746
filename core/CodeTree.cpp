#include "CodeTree.h"

#include "Database.h"
#include "Helpers.h"

#include <QHash>

namespace vd {

namespace {

// Each row reads "code-name-parent"; its parent is the text after the last "-", its
// caption the text before it, and its own key the text before the first "-".
struct Entry {
  QString caption;
  QString key;
  bool used = false;
};

struct Builder {
  QVector<Entry> entries;
  QHash<QString, QVector<int>> byParent;  // entry indexes in list order

  void hang(const QString& key, QVector<CodeNode>* into) {
    const auto it = byParent.constFind(key);
    if (it == byParent.constEnd()) return;
    const QVector<int> candidates = *it;
    for (int index : candidates) {
      Entry& e = entries[index];
      if (e.used) continue;  // taken deeper down already
      e.used = true;
      CodeNode node;
      node.caption = e.caption;
      node.code = e.key;
      hang(e.key, &node.children);
      into->append(std::move(node));
    }
  }
};

}  // namespace

QVector<CodeNode> BuildCodeTree(const QVector<CodeRow>& rows, const QString& rootKey) {
  Builder b;
  b.entries.reserve(rows.size());
  for (const CodeRow& r : rows) {
    const QString text = r.id.trimmed() + QLatin1Char('-') + r.name.trimmed() + QLatin1Char('-') + r.parentId.trimmed();
    const int last = text.lastIndexOf(QLatin1Char('-'));
    Entry e;
    e.caption = text.left(last);
    e.key = TextBefore(QStringLiteral("-"), text);
    b.byParent[text.mid(last + 1)].append(b.entries.size());
    b.entries.append(e);
  }
  QVector<CodeNode> top;
  b.hang(rootKey, &top);
  return top;
}

QVector<CodeRow> CodeRowsFrom(const RowSet& rows) {
  QVector<CodeRow> out;
  out.reserve(rows.rowCount());
  for (int i = 0; i < rows.rowCount(); ++i)
    out.append({rows.text(i, QStringLiteral("id")), rows.text(i, QStringLiteral("name")),
                rows.text(i, QStringLiteral("parentid"))});
  return out;
}

}  // namespace vd
