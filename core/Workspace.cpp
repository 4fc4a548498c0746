/*
 * Decides which folder the program works in and reads that workspace's main.ini settings.
 * ChooseWorkspace walks through the candidate folders in order of precedence, and AsWorkspace
 * normalises whichever one wins. PrepareWorkspaceFolder then creates the folder or checks it. The
 * remaining functions build paths under the workspace folder and read its [database] and
 * [security] keys.
 */
#include "Workspace.h"

#include "Errors.h"
#include "Helpers.h"
#include "Ini.h"

#include <QDir>
#include <QFileInfo>

namespace vd {

namespace {

// For example, a relative "data" with /home/u as the current folder becomes "/home/u/data/".
// Backslashes become "/", and the trailing slash is added only once.
QString AsWorkspace(const QString& folder) {
  QString dir = QDir::fromNativeSeparators(QFileInfo(folder).absoluteFilePath());
  if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  return dir;
}

}  // namespace

QString PrivateLibraryDir(const QString& executableDir) {
  return QDir::cleanPath(QDir(executableDir).filePath(QStringLiteral(VD_PRIVATE_LIBDIR_FROM_BINDIR)));
}

// A program counts as installed only when libPortrait.so is absent beside it and the private
// library folder exists.
bool IsInstalledProgram(const QString& executableDir) {
  // A build tree has the portrait library beside its programs.
  return !QFileInfo::exists(QDir(executableDir).filePath(QStringLiteral("libPortrait.so"))) &&
         QFileInfo(PrivateLibraryDir(executableDir)).isDir();
}

QString ProgramLibraryDir(const QString& executableDir) {
  return IsInstalledProgram(executableDir) ? PrivateLibraryDir(executableDir) : executableDir;
}

WorkspaceChoice ChooseWorkspace(const QString& workdir, const QString& executableDir, const QString& officeConf) {
  // made is true only for the office-wide folder or the data folder. An explicit folder, VD_HOME
  // or a build tree gives false.
  if (!workdir.isEmpty()) return {AsWorkspace(workdir), false};
  if (const QString home = qEnvironmentVariable("VD_HOME"); !home.isEmpty()) return {AsWorkspace(home), false};
  if (!IsInstalledProgram(executableDir)) return {AsWorkspace(executableDir), false};
  if (QFileInfo(officeConf).isFile()) {
    const QString office = IniFile(officeConf).value(QStringLiteral("workspace"), QStringLiteral("dir")).trimmed();
    if (!office.isEmpty()) return {AsWorkspace(office), true};
  }
  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  // An unset or relative XDG_DATA_HOME is ignored. With a home of /home/a this yields
  // "/home/a/.local/share/veldana/".
  if (data.isEmpty() || QDir::isRelativePath(data)) data = QDir::homePath() + QStringLiteral("/.local/share");
  return {AsWorkspace(data + QStringLiteral("/veldana")), true};
}

void PrepareWorkspaceFolder(const QString& dir) {
  const QFileInfo folder(dir);
  // mkpath also creates missing parent folders. The checks below build a fresh QFileInfo because
  // `folder` was taken before the folder was created.
  if (!folder.exists() && !QDir().mkpath(dir))
    throw VdError(QStringLiteral("无法建立工作区文件夹 %1：请检查上级文件夹是否存在、是否有写入权限").arg(dir));
  if (!QFileInfo(dir).isDir()) throw VdError(QStringLiteral("工作区 %1 不是文件夹").arg(dir));
  if (!QFileInfo(dir).isWritable())
    throw VdError(QStringLiteral("工作区文件夹 %1 不能写入：请检查它的权限，或用 --workdir、VD_HOME 或 %2 的 "
                                 "[workspace] dir= 指定另一个文件夹")
                      .arg(dir, kOfficeConf));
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
  // Only 1 to 86400 seconds is accepted. For example, "30" gives 30, while "0", "abc" or "90000"
  // give 120.
  return ok && seconds > 0 && seconds <= 24 * 3600 ? seconds : 120;
}

QString DatabaseKey(const QString& appDir) {
  const QString v = ReadIni(MainIniPath(appDir), QStringLiteral("security"), QStringLiteral("dbpassword"));
  // An empty or missing setting falls back to the built-in default.
  return v.isEmpty() ? QString::fromLatin1(kDefaultDatabaseKey) : v;
}

QString PackagePassword(const QString& appDir) {
  const QString v = ReadIni(MainIniPath(appDir), QStringLiteral("security"), QStringLiteral("packagepassword"));
  return v.isEmpty() ? QString::fromLatin1(kDefaultPackagePassword) : v;
}

}  // namespace vd
