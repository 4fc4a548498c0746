#include "Workspace.h"

#include "Helpers.h"
#include "Ini.h"

#include <QDir>
#include <QFileInfo>

namespace vd {

QString ResolveAppDir(const QString& workdir, const QString& executableDir) {
  QString dir = workdir;
  if (dir.isEmpty()) dir = qEnvironmentVariable("VD_HOME");
  if (dir.isEmpty()) dir = executableDir;
  dir = QDir::fromNativeSeparators(QFileInfo(dir).absoluteFilePath());
  if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  return dir;
}

QString MainIniPath(const QString& appDir) { return JoinPath(appDir, QStringLiteral("main.ini")); }
QString DatabasePath(const QString& appDir) { return JoinPath(appDir, QStringLiteral("Data/bmk.db")); }

QString DatabaseServer(const QString& appDir) {
  return ReadIni(MainIniPath(appDir), QStringLiteral("database"), QStringLiteral("server")).trimmed();
}

int ServerLockTimeoutSeconds(const QString& appDir) {
  bool ok = false;
  const int seconds =
      ReadIni(MainIniPath(appDir), QStringLiteral("database"), QStringLiteral("locktimeout")).trimmed().toInt(&ok);
  return ok && seconds > 0 && seconds <= 24 * 3600 ? seconds : 120;
}

QString DatabaseKey(const QString& appDir) {
  const QString v = ReadIni(MainIniPath(appDir), QStringLiteral("security"), QStringLiteral("dbpassword"));
  return v.isEmpty() ? QString::fromLatin1(kDefaultDatabaseKey) : v;
}

QString PackagePassword(const QString& appDir) {
  const QString v = ReadIni(MainIniPath(appDir), QStringLiteral("security"), QStringLiteral("packagepassword"));
  return v.isEmpty() ? QString::fromLatin1(kDefaultPackagePassword) : v;
}

}  // namespace vd
