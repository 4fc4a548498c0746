// The two programs run as an operator runs them.
#include "Database.h"
#include "Passwords.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QImage>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace vd;

namespace {

struct Outcome {
  int code;
  QString out, err;
};

Outcome Exec(const QString& program, const QStringList& args, const QByteArray& input = {}, int timeoutMs = 60000) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.remove(QStringLiteral("VD_HOME"));
  p.setProcessEnvironment(env);
  p.start(program, args);
  p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    return {-1, {}, QStringLiteral("timed out")};
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

Outcome Cli(const QString& dir, const QStringList& args, const QByteArray& input = {}, int timeoutMs = 60000) {
  return Exec(QStringLiteral(VDCLI_BIN), QStringList{QStringLiteral("--workdir"), dir} + args, input, timeoutMs);
}

Outcome Vd(const QString& dir) {
  return Exec(QStringLiteral(VD_BIN), {QStringLiteral("--workdir"), dir, QStringLiteral("--startup-time")});
}

QByteArray Digest(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

}  // namespace

TEST(Vdcli, CreatesTheDatabaseAndMaintainsOperators) {
  QTemporaryDir temp;
  const QString dir = temp.path();
  Outcome r = Cli(dir, {QStringLiteral("user"), QStringLiteral("list")});
  EXPECT_EQ(r.code, 1) << r.err.toStdString();
  EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/Data/bmk.db")));  // nothing created by a failed command

  r = Cli(dir, {QStringLiteral("create-db")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  ASSERT_TRUE(QFile::exists(dir + QStringLiteral("/Data/bmk.db")));
  r = Cli(dir, {QStringLiteral("create-db")});
  EXPECT_EQ(r.code, 0);

  r = Cli(dir, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("wang"), QStringLiteral("王老师")},
          "first pw\n");
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  r = Cli(dir, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("wang"), QStringLiteral("王老师")},
          "x\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("已存在")));
  // A password is never taken from the command line.
  r = Cli(dir, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("li"), QStringLiteral("李"),
                QStringLiteral("pw")});
  EXPECT_EQ(r.code, 2);
  r = Cli(dir, {QStringLiteral("user"), QStringLiteral("passwd"), QStringLiteral("wang")}, "second pw\n");
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  r = Cli(dir, {QStringLiteral("user"), QStringLiteral("passwd"), QStringLiteral("nobody")}, "x\n");
  EXPECT_EQ(r.code, 1);
  r = Cli(dir, {QStringLiteral("user"), QStringLiteral("list")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.trimmed(), QStringLiteral("wang\t王老师"));

  Database db;
  db.open(dir + QStringLiteral("/Data/bmk.db"), QStringLiteral("482716"));
  const QString stored = db.scalar(QStringLiteral("SELECT pwd FROM vdusers WHERE id='wang'")).toString();
  EXPECT_TRUE(VerifyPassword(stored, QStringLiteral("second pw")));
  EXPECT_FALSE(stored.contains(QStringLiteral("second")));

  // A wrong call: the error first, a line of its own, then the usage; exit code 2.
  const struct {
    QStringList args;
    const char *error, *usage;
  } wrong[] = {
      {{"no-such-command"}, "错误：未知命令：no-such-command", "用法：vdcli [--workdir 目录] [--yes] 命令 [参数]"},
      {{"init"},
       "错误：命令 init 需要 1 个参数，给出了 0 个",
       "用法：vdcli [--workdir 目录] [--yes] init 参数包 [--backup 文件]"},
      {{"demo-package", "x.zip", "--bogus"},
       "错误：未知选项：--bogus",
       "用法：vdcli [--workdir 目录] [--yes] demo-package"},
      {{"user"}, "错误：命令 user 缺少或有未知的子命令", "用法："},
  };
  for (const auto& w : wrong) {
    r = Cli(dir, w.args);
    EXPECT_EQ(r.code, 2) << w.error;
    const QStringList lines = r.err.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3) << r.err.toStdString();
    EXPECT_EQ(lines[0], QString::fromUtf8(w.error));
    EXPECT_EQ(lines[1], QString());
    EXPECT_TRUE(lines[2].startsWith(QString::fromUtf8(w.usage))) << lines[2].toStdString();
    EXPECT_TRUE(r.out.isEmpty());
  }
}

TEST(Vdcli, TheSqlcipherToolOpensTheFileOnlyWithTheKey) {
  if (QStandardPaths::findExecutable(QStringLiteral("sqlcipher")).isEmpty()) GTEST_SKIP() << "no sqlcipher tool";
  QTemporaryDir temp;
  ASSERT_EQ(Cli(temp.path(), {QStringLiteral("create-db")}).code, 0);
  const QString file = temp.path() + QStringLiteral("/Data/bmk.db");
  // A new file has 8,192-byte cipher pages, which the tool is told.
  Outcome keyed = Exec(QStringLiteral("sqlcipher"), {file},
                       "PRAGMA key='482716';\nPRAGMA cipher_page_size = 8192;\nSELECT count(*) FROM state;\n");
  EXPECT_EQ(keyed.out.trimmed().split(QLatin1Char('\n')).last(), QStringLiteral("4")) << keyed.err.toStdString();
  Outcome plain = Exec(QStringLiteral("sqlcipher"), {file}, "SELECT count(*) FROM state;\n");
  EXPECT_TRUE(plain.err.contains(QStringLiteral("not a database"))) << plain.err.toStdString();
}

TEST(Vd, StartsOnANewWorkspaceAndCreatesItsDatabase) {
  QTemporaryDir temp;
  const Outcome r = Vd(temp.path());
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("main window shown after")));
  EXPECT_TRUE(r.err.contains(QStringLiteral("首先对系统进行初始化")));
  Database db;
  db.open(temp.path() + QStringLiteral("/Data/bmk.db"), QStringLiteral("482716"));
  EXPECT_TRUE(db.tableExists(QStringLiteral("bm")));
}

TEST(Vd, BadDatabasesEndStartUpWithAMessageAndStayUntouched) {
  QTemporaryDir temp;
  const QString dir = temp.path();
  ASSERT_EQ(Cli(dir, {QStringLiteral("create-db")}).code, 0);
  const QString file = dir + QStringLiteral("/Data/bmk.db");
  const QByteArray before = Digest(file);

  // The key setting of this workspace differs from the file's key.
  QFile ini(dir + QStringLiteral("/main.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[security]\r\ndbpassword=not-the-key\r\n");
  ini.close();
  Outcome r = Vd(dir);
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.contains(QStringLiteral("错误"))) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("密码错误"))) << r.err.toStdString();
  EXPECT_EQ(Digest(file), before);

  // A damaged file.
  QFile::remove(dir + QStringLiteral("/main.ini"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  f.seek(100);
  f.write(QByteArray(4000, '\0'));
  f.close();
  const QByteArray damaged = Digest(file);
  r = Vd(dir);
  EXPECT_EQ(r.code, 2) << r.out.toStdString();
  EXPECT_EQ(Digest(file), damaged);

  // A database path that is a directory.
  QFile::remove(file);
  QDir().mkpath(file);
  r = Vd(dir);
  EXPECT_EQ(r.code, 2);
}

// A name from outside that leads to a FIFO (or a folder) is refused at once with a sentence
// saying it is not an ordinary file: opened, a FIFO would wait for a writer for ever.
TEST(Vdcli, AFifoOrFolderGivenAsAFileIsRefusedAtOnce) {
  QTemporaryDir dir;
  const QString ws = dir.filePath(QStringLiteral("ws"));
  ASSERT_EQ(Cli(ws, {QStringLiteral("demo"), QStringLiteral("--applicants"), QStringLiteral("3")}).code, 0);
  const auto fifo = [&](const QString& name) {
    const QString path = dir.filePath(name);
    EXPECT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0) << name.toStdString();
    return path;
  };
  const QString folder = dir.filePath(QStringLiteral("folder.xlsx"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QList<QStringList> commands = {
      {QStringLiteral("import-excel"), fifo(QStringLiteral("list.xlsx"))},
      {QStringLiteral("import-excel"), fifo(QStringLiteral("list.xls"))},
      {QStringLiteral("import-excel"), folder},
      {QStringLiteral("receive"), fifo(QStringLiteral("answer.zip"))},
      {QStringLiteral("init"), fifo(QStringLiteral("params.zip"))},
      {QStringLiteral("merge"), fifo(QStringLiteral("other.db")), QStringLiteral("--unit"), QStringLiteral("x"),
       QStringLiteral("--overwrite"), QStringLiteral("no")},
      {QStringLiteral("--yes"), QStringLiteral("restore"), fifo(QStringLiteral("backup.db"))},
      {QStringLiteral("portrait"), fifo(QStringLiteral("frame.jpg")), dir.filePath(QStringLiteral("out.jpg"))},
  };
  for (const QStringList& command : commands) {
    SCOPED_TRACE(command.join(' ').toStdString());
    const Outcome o = Cli(ws, command, {}, 20000);
    EXPECT_NE(o.code, 0);
    EXPECT_NE(o.code, -1) << "still waiting on the FIFO";
    EXPECT_TRUE((o.out + o.err).contains(QStringLiteral("不是普通文件"))) << (o.out + o.err).toStdString();
  }
}

// Installed (the programs in bin/, their libraries and helpers in the private folder beside
// bin/ as the packages lay them out), the programs work in the operator's data folder, or in
// the office-wide one, or where --workdir and VD_HOME say; and they find their libraries.
TEST(Installed, TheWorkspaceIsTheOperatorsAndTheLibrariesArePrivate) {
  QTemporaryDir prefix, home;
  const QString bin = prefix.filePath(QStringLiteral("bin"));
  const QString lib = QDir::cleanPath(bin + QStringLiteral("/" VD_PRIVATE_LIBDIR_FROM_BINDIR));
  ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(lib));
  const QString built = QFileInfo(QStringLiteral(VDCLI_BIN)).absolutePath();
  ASSERT_TRUE(QFile::copy(QStringLiteral(VDCLI_BIN), bin + QStringLiteral("/vdcli")));
  for (const char* helper : {"vdcli-commands", "libPortrait.so", "libImgLib.so", "libManualSel.so"})
    ASSERT_TRUE(
        QFile::copy(built + QLatin1Char('/') + QLatin1String(helper), lib + QLatin1Char('/') + QLatin1String(helper)))
        << helper;
  for (const QString& f : QDir(lib).entryList(QDir::Files))
    QFile(lib + '/' + f).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QFile(bin + QStringLiteral("/vdcli")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const auto run = [&](const QStringList& args, const QMap<QString, QString>& vars = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VD_HOME"));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.insert(QStringLiteral("HOME"), home.path());
    for (auto it = vars.begin(); it != vars.end(); ++it) env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    p.start(bin + QStringLiteral("/vdcli"), args);
    p.waitForFinished(120000);
    return Outcome{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                   QString::fromUtf8(p.readAllStandardError())};
  };
  EXPECT_EQ(run({"--version"}).out, QStringLiteral("vdcli 4.0.3\n"));
  // The operator's data folder, made at first start.
  const QString data = home.filePath(QStringLiteral(".local/share/veldana"));
  Outcome o = run({"create-db"});
  EXPECT_EQ(o.code, 0) << o.err.toStdString();
  EXPECT_TRUE(QFile::exists(data + QStringLiteral("/Data/bmk.db")));
  EXPECT_TRUE(QDir(bin).entryList(QDir::Files) == QStringList{QStringLiteral("vdcli")});  // nothing beside the program
  // XDG_DATA_HOME, then VD_HOME and --workdir before it.
  QTemporaryDir xdg, elsewhere;
  o = run({"create-db"}, {{"XDG_DATA_HOME", xdg.path()}});
  EXPECT_TRUE(QFile::exists(xdg.filePath(QStringLiteral("veldana/Data/bmk.db")))) << o.err.toStdString();
  o = run({"--workdir", elsewhere.path(), "create-db"}, {{"VD_HOME", xdg.filePath(QStringLiteral("other"))}});
  EXPECT_TRUE(QFile::exists(elsewhere.filePath(QStringLiteral("Data/bmk.db"))));
  EXPECT_FALSE(QFile::exists(xdg.filePath(QStringLiteral("other"))));
  // A workspace that cannot be made is refused with a sentence naming it.
  QFile blocker(home.filePath(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  o = run({"create-db"}, {{"XDG_DATA_HOME", home.filePath(QStringLiteral("file"))}});
  EXPECT_EQ(o.code, 2);
  EXPECT_TRUE(o.err.contains(home.filePath(QStringLiteral("file/veldana")))) << o.err.toStdString();
  // The portrait libraries come from the private folder.
  QImage frame(960, 720, QImage::Format_RGB888);
  frame.fill(Qt::gray);
  ASSERT_TRUE(frame.save(home.filePath(QStringLiteral("frame.jpg"))));
  o = run({"portrait", home.filePath(QStringLiteral("frame.jpg")), home.filePath(QStringLiteral("out.jpg"))});
  EXPECT_EQ(o.code, 1);
  EXPECT_FALSE(o.err.contains(QStringLiteral("无法载入人像库"))) << o.err.toStdString();
}
