// The desktop program: opens the workspace database, asks for a login when operators
// exist, and shows the main window.
#include "AppSetup.h"
#include "ManPage.h"
#include "DataModule.h"
#include "ErrorBoundary.h"
#include "Database.h"
#include "Globals.h"
#include "LoginWindow.h"
#include "TerminalPrompter.h"
#include "PrintCommands.h"
#include "Printing.h"
#include "QueryWindow.h"
#include "AdvancedQueryWindow.h"
#include "PhotoImportWindows.h"
#include "ExcelImportWindow.h"
#include "ReceiveWindow.h"
#include "BackupCommands.h"
#include "InitialisationWindow.h"
#include "MainWindow.h"
#include "RestrictedPersonsWindow.h"
#include "DepartmentsWindow.h"
#include "EntryWindow.h"
#include "WindowPrompter.h"
#include "Workspace.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLocale>
#include <QScreen>
#include <QTimer>

#include <cstring>

#include <cstdio>
#include <memory>

using namespace vd;

namespace {

// The windows of every subsystem, reached from the main window's menu.
void RegisterCommands() {
  // The main window gets its entry window from this factory; the callbacks below reach that widget
  // again through entryWindow() and act only when it is an EntryWindow.
  MainWindow::SetEntryWindowFactory([](MainWindow&) -> QWidget* { return new EntryWindow; });
  MainWindow::RegisterCommand(MenuItem::kDepartments, [](MainWindow& main) { ShowDepartmentsWindow(&main); });
  MainWindow::RegisterCommand(MenuItem::kRestricted, [](MainWindow& main) { ShowRestrictedPersonsWindow(&main); });
  MainWindow::RegisterCommand(MenuItem::kExport, [](MainWindow& main) { ShowQueryWindow(&main, QueryMode::Export); });
  MainWindow::RegisterCommand(MenuItem::kPrintCertificates,
                              [](MainWindow& main) { ShowQueryWindow(&main, QueryMode::Certificate); });
  MainWindow::RegisterCommand(MenuItem::kPrintSettings, [](MainWindow& main) { ShowPrintSettingsWindow(&main); });
  MainWindow::RegisterCommand(MenuItem::kPrintPledge, [](MainWindow& main) { PrintPledge(&main); });
  // The receipt printer is set as its own callback, not as a menu command, and passes the name,
  // type and the two flags (show the dialog, preview) unchanged to PrintReceipt.
  MainWindow::SetReceiptPrinter([](MainWindow& main, const QString& name, const QString& type, bool showDlg,
                                   bool preview) { PrintReceipt(&main, name, type, showDlg, preview); });
  MainWindow::RegisterCommand(MenuItem::kImportPhotos, [](MainWindow& main) { ShowPhotoImportWindow(&main); });
  MainWindow::RegisterCommand(MenuItem::kPhotoSize, [](MainWindow& main) { ShowPhotoSizeWindow(&main); });
  MainWindow::RegisterCommand(MenuItem::kReceive, [](MainWindow& main) {
    // After receiving, the entry window's list is reloaded; qobject_cast gives null for any other
    // widget, and then nothing is done. main is captured by reference, so the callback must not
    // outlive the main window.
    ShowReceiveWindow(&main, [&main] {
      if (auto* entry = qobject_cast<EntryWindow*>(main.entryWindow())) entry->ReloadList();
    });
  });
  MainWindow::RegisterCommand(MenuItem::kMerge, MergeCommand);
  MainWindow::RegisterCommand(MenuItem::kBackup, BackupCommand);
  MainWindow::RegisterCommand(MenuItem::kRestore, RestoreCommand);
  MainWindow::RegisterCommand(MenuItem::kExcelImport, [](MainWindow& main) {
    ShowExcelImportWindow(&main, [&main] {
      if (auto* entry = qobject_cast<EntryWindow*>(main.entryWindow())) entry->ReloadList();
    });
  });
  MainWindow::RegisterCommand(MenuItem::kInitialise, [](MainWindow& main) {
    // The entry window is looked up once, when the command runs, and both callbacks use that
    // pointer, which may be null.
    auto* entry = qobject_cast<EntryWindow*>(main.entryWindow());
    ShowInitialisationWindow(
        &main,
        [&main, entry] {
          main.ReloadBatch();
          // New dictionaries: the entry window rebuilds its lists and trees.
          if (entry) {
            entry->setUpForm();
            entry->showCurrentApplicant();
          }
        },
        [entry] {
          // The second callback only refreshes the applicant list and empties the form; with no
          // EntryWindow it does nothing.
          if (!entry) return;
          entry->ReloadList();
          entry->clearEntry();
        });
  });
}

}  // namespace

// The options vd reads, for the parser and the manual page alike.
QList<QCommandLineOption> ProgramOptions() {
  // Order matters: main() takes the workspace option as element 0 and the timing flag as element
  // 1. The first takes a value named DIR; the second is a plain flag.
  return {QCommandLineOption(QStringLiteral("workdir"), QStringLiteral("工作区文件夹（workspace directory）"),
                             QStringLiteral("DIR")),
          QCommandLineOption(QStringLiteral("startup-time"),
                             QStringLiteral("显示主窗口所用的时间，然后退出（print the time until the main window is "
                                            "shown, then quit）"))};
}

// The manual page vd(1), from the options the parser reads.
std::string ManualPage() {
  vd::man::Page page;
  page.name = "vd";
  page.version = "vd " VD_VERSION;
  page.title = "Veldana";
  page.summary = "教师资格认定申请信息采集（the Veldana client's window）";
  page.synopsis = {"vd [--workdir DIR]", "vd --help", "vd --version"};
  page.description =
      "vd 是地方认定机构录入和管理教师资格认定申请人信息的程序：考生信息录入和查询，照相和自动截取证件照，"
      "按规则检查，导入 Excel 报名表，打印证书和受理凭证，导出上传文件，接收下发数据，合并工作站，备份和恢复。\n"
      "vd registers applicants for a teaching-qualification certificate and exchanges their data with the "
      "national certification service.";
  vd::man::Page::Items options{"选项 OPTIONS", {}};
  for (const QCommandLineOption& o : ProgramOptions()) {
    // Each option becomes a term of its first name and its value name, e.g. "--workdir DIR", or
    // just "--startup-time" for a flag without a value.
    QString term = QStringLiteral("--") + o.names().first();
    if (!o.valueName().isEmpty()) term += QLatin1Char(' ') + o.valueName();
    options.items.push_back({term.toStdString(), o.description().toStdString()});
  }
  // --help and --version come from the parser's own options, not from ProgramOptions(), so they
  // are listed by hand.
  options.items.push_back({"--help", "显示帮助（show the help）"});
  options.items.push_back({"--version", "显示版本（show the version）"});
  page.lists.push_back(options);
  page.sections = {{"工作区 WORKSPACE",
                    "工作区为 --workdir 指定的目录，否则为环境变量 VD_HOME；否则安装的程序用 /etc/veldana/veldana.conf "
                    "中 [workspace] dir= 指定的目录，没有时用 ~/.local/share/veldana，首次启动时建立。"},
                   {"参见 SEE ALSO", "vdcli(1), pixmora(1)"}};
  return page.render();
}

int main(int argc, char* argv[]) {
  // Checked before any QApplication exists, so the build can write the page without a display; it
  // matches only when --manpage is the sole argument.
  if (argc == 2 && std::strcmp(argv[1], "--manpage") == 0) {  // for the build: the manual page
    std::fputs(ManualPage().c_str(), stdout);
    return 0;
  }
  // With other arguments as well, --version is left to the parser's version option once the
  // application exists.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {  // needs no display
    std::printf("vd %s\n", VD_VERSION);
    return 0;
  }
  // The timer starts before the locale setup and the application's construction, so the time
  // printed with --startup-time includes both.
  QElapsedTimer started;
  started.start();
  PrepareLocaleEnvironment();
  VdApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kProgramTitle));
  QApplication::setApplicationVersion(QStringLiteral(VD_VERSION));
  PrepareApplication(app);

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Veldana"));
  parser.addHelpOption();
  parser.addVersionOption();
  const QList<QCommandLineOption> options = ProgramOptions();
  // These references rely on the order in ProgramOptions(); they stay valid while options lives,
  // which is the rest of main.
  const QCommandLineOption& workdir = options[0];
  const QCommandLineOption& startupTime = options[1];
  parser.addOptions(options);
  parser.process(app);

  // parser.value() is empty when --workdir is not given, leaving the choice to ChooseWorkspace.
  // AppDir is set before the login window is made and the data module is asked for operators.
  const WorkspaceChoice workspace = ChooseWorkspace(parser.value(workdir), QCoreApplication::applicationDirPath());
  Globals().AppDir = workspace.dir;
  WindowPrompter prompter;
  TerminalPrompter quiet(false);
  // A measured start must not wait on a message box; its messages go to stderr.
  if (parser.isSet(startupTime))
    SetCurrentPrompter(&quiet);
  else
    SetCurrentPrompter(&prompter);

  // An installed program's workspace is made at first start (the rest of it as always).
  if (workspace.made && !RunGuarded([&] { PrepareWorkspaceFolder(workspace.dir); })) return 2;
  // Return codes: 2 when startup fails, 0 when the operator cancels the login. An exception from
  // the LoginWindow constructor is reported through the prompter chosen above.
  std::unique_ptr<LoginWindow> login;
  try {
    login = std::make_unique<LoginWindow>();
  } catch (...) {
    CurrentPrompter().error(CurrentExceptionText());
    return 2;
  }
  bool needsLogin = false;
  // With no operators recorded, the login is skipped. Either way, the dialog is destroyed before
  // the main window is made.
  if (!RunGuarded([&] { needsLogin = !vdDataModule->HasNoUsers(); })) return 2;
  if (needsLogin && login->exec() != QDialog::Accepted) return 0;
  login.reset();

  RegisterCommands();
  // The print templates ship beside the program; an operator's own designs are kept.
  RunGuarded([] { EnsurePrintTemplates(Globals().AppDir); });
  std::unique_ptr<MainWindow> frame;
  if (!RunGuarded([&] { frame = std::make_unique<MainWindow>(); })) return 2;
  MainWindow& main = *frame;
  prompter.setParent(&main);
  // The advanced query lives for the run; it reads conf/FieldConf.xml now.
  RunGuarded([&main] { CreateAdvancedQueryWindow(&main); });
  if (parser.isSet(startupTime)) {
    // The zero-time single shot runs from the event loop entered by app.exec(), after main.show()
    // has been called. It prints the elapsed time and quits with code 0.
    QTimer::singleShot(0, &main, [&] {
      std::printf("main window shown after %lld ms\n", static_cast<long long>(started.elapsed()));
      std::fflush(stdout);
      QCoreApplication::exit(0);
    });
    main.show();
    return app.exec();
  }
  // Without a window manager "maximised" means nothing: start at the screen's size.
  if (QScreen* screen = QGuiApplication::primaryScreen()) main.setGeometry(screen->availableGeometry());
  main.showMaximized();
  return app.exec();
}
