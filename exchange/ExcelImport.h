// Applicant lists from schools and units, as Excel workbooks: a check of every row against the
// dictionaries and the service's rules, and the import of every row into the current batch.
#pragma once

#include "Errors.h"
#include "Globals.h"

#include <QString>
#include <QStringList>

#include <QHash>
#include <QVector>

#include <atomic>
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
// The empty list an office fills in: a workbook with exactly the headings the import reads,
// and no rows (".xlsx" added to a name without it). VdError when it cannot be written.
void WriteExcelImportTemplate(const QString& file);

// The applicant sheet of a workbook, read once: the cells under the import's headings of
// every row that is not wholly blank, with the row's number in the sheet (the headings are
// row 1). Check and import both work from it.
class ExcelSheet {
 public:
  QString path;  // the workbook
  QString name;  // the sheet's name

  bool has(const QString& heading) const { return columns_.contains(heading); }
  // The column of a heading, -1 when the sheet lacks it.
  int column(const QString& heading) const { return columns_.value(heading, -1); }
  int rowCount() const { return int(numbers_.size()); }
  int number(int row) const { return numbers_[row]; }
  QString cell(int row, int column) const {
    if (column < 0) return {};
    const qsizetype at = qsizetype(row) * width_ + column;
    const quint32 begin = at == 0 ? 0 : ends_[at - 1];
    return ends_[at] == begin ? QString() : text_.mid(begin, ends_[at] - begin);
  }

 private:
  friend class ExcelSheetBuilder;
  QHash<QString, int> columns_;
  int width_ = 0;
  // The cells row by row, `width_` to a row, their texts back to back in one string: where
  // each cell ends there. (A string per cell took five times the memory.)
  QString text_;
  QVector<quint32> ends_;
  QVector<int> numbers_;
};

// The reading was cancelled (see ReadApplicantSheet).
class ReadCancelled : public VdError {
 public:
  ReadCancelled() : VdError(QStringLiteral("已取消读取")) {}
};

// Reads the first sheet of the workbook that has the import's headings (the work-history
// groups all nine when "起时间1" is there). VdError, naming the file, when the workbook
// cannot be read, when no sheet has the headings (naming the first sheet and what it lacks),
// or when the sheet would take more memory than an applicant list can (kMostSheetBytes).
// ReadCancelled as soon as `cancel` turns true. `progress` hears each row.
ExcelSheet ReadApplicantSheet(const QString& path, Progress* progress = nullptr,
                              const std::atomic<bool>* cancel = nullptr);
// The memory a sheet read whole may take: its cells' text, and a place for each cell under the
// import's headings in every row that is not blank. A list of 200,000 applicants with all nine
// work-history groups takes about a third of it.
inline constexpr qint64 kMostSheetBytes = qint64(1) << 30;

struct ExcelCheckResult {
  int rows = 0;      // data rows read (wholly blank rows are passed over)
  int problems = 0;  // problem lines listed
  // An education below the qualification's minimum was listed: the import is allowed anyway.
  bool educationWarning = false;
  // The import may run: no problem at all, or an education warning among them.
  bool importAllowed() const { return problems == 0 || educationWarning; }
};

struct ExcelImportResult {
  int stored = 0;   // rows stored
  int leftOut = 0;  // rows with an error, listed and not stored
  // "共导入N条记录" and, when rows were left out, "，M条有错误未导入".
  QString text() const;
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

  // Receives each problem line as the check (or the import) finds it, in row order.
  std::function<void(const QString& line)> problemFound;
  // Receives the check's education warnings (their rows may be imported all the same) in
  // their place among the problems; without it they go to problemFound like the errors.
  std::function<void(const QString& line)> warningFound;

  // Checks every row; stores nothing. A row repeating an earlier row of the sheet is checked
  // as if that row were stored already. VdError when a value the rules need cannot be used.
  ExcelCheckResult Check(const ExcelSheet& sheet);
  // Stores the rows of the sheet that pass the check as applicants of the current batch with
  // their work history: each row is checked again as it is stored (the database may have
  // changed since the check), and a row with an error is listed and left out; the education
  // warning alone does not keep a row out. A row that cannot be stored all the same throws
  // ExcelImportError; every row before it stays stored.
  ExcelImportResult Import(const ExcelSheet& sheet);
  // The same, the workbook read first.
  ExcelCheckResult Check(const QString& path) { return Check(ReadApplicantSheet(path, progress())); }
  ExcelImportResult Import(const QString& path) { return Import(ReadApplicantSheet(path, progress())); }

 private:
  Progress* progress() const;
  struct Private;
  Private* d_;
};

}  // namespace vd
