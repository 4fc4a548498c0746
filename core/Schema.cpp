/*
 * Describes the tables as column lists and builds their SQL: bm and querytemp come from one
 * applicant column list, the rest from fixed statements. CreateSchema makes every missing table
 * and index in one transaction and seeds the four states. CheckSystemTables makes sure a chosen
 * database has the tables and required columns. The lock helpers take PostgreSQL advisory locks
 * held until the transaction ends, and do nothing when the database is not a server.
 */
#include "Schema.h"

#include "Database.h"

#include <QHash>

namespace vd {

namespace {

// Splits on spaces; repeated spaces give no empty names.
QStringList Split(const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// zp is the only BLOB column; the boolean columns are INTEGER, and all others are TEXT.
QString ColumnType(const QString& column) {
  if (column == QLatin1String("zp")) return QStringLiteral("BLOB");
  if (ApplicantBoolColumns().contains(column)) return QStringLiteral("INTEGER");
  return QStringLiteral("TEXT");
}

QString ApplicantTableSql(const QString& table, bool withKey) {
  QStringList defs;
  for (const QString& c : ApplicantColumns()) {
    QString def = QStringLiteral("\"%1\" %2").arg(c, ColumnType(c));
    // Only bm makes id its primary key; querytemp takes the same columns without it.
    if (withKey && c == QLatin1String("id")) def += QStringLiteral(" PRIMARY KEY");
    defs << def;
  }
  return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(table, defs.join(QStringLiteral(", ")));
}

const QHash<QString, QStringList>& OtherTables() {
  // Keyed by lower-case table name, which SchemaColumns looks up after lowering its argument;
  // built once, at the first call.
  static const QHash<QString, QStringList> tables = [] {
    QHash<QString, QStringList> t;
    t.insert(QStringLiteral("grjl"), WorkHistoryColumns());
    t.insert(QStringLiteral("xzk"),
             Split("id xm xb mz csrq hj gzdw sfzh zjlx xzlx kssj cxsj zsbh xzyy lrsj lrry sfyx"));
    t.insert(QStringLiteral("bmd"), Split("id name pcid PCNAME VALIDBEGINDATE VALIDENDDATE ismultitc issuedate"));
    t.insert(QStringLiteral("vdusers"), Split("id pwd name"));
    t.insert(QStringLiteral("cjdw"), Split("cjdw"));
    t.insert(QStringLiteral("state"), Split("id name"));
    for (const QString& d : CodeNameTables())
      t.insert(d, d == QLatin1String("zgzl") ? Split("id name rjxk") : Split("id name"));
    for (const QString& d : CodeTreeTables()) t.insert(d, Split("id name parentid"));
    return t;
  }();
  return tables;
}

}  // namespace

const QStringList& ApplicantColumns() {
  static const QStringList columns = Split(
      "id pcid bmh xm sfzh zjlx gzdw hj zgzl zylb xb mz zzmm csrq csd byxx sxzy zgxw zgxl cszy jszw rjxk "
      "txdz yb lxdh mobile dah dzyx tbsj user bmd sxbx syqk shgd xzcf fzjl qtsm jddwname jddwadd jddwtel "
      "jddwZip sxpdjd sxpdjdPassed stzkjd stzkjdPassed xxkcjd xxkcjdPassed pthjd pthjdPassed ms mszz "
      "msPassed sj sjzz sjPassed wyhyj zr wyhyjDate wyhyjPassed gxyj jgyj remark lrsj flag cjdw zsbh "
      "issuedate zp");
  return columns;
}

// The applicant columns without zp, which is the set querytemp is filled with.
const QStringList& ApplicantListColumns() {
  static const QStringList columns = [] {
    QStringList c = ApplicantColumns();
    c.removeAll(QStringLiteral("zp"));
    return c;
  }();
  return columns;
}

// The select must yield every list column by name: one quoted list names both the INSERT's columns
// and the columns taken from the alias picked.
QString CopyToQueryTemp(const QString& select) {
  QStringList quoted;
  for (const QString& c : ApplicantListColumns()) quoted << QLatin1Char('"') + c + QLatin1Char('"');
  const QString columns = quoted.join(QLatin1Char(','));
  return QStringLiteral("INSERT INTO querytemp (%1) SELECT %1 FROM (%2) AS picked").arg(columns, select);
}

void ReplaceQueryTemp(Database& db, const QString& select, const QList<QVariant>& params) {
  // Emptying and refilling share one Transaction, committed only after both statements return.
  Transaction replace(db);
  db.exec(QStringLiteral("DELETE FROM querytemp"));
  db.exec(CopyToQueryTemp(select), params);
  replace.commit();
}

const QStringList& ApplicantBoolColumns() {
  static const QStringList columns =
      Split("sxpdjdPassed stzkjdPassed xxkcjdPassed pthjdPassed msPassed sjPassed wyhyjPassed jgyj");
  return columns;
}

const QStringList& WorkHistoryColumns() {
  static const QStringList columns = Split("bmid qsj zsj dw zw zmr");
  return columns;
}

const QStringList& RestrictedMergeColumns() {
  static const QStringList columns = Split("xm sfzh zjlx xzlx kssj cxsj xzyy zsbh sfyx lrsj lrry");
  return columns;
}

const QStringList& CodeNameTables() {
  static const QStringList tables = Split("zjlx zylb zgzl mz xb zzmm zgxw zgxl cszy stzk pth sxpd xxkc");
  return tables;
}

const QStringList& CodeTreeTables() {
  static const QStringList tables = Split("sxzy rjxk jszw");
  return tables;
}

const QStringList& SchemaTables() {
  static const QStringList tables = [] {
    // Eight fixed tables, followed by the code-name and code-tree tables.
    QStringList t = Split("bm querytemp grjl xzk bmd vdusers cjdw state");
    t << CodeNameTables() << CodeTreeTables();
    return t;
  }();
  return tables;
}

QStringList SchemaColumns(const QString& table) {
  // Table names match without regard to case; an unknown table gives an empty list.
  const QString t = table.toLower();
  if (t == QLatin1String("bm") || t == QLatin1String("querytemp")) return ApplicantColumns();
  return OtherTables().value(t);
}

bool IsSchemaColumn(const QString& table, const QString& column) {
  // Columns also match without regard to case.
  for (const QString& c : SchemaColumns(table))
    if (c.compare(column, Qt::CaseInsensitive) == 0) return true;
  return false;
}

void CreateSchema(Database& db) {
  Transaction tx(db);
  // IF NOT EXISTS throughout lets this run on an existing database as well as a new one.
  db.execScript(ApplicantTableSql(QStringLiteral("bm"), true));
  db.execScript(ApplicantTableSql(QStringLiteral("querytemp"), false));
  // The drops remove indexes named bm_lrsj and bm_list where a file has them; grjl_period makes a
  // second grjl row with the same bmid, qsj and zsj fail.
  db.execScript(
      QStringLiteral("CREATE INDEX IF NOT EXISTS bm_person ON bm(sfzh, xm, zgzl);"
                     // The entry window's list and the query window's lines, read from the index alone:
                     // the table's pages hold the photos and would cost one page read a row.
                     "DROP INDEX IF EXISTS bm_lrsj;"
                     "DROP INDEX IF EXISTS bm_list;"
                     "CREATE INDEX IF NOT EXISTS bm_pick ON bm(lrsj, id, xm, sfzh, zgzl, cjdw, gzdw, dah, byxx, sxzy, "
                     "flag, zsbh);"
                     "CREATE TABLE IF NOT EXISTS grjl (bmid TEXT, qsj TEXT, zsj TEXT, dw TEXT, zw TEXT, zmr TEXT);"
                     "CREATE UNIQUE INDEX IF NOT EXISTS grjl_period ON grjl(bmid, qsj, zsj);"
                     "CREATE TABLE IF NOT EXISTS xzk (id INTEGER PRIMARY KEY AUTOINCREMENT, xm TEXT, xb TEXT, mz TEXT, "
                     "csrq TEXT, hj TEXT, gzdw TEXT, sfzh TEXT, zjlx TEXT, xzlx TEXT, kssj TEXT, cxsj TEXT, zsbh TEXT, "
                     "xzyy TEXT, lrsj TEXT, lrry TEXT, sfyx INTEGER);"
                     "CREATE INDEX IF NOT EXISTS xzk_person ON xzk(xm, sfzh);"
                     "CREATE TABLE IF NOT EXISTS bmd (id TEXT, name TEXT, pcid TEXT, PCNAME TEXT, VALIDBEGINDATE TEXT, "
                     "VALIDENDDATE TEXT, ismultitc TEXT, issuedate TEXT);"
                     "CREATE TABLE IF NOT EXISTS vdusers (id TEXT PRIMARY KEY, pwd TEXT, name TEXT);"
                     "CREATE TABLE IF NOT EXISTS cjdw (cjdw TEXT);"
                     "CREATE TABLE IF NOT EXISTS state (id TEXT PRIMARY KEY, name TEXT);"));
  for (const QString& t : CodeNameTables()) {
    // Only zgzl gets the extra rjxk column, as in OtherTables.
    db.execScript(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id TEXT PRIMARY KEY, name TEXT%2)")
                      .arg(t, t == QLatin1String("zgzl") ? QStringLiteral(", rjxk TEXT") : QString()));
  }
  for (const QString& t : CodeTreeTables())
    db.execScript(
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id TEXT PRIMARY KEY, name TEXT, parentid TEXT)").arg(t));
  const QList<QPair<QString, QString>> states = {{QStringLiteral("1"), QStringLiteral("暂不处理")},
                                                 {QStringLiteral("2"), QStringLiteral("不同意")},
                                                 {QStringLiteral("3"), QStringLiteral("同意")},
                                                 {QStringLiteral("4"), QStringLiteral("已发证")}};
  // INSERT OR IGNORE leaves a state id that is already present, along with its name, so a rerun
  // adds only the missing ids.
  for (const auto& [id, name] : states)
    db.exec(QStringLiteral("INSERT OR IGNORE INTO state (id, name) VALUES (?, ?)"), {id, name});
  tx.commit();
}

void CheckSystemTables(Database& db, const QString& schema, const QStringList& tables) {
  for (const QString& t : tables) {
    // A table with no columns reported counts as missing.
    const QStringList have = db.tableColumns(t, schema);
    if (have.isEmpty()) throw DbError(QStringLiteral("所选文件不是本系统的数据库（缺少表 %1）").arg(t));
    QStringList needed;
    // bm, grjl, xzk and bmd must also have the listed columns, matched without regard to case;
    // other tables need only exist.
    if (t == QLatin1String("bm"))
      needed = Split("id xm sfzh zgzl cjdw gzdw lxdh");
    else if (t == QLatin1String("grjl"))
      needed = WorkHistoryColumns();
    else if (t == QLatin1String("xzk"))
      needed = RestrictedMergeColumns();
    else if (t == QLatin1String("bmd"))
      needed = Split("pcid");
    for (const QString& c : needed)
      if (!have.contains(c, Qt::CaseInsensitive))
        throw DbError(QStringLiteral("所选文件不是本系统的数据库（表 %1 缺少列 %2）").arg(t, c));
  }
}

// The lock of all applicants is the pair (4242, 2), apart from the single keys that name one
// person by a hash of the text.
void LockPersonForChange(Database& db, const QString& sfzh, const QString& xm) {
  // The shared pair lock lets person changes run side by side while keeping out
  // LockApplicantsForChange. The exclusive key, hashed from sfzh and xm with \x1f between them,
  // serialises changes to one person. The separator keeps "ab"+"c" apart from "a"+"bc".
  if (!db.isServer()) return;
  db.scalar(
      QStringLiteral("SELECT pg_advisory_xact_lock_shared(4242, 2), pg_advisory_xact_lock(hashtextextended(?, 0))"),
      {QStringLiteral("bm\x1f%1\x1f%2").arg(sfzh, xm)});
}

void LockApplicantsForChange(Database& db) {
  // Exclusive on the pair: it waits for every transaction holding the shared form through
  // LockPersonForChange or LockApplicantsForUpdate, and keeps them out until this transaction
  // ends.
  if (db.isServer()) db.scalar(QStringLiteral("SELECT pg_advisory_xact_lock(4242, 2)"));
}

void LockApplicantsForUpdate(Database& db) {
  // Shared: any number of these and of LockPersonForChange can hold it together; only
  // LockApplicantsForChange is kept out.
  if (db.isServer()) db.scalar(QStringLiteral("SELECT pg_advisory_xact_lock_shared(4242, 2)"));
}

}  // namespace vd
