/*
 * Keeps operator accounts in the `vdusers` table: adding, resetting and listing them, and a
 * checked password change. Passwords are always written through HashPassword.
 * ChangeOperatorPassword first finds the account through AccountToChange, then checks the old
 * password and the confirmation, and only then updates that row by its rowid.
 */
#include "Users.h"

#include "Passwords.h"

namespace vd {

void AddUser(Database& db, const QString& loginId, const QString& name, const QString& password) {
  const QString id = loginId.trimmed();
  if (id.isEmpty()) throw VdError(QStringLiteral("用户名不能为空"));
  if (name.trimmed().isEmpty()) throw VdError(QStringLiteral("姓名不能为空（没有姓名的用户不能登录）"));
  // The duplicate check is a separate SELECT run before the INSERT, and both use the trimmed id.
  if (db.scalar(QStringLiteral("SELECT 1 FROM vdusers WHERE id = ?"), {id}).isValid())
    throw VdError(QStringLiteral("用户 %1 已存在").arg(id));
  db.exec(QStringLiteral("INSERT INTO vdusers (id, pwd, name) VALUES (?, ?, ?)"),
          {id, HashPassword(password), name.trimmed()});
}

void SetUserPassword(Database& db, const QString& loginId, const QString& password) {
  // exec returns the number of rows changed, so zero means no operator has this trimmed id.
  if (db.exec(QStringLiteral("UPDATE vdusers SET pwd = ? WHERE id = ?"), {HashPassword(password), loginId.trimmed()}) ==
      0)
    throw VdError(QStringLiteral("用户 %1 不存在").arg(loginId.trimmed()));
}

RowSet ListUsers(Database& db) { return db.query(QStringLiteral("SELECT id, name FROM vdusers ORDER BY rowid")); }

RowSet AccountToChange(Database& db, const QString& loginId) {
  if (!loginId.trimmed().isEmpty()) {
    RowSet own = db.query(QStringLiteral("SELECT rowid, id, pwd, name FROM vdusers WHERE id = ?"), {loginId.trimmed()});
    if (!own.isEmpty()) return own;
  }
  // An empty or unknown login falls back to the earliest-added account, the one with the lowest
  // rowid.
  return db.query(QStringLiteral("SELECT rowid, id, pwd, name FROM vdusers ORDER BY rowid LIMIT 1"));
}

PasswordChange ChangeOperatorPassword(Database& db, const QString& loginId, const QString& oldPassword,
                                      const QString& newPassword, const QString& confirmation) {
  const RowSet account = AccountToChange(db, loginId);
  if (account.isEmpty()) return PasswordChange::NoAccount;
  QString stored = account.value(0, QStringLiteral("pwd")).toString();
  // A stored value that is not a hash is trimmed, just as the typed old password is.
  if (!IsPasswordHash(stored)) stored = stored.trimmed();
  if (!VerifyPassword(stored, oldPassword.trimmed())) return PasswordChange::WrongOldPassword;
  if (newPassword.trimmed() != confirmation.trimmed()) return PasswordChange::ConfirmationDiffers;
  // The update matches on rowid, so the row that was checked is the one changed, even after the
  // fallback.
  db.exec(QStringLiteral("UPDATE vdusers SET pwd = ? WHERE rowid = ?"),
          {HashPassword(newPassword.trimmed()), account.value(0, QStringLiteral("rowid"))});
  return PasswordChange::Changed;
}

}  // namespace vd
