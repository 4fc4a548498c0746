// An applicant's work history: three to nine periods in grjl.
#pragma once

#include "Database.h"

#include <QDate>

namespace vd {

class Prompter;

inline constexpr int kMinWorkHistoryRows = 3;
inline constexpr int kMaxWorkHistoryRows = 9;

struct WorkPeriod {
  QDate start, end;
  QString unit, position, referee;
};

// The applicant's rows (rowid, bmid, qsj, zsj, dw, zw, zmr), oldest period first.
RowSet WorkHistoryOf(Database& db, const QString& bmid);
int WorkHistoryCount(Database& db, const QString& bmid);
// Whose history it is: the applicant's name and identity number ("王小明 11010519491231002X").
QString WorkHistoryOwner(Database& db, const QString& bmid);
// Adds a period (rowid < 0) or changes the row; checks in their order, each refusal shown
// through the prompter. Dates are stored yyyy-MM-dd so that they sort. True when stored.
bool SaveWorkPeriod(Database& db, const QString& bmid, qint64 rowid, bool adding, const WorkPeriod& period,
                    Prompter& prompter);

void DeleteWorkPeriod(Database& db, qint64 rowid);

}  // namespace vd
