// What the entry window's batch commands do with the applicants its last search found: the
// applicants of the ids its list shows. (querytemp, which the search fills as well, is
// replaced by other commands meanwhile; the list shown is what the operator acts on.)
#pragma once

#include "Database.h"

namespace vd {

// The found applicants as a list for the operator: 49 columns under their Chinese headings,
// names for codes. The batch delete writes it to a workbook before it deletes.
RowSet FoundApplicantsListing(Database& db, const QStringList& ids);

// Whether a found applicant already holds a certificate (number present, state "4").
bool FoundHoldCertificates(Database& db, const QStringList& ids);

// Sets the certifying body's opinion ("1", "2" or "3") of the found applicants that have no
// certificate number; returns the number of applicants changed.
int SetOpinionOfFound(Database& db, const QString& flag, const QStringList& ids);

// Deletes the found applicants and their work history in one transaction; returns the number
// of applicants deleted.
int DeleteFound(Database& db, const QStringList& ids);

}  // namespace vd
