// Where the workspace keeps its files, and the settings that every part reads.
#pragma once

#include <QString>

namespace vd {

// The office-wide settings of an installed program: [workspace] dir= names a folder every
// operator of the computer works in (a shared one, for example).
inline const QString kOfficeConf = QStringLiteral("/etc/veldana/veldana.conf");

// The private library folder of programs installed in `executableDir`: lib/<multiarch>/veldana
// under their prefix (the build's install layout).
QString PrivateLibraryDir(const QString& executableDir);
// Whether the program runs as installed (its private libraries in lib/<multiarch>/veldana/
// under its prefix), not from a build tree (where they sit beside it).
bool IsInstalledProgram(const QString& executableDir);
// The folder of the private libraries and helper programs (the portrait libraries, the camera
// plug-ins, vdxlsread, vdcli-commands): beside the program in a build tree, the private
// library folder when installed.
QString ProgramLibraryDir(const QString& executableDir);

// The workspace, and whether it is an installed program's own (the office-wide folder or the
// operator's data folder), which is made at first start.
struct WorkspaceChoice {
  QString dir;  // absolute, "/" separators, a trailing "/"
  bool made = false;
};
// In this order: the given folder, VD_HOME, then for an installed program [workspace] dir= of
// `officeConf`, else the operator's data folder ($XDG_DATA_HOME/veldana, ~/.local/share/veldana);
// a program in a build tree works in its own folder.
WorkspaceChoice ChooseWorkspace(const QString& workdir, const QString& executableDir,
                                const QString& officeConf = kOfficeConf);
inline QString ResolveAppDir(const QString& workdir, const QString& executableDir) {
  return ChooseWorkspace(workdir, executableDir).dir;
}
// Makes an installed program's workspace folder when it is missing; VdError, with a sentence
// naming the folder, when it cannot be made or written.
void PrepareWorkspaceFolder(const QString& dir);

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
