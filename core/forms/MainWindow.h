// The main window (`TfrmMain`): the frame of the program with its menu, tool bar and status bar.
#pragma once

#include <QHash>
#include <QMainWindow>

#include <functional>

class QAction;
class QLabel;
class QMdiArea;
class QMenu;
class QToolBar;

namespace vd {

// The menu items other subsystems' windows join (MainWindow::RegisterCommand), by what they open.
namespace MenuItem {
inline const QString kInitialise = QStringLiteral("Csh");         // 系统初始化
inline const QString kDepartments = QStringLiteral("N16");        // 院系管理
inline const QString kRestricted = QStringLiteral("N20");         // 限制库管理
inline const QString kImportPhotos = QStringLiteral("N12");       // 批量导入照片
inline const QString kPhotoSize = QStringLiteral("N18");          // 照片大小设置
inline const QString kExcelImport = QStringLiteral("Excel2");     // Excel导入
inline const QString kBackup = QStringLiteral("N2");              // 数据备份
inline const QString kRestore = QStringLiteral("N23");            // 数据恢复
inline const QString kExport = QStringLiteral("N27");             // 数据导出
inline const QString kMerge = QStringLiteral("N4");               // 数据合并
inline const QString kReport = QStringLiteral("N11");             // 数据上报
inline const QString kReceive = QStringLiteral("N19");            // 接收下发数据
inline const QString kPrintCertificates = QStringLiteral("N14");  // 证书打印
inline const QString kPrintPledge = QStringLiteral("N24");        // 打印高校承诺书
inline const QString kPrintSettings = QStringLiteral("N22");      // 打印设置
}  // namespace MenuItem

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);

  // Menu items, menus and separators by their component names.
  QAction* item(const QString& name) const { return items_.value(name); }
  QLabel* statusPanel(int index) const { return panels_.value(index); }
  QMdiArea* mdiArea() const { return mdi_; }
  QToolBar* ToolBar1 = nullptr;
  // The entry window, once it was opened (it lives until the program ends).
  QWidget* entryWindow() const { return entry_; }

  // Windows of other subsystems join the menu here: the handler of the named item runs the
  // registered function (the program registers them at start; an unregistered item says
  // that its window is not there yet).
  using Command = std::function<void(MainWindow&)>;
  static void RegisterCommand(const QString& item, Command command);
  // Creates the entry window (once, on the first 录入).
  static void SetEntryWindowFactory(std::function<QWidget*(MainWindow&)> factory);
  // Prints the acceptance receipt (name, qualification type name, printer dialog, preview).
  using ReceiptPrinter = std::function<void(MainWindow&, const QString&, const QString&, bool, bool)>;
  static void SetReceiptPrinter(ReceiptPrinter printer);

  // The commands that need an initialised system.
  static const QStringList& InitialisedCommands();
  void SetInitialisedCommandsEnabled(bool enabled);

 public slots:
  // Loads the current batch into the globals and checks the parameter file.
  void loadBatch();
  void askForInitialisation();
  void updateCaption();
  // True when the window may close.
  bool confirmQuit();
  // Runs the creation step again (after initialisation or restore) and re-enables commands.
  void ReloadBatch();

  void initialiseSystem();
  void manageDepartments();
  void manageRestrictedPersons();
  void openUserSettings();
  void toggleToolBar();
  void quit();
  void openEntryWindow();
  void importPhotos();
  void setPhotoSize();
  void importExcel();
  void backUp();
  void restore();
  void exportData();
  void mergeWorkstation();
  void reportData();
  void receiveServiceData();
  void printCertificates();
  void printReceipt();
  void printPledge();
  void editPrintSettings();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QMenu* addMenu(const QString& name, const QString& caption);
  QAction* addItem(QMenu* menu, const QString& name, const QString& caption, void (MainWindow::*handler)() = nullptr);
  void addSeparator(QMenu* menu, const QString& name, bool visible = true);
  void buildMenu();
  void buildToolBar();
  void buildStatusBar();
  void showToday();
  void checkParameterFile();
  void runRegistered(const QString& item);

  QHash<QString, QAction*> items_;
  QHash<int, QLabel*> panels_;
  QMdiArea* mdi_ = nullptr;
  QWidget* entry_ = nullptr;
  bool shownOnce_ = false;
};

}  // namespace vd
