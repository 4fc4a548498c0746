/*
 * Answers the registration windows' lookups in the dictionary and code-tree tables. Any table name
 * that goes into the SQL text is first checked against fixed names, while values are bound as
 * parameters. CodeSearch first runs a name search, then walks up each leaf's parent chain using
 * two prepared statements that it reuses.
 */
#include "Dictionaries.h"

#include "Schema.h"

namespace vd {

RowSet DictionaryRows(Database& db, const QString& table) {
  const QString t = table.toLower();
  // The name is lower-cased and must appear in one of the two Schema lists, because it is pasted
  // into the SQL rather than bound.
  if (!CodeNameTables().contains(t) && !CodeTreeTables().contains(t))
    throw DbError(QStringLiteral("not a dictionary: %1").arg(table));
  return db.query(QStringLiteral("select * from %1 order by id").arg(t));
}

RowSet SubjectRowsStartingWith(Database& db, const QString& letters) {
  QStringList marks;
  Params params;
  // Adds one placeholder and one parameter per character: "AD" gives in (?,?) with "A" and "D".
  for (QChar c : letters) {
    marks << QStringLiteral("?");
    params << QString(c);
  }
  // No letters means no query is run, and an empty RowSet is returned.
  if (marks.isEmpty()) return {};
  return db.query(QStringLiteral("select * from rjxk where substr(id,1,1) in (%1)").arg(marks.join(QLatin1Char(','))),
                  params);
}

QString SubjectGroupOf(Database& db, const QString& typeCode) {
  if (typeCode.isEmpty()) return {};
  // An unknown code gives an invalid scalar, which reads as an empty string.
  return db.scalar(QStringLiteral("select rjxk from zgzl where id = ?"), {typeCode}).toString().trimmed();
}

RowSet SubjectRowsOfGroup(Database& db, const QString& group) {
  if (group == QLatin1String("ABC"))
    return db.query(QStringLiteral("select * from rjxk where id in ('A','B','C','ABC')"));
  return db.query(QStringLiteral("select * from rjxk where id = ? or parentid = ?"), {group, group});
}

QStringList CodeSearch(Database& db, const QString& table, const QString& text, const QString& group) {
  // Only the two code trees are accepted, because the table name is pasted into the SQL.
  if (table != QLatin1String("sxzy") && table != QLatin1String("rjxk"))
    throw DbError(QStringLiteral("not a code tree searched by name: %1").arg(table));
  QString sql = QStringLiteral("SELECT id, name, parentid FROM %1 WHERE name LIKE ?").arg(table);
  Params params{QLatin1Char('%') + text + QLatin1Char('%')};
  if (group == QLatin1String("ABC")) {
    sql += QStringLiteral(" AND (id LIKE 'A%' OR id LIKE 'B%' OR id LIKE 'C%')");
  } else if (!group.isEmpty()) {
    sql += QStringLiteral(" AND id LIKE ?");
    // The group is a code prefix, so group "D" matches every code that starts with D.
    params << group + QLatin1Char('%');
  }
  const RowSet candidates = db.query(sql, params);
  Statement children(db, QStringLiteral("SELECT 1 FROM %1 WHERE parentid = ? LIMIT 1").arg(table));
  Statement parent(db, QStringLiteral("SELECT id, name, parentid FROM %1 WHERE id = ?").arg(table));
  QStringList lines;
  for (int i = 0; i < candidates.rowCount(); ++i) {
    const QString id = candidates.text(i, QStringLiteral("id"));
    children.reset();
    children.bind(1, id);
    if (children.step()) continue;  // only leaves are offered
    QString line = id + QLatin1Char('-') + candidates.text(i, QStringLiteral("name"));
    QString up = candidates.text(i, QStringLiteral("parentid"));
    // Up to the root; a parent that is missing ends the chain, and so would a loop.
    for (int depth = 0; up != QLatin1String("001") && depth < 64; ++depth) {
      parent.reset();
      parent.bind(1, up);
      if (!parent.step()) break;
      line += QLatin1Char('_') + parent.column(0).toString().trimmed() + QLatin1Char('-') +
              parent.column(1).toString().trimmed();
      up = parent.column(2).toString().trimmed();
    }
    lines << line;
  }
  return lines;
}

}  // namespace vd
