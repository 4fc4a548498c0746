#include "WidgetHelpers.h"

#include <QCheckBox>
#include <QGridLayout>
#include "Clock.h"

#include "CodeTree.h"
#include "Database.h"
#include "Helpers.h"

#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QValidator>

#include <utility>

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

// Depth first: the first node the test accepts.
template <class Test>
QTreeWidgetItem* FindIn(QTreeWidgetItem* item, const Test& test) {
  if (test(item)) return item;
  for (int i = 0; i < item->childCount(); ++i)
    if (QTreeWidgetItem* hit = FindIn(item->child(i), test)) return hit;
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
  // The node of exactly that code first, so that a stored "20701" never becomes the
  // "207010" whose caption merely contains it; then the first caption containing the text.
  const auto exact = [&text](QTreeWidgetItem* item) {
    return item->data(0, Qt::UserRole).toString() == text || TextBefore(QStringLiteral("-"), item->text(0)) == text;
  };
  const auto containing = [&text](QTreeWidgetItem* item) { return item->text(0).contains(text); };
  QTreeWidgetItem* hit = nullptr;
  for (int i = 0; !hit && i < tree->topLevelItemCount(); ++i) hit = FindIn(tree->topLevelItem(i), exact);
  for (int i = 0; !hit && i < tree->topLevelItemCount(); ++i) hit = FindIn(tree->topLevelItem(i), containing);
  if (!hit) return {};
  tree->setCurrentItem(hit);
  hit->setSelected(true);
  hit->setExpanded(true);
  for (QTreeWidgetItem* p = hit->parent(); p; p = p->parent()) p->setExpanded(true);
  return hit->text(0).trimmed();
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

namespace {

class CharacterLimit : public QValidator {
 public:
  CharacterLimit(int characters, QObject* parent) : QValidator(parent), characters_(characters) {}
  // Past the limit, what was just typed or pasted (the text before the cursor) is cut, as
  // QLineEdit cuts it at its own limit; never half a character.
  State validate(QString& input, int& pos) const override {
    qsizetype excess = CharacterCount(input) - characters_;
    int end = pos;
    while (excess > 0 && end > 0) {
      --end;
      if (end > 0 && input[end].isLowSurrogate() && input[end - 1].isHighSurrogate()) --end;
      --excess;
    }
    if (excess > 0) return Invalid;
    input.remove(end, pos - end);
    pos = end;
    return Acceptable;
  }

 private:
  int characters_;
};

}  // namespace

void LimitCharacters(QLineEdit* edit, int characters) {
  edit->setMaxLength(2 * characters);  // the UTF-16 units the characters can take at most
  edit->setValidator(new CharacterLimit(characters, edit));
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int maxLength) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  if (maxLength > 0) LimitCharacters(e, maxLength);
  return e;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& caption) {
  auto* c = new QCheckBox(caption, parent);
  c->setObjectName(QString::fromLatin1(name));
  return c;
}

void PlaceConditions(QGridLayout* grid, const QList<QPair<QCheckBox*, QWidget*>>& pairs, int perRow, int firstRow) {
  for (int i = 0; i < pairs.size(); ++i) {
    grid->addWidget(pairs[i].first, firstRow + i / perRow, (i % perRow) * 2);
    grid->addWidget(pairs[i].second, firstRow + i / perRow, (i % perRow) * 2 + 1);
    pairs[i].second->setEnabled(false);
    QObject::connect(pairs[i].first, &QCheckBox::toggled, pairs[i].second, &QWidget::setEnabled);
  }
  for (int c = 0; c < perRow; ++c) grid->setColumnStretch(c * 2 + 1, 1);
}

QDateEdit* MakeDateEdit(QWidget* parent, const char* name) {
  auto* d = new QDateEdit(Today(), parent);
  d->setObjectName(QString::fromLatin1(name));
  d->setCalendarPopup(true);
  d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  PassWheelOn(d);
  return d;
}

namespace {

// Leaves the wheel to the parents: ignored, the event goes on to the scroll area around.
class WheelPasser : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    event->ignore();
    return true;
  }
};

class FocusWatcher : public QObject {
 public:
  FocusWatcher(QObject* parent, std::function<void()> left) : QObject(parent), left_(std::move(left)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) left_();
    return false;
  }

 private:
  std::function<void()> left_;
};

}  // namespace

void PassWheelOn(QWidget* widget) {
  // Nor does the wheel take the focus (a caret in a field the operator only scrolled past).
  if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
  widget->installEventFilter(new WheelPasser(widget));
}

void OnFocusOut(QWidget* widget, std::function<void()> left) {
  widget->installEventFilter(new FocusWatcher(widget, std::move(left)));
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  return b;
}

}  // namespace vd
