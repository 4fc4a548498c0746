/*
 * Moves applicant records between VdRcd and the bm table. TextFields and BoolFields map column
 * names to members of a record and serve both directions. ApplicantValues reads through them to
 * build column values, and RecordFromRow writes through them from a row set. InsertApplicant and
 * UpdateApplicant build their SQL from SavedColumns. Inside one transaction they lock the person,
 * repeat the duplicate and limit checks, execute and commit. When a rule or the database refuses,
 * they throw ApplicantRefused or DbError before the commit.
 */
#include "ApplicantStore.h"
#include "Clock.h"

#include "Database.h"
#include "Helpers.h"
#include "Schema.h"
#include "ServerConnection.h"

#include <QDateTime>

namespace vd {

namespace {

// The record's text fields by column name.
QHash<QString, QString*> TextFields(VdRcd& r) {
  // The map holds pointers into `r`, so it is usable only while that record lives.
  return {{"id", &r.id},           {"pcid", &r.pcid},
          {"bmh", &r.bmh},         {"xm", &r.xm},
          {"sfzh", &r.sfzh},       {"zjlx", &r.zjlx},
          {"gzdw", &r.gzdw},       {"hj", &r.hj},
          {"zgzl", &r.zgzl},       {"zylb", &r.zylb},
          {"xb", &r.xb},           {"mz", &r.mz},
          {"zzmm", &r.zzmm},       {"csrq", &r.csrq},
          {"csd", &r.csd},         {"byxx", &r.byxx},
          {"sxzy", &r.sxzy},       {"zgxw", &r.zgxw},
          {"zgxl", &r.zgxl},       {"cszy", &r.cszy},
          {"jszw", &r.jszw},       {"rjxk", &r.rjxk},
          {"txdz", &r.txdz},       {"yb", &r.yb},
          {"lxdh", &r.lxdh},       {"mobile", &r.mobile},
          {"dah", &r.dah},         {"dzyx", &r.dzyx},
          {"tbsj", &r.tbsj},       {"user", &r.user},
          {"bmd", &r.bmd},         {"jddwname", &r.jddwname},
          {"jddwadd", &r.jddwadd}, {"jddwtel", &r.jddwtel},
          {"jddwZip", &r.jddwZip}, {"sxpdjd", &r.sxpdjd},
          {"stzkjd", &r.stzkjd},   {"xxkcjd", &r.xxkcjd},
          {"pthjd", &r.pthjd},     {"ms", &r.ms},
          {"mszz", &r.mszz},       {"sj", &r.sj},
          {"sjzz", &r.sjzz},       {"wyhyj", &r.wyhyj},
          {"zr", &r.zr},           {"wyhyjDate", &r.wyhyjDate},
          {"gxyj", &r.gxyj},       {"remark", &r.remark},
          {"lrsj", &r.lrsj},       {"flag", &r.flag},
          {"cjdw", &r.cjdw}};
}

QHash<QString, bool*> BoolFields(VdRcd& r) {
  // These are written as 1 or 0 and read back through TextToBool.
  return {{"sxpdjdPassed", &r.sxpdjdPassed}, {"stzkjdPassed", &r.stzkjdPassed},
          {"xxkcjdPassed", &r.xxkcjdPassed}, {"pthjdPassed", &r.pthjdPassed},
          {"msPassed", &r.msPassed},         {"sjPassed", &r.sjPassed},
          {"wyhyjPassed", &r.wyhyjPassed},   {"jgyj", &r.jgyj}};
}

// The columns the entry window writes: all but the service's certificate columns.
QStringList SavedColumns() {
  // The order comes from ApplicantColumns, so the column list, the placeholders and the parameters
  // built from it stay aligned.
  QStringList cols = ApplicantColumns();
  cols.removeAll(QStringLiteral("zsbh"));
  cols.removeAll(QStringLiteral("issuedate"));
  return cols;
}

}  // namespace

QHash<QString, QVariant> ApplicantValues(const VdRcd& record, const QByteArray& photo) {
  // A copy is needed because TextFields and BoolFields take a non-const record.
  VdRcd r = record;
  QHash<QString, QVariant> values;
  const auto texts = TextFields(r);
  for (auto it = texts.begin(); it != texts.end(); ++it) values.insert(it.key(), *it.value());
  const auto bools = BoolFields(r);
  for (auto it = bools.begin(); it != bools.end(); ++it) values.insert(it.key(), *it.value() ? 1 : 0);
  for (const char* c : {"sxbx", "syqk", "shgd", "xzcf", "fzjl", "qtsm"})
    values.insert(QString::fromLatin1(c), QString());
  // This replaces the lrsj copied from the record above, since QHash::insert overwrites an
  // existing key.
  values.insert(QStringLiteral("lrsj"), Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  values.insert(QStringLiteral("zp"), photo.isEmpty() ? QVariant() : QVariant(photo));
  return values;
}

namespace {

QString Exists(const VdRcd& r, bool adding) {
  return r.xm + QLatin1Char('-') + r.sfzh +
         (adding ? QStringLiteral("已经存在，不能增加") : QStringLiteral("已经存在，不能更新"));
}

// Another applicant with the record's person and qualification type (other than `id`).
bool Repeats(Database& db, const VdRcd& r, const QString& id) {
  // `id IS NULL OR id <> ?` keeps the row being updated out of its own duplicate search.
  return db
      .scalar(
          QStringLiteral("SELECT 1 FROM bm WHERE sfzh = ? AND xm = ? AND zgzl = ? AND (id IS NULL OR id <> ?) LIMIT 1"),
          {r.sfzh, r.xm, r.zgzl, id})
      .isValid();
}

// Stations saving the same person wait for one another from here to their commit.
void LockPerson(Database& db, const VdRcd& r) { LockPersonForChange(db, r.sfzh, r.xm); }

}  // namespace

QString InsertApplicant(Database& db, VdRcd record, const QByteArray& photo, const QString& maxApplications) {
  // A fresh id is made on every call, so any id already in the record is ignored.
  record.id = NewRecordId();
  const QHash<QString, QVariant> values = ApplicantValues(record, photo);
  const QStringList cols = SavedColumns();
  QStringList quoted, marks;
  Params params;
  for (const QString& c : cols) {
    quoted << QLatin1Char('"') + c + QLatin1Char('"');
    marks << QStringLiteral("?");
    // A column missing from `values` gets a default QVariant from QHash::value.
    params << values.value(c);
  }
  Transaction tx(db);
  // The lock is taken before the checks, so other stations saving this person wait while the
  // checks run.
  LockPerson(db, record);
  if (Repeats(db, record, record.id)) throw ApplicantRefused(Exists(record, true));
  bool limited = false;
  // An empty or non-numeric limit leaves `limited` false and skips the count. With "3", a new type
  // is refused once three rows exist for this sfzh and xm.
  const int max = maxApplications.trimmed().toInt(&limited, 10);
  if (limited &&
      db.scalar(QStringLiteral("SELECT count(*) FROM bm WHERE sfzh = ? AND xm = ?"), {record.sfzh, record.xm})
              .toInt() >= max)
    throw ApplicantRefused(record.xm + record.sfzh + QStringLiteral("申请资格种类达到最大数"));
  try {
    db.exec(QStringLiteral("INSERT INTO bm (%1) VALUES (%2)")
                .arg(quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
            params);
  } catch (const DbError& e) {
    // The server's unique index: the same person and type stored by another station.
    if (e.isConstraint() && db.isServer()) throw ApplicantRefused(Exists(record, true));
    throw;
  }
  tx.commit();
  return record.id;
}

void UpdateApplicant(Database& db, const QString& id, const VdRcd& record, const QByteArray& photo) {
  const QHash<QString, QVariant> values = ApplicantValues(record, photo);
  QStringList sets;
  Params params;
  for (const QString& c : SavedColumns()) {
    // id is not set here. It is bound last as the WHERE parameter.
    if (c == QLatin1String("id")) continue;
    sets << QStringLiteral("\"%1\" = ?").arg(c);
    params << values.value(c);
  }
  params << id;
  Transaction tx(db);
  LockPerson(db, record);
  // The duplicate is checked again here only on a database server.
  if (db.isServer() && Repeats(db, record, id)) throw ApplicantRefused(Exists(record, false));
  try {
    // The return value of exec is taken as the affected row count, and anything but 1 throws. That
    // DbError passes into the catch below and is rethrown unless it is a constraint error on a
    // server.
    if (db.exec(QStringLiteral("UPDATE bm SET %1 WHERE id = ?").arg(sets.join(QLatin1Char(','))), params) != 1)
      throw DbError(QStringLiteral("记录不存在或已被删除"));
  } catch (const DbError& e) {
    if (e.isConstraint() && db.isServer()) throw ApplicantRefused(Exists(record, false));
    throw;
  }
  tx.commit();
}

bool ApplicantExists(Database& db, const QString& id) {
  return db.scalar(QStringLiteral("SELECT 1 FROM bm WHERE id = ?"), {id}).isValid();
}

void DeleteApplicant(Database& db, const QString& id) {
  Transaction tx(db);
  // The work-history rows that refer to the applicant are deleted first. Both deletes share one
  // transaction.
  db.exec(QStringLiteral("delete from grjl where bmid = ?"), {id});
  db.exec(QStringLiteral("delete from bm where id = ?"), {id});
  tx.commit();
}

VdRcd RecordFromRow(const RowSet& rows, int row) {
  VdRcd r;
  const auto texts = TextFields(r);
  for (auto it = texts.begin(); it != texts.end(); ++it)
    if (rows.columnIndex(it.key()) >= 0) *it.value() = rows.text(row, it.key());
  const auto bools = BoolFields(r);
  for (auto it = bools.begin(); it != bools.end(); ++it)
    if (rows.columnIndex(it.key()) >= 0) *it.value() = TextToBool(rows.text(row, it.key()));
  return r;
}

}  // namespace vd
