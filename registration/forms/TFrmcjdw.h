// The collection-unit window: edit the units and choose one for the caller.
#pragma once

#include <QDialog>

class QPushButton;
class QTableWidget;

namespace vd {

class TFrmcjdw : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmcjdw(QWidget* parent = nullptr);

  QTableWidget* DBGrid1;
  QPushButton *Button1, *Button2, *Button3;
  // The unit chosen by 选择并返回 (empty until then).
  const QString& chosen() const { return chosen_; }

 public slots:
  void FormCreate();
  void Button1Click();  // add
  void Button2Click();  // delete
  void Button3Click();  // choose and return

 private:
  void post(int row);
  QString chosen_;
  bool filling_ = false;
};

// Shows the window; returns the chosen unit, empty when none was chosen.
QString ShowFrmcjdw(QWidget* parent);

}  // namespace vd
