// The data module: owner of the one database connection of the run and of the
// operations that several windows share.
#pragma once

#include "ApplicantModel.h"
#include "Database.h"
#include "Prompter.h"

#include <QObject>

#include <memory>

namespace vd {

class TvdDataModule : public QObject {
  Q_OBJECT
 public:
  explicit TvdDataModule(QObject* parent = nullptr);
  ~TvdDataModule() override;

  // Opens the workspace database with its key; a file that does not exist yet is created
  // with the whole schema. Any failure throws DbError and leaves the file as it was.
  void DataModuleCreate(const QString& appDir);
  // Opens (or creates) a database file directly.
  void OpenDatabase(const QString& path, const QString& key, bool createWhenMissing);
  // Works on the office's database server instead (main.ini [database] server). A login the
  // server refuses is asked of the operator (user and password), up to three times; an empty
  // database gets the schema. `key` stays the key of the workstation files this workspace
  // exchanges (merge, export to a file).
  void OpenServer(const QString& url, const QString& key);
  Database& db() { return db_; }
  const QString& databaseKey() const { return key_; }

  // Statements and queries; values are always bound.
  bool ExecSql(const QString& sql, const Params& params = {});
  const RowSet& OpenScratch(const QString& sql, const Params& params = {});
  const RowSet& scratch() const { return scratch_; }
  // The entry window's list; an empty select means every applicant.
  ApplicantModel& OpenApplicants(const QString& select = {}, const Params& params = {});
  ApplicantModel& OpenAllApplicants();
  ApplicantModel& applicants() { return *applicants_; }
  const RowSet& OpenWorkHistory(const QString& sql = {}, const Params& params = {});
  const RowSet& workHistory() const { return workHistory_; }
  const RowSet& OpenRestricted();
  const RowSet& OpenCollectionUnits();

  bool ClearApplicants();
  bool ClearWorkHistory();
  bool ClearRestricted();
  bool ClearQueryTemp();

  // Look-ups.
  // The trimmed display name of the operator, empty when refused. A password still
  // stored in the clear by an older version is accepted once and replaced by its hash.
  QString CheckLogin(const QString& loginId, const QString& password);
  bool HasNoUsers();
  // The number is compared upper-cased, as it is stored.
  bool IsRestricted(const QString& name, const QString& idNumber);
  // The same person already applies for that qualification type.
  bool HasApplication(const QString& idNumber, const QString& name, const QString& qualificationType);
  // Throws VdError with a message for the operator when the limit is not a whole number;
  // the add is then refused (the caller shows the message in a box captioned "错误").
  bool ApplicationLimitReached(const QString& idNumber, const QString& name, const QString& limit,
                               const QString& qualificationType);

  // Exchange with another workstation's database file (same schema, same key). A file that
  // cannot be read or is not of this system throws DbError and changes nothing.
  // The other file's applicants already present here go into Errtemp; returns their number.
  // With more than one application per person allowed, a duplicate is the same person
  // applying for the same type.
  int FindDuplicates(const QString& otherPath, const QString& maxApplications);
  // Inserts the other file's applicants that are not in Errtemp, with their work history,
  // in one transaction; returns the number of applicants inserted.
  int MergeApplicants(const QString& otherPath);
  void MergeWorkHistory(const QString& otherPath);
  // The same steps on a file the caller attached under `schema`, inside the caller's
  // transaction. With a unit, every applicant inserted carries it as collection unit.
  int FindDuplicatesIn(const QString& schema, const QString& maxApplications);
  // How many rows FindDuplicatesIn would find, without writing anything.
  int CountDuplicatesIn(const QString& schema, const QString& maxApplications);
  int InsertApplicantsFrom(const QString& schema, const QString& unit = {});
  // Throws DbError when the attached file lacks one of the tables or their needed columns
  // (bm, grjl, xzk, bmd).
  void CheckOtherDatabase(const QString& schema, const QStringList& tables);

  bool StorePhotoByFileName(const QString& jpegPath);
  bool ExportWorkHistoryXml(const QString& xmlPath, Progress* progress = nullptr);

 signals:
  // Applicants changed outside the entry window's own editing.
  void applicantsChanged();

 private:
  void CopyWorkHistory(const QString& schema);
  void MendRestrictedNumbers();

  Database db_;
  QString key_;
  RowSet scratch_;
  RowSet workHistory_;
  RowSet restricted_;
  RowSet collectionUnits_;
  std::unique_ptr<ApplicantModel> applicants_;
};

}  // namespace vd

namespace vd {
// The one data module of the run (null before it is created).
extern TvdDataModule* vdDataModule;
}  // namespace vd
