// What the entry window's batch commands do with the applicants its last search found (the
// rows of querytemp).
#pragma once

#include "Database.h"

namespace vd {

// The found applicants as a list for the operator: 49 columns under their Chinese headings,
// names for codes. The batch delete writes it to a workbook before it deletes.
RowSet FoundApplicantsListing(Database& db);

// Whether a found applicant already holds a certificate (number present, state "4").
bool FoundHoldCertificates(Database& db);

// Sets the certifying body's opinion ("1", "2" or "3") of the found applicants that have no
// certificate number; returns the number of applicants changed.
int SetOpinionOfFound(Database& db, const QString& flag);

// Deletes the found applicants and their work history in one transaction; returns the number
// of applicants deleted.
int DeleteFound(Database& db);

}  // namespace vd
