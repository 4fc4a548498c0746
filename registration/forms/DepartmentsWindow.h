// The departments window (`TfrmYx`): the tree of universities and departments in conf/yx.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vd {

class DepartmentsWindow : public QDialog {
  Q_OBJECT
 public:
  explicit DepartmentsWindow(QWidget* parent = nullptr);

  QTreeWidget* tvYx;
  QLineEdit *edtName, *edtNewName;
  QPushButton *Button4, *Button2, *Button3, *Button1;

 public slots:
  void loadTree();
  void showSelectedNode();
  void addSibling();  // add sibling
  void addChild();    // add child
  void renameNode();  // rename
  void deleteNode();  // delete with subtree

 private:
  bool add(bool asChild);
  // Writes the tree to conf/yx; VdError when it cannot.
  void save();
  void setEditable(bool editable);
  // True (after saying so) while the list on disk did not load.
  bool refused() const;
  bool editable_ = true;
};

void ShowDepartmentsWindow(QWidget* parent);

}  // namespace vd
