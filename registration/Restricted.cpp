/*
 * Reads and stores the restricted-persons list xzk. SaveRestricted checks the form in a fixed
 * order. Then, inside one transaction, it takes the person lock and, when adding on a database
 * server, a server lock on name, number and type; only after that does it look for a duplicate and
 * write the row. RestrictedEditable decides from a row's lrsj whether the row may be changed.
 */
#include "Restricted.h"

#include "Schema.h"
#include "ServerConnection.h"
#include "Clock.h"

#include "Helpers.h"
#include "Prompter.h"
#include "Startup.h"

namespace vd {

RowSet RestrictedList(Database& db) {
  // The codes with their names (the code itself where the dictionary lacks it).
  return db.query(
      QStringLiteral("SELECT x.*, coalesce(b.name, x.xb) AS xbname, coalesce(m.name, x.mz) AS mzname, "
                     "coalesce(t.name, x.zjlx) AS zjlxname FROM xzk AS x LEFT JOIN xb AS b ON b.id = x.xb "
                     "LEFT JOIN mz AS m ON m.id = x.mz LEFT JOIN zjlx AS t ON t.id = x.zjlx ORDER BY x.kssj"));
}

bool RestrictedEditable(const QString& lrsj, const QDateTime& rangeStart, const QDateTime& rangeEnd) {
  // If ParseDateText cannot read the text, the row is not editable.
  const QDate day = ParseDateText(lrsj);
  if (!day.isValid()) return false;
  QDateTime when = QDateTime::fromString(lrsj.trimmed(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  // A bare date counts as midnight of that day. Both ends of the range are inclusive.
  if (!when.isValid()) when = QDateTime(day, QTime(0, 0));
  return when >= rangeStart && when <= rangeEnd;
}

RowSet RestrictedRow(Database& db, const QString& id) {
  return db.query(QStringLiteral("SELECT * FROM xzk WHERE id = ?"), {id});
}

bool SaveRestricted(Database& db, const RestrictedInput& in, bool adding, const QString& rememberedId,
                    const QString& operatorId, Prompter& prompter, QString* savedId) {
  auto refuse = [&prompter](const char* text) {
    prompter.notice(QString::fromUtf8(text));
    return false;
  };
  // Checks run in this order and stop at the first failure, each with its own notice.
  if (in.xm.trimmed().isEmpty()) return refuse("姓名不能为空");
  if (in.xb.isEmpty()) return refuse("请选择性别");
  if (in.mz.isEmpty()) return refuse("请选择民族");
  if (in.hj.trimmed().isEmpty()) return refuse("户籍不能为空");
  if (in.gzdw.trimmed().isEmpty()) return refuse("工作单位不能为空");
  if (in.sfzh.trimmed().isEmpty()) return refuse("证件号码不能为空");
  if (in.zjlx.isEmpty()) return refuse("请选择证件类型");
  const QString duration = in.cxsj.trimmed();
  if (duration.isEmpty() || !AllDigits(duration)) return refuse("持续时间错误");
  // Identity numbers are kept upper-cased, as the entry window writes them ("…002X").
  const QString number = in.sfzh.trimmed().toUpper();
  // Stations adding the same person wait for one another (on a database server) from the
  // check to the commit, so that the person is stored once.
  Transaction tx(db);
  // An import or a receive checks the list: the person waits for them, and they for it.
  LockPersonForChange(db, number, in.xm.trimmed());
  // The key joins name, number and type with the \x1f separator. This is the same triple the
  // duplicate check below compares.
  if (adding && db.isServer())
    db.server()->lockUntilCommit(QStringLiteral("xzk\x1f%1\x1f%2\x1f%3").arg(in.xm.trimmed(), number, in.zjlx));
  if (adding) {
    // A person counts as present when the trimmed name, the upper-cased number and the type all
    // match an existing row.
    if (db.scalar(QStringLiteral("SELECT 1 FROM xzk WHERE xm = ? AND sfzh = ? AND zjlx = ? LIMIT 1"),
                  {in.xm.trimmed(), number, in.zjlx})
            .isValid())
      return refuse("已存在");
  } else if (rememberedId.isEmpty() ||
             !db.scalar(QStringLiteral("SELECT 1 FROM xzk WHERE id = ?"), {rememberedId}).isValid()) {
    return refuse("首先选择更改记录");
  }
  // The order of values matches both column lists below. xzlx is always written as "3", sfyx as 1
  // and lrsj as today. So every change also moves the row's lrsj, and with it the result of
  // RestrictedEditable.
  const Params values = {in.xm.trimmed(),
                         in.xb,
                         in.mz,
                         in.csrq.toString(Qt::ISODate),
                         in.hj.trimmed(),
                         in.gzdw.trimmed(),
                         number,
                         in.zjlx,
                         QStringLiteral("3"),
                         in.kssj.toString(Qt::ISODate),
                         duration,
                         in.zsbh.trimmed(),
                         in.xzyy,
                         Today().toString(Qt::ISODate),
                         operatorId,
                         1};
  try {
    if (adding)
      db.exec(QStringLiteral("INSERT INTO xzk (xm, xb, mz, csrq, hj, gzdw, sfzh, zjlx, xzlx, kssj, cxsj, zsbh, xzyy, "
                             "lrsj, lrry, sfyx) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              values);
    else
      db.exec(
          QStringLiteral("UPDATE xzk SET xm = ?, xb = ?, mz = ?, csrq = ?, hj = ?, gzdw = ?, sfzh = ?, zjlx = ?, "
                         "xzlx = ?, kssj = ?, cxsj = ?, zsbh = ?, xzyy = ?, lrsj = ?, lrry = ?, sfyx = ? WHERE id = ?"),
          Params(values) << rememberedId);
    // Set before the commit. For an add, the id is the new rowid written as text.
    if (savedId) *savedId = adding ? QString::number(db.lastInsertRowId()) : rememberedId;
    tx.commit();
  } catch (const DbError&) {
    // A database failure is shown as 保存失败, and the transaction is not committed.
    return refuse("保存失败");
  }
  return true;
}

void DeleteRestricted(Database& db, const QString& id) {
  // Deletes by id without consulting RestrictedEditable.
  db.exec(QStringLiteral("DELETE FROM xzk WHERE id = ?"), {id});
}

}  // namespace vd
