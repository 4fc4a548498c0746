// System initialisation from the service's dictionary package: extraction into initinfo,
// the completeness check, the batch comparison with backup and clearing of the previous
// batch, and the import of the seventeen files.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace vd {

class Progress;
class TvdDataModule;

struct InitStep {
  QString progressText;
  QString file;  // empty: nothing is imported at this step
  QString table;
  QStringList elements;
  QStringList columns;  // empty: the table's own columns by position
};

const QVector<InitStep>& InitSteps();
// The seventeen files a package must hold, in the order they are checked.
const QStringList& RequiredPackageFiles();

// The file of that name in the directory, found without regard to case; empty when none.
QString FindFileNoCase(const QString& dir, const QString& name);
// True when every required file is present (names compared without regard to case).
bool PackageComplete(const QString& dir);
// Deletes every *.xml (any case) of the directory; the directory stays. A file that cannot
// be removed throws VdError.
void DeleteExtractedXml(const QString& dir);

class DictionaryInitialiser {
 public:
  DictionaryInitialiser(TvdDataModule& dm, Progress& progress);

  // Asks where to save the backup of the batch being superseded; empty cancels. By default
  // the prompter's save dialog, proposing "bmk" + the current batch id.
  std::function<QString(const QString& proposedName)> chooseBackupFile;
  // Run after the applicants of the previous batch were cleared (the entry window reloads).
  std::function<void()> applicantsCleared;

  // Everything after the choice of the package. Messages and questions go through the
  // current prompter; true when the package was imported ("导入成功！" is the caller's).
  bool Run(const QString& packagePath);

  QString importDir() const;

 private:
  bool BackUpCurrentBatch(const QString& chosen);
  void ImportSteps();
  void WritePointValues();

  TvdDataModule& dm_;
  Progress& progress_;
};

}  // namespace vd
