// The collection-unit window (`TFrmcjdw`): edit the units and choose one for the caller.
#pragma once

#include <QDialog>

class QPushButton;
class QTableWidget;

namespace vd {

class CollectionUnitsWindow : public QDialog {
  Q_OBJECT
 public:
  explicit CollectionUnitsWindow(QWidget* parent = nullptr);

  QTableWidget* DBGrid1;
  QPushButton *Button1, *Button2, *Button3;
  // The unit chosen by 选择并返回 (empty until then).
  const QString& chosen() const { return chosen_; }

 public slots:
  void loadUnits();
  void addUnit();          // add
  void deleteUnit();       // delete
  void chooseAndReturn();  // choose and return

 private:
  void post(int row);
  QString chosen_;
  bool filling_ = false;
};

// Shows the window; returns the chosen unit, empty when none was chosen.
QString ShowCollectionUnitsWindow(QWidget* parent);

}  // namespace vd
