// The progress window of a conversion job: status text, progress bar, the results and stop
// buttons, the details toggle with the log, and "完成后关闭". Opening it starts the job on a
// worker thread; the window stays responsive and closes when the job has ended.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>

#include <functional>
#include <memory>
#include <thread>

#include "Job.h"

class QSettings;

namespace pixmora {

// pixmora's settings: the section Settings2 of its per-user profile.
std::unique_ptr<QSettings> OpenSettings();

class ProgressWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ProgressWindow(JobSettings settings, QWidget* parent = nullptr);
  ~ProgressWindow() override;

  // The results viewer: whether it is open, and how to show a result list in it.
  std::function<bool()> resultsViewerOpen;
  std::function<void(const QStringList&)> viewResults;
  // Answers the clash question; by default the clash window.
  std::function<ClashAnswer(const QString&)> askClash;

  const QStringList& Results() const { return results_; }
  const JobResult& Outcome() const { return outcome_; }
  bool Running() const { return running_; }
  bool DetailsShown() const { return detailsShown_; }

  QLabel* statusLabel = nullptr;
  QProgressBar* progressBar = nullptr;
  QPushButton* viewResultsButton = nullptr;
  QPushButton* stopButton = nullptr;
  QPushButton* detailsButton = nullptr;
  QCheckBox* autoCloseCheck = nullptr;
  QPlainTextEdit* logView = nullptr;

 public slots:
  void toggleDetails();
  void stopOrQuit();
  void showResults();

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;
  void done(int result) override;

 private:
  void start();
  void appendLog(const QString& text);
  void completed();
  void setDetails(bool shown);

  JobSettings settings_;
  std::unique_ptr<Job> job_;
  std::thread worker_;
  JobResult outcome_;
  QStringList results_;
  bool started_ = false;
  bool running_ = false;
  bool closeWhenEnded_ = false;
  bool detailsShown_ = true;
  int savedScroll_ = 0;
  int fullHeight_ = 0;
};

}  // namespace pixmora
