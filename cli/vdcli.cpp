// vdcli: the data-exchange and maintenance operations without a window.
#include "DataModule.h"
#include "Clock.h"
#include "DefaultConf.h"
#include "DemoData.h"
#include "DemoPackage.h"
#include "DictionaryInit.h"
#include "Ini.h"
#include "Errors.h"
#include "Globals.h"
#include "Schema.h"
#include "Startup.h"
#include "TerminalPrompter.h"
#include "Users.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QTemporaryDir>
#include <QLocale>

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <string>

#include <termios.h>
#include <unistd.h>

using namespace vd;

namespace {

void Print(const QString& text) { std::printf("%s\n", text.toUtf8().constData()); }
void Err(const QString& text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }

struct Options {
  QString workdir;
  bool yes = false;
  QStringList args;  // the command and its arguments
  QHash<QString, QString> named;  // --name value options after the command
};

const char* kUsage =
    "usage: vdcli [--workdir DIR] [--yes] COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  create-db                      create Data/bmk.db with every table\n"
    "  init PACKAGE [--backup FILE]   initialise the system from a dictionary package (.zip or .exe);\n"
    "                                 a newer batch needs --backup for the copy of the previous one\n"
    "  demo [--applicants N] [--photo-bytes B]\n"
    "                                 create a demo workspace initialised from the demo package,\n"
    "                                 with N applicants\n"
    "  demo-package FILE [--bsid N]   write the demo dictionary package\n"
    "  portrait FRAME OUTPUT.jpg [--manual L,T,R,B]\n"
    "                                 crop a passport photograph (114 x 156) out of a camera frame\n"
    "                                 (BMP or JPEG), automatically or from the given head area\n"
    "  user add LOGIN NAME            add an operator; the password is asked for (or read from stdin)\n"
    "  user list                      list the operators\n"
    "  user passwd LOGIN              set an operator's password (asked for, or read from stdin)\n"
    "\n"
    "The workspace is --workdir, else $VD_HOME, else the program's directory.\n"
    "Passwords are never taken from the command line.\n";

// One line from the terminal without echo, or from standard input.
bool ReadSecret(const QString& prompt, QString* out) {
  const bool tty = isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    std::fprintf(stderr, "%s", prompt.toUtf8().constData());
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~ECHO;
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  const bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  if (!ok) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  *out = QString::fromUtf8(line.c_str());
  return true;
}

bool ReadNewPassword(QString* password) {
  if (!ReadSecret(QStringLiteral("密码："), password)) {
    Err(QStringLiteral("没有读到密码"));
    return false;
  }
  if (isatty(STDIN_FILENO)) {
    QString again;
    if (!ReadSecret(QStringLiteral("密码确认："), &again) || again != *password) {
      Err(QStringLiteral("前后输入的新密码不匹配"));
      return false;
    }
  }
  return true;
}

void OpenWorkspace(TvdDataModule& dm, bool create) {
  dm.OpenDatabase(DatabasePath(Globals().AppDir), DatabaseKey(Globals().AppDir), create);
  if (create) EnsureDefaultConf(Globals().AppDir);
}

int CreateDb(const Options&) {
  const QString path = DatabasePath(Globals().AppDir);
  const bool existed = QFileInfo(path).isFile();
  TvdDataModule dm;
  OpenWorkspace(dm, true);
  if (existed) CreateSchema(dm.db());
  Print(existed ? QStringLiteral("数据库已存在，已补齐缺少的表：%1").arg(path) : QStringLiteral("已创建数据库：%1").arg(path));
  return 0;
}

// Initialises the workspace from a package; progress texts on stderr.
int InitFrom(const QString& package, TerminalPrompter& prompter) {
  TvdDataModule dm;
  OpenWorkspace(dm, true);
  LoadBatchGlobals(dm.db(), Globals(), Now());
  TerminalProgress progress;
  DictionaryInitialiser init(dm, progress);
  if (!init.Run(package)) return 1;
  progress.finish();
  prompter.success(QStringLiteral("导入成功！"));
  return 0;
}

int Init(const Options& o, TerminalPrompter& prompter) {
  if (o.args.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  prompter.setSaveFile(o.named.value(QStringLiteral("backup")));
  return InitFrom(o.args[1], prompter);
}

int DemoPackageCommand(const Options& o) {
  if (o.args.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  DemoBatch batch;
  if (o.named.contains(QStringLiteral("bsid"))) batch.bsid = o.named.value(QStringLiteral("bsid"));
  QString error;
  if (!WriteDemoPackage(o.args[1], PackagePassword(Globals().AppDir), batch, &error)) {
    Err(error);
    return 1;
  }
  Print(QStringLiteral("已写入演示参数包：%1").arg(o.args[1]));
  return 0;
}

int Demo(const Options& o, TerminalPrompter& prompter) {
  const QString path = DatabasePath(Globals().AppDir);
  if (QFileInfo(path).exists()) {
    Err(QStringLiteral("演示工作区已存在：%1").arg(path));
    return 1;
  }
  bool ok = true;
  const int applicants = o.named.value(QStringLiteral("applicants"), QStringLiteral("60")).toInt(&ok);
  bool ok2 = true;
  const int photoBytes = o.named.value(QStringLiteral("photo-bytes"), QStringLiteral("0")).toInt(&ok2);
  if (!ok || !ok2 || applicants < 0 || photoBytes < 0) {
    Err(QStringLiteral("--applicants 和 --photo-bytes 须为非负整数"));
    return 1;
  }
  // The point's own values, which the package does not carry.
  const QString ini = MainIniPath(Globals().AppDir);
  WriteIni(ini, QStringLiteral("point"), QStringLiteral("code"), QStringLiteral("0101"));
  WriteIni(ini, QStringLiteral("point"), QStringLiteral("name"), QStringLiteral("示范认定点"));
  WriteIni(ini, QStringLiteral("point"), QStringLiteral("maxapplications"), QStringLiteral("1"));
  WriteIni(ini, QStringLiteral("point"), QStringLiteral("issuedate"), QStringLiteral("2026-12-31"));
  WriteIni(ini, QStringLiteral("pic"), QStringLiteral("x"), QStringLiteral("114"));
  WriteIni(ini, QStringLiteral("pic"), QStringLiteral("y"), QStringLiteral("156"));
  WriteIni(ini, QStringLiteral("pic"), QStringLiteral("size"), QStringLiteral("20"));
  {
    // A few universities and departments for the school picker.
    QDir().mkpath(Globals().AppDir + QStringLiteral("conf"));
    QFile yx(Globals().AppDir + QStringLiteral("conf/yx"));
    if (!yx.exists() && yx.open(QIODevice::WriteOnly))
      yx.write(QStringLiteral("示范大学\r\n\t教育学院\r\n\t文学院\r\n\t数学科学学院\r\n示范师范学院\r\n\t初等教育系\r\n"
                              "\t学前教育系\r\n").toUtf8());
  }
  QTemporaryDir temp;
  const QString package = temp.path() + QStringLiteral("/demo-package.zip");
  QString error;
  if (!WriteDemoPackage(package, PackagePassword(Globals().AppDir), DemoBatch{}, &error)) {
    Err(error);
    return 1;
  }
  if (InitFrom(package, prompter) != 0) return 1;
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  dm.db().exec(QStringLiteral("DELETE FROM cjdw"));
  for (const QStringList& unit : DemoDictionaryRows(QStringLiteral("cjdw")))
    dm.db().exec(QStringLiteral("INSERT INTO cjdw (cjdw) VALUES (?)"), {unit.value(0)});
  AddDemoApplicants(dm.db(), applicants, photoBytes);
  Print(QStringLiteral("已创建演示工作区：%1（%2 名考生）").arg(Globals().AppDir).arg(applicants));
  return 0;
}

// The portrait libraries sit beside the program and are loaded by name, as vd does.
int PortraitCommand(const Options& o) {
  if (o.args.size() != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const QString frame = QFileInfo(o.args[1]).absoluteFilePath();
  const QString output = QFileInfo(o.args[2]).absoluteFilePath();
  QList<int> area;
  if (o.named.contains(QStringLiteral("manual"))) {
    for (const QString& part : o.named.value(QStringLiteral("manual")).split(QLatin1Char(','))) {
      bool ok = false;
      area << part.trimmed().toInt(&ok);
      if (!ok) area.clear();
    }
    if (area.size() != 4) {
      Err(QStringLiteral("--manual 须为 L,T,R,B 四个整数"));
      return 2;
    }
  }
  const QString dir = QCoreApplication::applicationDirPath();
  QLibrary manual(dir + QStringLiteral("/ManualSel")), portrait(dir + QStringLiteral("/Portrait"));
  using Convert = bool (*)(const char*, const char*);
  using Auto = bool (*)(const char*, int, int, int);
  using Rect = bool (*)(const char*, int, int, int, int, int, int, int);
  using Error = const char* (*)();
  auto toBmp = reinterpret_cast<Convert>(manual.resolve("BMPTo24BMP"));
  auto fromJpeg = reinterpret_cast<Convert>(manual.resolve("JPG2BMP"));
  auto getPortrait = reinterpret_cast<Auto>(portrait.resolve("GetPortrait"));
  auto selectRect = reinterpret_cast<Rect>(portrait.resolve("ManualSelectRect"));
  auto selectErr = reinterpret_cast<Error>(portrait.resolve("SelectErr"));
  if (!toBmp || !fromJpeg || !getPortrait || !selectRect || !selectErr) {
    Err(QStringLiteral("无法载入人像库：%1 %2").arg(manual.errorString(), portrait.errorString()));
    return 1;
  }
  // The libraries work in the current directory, on FullImg.bmp.
  QTemporaryDir work;
  const QString previous = QDir::currentPath();
  QDir::setCurrent(work.path());
  QFile head(frame);
  const bool isBmp = head.open(QIODevice::ReadOnly) && head.read(2) == "BM";
  head.close();
  const QByteArray source = QFile::encodeName(frame), target = QFile::encodeName(output);
  bool ok = isBmp ? toBmp(source.constData(), "FullImg.bmp") : fromJpeg(source.constData(), "FullImg.bmp");
  QString message = ok ? QString() : QStringLiteral("无法读取图像：%1").arg(frame);
  if (ok) {
    ok = area.isEmpty() ? getPortrait(target.constData(), 156, 114, 200)
                        : selectRect(target.constData(), 156, 114, 200, area[0], area[1], area[2], area[3]);
    message = ok ? QStringLiteral("成功") : QString::fromUtf8(selectErr());
  }
  QDir::setCurrent(previous);
  if (ok) Print(message);
  else Err(message);
  return ok ? 0 : 1;
}

int User(const Options& o) {
  const QString verb = o.args.value(1);
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  if (verb == QLatin1String("list") && o.args.size() == 2) {
    const RowSet users = ListUsers(dm.db());
    for (int i = 0; i < users.rowCount(); ++i)
      Print(users.text(i, QStringLiteral("id")) + QLatin1Char('\t') + users.text(i, QStringLiteral("name")));
    return 0;
  }
  if (verb == QLatin1String("add") && o.args.size() == 4) {
    QString password;
    if (!ReadNewPassword(&password)) return 1;
    AddUser(dm.db(), o.args[2], o.args[3], password);
    Print(QStringLiteral("已添加用户 %1").arg(o.args[2].trimmed()));
    return 0;
  }
  if (verb == QLatin1String("passwd") && o.args.size() == 3) {
    QString password;
    if (!ReadNewPassword(&password)) return 1;
    SetUserPassword(dm.db(), o.args[2], password);
    Print(QStringLiteral("密码修改成功"));
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  Options o;
  const QStringList raw = app.arguments().mid(1);
  for (int i = 0; i < raw.size(); ++i) {
    const QString& a = raw[i];
    if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == QLatin1String("--yes")) {
      o.yes = true;
    } else if (a.startsWith(QLatin1String("--"))) {
      QString name = a.mid(2), value;
      if (name.contains(QLatin1Char('='))) {
        value = name.section(QLatin1Char('='), 1);
        name = name.section(QLatin1Char('='), 0, 0);
      } else if (i + 1 < raw.size()) {
        value = raw[++i];
      } else {
        Err(QStringLiteral("选项 --%1 缺少值").arg(name));
        return 2;
      }
      if (name == QLatin1String("workdir"))
        o.workdir = value;
      else
        o.named.insert(name, value);
    } else {
      o.args << a;
    }
  }
  if (o.args.isEmpty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Globals().AppDir = ResolveAppDir(o.workdir, QCoreApplication::applicationDirPath());
  TerminalPrompter prompter(o.yes);
  ScopedPrompter scope(prompter);

  const std::map<QString, std::function<int(const Options&)>> commands = {
      {QStringLiteral("create-db"), CreateDb},
      {QStringLiteral("init"), [&prompter](const Options& o) { return Init(o, prompter); }},
      {QStringLiteral("demo"), [&prompter](const Options& o) { return Demo(o, prompter); }},
      {QStringLiteral("demo-package"), DemoPackageCommand},
      {QStringLiteral("portrait"), PortraitCommand},
      {QStringLiteral("user"), User},
  };
  const auto it = commands.find(o.args.first());
  if (it == commands.end()) {
    Err(QStringLiteral("未知命令：%1").arg(o.args.first()));
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    const int rc = it->second(o);
    return rc == 0 && prompter.errorCount() > 0 ? 1 : rc;
  } catch (const VdError& e) {
    Err(QStringLiteral("错误：%1").arg(e.message()));
    return 1;
  }
}
