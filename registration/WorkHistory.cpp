/*
 * Keeps an applicant's work periods in grjl. Rows are found by bmid for listing and counting, and
 * by rowid for change and delete. SaveWorkPeriod checks the period, caps the rows when adding, and
 * turns a unique-index conflict into a notice.
 */
#include "WorkHistory.h"

#include "Prompter.h"

namespace vd {

RowSet WorkHistoryOf(Database& db, const QString& bmid) {
  return db.query(QStringLiteral("SELECT rowid, * FROM grjl WHERE bmid = ? ORDER BY qsj, zsj"), {bmid});
}

int WorkHistoryCount(Database& db, const QString& bmid) {
  // count(*) always returns one row, so an unknown bmid gives 0.
  return db.scalar(QStringLiteral("SELECT count(*) FROM grjl WHERE bmid = ?"), {bmid}).toInt();
}

bool SaveWorkPeriod(Database& db, const QString& bmid, qint64 rowid, bool adding, const WorkPeriod& p,
                    Prompter& prompter) {
  auto refuse = [&prompter](const QString& text) {
    prompter.message(Prompter::Icon::Warning, QStringLiteral("错误"), text);
    return false;
  };
  // A period that ends before it starts is refused first; equal start and end dates pass.
  if (p.end < p.start) return refuse(QStringLiteral("时间错误"));
  if (p.unit.trimmed().isEmpty()) return refuse(QStringLiteral("单位不能为空"));
  if (p.referee.trimmed().isEmpty()) return refuse(QStringLiteral("证明人不能为空"));
  if (p.position.trimmed().isEmpty()) return refuse(QStringLiteral("职务不能为空"));
  // Only adds are capped: with 9 rows stored, a tenth is refused, while a change skips this check.
  if (adding && WorkHistoryCount(db, bmid) >= kMaxWorkHistoryRows) {
    prompter.notice(QStringLiteral("当前教师简历条目达到9条!不允许再添加！"));
    return false;
  }
  // A change that has no row to change fails without any prompt.
  if (!adding && rowid < 0) return false;
  const Params values = {bmid,
                         p.start.toString(Qt::ISODate),
                         p.end.toString(Qt::ISODate),
                         p.unit.trimmed(),
                         p.position.trimmed(),
                         p.referee.trimmed()};
  try {
    if (adding)
      db.exec(QStringLiteral("INSERT INTO grjl (bmid, qsj, zsj, dw, zw, zmr) VALUES (?, ?, ?, ?, ?, ?)"), values);
    else
      db.exec(QStringLiteral("UPDATE grjl SET bmid = ?, qsj = ?, zsj = ?, dw = ?, zw = ?, zmr = ? WHERE rowid = ?"),
              Params(values) << rowid);
  } catch (const DbError& e) {
    // The unique index over the applicant and the period refuses a second row for it;
    // any other failure is the database's and goes on to the caller.
    if (!e.isConstraint()) throw;
    prompter.notice(QStringLiteral("此时间段的记录已经存在"));
    return false;
  }
  return true;
}

QString WorkHistoryOwner(Database& db, const QString& bmid) {
  const RowSet who = db.query(QStringLiteral("SELECT xm, sfzh FROM bm WHERE id = ?"), {bmid});
  if (who.isEmpty()) return {};
  // Trimming drops the space when the number is empty, leaving just the name.
  return (who.text(0, QStringLiteral("xm")) + QLatin1Char(' ') + who.text(0, QStringLiteral("sfzh"))).trimmed();
}

void DeleteWorkPeriod(Database& db, qint64 rowid) {
  db.exec(QStringLiteral("DELETE FROM grjl WHERE rowid = ?"), {rowid});
}

}  // namespace vd
