// vdcli: the data-exchange and maintenance operations without a window.
#include "DataModule.h"
#include "DemoData.h"
#include "Errors.h"
#include "Globals.h"
#include "Schema.h"
#include "TerminalPrompter.h"
#include "Users.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QFileInfo>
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
    "  demo [--applicants N] [--photo-bytes B]\n"
    "                                 create a demo workspace (database, dictionaries, batch, applicants)\n"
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

int Demo(const Options& o) {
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
  TvdDataModule dm;
  OpenWorkspace(dm, true);
  FillDemoDictionaries(dm.db());
  AddDemoBatch(dm.db());
  AddDemoApplicants(dm.db(), applicants, photoBytes);
  Print(QStringLiteral("已创建演示工作区：%1（%2 名考生）").arg(Globals().AppDir).arg(applicants));
  return 0;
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
      {QStringLiteral("demo"), Demo},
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
