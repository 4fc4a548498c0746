// Operator accounts in `vdusers`.
#pragma once

#include "Database.h"

namespace vd {

// Adds an operator; throws VdError when the login id is taken or empty.
void AddUser(Database& db, const QString& loginId, const QString& name, const QString& password);
// Sets a new password; throws VdError for an unknown login id.
void SetUserPassword(Database& db, const QString& loginId, const QString& password);
// id and name of every operator, in the order they were added.
RowSet ListUsers(Database& db);

// The account the user-settings window changes: the logged-in operator's, or the first
// one when nobody logged in. Empty row set when there is none.
RowSet AccountToChange(Database& db, const QString& loginId);

enum class PasswordChange { Changed, WrongOldPassword, ConfirmationDiffers, NoAccount };
// Checks the old password and the confirmation (all trimmed) and stores the new one hashed.
PasswordChange ChangeOperatorPassword(Database& db, const QString& loginId, const QString& oldPassword,
                                      const QString& newPassword, const QString& confirmation);

}  // namespace vd
