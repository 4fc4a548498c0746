// Operator passwords are stored as Argon2id hashes, never in the clear.
#pragma once

#include <QString>

namespace vd {

QString HashPassword(const QString& password);
bool IsPasswordHash(const QString& stored);
// Verifies against a hash; a value that is not a hash (a file from an older version)
// is compared as plain text.
bool VerifyPassword(const QString& stored, const QString& password);

}  // namespace vd
