/*
 * Reads and changes the cjdw table of collection units. Rename and delete address a row by its
 * rowid. Only the in-use check goes by name, looking for applicants in bm that still carry the
 * unit.
 */
#include "CollectionUnits.h"

namespace vd {

RowSet CollectionUnitList(Database& db) {
  return db.query(QStringLiteral("SELECT rowid, cjdw FROM cjdw ORDER BY cjdw"));
}

QStringList CollectionUnitNames(Database& db) {
  const RowSet units = db.query(QStringLiteral("SELECT cjdw FROM cjdw ORDER BY rowid"));
  QStringList names;
  // The names follow the rowid order of the query, so they come back in entry order, not in the
  // name order of the list.
  for (int i = 0; i < units.rowCount(); ++i) names << units.text(i, QStringLiteral("cjdw"));
  return names;
}

qint64 AddCollectionUnit(Database& db, const QString& name) {
  db.exec(QStringLiteral("INSERT INTO cjdw (cjdw) VALUES (?)"), {name});
  // Returns the new row's rowid, which callers keep so they can rename or delete the row later.
  return db.lastInsertRowId();
}

void RenameCollectionUnit(Database& db, qint64 rowid, const QString& name) {
  db.exec(QStringLiteral("UPDATE cjdw SET cjdw = ? WHERE rowid = ?"), {name, rowid});
}

bool CollectionUnitInUse(Database& db, const QString& name) {
  return db.scalar(QStringLiteral("SELECT 1 FROM bm WHERE cjdw = ? LIMIT 1"), {name}).isValid();
}

void DeleteCollectionUnit(Database& db, qint64 rowid) {
  db.exec(QStringLiteral("DELETE FROM cjdw WHERE rowid = ?"), {rowid});
}

}  // namespace vd
