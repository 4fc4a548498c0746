// vdcli: starts the command asked for. A portrait (camera pictures cropped one after another
// by a script or a booth) is made here, in a program that loads Qt Core and little else, so
// that it starts at once; every other command, and every invocation not read here as a
// well-formed portrait (help, a wrong option, a missing argument), is handed to
// vdcli-commands beside this program, in the same process, which does and says the rest.
#include "CliSupport.h"
#include "Errors.h"
#include "Globals.h"
#include "PortraitCommand.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QLocale>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <unistd.h>

using namespace vd;
using namespace vd::cli;

namespace {

// The command's name and the program's own options, as vdcli-commands reads them: false for
// anything else than a portrait with its two arguments and known options.
bool ReadPortrait(int argc, char* argv[], QString* workdir, Options* o) {
  QStringList rest;
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a == QLatin1String("--help") || a == QLatin1String("-h")) return false;
    if (a == QLatin1String("--yes")) continue;  // a portrait asks nothing
    if (a == QLatin1String("--workdir") || a.startsWith(QLatin1String("--workdir="))) {
      if (a.contains(QLatin1Char('=')))
        *workdir = a.section(QLatin1Char('='), 1);
      else if (i + 1 < argc)
        *workdir = QString::fromLocal8Bit(argv[++i]);
      else
        return false;
      continue;
    }
    rest << a;
  }
  if (rest.isEmpty() || rest.first() != QLatin1String("portrait")) return false;
  for (int i = 1; i < rest.size(); ++i) {
    const QString& a = rest[i];
    if (!a.startsWith(QLatin1String("--")) || a == QLatin1String("--")) {
      o->args << a;
      continue;
    }
    if (a.mid(2).section(QLatin1Char('='), 0, 0) != QLatin1String("manual")) return false;
    if (a.contains(QLatin1Char('=')))
      o->named.insert(QStringLiteral("manual"), a.section(QLatin1Char('='), 1));
    else if (i + 1 < rest.size())
      o->named.insert(QStringLiteral("manual"), rest[++i]);
    else
      return false;
  }
  return o->args.size() == 2;
}

// This program's folder.
std::string OwnFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  const char* slash = std::strrchr(path, '/');
  return slash ? std::string(path, size_t(slash - path)) : std::string(".");
}

}  // namespace

int main(int argc, char* argv[]) {
  QString workdir;
  Options o;
  if (!ReadPortrait(argc, argv, &workdir, &o)) {
    // Installed, vdcli-commands is among the private helpers; it is told where vdcli is, so
    // that it finds the workspace and libraries as vdcli would.
    const std::string own = OwnFolder();
    const std::string commands =
        ProgramLibraryDir(QString::fromLocal8Bit(own.c_str())).toLocal8Bit().toStdString() + "/vdcli-commands";
    setenv("VD_PROGRAM_DIR", own.c_str(), 1);
    execv(commands.c_str(), argv);
    std::fprintf(stderr, "错误：无法启动 %s：%s\n", commands.c_str(), std::strerror(errno));
    return 2;
  }
  QCoreApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  Globals().AppDir = ResolveAppDir(workdir, QCoreApplication::applicationDirPath());
  try {
    return PortraitCommand(o);
  } catch (const std::exception& e) {
    const auto* vd = dynamic_cast<const VdError*>(&e);
    Err(QStringLiteral("错误：%1").arg(vd ? vd->message() : QString::fromLocal8Bit(e.what())));
    return 1;
  }
}
