/*
 * Hashes operator passwords into libsodium's Argon2id string format and checks them; stored values
 * that are not such strings are compared as plain text.
 */
#include "Passwords.h"

#include "Errors.h"

#include <sodium.h>

namespace vd {

namespace {

void InitSodium() {
  // sodium_init runs only once; a failure is remembered, and every later call throws.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw VdError(QStringLiteral("密码组件初始化失败"));
}

}  // namespace

QString HashPassword(const QString& password) {
  InitSodium();
  const QByteArray utf8 = password.toUtf8();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, utf8.constData(), utf8.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw VdError(QStringLiteral("密码加密失败（内存不足）"));
  return QString::fromLatin1(out);
}

// A stored value is recognised as a hash only by the prefix that crypto_pwhash_str writes.
bool IsPasswordHash(const QString& stored) { return stored.startsWith(QLatin1String("$argon2id$")); }

bool VerifyPassword(const QString& stored, const QString& password) {
  if (!IsPasswordHash(stored)) {
    const QByteArray a = stored.toUtf8(), b = password.toUtf8();
    // Values of different lengths never match; equal lengths go through sodium_memcmp.
    return a.size() == b.size() && sodium_memcmp(a.constData(), b.constData(), a.size()) == 0;
  }
  InitSodium();
  const QByteArray hash = stored.toLatin1();
  const QByteArray utf8 = password.toUtf8();
  return crypto_pwhash_str_verify(hash.constData(), utf8.constData(), utf8.size()) == 0;
}

}  // namespace vd
