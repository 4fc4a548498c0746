// The restricted-persons window (`TfrmXzk`).
#pragma once

#include <QDialog>

class QComboBox;
class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace vd {

class PickList;

class RestrictedPersonsWindow : public QDialog {
  Q_OBJECT
 public:
  explicit RestrictedPersonsWindow(QWidget* parent = nullptr);

  QTableWidget* dbgrdXzk;
  QLineEdit *edtXm, *edtHj, *edtGzdw, *edtSfzh, *edtcxsj, *edtZsbh;
  PickList *cbbXb, *cbbMz, *cbbZjlx;
  QDateEdit *dtCsrq, *dtpks;
  QPlainTextEdit* mmoxzyy;
  QPushButton *btnAppend, *btnUpdate, *btnDelete, *btnClose;
  // The id of the record last loaded by a cell click. It is empty after that record is deleted.
  const QString& rememberedId() const { return id_; }

 public slots:
  void setUp();
  void loadCurrentRow();
  void syncEditButtons();
  void addOrUpdate(QObject* button);  // 增加 and 修改 (添加/更新), told apart by the button
  void deleteSelected();
  void quit();

 private:
  void save(bool adding);
  // keep is a record id to make current again. An empty or unmatched keep falls back to the first
  // row.
  void reload(const QString& keep = {});
  // The update target passed to SaveRestricted; reload does not change it.
  QString id_;
};

void ShowRestrictedPersonsWindow(QWidget* parent);

}  // namespace vd
