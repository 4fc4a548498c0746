#include "Dictionaries.h"

#include "Schema.h"

namespace vd {

RowSet DictionaryRows(Database& db, const QString& table) {
  const QString t = table.toLower();
  if (!CodeNameTables().contains(t) && !CodeTreeTables().contains(t))
    throw DbError(QStringLiteral("not a dictionary: %1").arg(table));
  return db.query(QStringLiteral("select * from %1 order by id").arg(t));
}

RowSet SubjectRowsStartingWith(Database& db, const QString& letters) {
  QStringList marks;
  Params params;
  for (QChar c : letters) {
    marks << QStringLiteral("?");
    params << QString(c);
  }
  if (marks.isEmpty()) return {};
  return db.query(QStringLiteral("select * from rjxk where substr(id,1,1) in (%1)").arg(marks.join(QLatin1Char(','))),
                  params);
}

QString SubjectGroupOf(Database& db, const QString& typeCode) {
  if (typeCode.isEmpty()) return {};
  return db.scalar(QStringLiteral("select rjxk from zgzl where id = ?"), {typeCode}).toString().trimmed();
}

RowSet SubjectRowsOfGroup(Database& db, const QString& group) {
  if (group == QLatin1String("ABC"))
    return db.query(QStringLiteral("select * from rjxk where id in ('A','B','C','ABC')"));
  return db.query(QStringLiteral("select * from rjxk where id = ? or parentid = ?"), {group, group});
}

}  // namespace vd
