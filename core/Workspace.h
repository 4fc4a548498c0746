// Where the workspace keeps its files, and the settings that every part reads.
#pragma once

#include <QString>

namespace vd {

// The workspace directory: the given one, else VD_HOME, else the executable's directory;
// always absolute, with "/" separators and a trailing "/".
QString ResolveAppDir(const QString& workdir, const QString& executableDir);

QString MainIniPath(const QString& appDir);
QString DatabasePath(const QString& appDir);
// The office's database server the workspace works on (main.ini [database] server, a
// postgresql:// URL); empty for the workspace's own file.
QString DatabaseServer(const QString& appDir);
// How long a command on the server waits for another station's lock before it gives up:
// main.ini [database] locktimeout, in seconds (120 when missing or not a positive number).
int ServerLockTimeoutSeconds(const QString& appDir);

// The database key and the package password live in main.ini [security];
// the defaults are the values every workstation of the service shares.
QString DatabaseKey(const QString& appDir);
QString PackagePassword(const QString& appDir);
inline constexpr const char* kDefaultDatabaseKey = "482716";
inline constexpr const char* kDefaultPackagePassword = "Qm7TfwRhaXk2pLbNe9Ds";

inline constexpr const char* kProgramTitle = "Veldana";
inline constexpr const char* kProgramVersionTag = "_V4.0.3";

}  // namespace vd
