/*
 * Main MDI window. It builds the menu, tool bar and five-panel status bar, keeps every menu action
 * in items_ under its object name, and loads the current batch on construction. Most menu handlers
 * go through runRegistered, which looks the item up in a static table filled by RegisterCommand
 * and shows a not-yet-available notice when nothing is registered there. The entry window and the
 * receipt printer come from outside through static factory and printer slots. Commands that need
 * an initialised batch are enabled or disabled together.
 */
#include "MainWindow.h"
#include "Clock.h"

#include "ErrorBoundary.h"

#include "DataModule.h"
#include "EntryView.h"
#include "Errors.h"
#include "Globals.h"
#include "Helpers.h"
#include "Ini.h"
#include "Startup.h"
#include "UserSettingsWindow.h"
#include "Workspace.h"

#include <QAction>
#include <QCloseEvent>
#include <QDate>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

namespace vd {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QString::fromLatin1(kProgramTitle));
  mdi_ = new QMdiArea(this);
  mdi_->setObjectName(QStringLiteral("MdiArea"));
  setCentralWidget(mdi_);
  // Order matters here. buildMenu fills items_ before buildToolBar looks actions up in it,
  // buildStatusBar measures the actions' hints, and loadBatch writes to panels that must already
  // exist.
  buildMenu();
  buildToolBar();
  buildStatusBar();
  loadBatch();
}

const QStringList& MainWindow::InitialisedCommands() {
  // Object names in items_ of the commands that need a batch, including the hidden GuoDuLr.
  static const QStringList names = {QStringLiteral("N16"), QStringLiteral("N20"),    QStringLiteral("N2"),
                                    QStringLiteral("N3"),  QStringLiteral("N4"),     QStringLiteral("N5"),
                                    QStringLiteral("N6"),  QStringLiteral("N7"),     QStringLiteral("N11"),
                                    QStringLiteral("N13"), QStringLiteral("GuoDuLr")};
  return names;
}

void MainWindow::SetInitialisedCommandsEnabled(bool enabled) {
  // A name with no action in items_ is skipped.
  for (const QString& name : InitialisedCommands())
    if (QAction* a = items_.value(name)) a->setEnabled(enabled);
}

QMenu* MainWindow::addMenu(const QString& name, const QString& caption) {
  QMenu* menu = menuBar()->addMenu(caption);
  menu->setObjectName(name);
  // The menu's own action shares the object name, so a name lookup and items_ both find it.
  menu->menuAction()->setObjectName(name);
  items_.insert(name, menu->menuAction());
  return menu;
}

QAction* MainWindow::addItem(QMenu* menu, const QString& name, const QString& caption, void (MainWindow::*handler)()) {
  QAction* a = menu->addAction(caption);
  a->setObjectName(name);
  a->setStatusTip(caption);
  a->setToolTip(caption);
  // The handler is optional: items created without one, such as the hidden imports, do nothing
  // when triggered.
  if (handler) connect(a, &QAction::triggered, this, Guarded(this, handler));
  // A repeated name would replace the earlier entry in items_.
  items_.insert(name, a);
  return a;
}

void MainWindow::addSeparator(QMenu* menu, const QString& name, bool visible) {
  QAction* s = menu->addSeparator();
  s->setObjectName(name);
  s->setVisible(visible);
  items_.insert(name, s);
}

void MainWindow::buildMenu() {
  menuBar()->setObjectName(QStringLiteral("MainMenu1"));
  QMenu* system = addMenu(QStringLiteral("N1"), QStringLiteral("系统设置"));
  addItem(system, QStringLiteral("Csh"), QStringLiteral("系统初始化..."), &MainWindow::initialiseSystem);
  addItem(system, QStringLiteral("N16"), QStringLiteral("院系管理"), &MainWindow::manageDepartments);
  addItem(system, QStringLiteral("N20"), QStringLiteral("限制库管理"), &MainWindow::manageRestrictedPersons);
  addItem(system, QStringLiteral("N3"), QStringLiteral("用户设置..."), &MainWindow::openUserSettings);
  addSeparator(system, QStringLiteral("N10"));
  // Checkable, so its check mark follows the tool bar's visibility.
  QAction* toolbar = addItem(system, QStringLiteral("N15"), QStringLiteral("显示工具栏"), &MainWindow::toggleToolBar);
  toolbar->setCheckable(true);
  toolbar->setChecked(true);
  addSeparator(system, QStringLiteral("N17"));
  addItem(system, QStringLiteral("N9"), QStringLiteral("退出"), &MainWindow::quit);

  QMenu* entry = addMenu(QStringLiteral("N5"), QStringLiteral("数据录入"));
  addItem(entry, QStringLiteral("N6"), QStringLiteral("录入"), &MainWindow::openEntryWindow);
  addItem(entry, QStringLiteral("N12"), QStringLiteral("批量导入照片"), &MainWindow::importPhotos);
  // The separator is hidden together with the three hidden items below it.
  addSeparator(entry, QStringLiteral("N26"), false);
  addItem(entry, QStringLiteral("GuoDuLr"), QStringLiteral("过渡录入"))->setVisible(false);
  addItem(entry, QStringLiteral("excel1"), QStringLiteral("Excel格式数据导入"))->setVisible(false);
  addItem(entry, QStringLiteral("N25"), QStringLiteral("过度数据导入"))->setVisible(false);
  addItem(entry, QStringLiteral("N18"), QStringLiteral("照片大小设置"), &MainWindow::setPhotoSize);

  QMenu* data = addMenu(QStringLiteral("N7"), QStringLiteral("数据管理"));
  addItem(data, QStringLiteral("Excel2"), QStringLiteral("Excel导入"), &MainWindow::importExcel);
  addItem(data, QStringLiteral("N2"), QStringLiteral("数据备份"), &MainWindow::backUp);
  addItem(data, QStringLiteral("N23"), QStringLiteral("数据恢复"), &MainWindow::restore);
  addSeparator(data, QStringLiteral("N28"));
  addItem(data, QStringLiteral("N27"), QStringLiteral("数据导出..."), &MainWindow::exportData);
  addItem(data, QStringLiteral("N4"), QStringLiteral("数据合并..."), &MainWindow::mergeWorkstation);
  addItem(data, QStringLiteral("N11"), QStringLiteral("数据上报..."), &MainWindow::reportData)->setVisible(false);
  addItem(data, QStringLiteral("N19"), QStringLiteral("接收下发数据"), &MainWindow::receiveServiceData);

  QMenu* print = addMenu(QStringLiteral("N13"), QStringLiteral("打印"));
  addItem(print, QStringLiteral("N14"), QStringLiteral("证书打印..."), &MainWindow::printCertificates);
  addItem(print, QStringLiteral("N21"), QStringLiteral("承诺书受理凭证"), &MainWindow::printReceipt)
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  addItem(print, QStringLiteral("N24"), QStringLiteral("打印高校承诺书"), &MainWindow::printPledge);
  addItem(print, QStringLiteral("N22"), QStringLiteral("打印设置"), &MainWindow::editPrintSettings);

  addMenu(QStringLiteral("N8"), QStringLiteral("帮助"));
}

void MainWindow::buildToolBar() {
  ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1->setIconSize(QSize(24, 24));
  ToolBar1->setMovable(false);
  ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // Each row pairs a tool button's object name with the items_ name of the action it shows and its
  // icon. Sharing the action means the button's enabled state and handler follow the menu item.
  const struct {
    const char* button;
    const char* item;
    QStyle::StandardPixmap icon;
  } buttons[] = {{"tbLuru", "N6", QStyle::SP_FileDialogDetailedView},
                 {"ToolButton2", "N21", QStyle::SP_FileIcon},
                 {"ToolButton3", "Csh", QStyle::SP_BrowserReload},
                 {"ToolButton1", "N3", QStyle::SP_DirHomeIcon},
                 {"ToolButton4", "N9", QStyle::SP_DialogCloseButton}};
  for (const auto& b : buttons) {
    // Assumes buildMenu already created every item named in the table.
    QAction* a = items_.value(QString::fromLatin1(b.item));
    a->setIcon(style()->standardIcon(b.icon));
    ToolBar1->addAction(a);
    // widgetForAction gives the tool button itself, so it can be named and given its own tooltip.
    if (QWidget* w = ToolBar1->widgetForAction(a)) {
      w->setObjectName(QString::fromLatin1(b.button));
      if (qstrcmp(b.button, "ToolButton2") == 0) w->setToolTip(QStringLiteral("打印承诺书受理凭证"));
    }
  }
  // The menu item follows the bar when it is closed by other means.
  connect(ToolBar1, &QToolBar::visibilityChanged, this, [this](bool visible) {
    // Skipped while the main window itself is hidden, so the bar hiding along with the window does
    // not uncheck the item.
    if (!isVisible()) return;
    items_.value(QStringLiteral("N15"))->setChecked(visible);
  });
}

void MainWindow::buildStatusBar() {
  statusBar()->setObjectName(QStringLiteral("StatusBar1"));
  // The first panel holds the menu hints: as wide as the longest of them.
  int hintWidth = 60;
  for (QAction* a : std::as_const(items_))
    hintWidth = qMax(hintWidth, fontMetrics().horizontalAdvance(a->statusTip()) + 16);
  // The first four panels get fixed widths; the fifth has a minimum width and stretch 1, so it
  // takes the remaining space.
  const int widths[] = {hintWidth, 200, 200, 200, 150};
  for (int i = 0; i < 5; ++i) {
    auto* panel = new QLabel(this);
    panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i + 1));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    if (i < 4)
      panel->setFixedWidth(widths[i]);
    else
      panel->setMinimumWidth(widths[i]);
    if (i == 4) panel->setAlignment(Qt::AlignCenter);
    statusBar()->addWidget(panel, i == 4 ? 1 : 0);
    panels_.insert(i, panel);
  }
}

bool MainWindow::event(QEvent* event) {
  // Menu and tool-bar hints go to the first panel, instead of a message that would hide
  // the other panels.
  if (event->type() == QEvent::StatusTip) {
    // Accepting the event keeps QMainWindow from showing a temporary message over all the panels.
    panels_.value(0)->setText(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

void MainWindow::showToday() { panels_.value(4)->setText(QLocale().toString(Today(), QLocale::ShortFormat)); }

void MainWindow::loadBatch() {
  GlobalValues& g = Globals();
  // Fills the batch globals from the database for the current time; the panels below show the
  // result.
  LoadBatchGlobals(vdDataModule->db(), g, Now());
  panels_.value(2)->setText(QStringLiteral("用户：") + g.CurrentUserName);
  showToday();
  checkParameterFile();
}

void MainWindow::checkParameterFile() {
  const GlobalValues& g = Globals();
  // Gives a notice when the current time falls outside the parameter file's valid period.
  if (ParameterFileExpired(Now(), g.ValidBeginDate, g.ValidEndDate))
    CurrentPrompter().notice(kParameterFileExpiredText);
}

void MainWindow::askForInitialisation() {
  // An empty batch id means the system has not been initialised yet.
  if (Globals().CurrentBatchId.isEmpty()) {
    CurrentPrompter().notice(QStringLiteral("首先对系统进行初始化"));
    SetInitialisedCommandsEnabled(false);
  }
}

void MainWindow::ReloadBatch() {
  loadBatch();
  // Re-enables the batch commands only when the reload found a batch.
  SetInitialisedCommandsEnabled(!Globals().CurrentBatchId.isEmpty());
}

// The caption depends on the window size, so it is rebuilt on every resize.
void MainWindow::updateCaption() { setWindowTitle(MainCaption(width(), height())); }

bool MainWindow::confirmQuit() { return CurrentPrompter().confirm(QStringLiteral("确定要退出吗？")); }

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!shownOnce_) {
    shownOnce_ = true;
    // Queued, so the notice appears after the window is on screen rather than inside the show
    // event.
    QMetaObject::invokeMethod(this, &MainWindow::askForInitialisation, Qt::QueuedConnection);
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  updateCaption();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window closes only after confirmation; quit() also goes through close(), so both ways ask
  // first.
  if (confirmQuit())
    event->accept();
  else
    event->ignore();
}

void MainWindow::toggleToolBar() { ToolBar1->setVisible(items_.value(QStringLiteral("N15"))->isChecked()); }
void MainWindow::quit() { close(); }
void MainWindow::openUserSettings() { ShowUserSettingsWindow(this); }

namespace {

// Function-local static slots for the factory and the printer, empty until a caller sets them.
std::function<QWidget*(MainWindow&)>& EntryFactory() {
  static std::function<QWidget*(MainWindow&)> factory;
  return factory;
}

MainWindow::ReceiptPrinter& Printer() {
  static MainWindow::ReceiptPrinter printer;
  return printer;
}

}  // namespace

void MainWindow::SetEntryWindowFactory(std::function<QWidget*(MainWindow&)> factory) {
  EntryFactory() = std::move(factory);
}
void MainWindow::SetReceiptPrinter(ReceiptPrinter printer) { Printer() = std::move(printer); }

void MainWindow::openEntryWindow() {
  // An existing entry window is shown maximized again rather than opening a second one.
  if (entry_) {
    if (QMdiSubWindow* sub = qobject_cast<QMdiSubWindow*>(entry_->parentWidget())) sub->showMaximized();
    entry_->showMaximized();
  } else if (EntryFactory()) {
    // The repaint draws the loading text before the factory's work blocks the event loop.
    panels_.value(4)->setText(QStringLiteral("正在载入数据........"));
    statusBar()->repaint();
    try {
      entry_ = EntryFactory()(*this);
    } catch (const VdError& e) {
      showToday();
      CurrentPrompter().error(e.message());
      return;
    }
    QMdiSubWindow* sub = mdi_->addSubWindow(entry_);
    sub->setWindowTitle(entry_->windowTitle());
    sub->showMaximized();
    // Small screens give the room of the tool bar to the form.
    if (screen() && screen()->size().height() < 700) {
      items_.value(QStringLiteral("N15"))->setChecked(false);
      ToolBar1->hide();
    }
    showToday();
  }
  // The parameter file is checked again on every opening, whether the window was new or reused.
  checkParameterFile();
}

void MainWindow::printReceipt() {
  const QString ini = MainIniPath(Globals().AppDir);
  // Both flags are read from main.ini each time, so changes take effect on the next print.
  const bool preview = TextToBool(ReadIni(ini, QStringLiteral("print"), QStringLiteral("preview")));
  const bool showDlg = TextToBool(ReadIni(ini, QStringLiteral("print"), QStringLiteral("showDlg")));
  // Only an entry window that implements EntryView and holds an applicant has anything to print.
  auto* entry = dynamic_cast<EntryView*>(entry_);
  if (!entry || !entry->HasCurrentApplicant()) {
    CurrentPrompter().notice(QStringLiteral("没有需要打印的数据"));
    return;
  }
  // With no printer registered, the operator gets the not-yet-available notice.
  if (!Printer()) {
    ShowNotYetAvailable(items_.value(QStringLiteral("N21"))->text());
    return;
  }
  Printer()(*this, entry->ApplicantName(), entry->QualificationTypeName(), showDlg, preview);
}

namespace {

QHash<QString, MainWindow::Command>& Commands() {
  static QHash<QString, MainWindow::Command> commands;
  return commands;
}

}  // namespace

void MainWindow::RegisterCommand(const QString& item, Command command) {
  // An empty command removes the registration, so the item falls back to the notice.
  if (command)
    Commands().insert(item, std::move(command));
  else
    Commands().remove(item);
}

void MainWindow::runRegistered(const QString& item) {
  const auto it = Commands().constFind(item);
  if (it == Commands().constEnd()) {
    const QAction* action = items_.value(item);
    // The caption is shown with "..." removed, so "数据导出..." becomes "数据导出"; without an action, the
    // item name itself is shown.
    ShowNotYetAvailable(action ? action->text().remove(QStringLiteral("...")) : item);
    return;
  }
  // An error from the command is shown here, so the guarded menu slot then returns normally.
  RunGuarded([&] { (*it)(*this); });
}

void MainWindow::initialiseSystem() { runRegistered(MenuItem::kInitialise); }
void MainWindow::manageDepartments() { runRegistered(MenuItem::kDepartments); }
void MainWindow::manageRestrictedPersons() { runRegistered(MenuItem::kRestricted); }
void MainWindow::importPhotos() { runRegistered(MenuItem::kImportPhotos); }
void MainWindow::setPhotoSize() { runRegistered(MenuItem::kPhotoSize); }
void MainWindow::importExcel() { runRegistered(MenuItem::kExcelImport); }
void MainWindow::backUp() { runRegistered(MenuItem::kBackup); }
void MainWindow::restore() { runRegistered(MenuItem::kRestore); }
void MainWindow::exportData() { runRegistered(MenuItem::kExport); }
void MainWindow::mergeWorkstation() { runRegistered(MenuItem::kMerge); }
void MainWindow::reportData() { runRegistered(MenuItem::kReport); }
void MainWindow::receiveServiceData() { runRegistered(MenuItem::kReceive); }
void MainWindow::printCertificates() { runRegistered(MenuItem::kPrintCertificates); }
void MainWindow::printPledge() { runRegistered(MenuItem::kPrintPledge); }
void MainWindow::editPrintSettings() { runRegistered(MenuItem::kPrintSettings); }

}  // namespace vd
