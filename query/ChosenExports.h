// The exports of the chosen applicants (those in querytemp): upload packages for the service,
// a merge copy of the database for another workstation, and the roster workbook.
#pragma once

#include "Database.h"

#include <QString>
#include <QStringList>

namespace vd {

class Progress;
class TvdDataModule;

// Makes every applicant of the batch the chosen ones (querytemp).
void ChooseWholeBatch(Database& db, const QString& batchId);

// Archive n of the chosen name: "2008-1-5.zip" gives "2008-1-5[1].zip", "2008-1-5[2].zip", …
QString UploadArchiveName(const QString& chosen, int n);

struct UploadExportResult {
  int exported = 0;  // applicants written
  QStringList archives;
};
// How many of the chosen applicants may go to the service (flag '3').
int UploadableCount(Database& db);
// Writes the chosen applicants whose flag is '3', at most 2000 per archive: each archive holds
// vd.xml (the applicants by conf/datatoweb, with their work history), lmt.xml and cjdw.xml,
// protected with `password`. tmp is left empty. VdError when anything cannot be written
// (the archives already complete stay).
UploadExportResult ExportUploadPackages(TvdDataModule& dm, const QString& appDir, const QString& chosenZip,
                                        const QString& password, Progress& progress);

// A copy of the open database, encrypted with `key`, holding only the chosen applicants and
// their work history (every other table as it is), made while the database stays open. The
// file appears only when complete; returns the applicants it holds.
int ExportMergeCopy(Database& db, const QString& target, const QString& key);

// The roster's 47 field labels in the order they are offered.
const QStringList& RosterLabels();
// The roster of the chosen applicants: the name, then each label's column in the given order
// (a label not in the table, and 姓名 itself, adds nothing).
RowSet RosterRows(Database& db, const QStringList& labels);

}  // namespace vd
