#include "TreeCombo.h"

#include "ErrorBoundary.h"
#include "WidgetHelpers.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QTreeWidget>
#include <QWheelEvent>

namespace vd {

TreeCombo::TreeCombo(bool editable, QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  lineEdit()->setReadOnly(!editable);
  setInsertPolicy(QComboBox::NoInsert);
  setFocusPolicy(Qt::StrongFocus);  // the wheel takes no focus either
}

void TreeCombo::setTree(QTreeWidget* tree) {
  if (tree_) tree_->removeEventFilter(this);
  tree_ = tree;
  if (!tree_) return;
  tree_->setWindowFlags(Qt::Popup);
  tree_->setHeaderHidden(true);
  tree_->installEventFilter(this);
  disconnect(tree_, &QTreeWidget::itemDoubleClicked, this, nullptr);
  connect(tree_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { RunGuarded([&] { pick(item); }); });
}

void TreeCombo::setText(const QString& text) { setEditText(text); }

QPoint TreeCombo::PopupPlace(const QPoint& box, int boxHeight, const QSize& popup, const QRect& screen) {
  // Below the box where it fits, else above it where that fits, else where more of it shows;
  // never past the screen's sides.
  int y = box.y() + boxHeight;
  if (y + popup.height() > screen.bottom() + 1) {
    const int above = box.y() - popup.height();
    y = above >= screen.top() ? above : qMax(screen.top(), screen.bottom() + 1 - popup.height());
  }
  const int x = qBound(screen.left(), box.x(), qMax(screen.left(), screen.right() + 1 - popup.width()));
  return {x, y};
}

void TreeCombo::showPopup() {
  if (beforeDropDown && !RunGuarded(beforeDropDown)) return;
  if (!tree_) return;
  tree_->resize(qMax(width(), 260), 200);
  tree_->move(PopupPlace(mapToGlobal(QPoint(0, 0)), height(), tree_->size(), screen()->availableGeometry()));
  // The tree opens on the value shown (its code is the text before "-"); a value it does not
  // hold opens it at its top, folded, whatever an earlier record's value left open.
  tree_->clearSelection();
  tree_->setCurrentItem(nullptr);
  tree_->collapseAll();
  tree_->scrollToTop();
  const QString code = text().section(QLatin1Char('-'), 0, 0).trimmed();
  if (!code.isEmpty() && !FindTreeNode(tree_, code).isEmpty()) tree_->scrollToItem(tree_->currentItem());
  tree_->show();
  tree_->setFocus();
}

void TreeCombo::hidePopup() {
  if (tree_) tree_->hide();
  QComboBox::hidePopup();
}

bool TreeCombo::pick(QTreeWidgetItem* item) {
  if (!item || (canPick && !canPick(item))) return false;
  setEditText(textOf ? textOf(item) : item->text(0));
  hidePopup();
  setFocus();
  emit picked(currentText());
  return true;
}

bool TreeCombo::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tree_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      hidePopup();
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      RunGuarded([this] { pick(tree_->currentItem()); });
      return true;
    }
  }
  return QComboBox::eventFilter(watched, event);
}

bool PickList::OpensList(const QKeyEvent& key) {
  const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
  switch (key.key()) {
    case Qt::Key_F4:
      return mods == Qt::NoModifier;
    case Qt::Key_Down:
    case Qt::Key_Up:
      return mods == Qt::AltModifier;
    case Qt::Key_Space:
      return mods == Qt::NoModifier;
    default:
      return false;
  }
}

void PickList::keyPressEvent(QKeyEvent* event) {
  // Opening the list is a choice; inside it the arrows and Enter pick. Any other key (an
  // arrow, a letter, Home or End on the closed list) changes nothing.
  if (OpensList(*event)) showPopup();
  event->accept();
}

void PickList::wheelEvent(QWheelEvent* event) { event->ignore(); }

void TreeCombo::wheelEvent(QWheelEvent* event) { event->ignore(); }

}  // namespace vd
