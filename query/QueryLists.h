// Picking applicants: search conditions with bound values, the list lines of the query
// window, and the hand-over of the chosen lines into querytemp, where exports and printing
// find them.
#pragma once

#include "Database.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace vd {

class Progress;

// Conditions joined by " and ", each with its values bound.
class Conditions {
 public:
  void add(const QString& clause, const Params& values = {});
  bool isEmpty() const { return clauses_.isEmpty(); }
  // The clauses joined by " and " (empty when there are none).
  QString text() const;
  const Params& params() const { return params_; }

 private:
  QStringList clauses_;
  Params params_;
};

// The pattern of a "contains" search: the operator's own "%" and "_" keep their meaning.
QString ContainsPattern(const QString& text);

// "code-name" entries of a code dictionary (`zgzl`, `state`, ...) in code order, trimmed.
QStringList CodeEntries(Database& db, const QString& table);

enum class QueryMode { Export, Certificate };

// The query window's list of applicants: nine texts joined by "-": name, identity number,
// the qualification type's entry, work unit, school, the major's name, collection unit, the
// data state's entry, certificate number.
class ApplicantLines {
 public:
  explicit ApplicantLines(Database& db);
  // The lines of the mode's applicants that meet the conditions (all of them without any),
  // in entry order when `ordered`. Applicants whose major is not in the major dictionary are
  // not listed (the statement joins them).
  QStringList find(QueryMode mode, const Conditions& conditions, bool ordered = true);

 private:
  Database& db_;
  QHash<QString, QString> types_, states_;  // code -> "code-name"
};

struct HandOverResult {
  int lines = 0;    // lines handed over
  int copied = 0;   // applicant rows now in querytemp
  int skipped = 0;  // lines that found no applicant (deleted meanwhile, or a name with "-")
};

// Replaces querytemp by the applicants of the lines: each line names an applicant by its
// first three pieces (name, identity number, qualification type code); every applicant row
// that matches all three is copied, once however many lines name it. One transaction; `progress` advances a line at a
// time.
HandOverResult HandOverToQueryTemp(Database& db, const QStringList& lines, Progress* progress = nullptr);

}  // namespace vd
