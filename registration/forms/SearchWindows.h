// The entry window's two search dialogs: the multi-condition query over the applicants
// (`TFrmquerymore`), and the code search for a major or a teaching subject (`TFrmquerymore2`).
#pragma once

#include "Database.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;
class QTreeWidget;

namespace vd {

class PickList;
class RowSetModel;
class TreeCombo;

class ApplicantSearchWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ApplicantSearchWindow(QWidget* parent = nullptr);

  QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox7, *CheckBox4, *CheckBox5, *CheckBox6, *CheckBox8, *CheckBox9,
      *CheckBox10, *CheckBox11;
  QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5;
  PickList *CbbZgzl, *ComboBox2, *ComboBox1, *ComboBox3;
  TreeCombo *cbbByxx, *cbbSxzy;
  QTreeWidget *tvSsyx, *tvSxzy;
  QTableView* DBGrid1;
  QLabel* Label1;
  QPushButton *Button1, *Button2, *Button3;

  // The statement of the last completed search or "全部" (empty: none), with its values.
  const QString& statement() const { return statement_; }
  const Params& params() const { return params_; }
  // "选择并返回" was pressed after a search had set a statement.
  bool chosen() const { return chosen_; }
  // The statement came from a completed search (which copied its applicants into querytemp),
  // not from "全部".
  bool searched() const { return searched_; }

 public slots:
  void search();           // 查询
  void showAll();          // 全部
  void chooseAndReturn();  // 选择并返回

 private:
  void show(const QString& statement, const Params& params, bool searched);

  RowSetModel* model_;
  QString statement_;
  Params params_;
  bool chosen_ = false;
  bool searched_ = false;
};

class CodeSearchWindow : public QDialog {
  Q_OBJECT
 public:
  enum class Mode { Majors, Subjects };
  // `qualification`: the entry window's qualification-type entry ("code-name"), for subjects.
  CodeSearchWindow(Mode mode, const QString& qualification, QWidget* parent = nullptr);

  QLabel* Label2;  // "所学专业列表：" or "任教学科列表："
  QLineEdit* Edit1;
  QListWidget* ListBox1;
  QPushButton *Button1, *Button2;

  // The picked leaf ("code-name"), empty when nothing was picked.
  const QString& picked() const { return picked_; }

 public slots:
  void search();           // 查询
  void chooseAndReturn();  // 选择并返回

 private:
  Mode mode_;
  QString qualification_;
  QString picked_;
};

}  // namespace vd
