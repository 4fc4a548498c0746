// A combo box whose drop-down is a tree: a double click on a node that may be picked puts
// its text into the box.
#pragma once

#include <QComboBox>

#include <functional>

class QKeyEvent;
class QTreeWidget;
class QTreeWidgetItem;

namespace vd {

class TreeCombo : public QComboBox {
  Q_OBJECT
 public:
  // `editable`: text may also be typed (otherwise it changes only by a pick).
  TreeCombo(bool editable, QWidget* parent);

  // The tree the drop-down shows; it belongs to the window, the combo only shows it.
  void setTree(QTreeWidget* tree);
  QTreeWidget* tree() const { return tree_; }
  QString text() const { return currentText(); }
  void setText(const QString& text);

  std::function<bool(QTreeWidgetItem*)> canPick;    // default: any node
  std::function<QString(QTreeWidgetItem*)> textOf;  // default: the node's caption
  std::function<void()> beforeDropDown;             // e.g. reload the tree

  void showPopup() override;
  void hidePopup() override;
  // Picks the node as a double click would; false when the node may not be picked.
  bool pick(QTreeWidgetItem* item);
  // Where the drop-down of that size goes for a box at `box` (global, its top left) so that
  // it stays on the screen: below the box, else above it.
  static QPoint PopupPlace(const QPoint& box, int boxHeight, const QSize& popup, const QRect& screen);

 signals:
  void picked(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The wheel scrolls the form around; the value changes only by a pick.
  void wheelEvent(QWheelEvent* event) override;

 private:
  QTreeWidget* tree_ = nullptr;
};

// A drop-down list that changes only by choice: F4, Alt+Down, Alt+Up and Space open the list
// (where the arrows and Enter choose), every other key press is swallowed.
class PickList : public QComboBox {
  Q_OBJECT
 public:
  // The wheel neither changes the value nor takes the focus.
  explicit PickList(QWidget* parent = nullptr) : QComboBox(parent) { setFocusPolicy(Qt::StrongFocus); }
  // Whether the key opens the list.
  static bool OpensList(const QKeyEvent& key);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // The wheel scrolls the form around; the value changes only by a choice from the list.
  void wheelEvent(QWheelEvent* event) override;
};

}  // namespace vd
