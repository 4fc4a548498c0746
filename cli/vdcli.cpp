// vdcli-commands: the data-exchange and maintenance operations without a window (vdcli
// hands every command but a portrait on to it).
#include "CapOpe.h"
#include "CliSupport.h"
#include "ManPage.h"
#include "PortraitCommand.h"
#include "JpegCodec.h"
#include "PersonsXml.h"
#include "Receive.h"
#include "Backup.h"
#include "Merge.h"
#include "ChosenExports.h"
#include "PhotoImport.h"
#include "DataModule.h"
#include "ServerConnection.h"
#include "ServerTransfer.h"
#include "Clock.h"
#include "DefaultConf.h"
#include "DemoData.h"
#include "DemoPackage.h"
#include "DemoPhoto.h"
#include "DictionaryInit.h"
#include "ExcelExport.h"
#include "ExcelImport.h"
#include "Printing.h"
#include "Report.h"
#include "Ini.h"
#include "Errors.h"
#include "Files.h"
#include "Globals.h"
#include "Schema.h"
#include "Startup.h"
#include "TerminalPrompter.h"
#include "Users.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QTemporaryDir>
#include <QLocale>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <string>

#include <termios.h>
#include <unistd.h>

using namespace vd;
using namespace vd::cli;

namespace {

// One line from the terminal without echo, or from standard input.
bool ReadSecret(const QString& prompt, QString* out) {
  // Echo is switched off only when stdin is a terminal. The prompt goes to stderr so that stdout
  // carries only the command's result. Piped input is read as one plain line.
  const bool tty = isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    std::fprintf(stderr, "%s", prompt.toUtf8().constData());
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    // Only ECHO is cleared, so canonical line input stays on and getline still receives a whole
    // line ended by Enter.
    quiet.c_lflag &= ~ECHO;
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  const bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (tty) {
    // The saved settings are restored before the read is checked, so a failed read at end of input
    // still leaves the terminal echoing. The newline on stderr stands in for the Enter that was
    // not echoed.
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  if (!ok) return false;
  // A trailing CR from a CRLF file is dropped, so the input line "abc\r" gives the password "abc".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  *out = QString::fromUtf8(line.c_str());
  return true;
}

bool ReadNewPassword(QString* password) {
  if (!ReadSecret(QStringLiteral("密码："), password)) {
    Err(QStringLiteral("没有读到密码"));
    return false;
  }
  // The confirmation is asked only at a terminal. From a pipe the single line read above is taken
  // as the password.
  if (isatty(STDIN_FILENO)) {
    QString again;
    if (!ReadSecret(QStringLiteral("密码确认："), &again) || again != *password) {
      Err(QStringLiteral("前后输入的新密码不匹配"));
      return false;
    }
  }
  return true;
}

// The workspace's database: its file, or the office's server when main.ini names one (the
// login then comes from the address, the environment or the operator's ~/.pgpass).
void OpenWorkspace(TvdDataModule& dm, bool create) {
  // A server named in main.ini takes precedence. The database file is opened only when
  // DatabaseServer returns nothing, and `create` reaches only that file branch and
  // EnsureDefaultConf.
  if (const QString server = DatabaseServer(Globals().AppDir); !server.isEmpty())
    dm.OpenServer(server, DatabaseKey(Globals().AppDir));
  else
    dm.OpenDatabase(DatabasePath(Globals().AppDir), DatabaseKey(Globals().AppDir), create);
  // The default configuration is ensured after either kind of open, but only when creating.
  if (create) EnsureDefaultConf(Globals().AppDir);
}

int CreateDb(const Options&) {
  const QString path = DatabasePath(Globals().AppDir);
  TvdDataModule dm;
  // With a server there is no existence check and no explicit CreateSchema. The message names
  // dm.db().path() rather than a file.
  if (const QString server = DatabaseServer(Globals().AppDir); !server.isEmpty()) {
    OpenWorkspace(dm, true);
    EnsurePrintTemplates(Globals().AppDir);
    Print(QStringLiteral("工作区使用数据库服务器：%1").arg(dm.db().path()));
    return 0;
  }
  // This is checked before the open, which is passed create=true. Checking afterwards would make
  // every run look like an existing database.
  const bool existed = QFileInfo(path).isFile();
  OpenWorkspace(dm, true);
  // CreateSchema is called here only for a file that existed before this run; the message for that
  // case speaks of adding the tables that are missing.
  if (existed) CreateSchema(dm.db());
  EnsurePrintTemplates(Globals().AppDir);
  Print(existed ? QStringLiteral("数据库已存在，已补齐缺少的表：%1").arg(path)
                : QStringLiteral("已创建数据库：%1").arg(path));
  return 0;
}

// Initialises the workspace from a package; progress texts on stderr.
int InitFrom(const QString& package, TerminalPrompter& prompter) {
  TvdDataModule dm;
  OpenWorkspace(dm, true);
  // The batch globals are loaded from the database before the initialiser runs over the package.
  LoadBatchGlobals(dm.db(), Globals(), Now());
  TerminalProgress progress;
  DictionaryInitialiser init(dm, progress);
  // On failure the function returns 1 without finishing the progress line or showing the success
  // message.
  if (!init.Run(package)) return 1;
  progress.finish();
  prompter.success(QStringLiteral("导入成功！"));
  return 0;
}

int Init(const Options& o, TerminalPrompter& prompter) {
  // Without --backup, QHash::value gives the prompter an empty name.
  prompter.setSaveFile(o.named.value(QStringLiteral("backup")));
  return InitFrom(o.args[0], prompter);
}

int DemoPackageCommand(const Options& o) {
  DemoBatch batch = CurrentDemoBatch();
  // --bsid replaces only the batch id of the current demo batch; the package is written with the
  // workspace's package password.
  if (o.named.contains(QStringLiteral("bsid"))) batch.bsid = o.named.value(QStringLiteral("bsid"));
  WriteDemoPackage(o.args[0], PackagePassword(Globals().AppDir), batch);
  Print(QStringLiteral("已写入演示参数包：%1").arg(o.args[0]));
  return 0;
}

int Demo(const Options& o, TerminalPrompter& prompter) {
  const QString path = DatabasePath(Globals().AppDir);
  // Only the database file's existence is tested, so demo builds a workspace only where no file is
  // present yet.
  if (QFileInfo(path).exists()) {
    Err(QStringLiteral("演示工作区已存在：%1").arg(path));
    return 1;
  }
  bool ok = true;
  // The defaults are parsed like user input. For example, "--applicants abc" leaves ok false and
  // ends with exit 1, and a negative count is rejected the same way.
  const int applicants = o.named.value(QStringLiteral("applicants"), QStringLiteral("60")).toInt(&ok);
  bool ok2 = true;
  const int photoBytes = o.named.value(QStringLiteral("photo-bytes"), QStringLiteral("0")).toInt(&ok2);
  if (!ok || !ok2 || applicants < 0 || photoBytes < 0) {
    Err(QStringLiteral("--applicants 和 --photo-bytes 须为非负整数"));
    return 1;
  }
  // The point's own values, which the package does not carry.
  const QString ini = MainIniPath(Globals().AppDir);
  // These point values go into main.ini before the package is written, so they are present when
  // InitFrom loads the batch.
  WriteIni(ini, QStringLiteral("point"), QStringLiteral("code"), QStringLiteral("0101"));
  WriteIni(ini, QStringLiteral("point"), QStringLiteral("name"), QStringLiteral("示范认定点"));
  WriteIni(ini, QStringLiteral("point"), QStringLiteral("maxapplications"), QStringLiteral("1"));
  WriteIni(ini, QStringLiteral("point"), QStringLiteral("issuedate"), QStringLiteral("2026-12-31"));
  WriteIni(ini, QStringLiteral("pic"), QStringLiteral("x"), QStringLiteral("114"));
  WriteIni(ini, QStringLiteral("pic"), QStringLiteral("y"), QStringLiteral("156"));
  WriteIni(ini, QStringLiteral("pic"), QStringLiteral("size"), QStringLiteral("20"));
  // The demo photo station: the simulated Canon camera.
  const QString capCfg = Globals().AppDir + kCaptureConfigFile;
  // The camera setting is written only when CapCfg is absent, so an existing camera configuration
  // is kept.
  if (!QFileInfo::exists(capCfg))
    WriteIni(capCfg, QStringLiteral("CaptureCfg"), QStringLiteral("CapIndex"), QStringLiteral("1"));
  // A few universities and departments for the school picker.
  const QString yx = Globals().AppDir + QStringLiteral("conf/yx");
  // Each university is on its own CRLF line, followed by its departments on tab-indented lines. An
  // existing file is left untouched.
  if (!QFileInfo::exists(yx))
    WriteFileAtomically(yx, QStringLiteral("示范大学\r\n\t教育学院\r\n\t文学院\r\n\t数学科学学院\r\n示范师范学院\r\n"
                                           "\t初等教育系\r\n\t学前教育系\r\n")
                                .toUtf8());
  // The package lives in a temporary directory that is removed when `temp` goes out of scope, on
  // every return path.
  QTemporaryDir temp;
  if (!temp.isValid()) throw VdError(QStringLiteral("无法创建临时目录"));
  const QString package = temp.path() + QStringLiteral("/demo-package.zip");
  WriteDemoPackage(package, PackagePassword(Globals().AppDir), CurrentDemoBatch());
  // InitFrom opens and closes its own data module. The workspace is then opened again, this time
  // without create, for the demo rows.
  if (InitFrom(package, prompter) != 0) return 1;
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  // The collection units are replaced: all rows are deleted, then the first column of each demo
  // row is inserted.
  dm.db().exec(QStringLiteral("DELETE FROM cjdw"));
  for (const QStringList& unit : DemoDictionaryRows(QStringLiteral("cjdw")))
    dm.db().exec(QStringLiteral("INSERT INTO cjdw (cjdw) VALUES (?)"), {unit.value(0)});
  // Real portraits unless a photo size is asked for (benchmarks size their database so).
  const QByteArray portrait = photoBytes > 0 ? QByteArray() : DemoPortraitJpeg();
  AddDemoApplicants(dm.db(), applicants, photoBytes, 1, Globals().CurrentBatchId, portrait);
  // Every fifth applicant already holds a certificate from the service.
  CertifyDemoApplicants(dm.db(), 5);
  EnsurePrintTemplates(Globals().AppDir);
  // The count printed is the number requested, not a count read back from the database.
  Print(QStringLiteral("已创建演示工作区：%1（%2 名考生）").arg(Globals().AppDir).arg(applicants));
  return 0;
}

// A folder of photographs named by identity number into the applicants.
int ImportPhotosCommand(const Options& o) {
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  TerminalProgress progress;
  PhotoImportResult result;
  try {
    // The folder is made absolute against the current directory. Each line the importer reports is
    // printed to stdout as it arrives.
    result = ImportPhotos(dm.db(), QFileInfo(o.args[0]).absoluteFilePath(), MainIniPath(Globals().AppDir), progress,
                          [](const QString& line) { Print(line); });
  } catch (const VdError& e) {
    Err(e.message());
    return 2;
  }
  Print(PhotoImportSummary(result));
  // A failure gives exit 2, files left unstored give 1, and a full import gives 0.
  if (!result.failure.isEmpty()) return 2;
  return result.notStored() == 0 ? 0 : 1;
}

// One picture with the configured (or named) camera, cropped into the portrait OUTPUT.
int CaptureCommand(const Options& o, TerminalPrompter& prompter) {
  const QString output = QFileInfo(o.args[0]).absoluteFilePath();
  // The index stays -1 unless --plugin names a known plugin. An unknown name stops with exit 2
  // before any camera work.
  int index = -1;
  if (o.named.contains(QStringLiteral("plugin"))) {
    const CameraPluginInfo* info = CameraPluginNamed(o.named.value(QStringLiteral("plugin")));
    if (!info) {
      Err(QStringLiteral("--plugin 须为 snapce、snapk29、snapk48 或 snapgp"));
      return 2;
    }
    index = info->index;
  }
  TCapOpe camera(Globals().AppDir, ProgramLibraryDir(QCoreApplication::applicationDirPath()), prompter, index);
  // The check runs after the camera object is built and reads CaptureGlobals().CapIndex, not
  // `index`.
  if (!CameraPluginOf(CaptureGlobals().CapIndex)) {
    // Without a camera there is no picture to crop, only an older one.
    Print(QStringLiteral("未配置数码相机"));
    return 1;
  }
  // The output path reaches the camera steps only through CaptureGlobals, so it must be set before
  // OpenCamera.
  CaptureGlobals().CurrentImagePath = output;
  QString result;
  // Each step overwrites `result` with either kCaptureSuccess or its error text, so the final
  // printout names the first step that failed.
  camera.OpenCamera(result);
  if (result == kCaptureSuccess) {
    CaptureGlobals().CameraOpened = true;
    // A picture that failed is reported, not replaced by the crop of an older one.
    camera.TakePicture(result);
    if (result == kCaptureSuccess) camera.AutoCrop(result);
    QString closed;
    // Closing reports into its own string so that it cannot overwrite the picture's or the crop's
    // outcome. It runs only when the camera opened.
    camera.CloseCamera(closed);
  }
  Print(result);
  return result == kCaptureSuccess ? 0 : 1;
}

// The chosen applicants of the exports: querytemp as the last pick left it, or with --all
// every applicant of the current batch.
void ChooseForExport(TvdDataModule& dm, const Options& o) {
  LoadBatchGlobals(dm.db(), Globals(), Now());
  // Without --all, querytemp is left as the last selection left it.
  if (o.named.contains(QStringLiteral("all"))) ChooseWholeBatch(dm.db(), Globals().CurrentBatchId);
}

int ExportUpload(const Options& o) {
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  ChooseForExport(dm, o);
  // With nothing uploadable the command ends with 1 before any progress or archive output.
  if (UploadableCount(dm.db()) == 0) {
    Print(QStringLiteral("没有可以导出的数据！"));
    return 1;
  }
  TerminalProgress progress;
  const UploadExportResult result = ExportUploadPackages(dm, Globals().AppDir, QFileInfo(o.args[0]).absoluteFilePath(),
                                                         PackagePassword(Globals().AppDir), progress);
  progress.finish();
  // Each archive path is printed in native separators, followed by the total count.
  for (const QString& archive : result.archives) Print(QDir::toNativeSeparators(archive));
  Print(QStringLiteral("导出完毕，共导出%1条数据！").arg(result.exported));
  return 0;
}

int ExportMerge(const Options& o, TerminalPrompter& prompter) {
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  ChooseForExport(dm, o);
  const QString target = QFileInfo(o.args[0]).absoluteFilePath();
  // Only the workspace's own database file is refused as a target; existing targets are then asked
  // about, and "no" gives exit 1.
  if (SameFile(target, DatabasePath(Globals().AppDir))) {
    Err(QStringLiteral("不能导出到正在使用的数据库文件"));
    return 2;
  }
  if (QFileInfo::exists(target) && !prompter.question(QStringLiteral("文件已经存在是否覆盖？"))) return 1;
  const int count = ExportMergeCopy(dm.db(), target, DatabaseKey(Globals().AppDir));
  Print(QStringLiteral("导出完毕，共导出%1条数据！").arg(count));
  return 0;
}

int ExportRoster(const Options& o) {
  QStringList labels;
  // SkipEmptyParts makes a trailing comma or an empty --fields yield no label. Every label is
  // validated before the workspace is opened, so a typo fails with 2 at once.
  for (const QString& part : o.named.value(QStringLiteral("fields")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString label = part.trimmed();
    if (!RosterLabels().contains(label)) {
      Err(QStringLiteral("没有这个花名册字段：%1（可选：%2）").arg(label, RosterLabels().join(QLatin1Char(','))));
      return 2;
    }
    labels << label;
  }
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  ChooseForExport(dm, o);
  const RowSet roster = RosterRows(dm.db(), labels);
  TerminalProgress progress;
  const bool written = ExportDataSetToExcel(roster, 100, QString(), o.args[0], &progress);
  progress.finish();
  // Exit 1 means the workbook was not written.
  return written ? 0 : 1;
}

// The service's data: the package extracted, its person file received into bm.
int ReceiveCommand(const Options& o) {
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  // The package is held by pointer so that a failure to extract it is reported with 2 on its own.
  // After that, removal runs whatever the import did.
  std::unique_ptr<ReceivedPackage> package;
  try {
    package = std::make_unique<ReceivedPackage>(Globals().AppDir, QFileInfo(o.args[0]).absoluteFilePath(),
                                                PackagePassword(Globals().AppDir));
  } catch (const VdError& e) {
    Err(e.message());
    return 2;
  }
  const QString file = package->personFile();
  int status = 0;
  try {
    // A package without a person file is treated like any import error: the message, then the
    // failure line and exit 2, and the package is still removed.
    if (file.isEmpty()) throw VdError(QStringLiteral("压缩包中没有XML文件"));
    const ColumnMapping mapping =
        ReadColumnMapping(Globals().AppDir + QStringLiteral("conf/webtodata"), ApplicantColumns(), true);
    TerminalProgress progress;
    const ReceiveResult r = WebXmlToDataSet(dm.db(), file, mapping, progress);
    progress.finish();
    for (const QString& line : r.log) Print(line);
    Print(ReceiveSuccessText(r));
    // Any logged line, such as a person not saved or skipped, turns the exit into 1.
    status = r.log.isEmpty() ? 0 : 1;
  } catch (const VdError& e) {
    Err(e.message());
    Print(QStringLiteral("数据导入失败！"));
    status = 2;
  }
  // Removal follows both success and failure. An error while removing makes the exit 2 even after
  // a clean import.
  try {
    package->remove();
  } catch (const VdError& e) {
    Err(e.message());
    status = 2;
  }
  return status;
}

// Another workstation's database of the same batch merged in, labelled with a collection unit.
int MergeCommand(const Options& o, TerminalPrompter& prompter) {
  const QString overwrite = o.named.value(QStringLiteral("overwrite"));
  // An --overwrite value other than yes or no is rejected, for example "--overwrite=maybe" gives
  // exit 2. Leaving the option out means asking.
  if (o.named.contains(QStringLiteral("overwrite")) && overwrite != QLatin1String("yes") &&
      overwrite != QLatin1String("no")) {
    Err(QStringLiteral("--overwrite 只能是 yes 或 no"));
    return 2;
  }
  const QString unit = o.named.value(QStringLiteral("unit")).trimmed();
  if (unit.isEmpty()) {
    Err(QStringLiteral("请选择信息采集单位！"));
    return 2;
  }
  const QString file = QFileInfo(o.args[0]).absoluteFilePath();
  if (const QString why = OrdinaryFileProblem(file); !why.isEmpty()) {
    Err(why);
    return 2;
  }
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  LoadBatchGlobals(dm.db(), Globals(), Now());
  // As in the window, a unit is one of the collection units.
  const QStringList units = CollectionUnits(dm);
  if (!units.contains(unit)) {
    Err(QStringLiteral("没有这个采集单位：%1（可选：%2）").arg(unit, units.join(QLatin1Char(','))));
    return 2;
  }
  // MergeWorkstationFile decides when to call this. An explicit yes or no answers without asking;
  // otherwise the prompter asks, and --yes answers it.
  const auto overwriteUnit = [&] {
    if (!overwrite.isEmpty()) return overwrite == QLatin1String("yes");
    return prompter.question(QStringLiteral("记录已经存在，是否覆盖采集单位名称？"));
  };
  TerminalProgress progress;
  WorkstationMerge result;
  try {
    result = MergeWorkstationFile(dm, file, unit, Globals().MaxApplications, overwriteUnit, &progress);
  } catch (const VdError& e) {
    // The progress line is finished before the error is printed, so the message does not land
    // inside it.
    progress.finish();
    Err(e.message());
    return 2;
  }
  progress.finish();
  // A file from another batch gives exit 1, and no counts are printed.
  if (!result.sameBatch) {
    Print(QStringLiteral("将要导入的数据不是相同批次，不能合并！"));
    return 1;
  }
  Print(MergeDoneText(result.inserted, result.duplicates));
  return 0;
}

int BackupCommand(const Options& o, TerminalPrompter& prompter) {
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  const QString target = QFileInfo(o.args[0]).absoluteFilePath();
  TerminalProgress progress;
  try {
    // The target is checked inside the try, so a rejected target ends with its message and exit 2,
    // and before the overwrite question.
    CheckBackupTarget(dm.db(), target);
    if (QFileInfo::exists(target) && !prompter.question(QStringLiteral("文件已经存在是否覆盖？"))) return 1;
    BackupDatabase(dm.db(), dm.databaseKey(), target, &progress);
  } catch (const VdError& e) {
    progress.finish();
    Err(e.message());
    return 2;
  }
  progress.finish();
  Print(QStringLiteral("数据备份成功！"));
  return 0;
}

// The rows a transfer moved, as one line.
QString TransferLine(const TableCounts& counts) {
  // Tables are looked up by their Latin-1 names.
  auto n = [&](const char* table) { return counts.value(QString::fromLatin1(table)); };
  qint64 dictionaries = 0;
  // All code-name and code-tree tables add up to a single dictionary figure.
  for (const QString& t : CodeNameTables() + CodeTreeTables()) dictionaries += counts.value(t);
  return QStringLiteral(
             "考生%1人，照片%2张，个人简历%3条，限制库人员%4人，批次%5个，代码%6条，操作员%7人，采集单位%8个")
      .arg(n("bm"))
      .arg(counts.value(QStringLiteral("photos")))
      .arg(n("grjl"))
      .arg(n("xzk"))
      .arg(n("bmd"))
      .arg(dictionaries)
      .arg(n("vdusers"))
      .arg(n("cjdw"));
}

int MigrateToServer(const Options& o) {
  const QString appDir = Globals().AppDir;
  // A workspace already on a server is refused, because its data is no longer the file.
  if (const QString server = DatabaseServer(appDir); !server.isEmpty()) {
    Err(QStringLiteral("工作区已在使用数据库服务器：%1").arg(server));
    return 2;
  }
  const QString url = o.args[0].trimmed();
  const QString file = DatabasePath(appDir);
  // A command line is visible to every user of the computer (ps): a password there is given away.
  if (AddressWithoutPassword(url) != url) {
    Err(
        QStringLiteral("地址中不能写密码（命令行本机所有用户都能看到）：请把密码写在操作员的 ~/.pgpass 中，"
                       "或在环境变量 PGPASSWORD 中给出"));
    return 2;
  }
  try {
    // The file check sits inside the try, so its message goes out through the same error path with
    // exit 2.
    if (!QFileInfo(file).isFile())
      throw VdError(QStringLiteral("数据库文件不存在：%1").arg(QDir::toNativeSeparators(file)));
    Database db;
    db.openServer(url);
    TableCounts counts = CopyFileToServer(db, file, DatabaseKey(appDir));
    // Photos are counted on the server after the copy, as bm rows whose zp is not null.
    counts.insert(QStringLiteral("photos"),
                  db.scalar(QStringLiteral("SELECT count(*) FROM bm WHERE zp IS NOT NULL")).toLongLong());
    // The server's name is taken before the connection closes, for the messages below.
    const QString server = db.path();
    db.close();
    // From now on the workspace works on the server.
    const QString& kept = url;
    // main.ini is switched only after the copy succeeded. Reading the value back catches a write
    // that did not take hold; the data then already sits on the server, which is why the message
    // asks for the setting by hand.
    WriteIni(MainIniPath(appDir), QStringLiteral("database"), QStringLiteral("server"), kept);
    if (ReadIni(MainIniPath(appDir), QStringLiteral("database"), QStringLiteral("server")) != kept)
      throw VdError(
          QStringLiteral("数据已迁入数据库服务器 %1，但 main.ini 未能写入 [database] server，请手工设置").arg(server));
    Print(QStringLiteral("已迁入数据库服务器 %1：%2").arg(server, TransferLine(counts)));
    Print(QStringLiteral("main.ini 已设置 [database] server=%1").arg(kept));
  } catch (const VdError& e) {
    Err(e.message());
    return 2;
  }
  return 0;
}

int ExportFile(const Options& o, TerminalPrompter& prompter) {
  const QString target = QFileInfo(o.args[0]).absoluteFilePath();
  try {
    TvdDataModule dm;
    OpenWorkspace(dm, false);
    // The clash with the database file matters only when the workspace uses that file. On a server
    // the local file is not in use and may be written.
    if (SameFile(target, DatabasePath(Globals().AppDir)) && !dm.db().isServer())
      throw VdError(QStringLiteral("不能导出到正在使用的数据库文件"));
    if (QFileInfo::exists(target) && !prompter.question(QStringLiteral("文件已经存在是否覆盖？"))) return 1;
    const WorkstationFileCounts counts = WriteWorkstationFile(dm.db(), dm.databaseKey(), target);
    Print(QStringLiteral("已导出到文件：%1（考生%2人，照片%3张）")
              .arg(QDir::toNativeSeparators(target))
              .arg(counts.applicants)
              .arg(counts.photos));
  } catch (const VdError& e) {
    Err(e.message());
    return 2;
  }
  return 0;
}

int RestoreCommand(const Options& o, TerminalPrompter& prompter) {
  const QString source = QFileInfo(o.args[0]).absoluteFilePath();
  // The source is checked before the workspace is opened, so a bad path ends with 2 without
  // touching the database.
  if (const QString why = OrdinaryFileProblem(source); !why.isEmpty()) {
    Err(why);
    return 2;
  }
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  // The confirmation comes after the open and before any change. "No" gives exit 1, and --yes
  // answers it.
  if (!prompter.question(QStringLiteral("数据恢复会导致在数据备份之后的所有更改都丢失，确实要恢复吗？"))) return 1;
  TerminalProgress progress;
  RestoreOutcome outcome;
  try {
    outcome = RestoreDatabase(dm, source, &progress);
  } catch (const VdError& e) {
    progress.finish();
    Err(e.message());
    return 2;
  }
  progress.finish();
  // A backup of another batch is refused with exit 1, not 2.
  if (outcome == RestoreOutcome::OtherBatch) {
    Print(QStringLiteral("将要导入的数据不是相同批次，不能恢复！"));
    return 1;
  }
  Print(QStringLiteral("数据恢复成功！"));
  return 0;
}

// The applicant list of the current batch as a workbook.
int ExportExcel(const Options& o) {
  // The --template branch returns before any database is opened.
  if (o.named.contains(QStringLiteral("template"))) {
    // Needs no workspace: the headings are the import's own.
    const QString file = QFileInfo(o.args[0]).absoluteFilePath();
    WriteExcelImportTemplate(file);
    Print(QStringLiteral("已写入导入模板：%1")
              .arg(QDir::toNativeSeparators(
                  file.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive) ? file : file + QStringLiteral(".xlsx"))));
    return 0;
  }
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  LoadBatchGlobals(dm.db(), Globals(), Now());
  // --for-import picks the import-format sheet; otherwise the plain list of the current batch is
  // used.
  const RowSet list = o.named.contains(QStringLiteral("for-import"))
                          ? ExcelApplicantSheet(dm.db(), Globals().CurrentBatchId)
                          : BatchApplicantList(dm.db(), Globals().CurrentBatchId);
  TerminalProgress progress;
  const bool written = ExportDataSetToExcel(list, list.columnCount(), QString(), o.args[0], &progress);
  progress.finish();
  return written ? 0 : 1;
}

// An applicant list from a school or unit: the check, and unless told otherwise the import
// when the check allows it. Problem lines and the outcome go to standard output.
int ImportExcel(const Options& o) {
  const bool checkOnly = o.named.contains(QStringLiteral("check-only"));
  try {
    TvdDataModule dm;
    OpenWorkspace(dm, false);
    LoadBatchGlobals(dm.db(), Globals(), Now());
    // An empty batch id means init never ran, which becomes exit 2 through the catch below.
    if (Globals().CurrentBatchId.isEmpty()) throw VdError(QStringLiteral("系统尚未初始化，请先用 init 导入参数包"));
    Err(QStringLiteral("本批次id是：") + Globals().CurrentBatchId);
    // Read once, for the check and the import.
    ExcelSheet sheet;
    {
      TerminalProgress progress;
      sheet = ReadApplicantSheet(o.args[0], &progress);
      progress.finish();
    }
    // The callback finishes the given progress line before each problem line and flushes stdout,
    // so that problem lines and stderr progress do not interleave mid-line.
    const auto list = [](TerminalProgress& progress) {
      return [&progress](const QString& line) {
        progress.finish();
        Print(line);
        std::fflush(stdout);
      };
    };
    // The checking importer and its progress live in their own scope and are gone before the
    // import starts.
    ExcelCheckResult check;
    {
      TerminalProgress progress;
      ExcelImporter importer(dm.db(), Globals(), &progress);
      importer.problemFound = list(progress);
      check = importer.Check(sheet);
    }
    Print(check.problems == 0 ? QStringLiteral("检测完毕，当前Excel文件完全正确可以导入！")
                              : QStringLiteral("当前欲导入的Excel文件存在问题！请按照上述提示核对修改！"));
    // With --check-only the exit is 0 only when no problems were found.
    if (checkOnly) return check.problems == 0 ? 0 : 1;
    // importAllowed can hold even when problems were found; the import then runs and leaves out
    // the rows with errors.
    if (!check.importAllowed()) return 1;
    TerminalProgress progress;
    ExcelImporter importer(dm.db(), Globals(), &progress);
    // The rows left out for an error are listed again, as the import finds them.
    importer.problemFound = list(progress);
    const ExcelImportResult result = importer.Import(sheet);
    progress.finish();
    Print(result.text());
    // Any row left out makes the exit 1.
    return result.leftOut == 0 ? 0 : 1;
  } catch (const VdError& e) {
    // stdout is flushed first, so lines already printed come before the error on stderr.
    std::fflush(stdout);
    Err(QStringLiteral("错误：%1").arg(e.message()));
    return 2;
  }
}

// The --pdf file of a print command; empty (after saying so) when it is missing.
QString PdfOption(const Options& o) {
  const QString pdf = o.named.value(QStringLiteral("pdf")).trimmed();
  if (pdf.isEmpty()) Err(QStringLiteral("错误：须用 --pdf 指定输出的PDF文件"));
  // A missing --pdf gives an empty result, which its callers turn into exit 2. Otherwise the path
  // is made absolute.
  return pdf.isEmpty() ? pdf : QFileInfo(pdf).absoluteFilePath();
}

// A workspace template loaded into the report, its data or variables set by `fill`, written as
// PDF. What the template could not find is said on stderr.
void WritePdf(const QString& templateName, const QString& pdf, const std::function<void(report::Report&)>& fill) {
  report::Report r;
  QString refused;
  // A refusal throws before `fill` runs, so data is bound only to a loaded template.
  LoadTemplate(r, Globals().AppDir, templateName, &refused);
  if (!refused.isEmpty()) throw VdError(refused);
  fill(r);
  try {
    r.exportPdf(pdf);
  } catch (const report::ReportError& e) {
    throw VdError(e.message());
  }
  // Missing fields are only reported: the PDF has already been written and the exit status is
  // unchanged.
  if (!r.missing().isEmpty())
    Err(QStringLiteral("模板中找不到这些字段或变量，打印为空：%1").arg(r.missing().join(QStringLiteral("、"))));
}

// Certificates of the applicants in querytemp (or, with --all, of every certified applicant
// of the batch) as a PDF file.
int PrintCertificates(const Options& o) {
  const QString pdf = PdfOption(o);
  if (pdf.isEmpty()) return 2;
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  LoadBatchGlobals(dm.db(), Globals(), Now());
  EnsurePrintTemplates(Globals().AppDir);
  if (o.named.contains(QStringLiteral("all"))) HandOverCertified(dm.db(), Globals().CurrentBatchId);
  const int count = CertificateCount(dm.db());
  // With no certificates the command ends with 1 and writes no PDF.
  if (count == 0) {
    Print(QStringLiteral("没有需要打印的数据"));
    return 1;
  }
  // The data set is owned here and outlives WritePdf, because the report is bound to a raw pointer
  // into it.
  const std::unique_ptr<report::DataSet> data = CertificateData(dm.db());
  WritePdf(kCertificateTemplate, pdf, [&](report::Report& r) { r.bind(kCertificateData, data.get()); });
  Print(QStringLiteral("共%1份").arg(count));
  return 0;
}

// The acceptance receipt of one applicant as a PDF file.
int PrintReceiptCommand(const Options& o) {
  const QString pdf = PdfOption(o);
  if (pdf.isEmpty()) return 2;
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  EnsurePrintTemplates(Globals().AppDir);
  // The id is trimmed and bound as a parameter. The type column is the zgzl name of the
  // applicant's type.
  const RowSet applicant = dm.db().query(
      QStringLiteral("SELECT a.xm, (SELECT name FROM zgzl WHERE id = a.zgzl) AS type FROM bm a WHERE a.id = ?"),
      {o.args[0].trimmed()});
  if (applicant.isEmpty()) {
    Err(QStringLiteral("没有需要打印的数据（找不到考生 %1）").arg(o.args[0]));
    return 1;
  }
  WritePdf(kReceiptTemplate, pdf, [&](report::Report& r) {
    SetReceiptVariables(r, applicant.text(0, QStringLiteral("xm")), applicant.text(0, QStringLiteral("type")));
  });
  Print(QStringLiteral("已写入受理凭证：%1").arg(pdf));
  return 0;
}

int UserList(const Options&) {
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  const RowSet users = ListUsers(dm.db());
  // Each operator is one stdout line: the id, a tab, then the name.
  for (int i = 0; i < users.rowCount(); ++i)
    Print(users.text(i, QStringLiteral("id")) + QLatin1Char('\t') + users.text(i, QStringLiteral("name")));
  return 0;
}

int UserAdd(const Options& o) {
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  QString password;
  // The password is read only after the workspace opened, so a failing open never prompts.
  if (!ReadNewPassword(&password)) return 1;
  AddUser(dm.db(), o.args[0], o.args[1], password);
  Print(QStringLiteral("已添加用户 %1").arg(o.args[0].trimmed()));
  return 0;
}

int UserPasswd(const Options& o) {
  TvdDataModule dm;
  OpenWorkspace(dm, false);
  QString password;
  if (!ReadNewPassword(&password)) return 1;
  SetUserPassword(dm.db(), o.args[0], password);
  Print(QStringLiteral("密码修改成功"));
  return 0;
}

// The commands, their arguments and options: the one table that parsing and usage share.
struct OptionSpec {
  const char* name;
  // A flag takes no value; the parser stores "1" for it and rejects "--flag=x".
  const char* value;  // nullptr: a flag
};

struct CommandSpec {
  QStringList words;  // "user", "add"
  // This is the argument text shown in usage; argumentCount is the exact number main requires.
  const char* arguments;
  int argumentCount;
  QVector<OptionSpec> options;
  const char* help;
  // Commands that need the prompter are given as lambdas that capture the prompter from main.
  std::function<int(const Options&)> run;

  // For example, {"user","add"} with "登录名 姓名" gives "user add 登录名 姓名". Options follow as " [--name
  // value]", or " [--all]" for a flag.
  QString usageLine() const {
    QString line = words.join(QLatin1Char(' '));
    // An empty argument text adds nothing, so a command without arguments does not end up with a
    // stray space.
    if (*arguments) line += QLatin1Char(' ') + QString::fromUtf8(arguments);
    for (const OptionSpec& opt : options)
      line += QStringLiteral(" [--%1%2]")
                  .arg(QString::fromLatin1(opt.name),
                       opt.value ? QLatin1Char(' ') + QString::fromUtf8(opt.value) : QString());
    return line;
  }
};

// What the usage and the manual page say after the commands.
const char* const kWorkspaceText =
    "工作区为 --workdir 指定的目录，否则为环境变量 VD_HOME；否则安装的程序用 /etc/veldana/veldana.conf 中 "
    "[workspace] dir= 指定的目录，没有时用 ~/.local/share/veldana（$XDG_DATA_HOME/veldana），首次使用时建立；"
    "在构建目录中运行的程序用程序所在的目录。";
const char* const kAnswersText = "--yes 对所有询问回答“是”。密码从不取自命令行：在终端输入两次，或从标准输入读入一行。";
const char* const kExitText = "信息和进度写到标准错误；只有成功时退出码为 0，参数错误为 2。";

QString Usage(const QVector<CommandSpec>& commands) {
  QString text = QStringLiteral("用法：vdcli [--workdir 目录] [--yes] 命令 [参数]\n\n命令：\n");
  // Each command gets two lines: its usage line, then its help indented under it.
  for (const CommandSpec& c : commands)
    text += QStringLiteral("  %1\n      %2\n").arg(c.usageLine(), QString::fromUtf8(c.help));
  text += QStringLiteral("\n%1\n%2\n%3\n")
              .arg(QString::fromUtf8(kWorkspaceText), QString::fromUtf8(kAnswersText), QString::fromUtf8(kExitText));
  return text;
}

// The manual page vdcli(1), from the same table.
std::string ManualPage(const QVector<CommandSpec>& commands) {
  man::Page page;
  page.name = "vdcli";
  // VD_VERSION is joined to the literal at compile time, so it must be a string literal.
  page.version = "vdcli " VD_VERSION;
  page.title = "Veldana";
  page.summary =
      "教师资格认定申请信息的维护和数据交换命令（command-line maintenance and data exchange of the Veldana client）";
  page.synopsis = {"vdcli [--workdir 目录] [--yes] 命令 [参数]", "vdcli --help", "vdcli --version"};
  page.description =
      "vdcli 不用窗口完成 vd 的数据交换和维护工作：建立和初始化工作区，截取证件照，导入照片和 Excel 报名表，"
      "导出上传文件、合并文件和花名册，接收下发数据，合并工作站，备份和恢复，打印证书和受理凭证，管理操作员。\n"
      "vdcli does the Veldana client's data exchange and maintenance from a terminal or a script.";
  man::Page::Items list{"命令 COMMANDS", {}};
  // The manual lists the same usage lines and help as Usage, so the two cannot drift apart.
  for (const CommandSpec& c : commands) list.items.push_back({c.usageLine().toStdString(), c.help});
  page.lists.push_back(list);
  page.sections = {{"工作区 WORKSPACE", kWorkspaceText},
                   {"询问和密码 QUESTIONS AND PASSWORDS", kAnswersText},
                   {"退出状态 EXIT STATUS", kExitText},
                   {"文件 FILES",
                    "/etc/veldana/veldana.conf：办公室统一的设置，[workspace] dir= 指定所有操作员共用的工作区。\n"
                    "~/.local/share/veldana：操作员自己的工作区（main.ini、Data/bmk.db、conf/、打印模板）。"},
                   {"参见 SEE ALSO", "vd(1), pixmora(1)"}};
  return page.render();
}

// A usage error: the error first, then the usage, each on lines of their own.
int UsageError(const QString& error, const QString& usage) {
  // Every usage error exits with 2, the status the exit text promises for argument errors.
  std::fprintf(stderr, "错误：%s\n\n%s", error.toUtf8().constData(), usage.toUtf8().constData());
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Printing draws text: the commands that print need fonts, and so a GUI application
  // (offscreen when there is no display setting).
  bool prints = false;
  // Every argument is scanned before parsing, so any argument that starts with "print-" asks for
  // the GUI application.
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "print-", 6) == 0) prints = true;
  // A QT_QPA_PLATFORM already set is respected; offscreen is used only when it is empty.
  if (prints && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::unique_ptr<QCoreApplication> application =
      prints ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication& app = *application;
  // Chinese locale by default, which affects QLocale number and date formats.
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  TerminalPrompter prompter(false);
  // The table's order is the order shown in usage and the manual, and when several entries match
  // the command, the loop below takes the last one.
  const QVector<CommandSpec> commands = {
      {{"create-db"}, "", 0, {}, "建立 Data/bmk.db 及全部数据表（已有的数据库补齐缺少的表）", CreateDb},
      {{"init"},
       "参数包",
       1,
       {{"backup", "文件"}},
       "用国家认定服务的参数包（.zip 或自解压 .exe）初始化系统；新批次的参数包先把当前批次备份到 --backup "
       "指定的文件（及 Data/bmk<批次号>.db），再清除考生数据",
       [&prompter](const Options& o) { return Init(o, prompter); }},
      {{"demo"},
       "",
       0,
       {{"applicants", "N"}, {"photo-bytes", "B"}},
       "用演示参数包建立演示工作区，并加入 N 名考生（默认 60）",
       [&prompter](const Options& o) { return Demo(o, prompter); }},
      {{"demo-package"},
       "文件",
       1,
       {{"bsid", "N"}},
       "写出演示参数包（17 个 GBK 编码的 XML 文件，加密压缩）",
       DemoPackageCommand},
      {{"portrait"},
       "图像 输出.jpg",
       2,
       {{"manual", "L,T,R,B"}},
       "从相机图像（BMP 或 JPEG）中自动或按给定的头部区域截取 114 x 156 "
       "的证件照，输出“成功”或失败的原因；成功时随后列出定位方法（边缘定位、人脸检测或手工剪切）"
       "和头部高度、头顶留白、水平偏移、倾斜及超出常见证件照范围时的提示",
       PortraitCommand},
      {{"import-photos"},
       "目录",
       1,
       {},
       "把目录中以证件号码命名的照片（*."
       "jpg，须符合照片大小设置）存入对应考生，列出未导入的文件及原因，最后一行是导入和未导入的个数。"
       "退出码：0 全部导入，1 有未导入的文件，2 出错",
       ImportPhotosCommand},
      {{"export-upload"},
       "文件.zip",
       1,
       {{"all", nullptr}},
       "把选出的考生（querytemp；--all：本批次全部考生）中认定机构意见为“同意”的导出为网络版上传文件，每个压缩包最多"
       "2000人（文件[1].zip、文件[2].zip……），列出压缩包，最后一行“导出完毕，共导出N条数据！”",
       ExportUpload},
      {{"export-merge"},
       "文件.db",
       1,
       {{"all", nullptr}},
       "把选出的考生（querytemp；--all：本批次全部考生）及其个人简历导出为单机版合并文件（加密数据库副本）",
       [&prompter](const Options& o) { return ExportMerge(o, prompter); }},
      {{"export-roster"},
       "文件.xlsx",
       1,
       {{"fields", "姓名,证件号码,..."}, {"all", nullptr}},
       "把选出的考生（querytemp；--all：本批次全部考生）导出为花名册工作簿，第一列总是姓名，其后是 --fields 中的字段",
       ExportRoster},
      {{"receive"},
       "压缩包",
       1,
       {},
       "接收下发数据：解压，按姓名、证件号码、资格种类对应本地考生，更新或增加，标为已编号，列出未能保存的人员，"
       "最后一行是增加、更新（和跳过）的条数。退出码：0 全部保存，1 有未保存或跳过的人员，2 出错",
       ReceiveCommand},
      {{"merge"},
       "文件.db",
       1,
       {{"unit", "采集单位"}, {"overwrite", "yes|no"}},
       "数据合并：把另一工作站同一批次的数据库（同一密码）中的限制库人员和考生（连同个人简历）合并进来，合并进来的考生"
       "的采集单位为 --unit（须是采集单位之一）；已有的考生算作重复，--overwrite 决定本地的重复考生是否改用该采集单位"
       "（不给时询问）。输出“数据合并完成，导入N条，重复D条。”。退出码：0 完成，1 不是相同批次，2 出错",
       [&prompter](const Options& o) { return MergeCommand(o, prompter); }},
      {{"backup"},
       "文件.db",
       1,
       {},
       "数据备份：把正在使用的数据库完整地复制到文件（已有的文件先询问是否覆盖），输出“数据备份成功！”",
       [&prompter](const Options& o) { return BackupCommand(o, prompter); }},
      {{"restore"},
       "文件.db",
       1,
       {},
       "数据恢复：先询问（--yes 回答“是”），再用同一批次的备份文件替换数据库（先复制到数据库旁的临时文件并检查，"
       "再一次替换），输出“数据恢复成功！”。退出码：0 恢复，1 未恢复（回答“否”或不是相同批次），2 出错",
       [&prompter](const Options& o) { return RestoreCommand(o, prompter); }},
      {{"migrate-to-server"},
       "postgresql://主机/数据库",
       1,
       {},
       "把工作区的数据库文件（考生和照片、个人简历、限制库人员、批次、代码、操作员、采集单位）在一个事务中复制到"
       "数据库服务器上空的数据库，核对每个表的行数，然后在 main.ini 中设置 [database] server，此后工作区使用该服务器"
       "（地址中不能写密码：用户和密码取自 ~/.pgpass 或 PGUSER、PGPASSWORD）。退出码：0 完成，2 出错",
       MigrateToServer},
      {{"export-file"},
       "文件.db",
       1,
       {},
       "把工作区的数据（使用数据库服务器时是服务器上的全部数据）写成普通的加密数据库文件，"
       "上传、合并、备份等命令都可以使用它",
       [&prompter](const Options& o) { return ExportFile(o, prompter); }},
      {{"capture"},
       "输出.jpg",
       1,
       {{"plugin", "snapce|snapk29|snapk48|snapgp"}},
       "用 CapCfg.ini 配置的（或 --plugin 指定的）数码相机拍一张照片，自动截取证件照写入输出文件，输出“成功”或错误原因",
       [&prompter](const Options& o) { return CaptureCommand(o, prompter); }},
      {{"export-excel"},
       "文件.xlsx",
       1,
       {{"for-import", nullptr}, {"template", nullptr}},
       "把本批次的考生名单写成Excel工作簿（每个值都是文本，证件号码保持原样）；--for-import 写成Excel导入的格式"
       "（全部列、代码写成名称、个人简历九组），可在另一工作站用 import-excel 导入；--template 写出空白的导入模板"
       "（只有 import-excel 读取的列标题）",
       ExportExcel},
      {{"import-excel"},
       "文件",
       1,
       {{"check-only", nullptr}},
       "检测Excel报名表（.xls 或 .xlsx，读有报名表列标题的第一个工作表）的每一行并列出问题；检测通过（或有学历提示）时"
       "导入本批次没有错误的行，最后一行“共导入N条记录”（有错误未导入的行：“，M条有错误未导入”）。"
       "退出码：0 通过或已全部导入，1 有问题未导入，2 出错",
       ImportExcel},
      {{"print-certificates"},
       "",
       0,
       {{"pdf", "文件.pdf"}, {"all", nullptr}},
       "把 querytemp 中（--all：本批次全部）已有证书编号的考生的教师资格证书按证书编号顺序写成PDF文件，输出“共N份”",
       PrintCertificates},
      {{"print-receipt"},
       "考生ID",
       1,
       {{"pdf", "文件.pdf"}},
       "把一名考生的承诺书受理凭证写成PDF文件",
       PrintReceiptCommand},
      {{"user", "add"}, "登录名 姓名", 2, {}, "添加操作员；密码在终端输入两次，或从标准输入读入", UserAdd},
      {{"user", "list"}, "", 0, {}, "列出操作员", UserList},
      {{"user", "passwd"}, "登录名", 1, {}, "设置操作员的密码", UserPasswd},
  };
  const QString usage = Usage(commands);

  QString workdir;
  bool yes = false;
  QStringList rest;
  // The program name is dropped; every remaining word is either a program option or part of the
  // command.
  const QStringList raw = app.arguments().mid(1);
  // Options of the program itself may stand anywhere.
  for (int i = 0; i < raw.size(); ++i) {
    const QString& a = raw[i];
    // --help, --version and --manpage end the program as soon as they are reached, ignoring
    // anything after them.
    if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      std::fputs(usage.toUtf8().constData(), stdout);
      return 0;
    }
    if (a == QLatin1String("--version")) {
      std::printf("vdcli %s\n", VD_VERSION);
      return 0;
    }
    if (a == QLatin1String("--manpage")) {  // for the build: the manual page
      std::fputs(ManualPage(commands).c_str(), stdout);
      return 0;
    }
    if (a == QLatin1String("--yes")) {
      yes = true;
    } else if (a == QLatin1String("--workdir") || a.startsWith(QLatin1String("--workdir="))) {
      if (a.contains(QLatin1Char('='))) {
        // Everything after the first '=' is kept, so "--workdir=/a=b" gives "/a=b".
        workdir = a.section(QLatin1Char('='), 1);
      } else if (i + 1 < raw.size()) {
        // The next word is taken as the directory even when it starts with "--".
        workdir = raw[++i];
      } else {
        return UsageError(QStringLiteral("选项 --workdir 缺少目录"), usage);
      }
    } else {
      rest << a;
    }
  }
  if (rest.isEmpty()) return UsageError(QStringLiteral("没有给出命令"), usage);

  const CommandSpec* command = nullptr;
  // The leading words must equal the entry's words exactly, so "user add" matches only that entry.
  for (const CommandSpec& c : commands)
    if (rest.mid(0, c.words.size()) == c.words) command = &c;
  if (!command) {
    // A known first word means the subcommand is missing or wrong, for example "vdcli user" or
    // "vdcli user foo".
    const bool known = std::any_of(commands.begin(), commands.end(),
                                   [&](const CommandSpec& c) { return c.words.first() == rest.first(); });
    return UsageError(known ? QStringLiteral("命令 %1 缺少或有未知的子命令").arg(rest.first())
                            : QStringLiteral("未知命令：%1").arg(rest.first()),
                      usage);
  }
  const QString commandUsage = QStringLiteral("用法：vdcli [--workdir 目录] [--yes] %1\n").arg(command->usageLine());
  Options o;
  for (int i = command->words.size(); i < rest.size(); ++i) {
    const QString& a = rest[i];
    // A lone "--" is a plain argument and does not end the options. Single-dash words are plain
    // arguments too.
    if (!a.startsWith(QLatin1String("--")) || a == QLatin1String("--")) {
      o.args << a;
      continue;
    }
    // The option name is the text before '=', so "--pdf=out.pdf" gives "pdf". Only the chosen
    // command's options are accepted.
    const QString name = a.mid(2).section(QLatin1Char('='), 0, 0);
    const auto spec = std::find_if(command->options.begin(), command->options.end(),
                                   [&](const OptionSpec& opt) { return name == QLatin1String(opt.name); });
    if (spec == command->options.end()) return UsageError(QStringLiteral("未知选项：--%1").arg(name), commandUsage);
    if (!spec->value) {
      if (a.contains(QLatin1Char('='))) return UsageError(QStringLiteral("选项 --%1 不带值").arg(name), commandUsage);
      o.named.insert(name, QStringLiteral("1"));
    } else if (a.contains(QLatin1Char('='))) {
      o.named.insert(name, a.section(QLatin1Char('='), 1));
    } else if (i + 1 < rest.size()) {
      // The next word is taken as the value even when it starts with "--".
      o.named.insert(name, rest[++i]);
    } else {
      return UsageError(QStringLiteral("选项 --%1 缺少值").arg(name), commandUsage);
    }
  }
  // The number of arguments must match exactly: "backup" with no file, or with two files, is a
  // usage error.
  if (o.args.size() != command->argumentCount)
    return UsageError(QStringLiteral("命令 %1 需要 %2 个参数，给出了 %3 个")
                          .arg(command->words.join(QLatin1Char(' ')))
                          .arg(command->argumentCount)
                          .arg(o.args.size()),
                      commandUsage);

  // Started by vdcli (installed, this program is one of the private helpers): vdcli's folder.
  const QString launcher = qEnvironmentVariable("VD_PROGRAM_DIR");
  // VD_PROGRAM_DIR is used only when it names an existing directory; otherwise this executable's
  // own folder is used.
  const QString programDir =
      !launcher.isEmpty() && QFileInfo(launcher).isDir() ? launcher : QCoreApplication::applicationDirPath();
  const WorkspaceChoice workspace = ChooseWorkspace(workdir, programDir);
  // AppDir is set before any command runs, since every command reads the workspace from Globals().
  Globals().AppDir = workspace.dir;
  // Only a folder that was just made is prepared. If that fails, the program exits with 2.
  if (workspace.made) {
    try {
      PrepareWorkspaceFolder(workspace.dir);
    } catch (const VdError& e) {
      Err(QStringLiteral("错误：%1").arg(e.message()));
      return 2;
    }
  }
  prompter.setAnswerYes(yes);
  ScopedPrompter scope(prompter);
  try {
    const int rc = command->run(o);
    // Errors reported through the prompter turn a command's 0 into 1.
    return rc == 0 && prompter.errorCount() > 0 ? 1 : rc;
  } catch (const std::exception& e) {
    // Any exception that escapes a command exits with 1, not 2. For a VdError its message is
    // shown; otherwise what() is decoded as local 8-bit text.
    const auto* vd = dynamic_cast<const VdError*>(&e);
    Err(QStringLiteral("错误：%1").arg(vd ? vd->message() : QString::fromLocal8Bit(e.what())));
    return 1;
  }
}
