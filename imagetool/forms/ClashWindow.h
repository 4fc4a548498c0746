// The question when an output file exists already: rename it automatically, overwrite it, or
// cancel the job, optionally for the rest of the job.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>

#include "Job.h"

namespace pixmora {

class ClashWindow : public QDialog {
  Q_OBJECT
 public:
  ClashWindow(const QString& outputPath, QWidget* parent = nullptr);
  ClashAnswer Answer() const { return answer_; }
  // Shows the question modally and returns the answer.
  static ClashAnswer Ask(const QString& outputPath, QWidget* parent);

  QPushButton* renameButton = nullptr;
  QPushButton* overwriteButton = nullptr;
  QPushButton* cancelButton = nullptr;
  QCheckBox* rememberCheck = nullptr;

 private:
  void choose(ClashChoice choice);
  ClashAnswer answer_{ClashChoice::Cancel, false};
};

}  // namespace pixmora
