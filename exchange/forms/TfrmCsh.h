// The system-initialisation window: loads the service's dictionary package.
#pragma once

#include <QDialog>

#include <functional>

class QGroupBox;
class QLabel;
class QPushButton;

namespace vd {

class TfrmCsh : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmCsh(QWidget* parent = nullptr);

  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label1 = nullptr;
  QPushButton* Button5 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button4 = nullptr;

  // The main window reloads the batch and enables its commands after a successful import.
  std::function<void()> batchLoaded;
  // The entry window re-reads its list and clears its form after the applicants were cleared.
  std::function<void()> applicantsCleared;

 public slots:
  void Button5Click();
  void Button4Click();
};

// Shows the window modally; `batchLoaded` runs after a successful import.
void ShowfrmCsh(QWidget* parent, std::function<void()> batchLoaded, std::function<void()> applicantsCleared = {});

}  // namespace vd
