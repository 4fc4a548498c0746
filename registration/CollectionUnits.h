// The collection units (cjdw) that label merged applicants.
#pragma once

#include "Database.h"

namespace vd {

// rowid and name of every unit, by name.
RowSet CollectionUnitList(Database& db);
// The units' names in the order they were entered (the search pickers offer them so).
QStringList CollectionUnitNames(Database& db);
qint64 AddCollectionUnit(Database& db, const QString& name);
void RenameCollectionUnit(Database& db, qint64 rowid, const QString& name);
// True when an applicant carries the unit; such a unit cannot be deleted.
bool CollectionUnitInUse(Database& db, const QString& name);
void DeleteCollectionUnit(Database& db, qint64 rowid);

}  // namespace vd
