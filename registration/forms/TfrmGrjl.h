// The work-history window of one applicant.
#pragma once

#include <QDialog>

class QDateEdit;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace vd {

class TfrmGrjl : public QDialog {
  Q_OBJECT
 public:
  TfrmGrjl(const QString& applicantId, QWidget* parent = nullptr);

  QTableWidget* DBGrid1;
  QDateEdit *dtQsj, *dtZsj;
  QLineEdit *edtDw, *edtZw, *edtZmr;
  QPushButton *btnAppend, *btnUpdate, *btnDelete, *Button4;

 public slots:
  void FormCreate();
  void DBGrid1CellClick();
  void btnAppendClick(QObject* button);  // 增加 and 修改 (添加/更新), told apart by the button
  void btnDeleteClick();
  void Button4Click();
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
void ShowfrmGrjl(QWidget* parent, const QString& applicantId);

}  // namespace vd
