/*
 * Runs the main window's backup, restore and merge commands through the current prompter, on the
 * data module's open database. Backup and restore stop with a notice when that database is on a
 * server. Each file copy runs inside a StatusProgress, which shows stage texts in the main
 * window's first status panel under a wait cursor. When the copy ends, the panel's earlier text
 * comes back. After a restore of the same batch, the main window reloads its batch values and the
 * entry window is rebuilt; merge hands over to the merge window and reloads the entry list through
 * a callback.
 */
#include "BackupCommands.h"

#include "Backup.h"
#include "DataModule.h"
#include "ServerConnection.h"
#include "Globals.h"
#include "Helpers.h"
#include "Prompter.h"
#include "MergeWindow.h"
#include "MainWindow.h"
#include "EntryWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>

namespace vd {

namespace {

const QString kFilter = QStringLiteral("数据库文件(*.db)");

// Stage texts in a status label, with the wait cursor while the copy runs.
class StatusProgress : public NullProgress {
 public:
  // The label's current text is kept so the destructor can put it back; the wait cursor lasts as
  // long as this object does.
  explicit StatusProgress(QLabel* label) : label_(label), before_(label ? label->text() : QString()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~StatusProgress() override {
    QApplication::restoreOverrideCursor();
    if (label_) label_->setText(before_);
  }
  void setText(const QString& text) override {
    if (!label_) return;
    label_->setText(text);
    // repaint draws the text at once, because the copy holds the thread and no event is processed
    // until it returns.
    label_->repaint();
  }

 private:
  // QPointer turns null if the label is destroyed first, which the null checks in setText and the
  // destructor rely on.
  QPointer<QLabel> label_;
  QString before_;
};

// Used as the starting file for both the save dialog and the open dialog.
QString ProposedPath() { return JoinPath(Globals().AppDir, ProposedBackupName(Globals().CurrentBatchId)); }

}  // namespace

void BackupCommand(MainWindow& main) {
  Prompter& prompter = CurrentPrompter();
  // The server's data is backed up by the server's tools: said before anything is asked.
  if (vdDataModule->db().isServer()) {
    prompter.notice(ServerBackupMessage(vdDataModule->db().server()->server()));
    return;
  }
  const QString file = prompter.chooseSaveFile(QStringLiteral("数据备份"), kFilter, ProposedPath(),
                                               QStringLiteral("db"), Prompter::Overwrite::CallerAsks);
  if (file.isEmpty()) return;
  CheckBackupTarget(vdDataModule->db(), file);
  // The save dialog was told the caller asks (CallerAsks), so the overwrite question is asked here
  // instead; answering no ends the command.
  if (QFileInfo::exists(file) && !prompter.question(QStringLiteral("文件已经存在是否覆盖？"))) return;
  {
    // The inner block destroys the progress, restoring the cursor and panel text, before the
    // success message appears; it is also destroyed if the copy throws.
    StatusProgress progress(main.statusPanel(0));
    BackupDatabase(vdDataModule->db(), vdDataModule->databaseKey(), file, &progress);
  }
  prompter.done(QStringLiteral("数据备份成功！"));
}

void RestoreCommand(MainWindow& main) {
  Prompter& prompter = CurrentPrompter();
  if (vdDataModule->db().isServer()) {
    prompter.notice(ServerBackupMessage(vdDataModule->db().server()->server()));
    return;
  }
  if (!prompter.question(QStringLiteral("数据恢复会导致在数据备份之后的所有更改都丢失，确实要恢复吗？"))) return;
  const QString file = prompter.chooseOpenFile(QStringLiteral("数据恢复"), kFilter, ProposedPath());
  // A cancelled dialog or a path that is not a regular file ends the command without a message.
  if (file.isEmpty() || !QFileInfo(file).isFile()) return;
  RestoreOutcome outcome;
  {
    StatusProgress progress(main.statusPanel(0));
    outcome = RestoreDatabase(*vdDataModule, file, &progress);
  }
  // A backup of another batch changes nothing, so nothing is reloaded.
  if (outcome == RestoreOutcome::OtherBatch) {
    prompter.success(QStringLiteral("将要导入的数据不是相同批次，不能恢复！"));
    return;
  }
  // Everything was replaced: the batch values, then the entry window from scratch.
  main.ReloadBatch();
  if (auto* entry = qobject_cast<EntryWindow*>(main.entryWindow())) {
    entry->clearEntry();
    entry->setUpForm();
    entry->showCurrentApplicant();
  }
  prompter.success(QStringLiteral("数据恢复成功！"));
}

void MergeCommand(MainWindow& main) {
  ShowMergeWindow(&main, [&main] {
    if (auto* entry = qobject_cast<EntryWindow*>(main.entryWindow())) entry->ReloadList();
  });
}

}  // namespace vd
