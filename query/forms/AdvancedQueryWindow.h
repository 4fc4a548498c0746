// The advanced query window (`TfrmPrintCard`), "高级查询": conditions over the fields of conf/FieldConf.xml whose
// result replaces the query window's lists. The dialog lives for the whole run and keeps its
// conditions between showings.
#pragma once

#include "AdvancedQuery.h"

#include <QDialog>

class QComboBox;
class QDateEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

namespace vd {

class QueryWindow;
class TreeCombo;

class AdvancedQueryWindow : public QDialog {
  Q_OBJECT
 public:
  explicit AdvancedQueryWindow(QWidget* parent = nullptr);

  QComboBox *cbbField, *cbbStyle, *cbbValue;
  TreeCombo* cbbSubject;  // the value of a "tree" field (subjects)
  QTreeWidget* tvRjxk;
  QDateEdit* dtValue;
  QListWidget* ListBox1;
  QPushButton *Button2, *Button3, *Button4, *Button6, *BitBtn1;

  const QVector<FieldDescription>& fields() const { return fields_; }
  const QVector<AdvancedCondition>& conditions() const { return conditions_; }
  // The query window the result goes to while the dialog is shown.
  QueryWindow* target = nullptr;

 public slots:
  void loadFields();
  void fieldChosen();
  void addCondition();         // 添加条件
  void deleteCondition();      // 删除
  void deleteAllConditions();  // 全部删除
  void search();               // 查询
  void quit();                 // 退出

 private:
  QString valueText() const;
  QVector<FieldDescription> fields_;
  QVector<AdvancedCondition> conditions_;
};

// Makes the dialog for the run (the main window does so at start, reading FieldConf.xml).
void CreateAdvancedQueryWindow(QWidget* parent);
// Shows the dialog (made once) for the query window.
void ShowAdvancedQueryWindow(QueryWindow* query);

}  // namespace vd
