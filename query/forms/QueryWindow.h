// The query window (`TFrmquery`): applicants found by conditions (left) and chosen (right), for exports
// and certificate printing, which start by handing the chosen list over into querytemp.
#pragma once

#include "QueryLists.h"

#include <QDialog>
#include <QListView>
#include <QStringListModel>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace vd {

class PickList;
class TreeCombo;

// The lines of a choice list; the first line carries the width all lines scroll to.
class LinesModel : public QStringListModel {
  Q_OBJECT
 public:
  using QStringListModel::QStringListModel;
  int extent = 0;
  int rowHeight = 18;
  QVariant data(const QModelIndex& index, int role) const override;
};

// A list of applicant lines, multi-select, whose entries are dragged to its partner list and
// back. It holds plain texts (a hundred thousand lines fill it at once).
class ChoiceList : public QListView {
  Q_OBJECT
 public:
  explicit ChoiceList(QWidget* parent);
  ChoiceList* partner = nullptr;

  int count() const { return int(lines_->stringList().size()); }
  QString text(int row) const { return lines_->stringList().value(row); }
  QStringList lines() const { return lines_->stringList(); }
  void addItems(const QStringList& lines);
  void setLines(const QStringList& lines);
  void clear() { setLines({}); }
  // The selected rows, in order.
  QVector<int> selectedRowNumbers() const;
  void selectRows(int first, int last, bool select = true);
  void invertSelection();
  void setExtent(int width);

 signals:
  // Entries of the partner list were dropped here.
  void droppedFromPartner();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  LinesModel* lines_;
};

class QueryWindow : public QDialog {
  Q_OBJECT
 public:
  QueryWindow(QueryMode mode, QWidget* parent = nullptr);
  ~QueryWindow() override;

  // The window while it is open (the advanced query writes its lines into it), else null.
  static QueryWindow* Current();

  QueryMode mode() const { return mode_; }

  // Conditions: switch and input, in the order they are examined.
  QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox7, *CheckBox4, *CheckBox5, *CheckBox6, *CheckBox8, *CheckBox9;
  QLineEdit *Edit1, *Edit2, *Edit3, *Edit4;
  PickList *CbbZgzl, *ComboBox1, *ComboBox2;
  TreeCombo *cbbByxx, *cbbSxzy;
  QTreeWidget *tvSsyx, *tvSxzy;
  QPushButton *Button14, *Button1, *Button4;
  ChoiceList *ListBox1, *ListBox2;
  QLabel *Label1, *Label2, *Label3;
  QProgressBar* Gauge1;
  QPushButton *Button2, *Button3, *Button16, *Button17, *Button5, *Button6, *Button7, *Button23;
  // Actions on the chosen list: export mode, certificate mode, both.
  QPushButton *Button8, *Button9, *Button20, *Button11, *Button12, *Button13;
  // The condition box, and the roster's field chooser that replaces it.
  QWidget* GroupBox1;
  QWidget* RosterChooser;
  QListWidget *ListBox3, *ListBox4;
  QLabel *Label4, *Label5;
  QPushButton *Button10, *Button18, *Button19, *Button21, *Button22, *Button25, *Button26;

  // Replaces querytemp by the applicants of the chosen list (ListBox2), showing the action's
  // preparation text and the gauge. Lines that find no applicant are counted and said once.
  HandOverResult HandOver(const QString& preparationText);
  // Replaces both lists by the lines found (the advanced query) and sets their scroll extent.
  void SetFoundLines(const QStringList& lines);

 public slots:
  void applyMode();
  void search();                 // 查询
  void showAll();                // 全部数据
  void openAdvancedQuery();      // 高级查询
  void selectAllFound();         // 全选 (left)
  void invertFoundSelection();   // 反选 (left)
  void selectAllChosen();        // 全选 (right)
  void invertChosenSelection();  // 反选 (right)
  void chooseSelected();         // >>
  void returnSelected();         // <<
  void reset();                  // 重置
  void clearLists();             // 清空列表
  void goBack();                 // 返回
  void printCertificates();      // 打印: the chosen applicants' certificates in the preview
  void exportUploadPackages();   // 导出网络版上传文件
  void exportMergeFile();        // 导出单机版合并文件
  void exportRoster();           // 导出花名册
  void chooseRosterFields();     // 选择导出花名册字段
  void addRosterField();         // >
  void removeRosterField();      // <
  void addAllRosterFields();     // >>
  void removeAllRosterFields();  // <<
  void moveRosterFieldUp();      // 上移
  void moveRosterFieldDown();    // 下移

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  bool handingOver_ = false;  // a hand-over's transaction is open
  // Moves the selected entries of `from` to the end of `to`.
  void move(ChoiceList* from, ChoiceList* to);
  void countLabels();
  // Both lists scroll as far as the widest found entry reaches.
  void setExtent();
  void buildRosterChooser();
  void rosterCounts();
  void moveEntry(QListWidget* list, QLabel* label, int step);
  // The export buttons, disabled while an export runs.
  void setExportButtons(bool enabled);
  friend class ExportRunning;

  QueryMode mode_;
  bool shown_ = false;
};

// Opens the window modally in the mode (the main window's 数据导出 and 证书打印).
void ShowQueryWindow(QWidget* parent, QueryMode mode);

}  // namespace vd
