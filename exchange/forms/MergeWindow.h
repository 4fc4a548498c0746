// The merge window (`TfrmHbsj`), "数据合并": another workstation's database of the same batch merged into this one.
#pragma once

#include <QComboBox>
#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTableView;

namespace vd {

class RowSetModel;

// The unit list, rebuilt each time it drops down.
class UnitComboBox : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  std::function<void()> beforePopup;
  void showPopup() override;
};

class MergeWindow : public QDialog {
  Q_OBJECT
 public:
  explicit MergeWindow(QWidget* parent = nullptr);

  QLineEdit* edtSj;
  QPushButton *Button1, *Button2, *Button3;
  QTableView* DBGrid1;
  UnitComboBox* ComboBox1;
  QPushButton *BitBtn1, *BitBtn2;
  QStatusBar* StatusBar1;
  // Run after a merge: the entry window reloads its list and current record.
  std::function<void()> reloadEntry;

  QLabel* statusPanel(int index) const { return index == 0 ? panel0_ : panel1_; }
  RowSetModel* duplicatesModel() const { return duplicates_; }

  void chooseFile();   // 选择
  void manageUnits();  // 管理采集单位
  void merge();        // 导入
  void reloadUnits();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel *panel0_, *panel1_;
  RowSetModel* duplicates_;
};

void ShowMergeWindow(QWidget* parent, std::function<void()> reloadEntry);

}  // namespace vd
