// Applicant lists from schools and units, as Excel workbooks: a check of every row against the
// dictionaries and the service's rules, and the import of every row into the current batch.
#pragma once

#include "Errors.h"
#include "Globals.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace vd {

class Database;
class RowSet;
class Progress;

// The headings of the sheet that are stored in the applicant table, in the order they are
// written, and the work-history headings of one group ("起时间" ... followed by its number).
const QStringList& ExcelApplicantHeadings();
const QStringList& ExcelWorkHistoryHeadings();

// The batch's applicants in the layout the import reads: its headings, names for coded
// values, and the work history in the nine groups. An office's list written this way is
// imported again on another workstation.
RowSet ExcelApplicantSheet(Database& db, const QString& batchId);

struct ExcelCheckResult {
  int rows = 0;      // data rows read (wholly blank rows are passed over)
  int problems = 0;  // problem lines listed
  // An education below the qualification's minimum was listed: the import is allowed anyway.
  bool educationWarning = false;
  // The import may run: no problem at all, or an education warning among them.
  bool importAllowed() const { return problems == 0 || educationWarning; }
};

// The import stopped at a row it could not store; the rows before it stay stored.
class ExcelImportError : public VdError {
 public:
  ExcelImportError(const QString& message, int stored) : VdError(message), stored_(stored) {}
  int stored() const { return stored_; }

 private:
  int stored_;
};

class ExcelImporter {
 public:
  // `globals` gives the batch (CurrentBatchId) and the applications allowed per person
  // (MaxApplications).
  ExcelImporter(Database& db, const GlobalValues& globals, Progress* progress = nullptr);
  ~ExcelImporter();

  // Receives each problem line as the check finds it, in row order.
  std::function<void(const QString& line)> problemFound;

  // Opens the workbook and reads its headings: VdError when it is no readable workbook.
  static void Probe(const QString& path);

  // Checks every row; stores nothing. A workbook that cannot be read, or that lacks a column
  // the check or the import needs, throws VdError naming it.
  ExcelCheckResult Check(const QString& path);
  // Stores every row as an applicant of the current batch with its work history and returns
  // the number stored. It checks nothing: the check decides whether it may run. A row that
  // cannot be stored throws ExcelImportError; every row before it stays stored.
  int Import(const QString& path);

 private:
  struct Private;
  Private* d_;
};

}  // namespace vd
