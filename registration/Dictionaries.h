// The dictionary and code-tree rows the registration windows offer.
#pragma once

#include "Database.h"

namespace vd {

// A code-name dictionary or a code tree in code order; throws DbError for a table that is
// neither.
RowSet DictionaryRows(Database& db, const QString& table);
// Teaching subjects whose code starts with one of the letters.
RowSet SubjectRowsStartingWith(Database& db, const QString& letters);
// The subject group a qualification type allows ("ABC", "D" or a single group code).
QString SubjectGroupOf(Database& db, const QString& typeCode);
// The subject rows of a group: the three headings for "ABC", else the group and its subjects.
RowSet SubjectRowsOfGroup(Database& db, const QString& group);

// The code search: every leaf of the code tree `table` (sxzy or rjxk) whose name contains the
// text, as "code-name" followed by "_code-name" for each ancestor below the root "001".
// `group` limits subjects to a qualification's group: its code prefix, "ABC" standing for
// A, B and C (empty: no limit).
QStringList CodeSearch(Database& db, const QString& table, const QString& text, const QString& group = {});

}  // namespace vd
