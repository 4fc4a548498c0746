// The entry window's commands: add, update, delete and clear, the work history, the code
// searches and the photo from a camera, the webcam or a file.
#include "EntryWindow.h"
#include "EntryWindowPrivate.h"

#include "ApplicantModel.h"
#include "ApplicantStore.h"
#include "CaptureWindow.h"
#include "Clock.h"
#include "DataModule.h"
#include "Globals.h"
#include "Files.h"
#include "PhotoCheck.h"
#include "SearchWindows.h"
#include "ServerConnection.h"
#include "TreeCombo.h"
#include "WebcamWindow.h"
#include "WindowPrompter.h"
#include "WorkHistoryWindow.h"
#include "Workspace.h"

#include <QDir>
#include <QLabel>
#include <QStatusBar>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTableView>
#include <QTimer>

namespace vd {

bool EntryWindow::save(bool adding) {
  // The photo is stored from memory; the photo work file follows it for the windows that
  // read it, and a work file that cannot be written stops the save before anything is stored.
  const QByteArray zp = photo_;
  ApplicantModel& model = vdDataModule->applicants();
  const int row = model.currentRow();
  QString id;
  // A save that waits for another station says so in the status bar.
  WidgetProgress waitShown(nullptr, StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel2")));
  const ScopedServerWaitNotice waitNotice(waitShown);
  try {
    WritePhotoWorkFile(zp);
    if (adding)
      id = InsertApplicant(vdDataModule->db(), collect(), zp, Globals().MaxApplications);
    else
      UpdateApplicant(vdDataModule->db(), model.id(row), collect(), zp);
  } catch (const ApplicantRefused& e) {
    // Another station stored the same person meanwhile: the rule's own refusal, once.
    CurrentPrompter().notice(e.message());
    return false;
  } catch (const VdError& e) {
    CurrentPrompter().notice(QStringLiteral("保存失败"));
    CurrentPrompter().error(e.message());
    return false;
  }
  // Stored: the list follows (a failure here is the list's, not the save's).
  if (adding) {
    model.appendById(id);
  } else {
    model.refreshRow(row);
    loadCurrentApplicant();
  }
  return true;
}

void EntryWindow::afterSave() {
  LabeledEdit1->setEnabled(false);
  Button4->setEnabled(true);
  BitBtn4->setEnabled(false);
  BitBtn6->setEnabled(false);
  ShowRecordCount();
}

void EntryWindow::addApplicant() {
  EntryCheck check;
  check.certificateNumber = edtZsbh->text();
  check.choices = choices();
  check.record = collect();
  if (!CheckBeforeAdd(*vdDataModule, check, Globals(), Now(), CurrentPrompter())) {
    applyChoices(check.choices);
    if (check.clearIdNumber) edtSfzh->clear();
    return;
  }
  if (!save(true)) return;
  // The new row in view, once the list has laid it out.
  const int row = vdDataModule->applicants().currentRow();
  if (row >= 0) {
    DBGrid1->scrollTo(DBGrid1->model()->index(row, 1));
    QTimer::singleShot(0, DBGrid1, [this, row] {
      if (row < DBGrid1->model()->rowCount()) DBGrid1->scrollTo(DBGrid1->model()->index(row, 1));
    });
  }
  CurrentPrompter().success(QStringLiteral("信息保存成功！"));
  afterSave();
}

void EntryWindow::updateApplicant() {
  ApplicantModel& model = vdDataModule->applicants();
  EntryCheck check;
  check.certificateNumber = edtZsbh->text();
  check.choices = choices();
  check.record = collect();
  check.hasCurrentRow = model.currentRow() >= 0;
  if (check.hasCurrentRow) {
    const RowSet current = model.record(model.currentRow());
    if (!current.isEmpty()) {
      check.currentSfzh = current.text(0, QStringLiteral("sfzh"));
      check.currentXm = current.text(0, QStringLiteral("xm"));
      check.currentZgzl = current.text(0, QStringLiteral("zgzl"));
    }
  }
  if (!CheckBeforeUpdate(*vdDataModule, check, Globals(), Now(), CurrentPrompter())) {
    applyChoices(check.choices);
    return;
  }
  if (!save(false)) return;
  CurrentPrompter().done(QStringLiteral("信息更新成功！"));
  afterSave();
}

void EntryWindow::deleteApplicant() {
  ApplicantModel& model = vdDataModule->applicants();
  if (model.rowCount() == 0) return;
  const QString who = edtXm->text().trimmed() + QLatin1Char('-') + edtSfzh->text().trimmed();
  if (!CurrentPrompter().confirm(QStringLiteral("确定要删除") + QuotedLiteral(who) + QStringLiteral("吗？"))) return;
  const int row = model.currentRow();
  if (row >= 0) {
    DeleteApplicant(vdDataModule->db(), model.id(row));
    model.removeListRow(row);
  }
  clearEntry();
  ShowRecordCount();
}

void EntryWindow::clearEntry() {
  clearForm();
  // The list keeps no current row: 更新 has nothing to overwrite until a row is chosen.
  const QScopedValueRollback<bool> loading(loading_, true);
  DBGrid1->selectionModel()->clear();
  vdDataModule->applicants().setCurrentRow(-1);
  BitBtn4->setEnabled(false);
  BitBtn6->setEnabled(false);
  syncRowButtons();
}

void EntryWindow::syncRowButtons() {
  const bool hasRow = vdDataModule->applicants().currentRow() >= 0;
  BitBtn5->setEnabled(hasRow);
  Button4->setEnabled(hasRow && !BitBtn4->isEnabled());
}

void EntryWindow::editWorkHistory() {
  ApplicantModel& model = vdDataModule->applicants();
  if (model.currentRow() < 0) {
    CurrentPrompter().notice(QStringLiteral("首先选择一条记录"));
    return;
  }
  ShowWorkHistoryWindow(this, model.id(model.currentRow()));
}

void EntryWindow::pickSubjectCode() {
  if (cbbZgzl->currentIndex() < 0) {
    CurrentPrompter().notice(QStringLiteral("请选择资格种类！"));
    return;
  }
  pickCode(cbbRjxk, true);
}

void EntryWindow::pickMajorCode() { pickCode(cbbSxzy, false); }

void EntryWindow::pickCode(TreeCombo* combo, bool subjects) {
  CodeSearchWindow search(subjects ? CodeSearchWindow::Mode::Subjects : CodeSearchWindow::Mode::Majors,
                          cbbZgzl->currentText(), this);
  search.exec();
  if (search.picked().isEmpty()) return;
  combo->setText(search.picked());
  Button4->setEnabled(false);
  BitBtn4->setEnabled(true);
  BitBtn6->setEnabled(true);
}

void EntryWindow::captureWithCamera() {
  const QString portrait = QDir(Globals().AppDir).filePath(kCapturePortraitFile);
  RemoveFile(portrait);  // a portrait left from before must not pass for a new one
  // Only a portrait the operator saved becomes the photo; a crop answered with 取消 (which
  // may have reached the work file) leaves the photo and its work file as they were.
  const QByteArray saved = ShowCaptureWindow(this);
  if (saved.isEmpty()) {
    WritePhotoWorkFile(photo_);
    return;
  }
  // The work file holds the photo the form shows (a later crop cancelled may have reached it).
  WritePhotoWorkFile(saved);
  setPhoto(saved);
  fieldChanged();
}

void EntryWindow::takeCapturedPhoto(const QString& portrait) {
  QFile f(portrait);
  if (f.exists() && f.open(QIODevice::ReadOnly)) {
    const QByteArray jpeg = f.readAll();
    f.close();
    setPhoto(jpeg);
    fieldChanged();
    return;
  }
  // Nothing taken: the photo shown stays, and so does its work file.
  WritePhotoWorkFile(photo_);
}

void EntryWindow::captureWithWebcam() {
  const QString portrait = QDir(Globals().AppDir).filePath(kCapturePortraitFile);
  RemoveFile(portrait);
  ShowWebcam(this);
  takeCapturedPhoto(portrait);
}

void EntryWindow::choosePhotoFile() {
  const QString path = CurrentPrompter().chooseOpenFile(QStringLiteral("选择照片"),
                                                        QStringLiteral("jpg图片 (*.jpg *.jpeg)"), Globals().AppDir);
  if (path.isEmpty()) return;
  QString why;
  const PhotoCheck result = CheckPhotoFile(path, MainIniPath(Globals().AppDir), &why);
  if (result == PhotoCheck::Fits) {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) setPhoto(f.readAll());
    fieldChanged();
    return;
  }
  setPhoto({});
  CurrentPrompter().notice(result == PhotoCheck::WrongSize ? QStringLiteral("图片大小不符合要求") : why);
}

}  // namespace vd
