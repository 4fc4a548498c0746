/*
 * Runs one conversion job on a worker thread behind a modal dialog and relays its reports back to
 * the GUI thread. start, posted from the first showEvent, creates the Job and a WindowObserver
 * whose callbacks are queued onto this window; when Run returns, the worker posts the JobResult
 * and completed joins the thread. running_ decides how closing behaves: while it is set, Stop, Esc
 * and done only ask the job to stop and mark the window to close when it ends. done also writes
 * the auto-close and details state to the settings profile.
 */
#include "forms/ProgressWindow.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "forms/ClashWindow.h"
#include "forms/Guard.h"

namespace pixmora {

// An INI file in the per-user scope; the Settings2 group stays open, so every key the caller reads
// or writes lies inside it.
std::unique_ptr<QSettings> OpenSettings() {
  auto settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Pixmora"),
                                              QStringLiteral("pixmora"));
  settings->beginGroup(QStringLiteral("Settings2"));
  return settings;
}

namespace {
// Carries the job's reports onto the window's thread.
class WindowObserver : public JobObserver {
 public:
  // Every method runs on the worker thread; all but AskClash return at once after queueing their
  // work on the window's thread.
  WindowObserver(ProgressWindow* window, std::function<void(const QString&)> log,
                 std::function<void(const QString&)> result, std::function<ClashAnswer(const QString&)> ask)
      : window_(window), log_(std::move(log)), result_(std::move(result)), ask_(std::move(ask)) {}

  void Log(const std::string& text) override {
    const QString t = QString::fromStdString(text);
    QMetaObject::invokeMethod(
        window_, [log = log_, t] { log(t); }, Qt::QueuedConnection);
  }
  void Progress(int percent) override {
    QMetaObject::invokeMethod(
        window_, [w = window_, percent] { w->progressBar->setValue(percent); }, Qt::QueuedConnection);
  }
  void Status(const std::string& text) override {
    const QString t = QString::fromStdString(text);
    QMetaObject::invokeMethod(
        window_, [w = window_, t] { w->statusLabel->setText(t); }, Qt::QueuedConnection);
  }
  void Result(const std::string& path) override {
    const QString p = QString::fromStdString(path);
    QMetaObject::invokeMethod(
        window_, [result = result_, p] { result(p); }, Qt::QueuedConnection);
  }
  // Blocks the worker until the GUI thread has answered, which is why answer can be captured by
  // reference; it stays Cancel without remembering if the call is not made.
  ClashAnswer AskClash(const std::string& outputPath) override {
    ClashAnswer answer{ClashChoice::Cancel, false};
    const QString p = QString::fromStdString(outputPath);
    QMetaObject::invokeMethod(
        window_, [&] { answer = ask_(p); }, Qt::BlockingQueuedConnection);
    return answer;
  }

 private:
  ProgressWindow* window_;
  std::function<void(const QString&)> log_, result_;
  std::function<ClashAnswer(const QString&)> ask_;
};
}  // namespace

ProgressWindow::ProgressWindow(JobSettings settings, QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)) {
  setObjectName(QStringLiteral("ProgressWindow"));
  setWindowTitle(QStringLiteral("Pixmora"));
  statusLabel = new QLabel(QString::fromStdString(StatusText(0)), this);
  statusLabel->setObjectName(QStringLiteral("statusLabel"));
  statusLabel->setMinimumWidth(380);
  statusLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  progressBar = new QProgressBar(this);
  progressBar->setObjectName(QStringLiteral("progressBar"));
  progressBar->setRange(0, 100);
  progressBar->setValue(0);
  viewResultsButton = new QPushButton(QStringLiteral("查看结果"), this);
  viewResultsButton->setObjectName(QStringLiteral("viewResultsButton"));
  // Enabled by the first result the job reports.
  viewResultsButton->setEnabled(false);
  stopButton = new QPushButton(QStringLiteral("停止"), this);
  stopButton->setObjectName(QStringLiteral("stopButton"));
  detailsButton = new QPushButton(QStringLiteral("<< 详细信息"), this);
  detailsButton->setObjectName(QStringLiteral("detailsButton"));
  autoCloseCheck = new QCheckBox(QStringLiteral("完成后关闭"), this);
  autoCloseCheck->setObjectName(QStringLiteral("autoCloseCheck"));
  logView = new QPlainTextEdit(this);
  logView->setObjectName(QStringLiteral("logView"));
  logView->setReadOnly(true);
  logView->setLineWrapMode(QPlainTextEdit::NoWrap);
  logView->setMinimumHeight(220);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(autoCloseCheck);
  buttons->addStretch();
  buttons->addWidget(viewResultsButton);
  buttons->addWidget(stopButton);
  buttons->addWidget(detailsButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(statusLabel);
  layout->addWidget(progressBar);
  layout->addLayout(buttons);
  layout->addWidget(logView, 1);
  layout->addStretch(0);  // takes the room of the hidden log, so the rest stays at the top

  connect(detailsButton, &QPushButton::clicked, this, [this] { Guarded(this, [this] { toggleDetails(); }); });
  connect(stopButton, &QPushButton::clicked, this, [this] { Guarded(this, [this] { stopOrQuit(); }); });
  connect(viewResultsButton, &QPushButton::clicked, this, [this] { Guarded(this, [this] { showResults(); }); });

  // Defaults that a caller may replace before exec: the clash window, and opening the folder that
  // holds the first result in the desktop's file manager.
  askClash = [this](const QString& path) { return ClashWindow::Ask(path, this); };
  viewResults = [](const QStringList& files) {
    if (!files.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(files.first()).absolutePath()));
  };

  // The remembered state: "完成后关闭" and whether the details are shown.
  auto s = OpenSettings();
  // AutoClose defaults to on and Progress (the details) to off when the profile has no value.
  autoCloseCheck->setChecked(s->value(QStringLiteral("AutoClose"), 1).toInt() != 0);
  const bool details = s->value(QStringLiteral("Progress"), 0).toInt() != 0;
  resize(520, 420);
  // The height the details view returns to; setDetails raises it to any taller height it sees.
  fullHeight_ = 420;
  setDetails(details);
}

// Stops the job and waits for the worker, so the thread is joined before the window's members are
// destroyed.
ProgressWindow::~ProgressWindow() {
  if (job_) job_->Stop();
  if (worker_.joinable()) worker_.join();
}

void ProgressWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // showEvent runs on every show; started_ keeps the job to one start, and the queued call lets
  // the window appear before the job is created.
  if (!started_) {
    started_ = true;
    QMetaObject::invokeMethod(
        this, [this] { Guarded(this, [this] { start(); }); }, Qt::QueuedConnection);
  }
}

void ProgressWindow::start() {
  job_ = std::make_unique<Job>(settings_);
  running_ = true;
  // The worker lambda holds the observer by shared pointer, so it lives as long as Run may use it.
  auto observer = std::make_shared<WindowObserver>(
      this, [this](const QString& t) { appendLog(t); },
      [this](const QString& p) {
        results_ << p;
        viewResultsButton->setEnabled(true);
      },
      [this](const QString& p) {
        // A stop asked while the question was on its way ends the job instead.
        if (job_->Stopping()) return ClashAnswer{ClashChoice::Cancel, false};
        return askClash(p);
      });
  worker_ = std::thread([this, observer] {
    JobResult r = job_->Run(*observer);
    // The result is moved into the queued call, so outcome_ is only written on the GUI thread,
    // just before completed.
    QMetaObject::invokeMethod(
        this,
        [this, r = std::move(r)]() mutable {
          outcome_ = std::move(r);
          Guarded(this, [this] { completed(); });
        },
        Qt::QueuedConnection);
  });
}

void ProgressWindow::appendLog(const QString& text) {
  // The log holds CR LF line ends; the view shows lines.
  QString t = text;
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QTextCursor cursor(logView->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(t);
  // Follows the end only while the log is shown; a hidden log keeps its scroll position for
  // setDetails.
  if (detailsShown_) logView->verticalScrollBar()->setValue(logView->verticalScrollBar()->maximum());
}

void ProgressWindow::completed() {
  running_ = false;
  // The worker has already posted this call, so the join waits at most for its last statements.
  if (worker_.joinable()) worker_.join();
  // The results viewer may hide this window: it is told that the job is done.
  if (!closeWhenEnded_ && resultsViewerOpen && resultsViewerOpen())
    QMessageBox::information(this, QStringLiteral("Pixmora"),
                             QStringLiteral("转换已完成。\r\n") + QString::fromStdString(outcome_.summary));
  // A stop from the window (closeWhenEnded_) or the auto-close box closes it; otherwise it stays
  // open with its Stop button turned into 退出.
  if (closeWhenEnded_ || autoCloseCheck->isChecked()) {
    accept();
    return;
  }
  statusLabel->setText(QStringLiteral("转换已完成。"));
  stopButton->setText(QStringLiteral("退出"));
}

void ProgressWindow::setDetails(bool shown) {
  // The scroll position is saved only when a shown log is hidden, and put back when it reappears.
  if (!shown && detailsShown_) savedScroll_ = logView->verticalScrollBar()->value();
  detailsShown_ = shown;
  detailsButton->setText(shown ? QStringLiteral("<< 详细信息") : QStringLiteral("详细信息 >>"));
  if (shown) {
    logView->show();
    // Restores at least fullHeight_, the tallest height seen before hiding.
    resize(width(), std::max(fullHeight_, height()));
    logView->verticalScrollBar()->setValue(savedScroll_);
  } else {
    fullHeight_ = std::max(fullHeight_, height());
    logView->hide();
    // Shortened by two thirds of the client height: only the status, bar and buttons remain.
    const int shortened = height() - static_cast<int>(0.67 * contentsRect().height());
    // For example, a 420-pixel window with a 400-pixel client area becomes 420 - 268 = 152 pixels
    // high, unless the layout's minimum is taller.
    resize(width(), std::max(minimumSizeHint().height(), shortened));
  }
}

void ProgressWindow::toggleDetails() { setDetails(!detailsShown_); }

void ProgressWindow::stopOrQuit() {
  if (running_) {
    // The job ends after the file in hand; the window closes when it has.
    closeWhenEnded_ = true;
    job_->Stop();
    // Disabled so a second click cannot repeat the stop; the job's end then closes the window
    // through completed.
    stopButton->setEnabled(false);
    return;
  }
  // After the job has ended the button reads 退出 and simply closes.
  accept();
}

void ProgressWindow::showResults() {
  if (results_.isEmpty() || !viewResults) return;
  viewResults(results_);
}

// Esc and other rejections, while the job runs, stop it and close the window only when it has
// ended.
void ProgressWindow::reject() {
  if (running_) {
    stopOrQuit();
    return;
  }
  QDialog::reject();
}

// accept and reject both pass through done, so this is the one point where the window closes, and
// the settings are written only then.
void ProgressWindow::done(int result) {
  if (running_) {
    stopOrQuit();
    return;
  }
  auto s = OpenSettings();
  s->setValue(QStringLiteral("AutoClose"), autoCloseCheck->isChecked() ? 1 : 0);
  s->setValue(QStringLiteral("Progress"), detailsShown_ ? 1 : 0);
  QDialog::done(result);
}

}  // namespace pixmora
