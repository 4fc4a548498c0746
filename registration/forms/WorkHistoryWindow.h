// The work-history window (`TfrmGrjl`) of one applicant.
#pragma once

#include <QDialog>

class QDateEdit;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace vd {

class WorkHistoryWindow : public QDialog {
  Q_OBJECT
 public:
  WorkHistoryWindow(const QString& applicantId, QWidget* parent = nullptr);

  QTableWidget* DBGrid1;
  QDateEdit *dtQsj, *dtZsj;
  QLineEdit *edtDw, *edtZw, *edtZmr;
  QPushButton *btnAppend, *btnUpdate, *btnDelete, *Button4;

 public slots:
  void loadHistory();
  void loadCurrentRow();
  void addOrUpdate(QObject* button);  // 增加 and 修改 (添加/更新), told apart by the button
  void deleteSelected();
  void quit();
  // Esc presses 退出(Esc).
  void reject() override;

 protected:
  // The title bar's close button closes whatever the count.
  void closeEvent(QCloseEvent* event) override;

 private:
  void save(bool adding);
  QString id_;
};

// Opens the window for the applicant; an applicant not saved yet gets a notice instead.
void ShowWorkHistoryWindow(QWidget* parent, const QString& applicantId);

}  // namespace vd
