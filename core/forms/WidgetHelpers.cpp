#include "WidgetHelpers.h"
#include "Clock.h"

#include "CodeTree.h"
#include "Database.h"
#include "Helpers.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace vd {

int SelectComboByCode(QComboBox* combo, const QString& code) {
  const QString wanted = code.trimmed();
  int found = -1;
  for (int i = 0; i < combo->count(); ++i) {
    if (TextBefore(QStringLiteral("-"), combo->itemText(i)) == wanted) {
      found = i;
      break;
    }
  }
  if (combo->currentIndex() == found)
    emit combo->currentIndexChanged(found);  // the change handling runs even without a move
  else
    combo->setCurrentIndex(found);
  return found;
}

namespace {

QTreeWidgetItem* FindIn(QTreeWidgetItem* item, const QString& text) {
  if (item->text(0).contains(text)) return item;
  for (int i = 0; i < item->childCount(); ++i)
    if (QTreeWidgetItem* hit = FindIn(item->child(i), text)) return hit;
  return nullptr;
}

void AddNodes(const QVector<CodeNode>& nodes, QTreeWidgetItem* parent, QTreeWidget* tree) {
  for (const CodeNode& n : nodes) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, n.caption);
    item->setData(0, Qt::UserRole, n.code);
    AddNodes(n.children, item, tree);
  }
}

}  // namespace

QString FindTreeNode(QTreeWidget* tree, const QString& text) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    if (QTreeWidgetItem* hit = FindIn(tree->topLevelItem(i), text)) {
      tree->setCurrentItem(hit);
      hit->setSelected(true);
      hit->setExpanded(true);
      for (QTreeWidgetItem* p = hit->parent(); p; p = p->parent()) p->setExpanded(true);
      return hit->text(0).trimmed();
    }
  }
  return {};
}

void LoadCodeTree(const RowSet& rows, QTreeWidget* tree, const QString& rootKey) {
  tree->clear();
  AddNodes(BuildCodeTree(CodeRowsFrom(rows), rootKey), nullptr, tree);
}

void FillPickList(QComboBox* combo, const RowSet& rows) {
  combo->clear();
  for (int i = 0; i < rows.rowCount(); ++i)
    combo->addItem(rows.text(i, QStringLiteral("id")) + QLatin1Char('-') + rows.text(i, QStringLiteral("name")));
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int maxLength) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  if (maxLength > 0) e->setMaxLength(maxLength);
  return e;
}

QDateEdit* MakeDateEdit(QWidget* parent, const char* name) {
  auto* d = new QDateEdit(Today(), parent);
  d->setObjectName(QString::fromLatin1(name));
  d->setCalendarPopup(true);
  d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  return d;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  return b;
}

}  // namespace vd
