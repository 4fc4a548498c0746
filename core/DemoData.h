// Realistic sample content: dictionaries, a batch and applicants. Used to lay out the
// demo workspace, by the tests' workspaces and by the benchmarks.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace vd {

class Database;

// The rows (id, name[, group or parent]) of a demo dictionary or code tree, in the order
// the service lists them. The same content goes into the demo package.
QList<QStringList> DemoDictionaryRows(const QString& table);
void FillDemoDictionaries(Database& db);
// One batch row; an empty validity window when validEnd is empty.
void AddDemoBatch(Database& db, const QString& pcid = QStringLiteral("2026001"),
                  const QString& validBegin = QStringLiteral("2026-01-01"),
                  const QString& validEnd = QStringLiteral("2027-12-31"),
                  const QString& maxApplications = QStringLiteral("1"));
// Adds `count` applicants of the batch with valid identity numbers, each with `photoBytes`
// bytes of photo (0 = none) and three work-history rows; returns the ids' prefix seed.
void AddDemoApplicants(Database& db, int count, int photoBytes = 0, unsigned seed = 1,
                       const QString& pcid = QStringLiteral("2026001"), const QByteArray& photoData = {});

// Marks every `every`-th applicant of the batch as returned by the service with a certificate:
// state "4", a 17-digit number, the batch's issue date. Returns how many.
int CertifyDemoApplicants(Database& db, int every);

}  // namespace vd
