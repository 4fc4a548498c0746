// Writing one applicant: every column in the table's order, the photo, in one transaction.
#pragma once

#include "Errors.h"
#include "VdRcd.h"

#include <QByteArray>
#include <QHash>
#include <QVariant>

namespace vd {

class Database;

// The column values of a record as the entry window saves them: lrsj is now, flag the
// opinion chosen ("1", "2", "3"), the six columns sxbx…qtsm empty, zp the photo or null.
QHash<QString, QVariant> ApplicantValues(const VdRcd& record, const QByteArray& photo);
// A save the rules refuse at the moment of storing, because another station (or program)
// stored the same person meanwhile; the message is the rule's own.
class ApplicantRefused : public VdError {
 public:
  using VdError::VdError;
};

// Inserts a new applicant; returns its new id. Throws DbError and stores nothing on failure.
// The rules' checks that other stations can change meanwhile are made again inside the
// transaction, with the person locked on a database server: the same person and type already
// stored, and (with `maxApplications`) the number of types the person may apply for. A
// refusal throws ApplicantRefused.
QString InsertApplicant(Database& db, VdRcd record, const QByteArray& photo, const QString& maxApplications = {});
// Throws ApplicantRefused when the record would repeat another applicant's person and type.
void UpdateApplicant(Database& db, const QString& id, const VdRcd& record, const QByteArray& photo);
bool ApplicantExists(Database& db, const QString& id);
// Deletes the applicant and its work history.
void DeleteApplicant(Database& db, const QString& id);
// Fills a record from a row of bm (text columns trimmed).
VdRcd RecordFromRow(const class RowSet& rows, int row);

}  // namespace vd
