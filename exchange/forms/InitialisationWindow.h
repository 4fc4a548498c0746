// The system-initialisation window (`TfrmCsh`): loads the service's dictionary package.
#pragma once

#include <QDialog>

#include <functional>

class QGroupBox;
class QLabel;
class QPushButton;

namespace vd {

class InitialisationWindow : public QDialog {
  Q_OBJECT
 public:
  explicit InitialisationWindow(QWidget* parent = nullptr);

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
  void importPackage();
  void quit();
};

// Shows the window modally; `batchLoaded` runs after a successful import.
void ShowInitialisationWindow(QWidget* parent, std::function<void()> batchLoaded,
                              std::function<void()> applicantsCleared = {});

}  // namespace vd
