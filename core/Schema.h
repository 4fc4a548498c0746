// Tables and columns of the workstation database, created by code.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

namespace vd {

class Database;

// The applicant table's columns in storage order; the photograph `zp` is kept last so
// that reading any other column never walks through the picture's pages.
const QStringList& ApplicantColumns();
// The same without `zp`: what every list query reads.
const QStringList& ApplicantListColumns();
// Columns of `bm` that hold a Boolean (stored 0/1).
const QStringList& ApplicantBoolColumns();
// The statement that copies the applicants a select over bm finds into querytemp. querytemp
// holds every column but the photograph: a photo stays in bm and is read from there by id
// (copying tens of thousands of photos for a pick would take seconds).
QString CopyToQueryTemp(const QString& select);
// Replaces querytemp by the applicants the select finds, in one transaction.
void ReplaceQueryTemp(Database& db, const QString& select, const QList<QVariant>& params = {});
// The six columns of a work-history row, in their exchange order.
const QStringList& WorkHistoryColumns();
// The columns of a restricted person that travel when workstations merge.
const QStringList& RestrictedMergeColumns();
// The code-name dictionaries (id, name), the code trees (id, name, parentid).
const QStringList& CodeNameTables();
const QStringList& CodeTreeTables();
// Every table the schema creates.
const QStringList& SchemaTables();
// Column names of a schema table (empty for an unknown table); names compare without case.
QStringList SchemaColumns(const QString& table);
bool IsSchemaColumn(const QString& table, const QString& column);

// Creates every missing table and index and the status rows; safe to run on an existing file.
void CreateSchema(Database& db);
// Throws DbError ("所选文件不是本系统的数据库…") when a database lacks one of the tables
// (bm, grjl, xzk, bmd) or the columns the exchanges between workstations need.
void CheckSystemTables(Database& db, const QString& schema, const QStringList& tables);

// Stations that change applicants on a database server wait for one another, so that the
// rules that count a person's applications (one per qualification type, the number of types,
// the restricted persons) hold across stations; on a file its write lock does this. Each is
// held until the transaction it is taken in ends (inside a transaction only).
// A change of one person (the entry window's save, a restricted person added) waits for a
// change of many and for another change of the same person:
void LockPersonForChange(Database& db, const QString& sfzh, const QString& xm);
// a change of many persons (an import's chunk, a receive, a merge, a batch deletion) waits
// for every other change and is waited for by all of them:
void LockApplicantsForChange(Database& db);
// and a change of stored applicants that no rule counts (their photos) waits only for a
// change of many.
void LockApplicantsForUpdate(Database& db);

// Names of the applicant status codes.
inline constexpr const char* kFlagPending = "1";
inline constexpr const char* kFlagRejected = "2";
inline constexpr const char* kFlagApproved = "3";
inline constexpr const char* kFlagCertified = "4";

}  // namespace vd
