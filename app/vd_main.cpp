// The desktop program: opens the workspace database, asks for a login when operators
// exist, and shows the main window.
#include "AppSetup.h"
#include "DataModule.h"
#include "ErrorBoundary.h"
#include "Database.h"
#include "Globals.h"
#include "TfrmDl.h"
#include "TerminalPrompter.h"
#include "PrintForms.h"
#include "Printing.h"
#include "TFrmquery.h"
#include "TfrmPrintCard.h"
#include "PhotoImportForms.h"
#include "TFrmxlsimport.h"
#include "TfrmSjjs.h"
#include "BackupCommands.h"
#include "TfrmCsh.h"
#include "TfrmMain.h"
#include "TfrmXzk.h"
#include "TfrmYx.h"
#include "Tfrmluru.h"
#include "WindowPrompter.h"
#include "Workspace.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLocale>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace vd;

namespace {

// The windows of every subsystem, reached from the main window's menu.
void RegisterCommands() {
  TfrmMain::SetEntryWindowFactory([](TfrmMain&) -> QWidget* { return new Tfrmluru; });
  TfrmMain::RegisterCommand(MenuItem::kDepartments, [](TfrmMain& main) { ShowfrmYx(&main); });
  TfrmMain::RegisterCommand(MenuItem::kRestricted, [](TfrmMain& main) { ShowfrmXzk(&main); });
  TfrmMain::RegisterCommand(MenuItem::kExport, [](TfrmMain& main) { ShowFrmquery(&main, QueryMode::Export); });
  TfrmMain::RegisterCommand(MenuItem::kPrintCertificates,
                            [](TfrmMain& main) { ShowFrmquery(&main, QueryMode::Certificate); });
  TfrmMain::RegisterCommand(MenuItem::kPrintSettings, [](TfrmMain& main) { ShowfrmPrintSet(&main); });
  TfrmMain::RegisterCommand(MenuItem::kPrintPledge, [](TfrmMain& main) { PrintPledge(&main); });
  TfrmMain::SetReceiptPrinter([](TfrmMain& main, const QString& name, const QString& type, bool showDlg, bool preview) {
    PrintReceipt(&main, name, type, showDlg, preview);
  });
  TfrmMain::RegisterCommand(MenuItem::kImportPhotos, [](TfrmMain& main) { showfrmImportPic(&main); });
  TfrmMain::RegisterCommand(MenuItem::kPhotoSize, [](TfrmMain& main) { showfrmimportPicSet(&main); });
  TfrmMain::RegisterCommand(MenuItem::kReceive, [](TfrmMain& main) {
    ShowfrmSjjs(&main, [&main] {
      if (auto* entry = qobject_cast<Tfrmluru*>(main.entryWindow())) entry->ReloadList();
    });
  });
  TfrmMain::RegisterCommand(MenuItem::kMerge, MergeCommand);
  TfrmMain::RegisterCommand(MenuItem::kBackup, BackupCommand);
  TfrmMain::RegisterCommand(MenuItem::kRestore, RestoreCommand);
  TfrmMain::RegisterCommand(MenuItem::kExcelImport, [](TfrmMain& main) {
    ShowFrmxlsimport(&main, [&main] {
      if (auto* entry = qobject_cast<Tfrmluru*>(main.entryWindow())) entry->ReloadList();
    });
  });
  TfrmMain::RegisterCommand(MenuItem::kInitialise, [](TfrmMain& main) {
    auto* entry = qobject_cast<Tfrmluru*>(main.entryWindow());
    ShowfrmCsh(
        &main,
        [&main, entry] {
          main.ReloadBatch();
          // New dictionaries: the entry window rebuilds its lists and trees.
          if (entry) {
            entry->FormCreate();
            entry->FormShow();
          }
        },
        [entry] {
          if (!entry) return;
          entry->ReloadList();
          entry->BitBtn2Click();
        });
  });
}

}  // namespace

int main(int argc, char* argv[]) {
  QElapsedTimer started;
  started.start();
  VdApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kProgramTitle));
  PrepareApplication(app);

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Veldana"));
  parser.addHelpOption();
  QCommandLineOption workdir(QStringLiteral("workdir"), QStringLiteral("workspace directory"), QStringLiteral("DIR"));
  QCommandLineOption startupTime(QStringLiteral("startup-time"),
                                 QStringLiteral("print the time until the main window is shown, then quit"));
  parser.addOption(workdir);
  parser.addOption(startupTime);
  parser.process(app);

  Globals().AppDir = ResolveAppDir(parser.value(workdir), QCoreApplication::applicationDirPath());
  WindowPrompter prompter;
  TerminalPrompter quiet(false);
  // A measured start must not wait on a message box; its messages go to stderr.
  if (parser.isSet(startupTime))
    SetCurrentPrompter(&quiet);
  else
    SetCurrentPrompter(&prompter);

  std::unique_ptr<TfrmDl> login;
  try {
    login = std::make_unique<TfrmDl>();
  } catch (...) {
    CurrentPrompter().error(CurrentExceptionText());
    return 2;
  }
  bool needsLogin = false;
  if (!RunGuarded([&] { needsLogin = !vdDataModule->HasNoUsers(); })) return 2;
  if (needsLogin && login->exec() != QDialog::Accepted) return 0;
  login.reset();

  RegisterCommands();
  // The print templates ship beside the program; an operator's own designs are kept.
  RunGuarded([] { EnsurePrintTemplates(Globals().AppDir); });
  std::unique_ptr<TfrmMain> frame;
  if (!RunGuarded([&] { frame = std::make_unique<TfrmMain>(); })) return 2;
  TfrmMain& main = *frame;
  prompter.setParent(&main);
  // The advanced query lives for the run; it reads conf/FieldConf.xml now.
  RunGuarded([&main] { CreatefrmPrintCard(&main); });
  if (parser.isSet(startupTime)) {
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
