#include "AppSetup.h"
#include "Globals.h"
#include "Helpers.h"
#include "Clock.h"
#include "Ini.h"
#include "Passwords.h"
#include "TestHelpers.h"
#include "TestWorkspace.h"
#include "LoginWindow.h"
#include "WindowPrompter.h"
#include "FileDialogs.h"
#include "MainWindow.h"
#include "TreeCombo.h"
#include "UserSettingsWindow.h"
#include "Users.h"
#include "WidgetHelpers.h"
#include "Workspace.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QDir>
#include <QTemporaryDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QTreeView>
#include <QCoreApplication>
#include <QStatusBar>

#include <memory>
#include <QStatusTipEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

QStringList MenuLayout(MainWindow& w) {
  // "caption[name]" of every item, "-" for separators, "(hidden)" for invisible ones.
  QStringList out;
  for (QAction* top : w.menuBar()->actions()) {
    out << top->text() + QStringLiteral("[") + top->objectName() + QStringLiteral("]");
    for (QAction* a : top->menu()->actions()) {
      QString line = a->isSeparator() ? QStringLiteral("  -[") + a->objectName() + QStringLiteral("]")
                                      : QStringLiteral("  ") + a->text() + QStringLiteral("[") + a->objectName() +
                                            QStringLiteral("]");
      if (!a->isVisible()) line += QStringLiteral("(hidden)");
      out << line;
    }
  }
  return out;
}

}  // namespace

TEST(LoginWindow, AcceptsAnOperatorAndRemembersTheLoginId) {
  TestWorkspace ws;
  AddUser(ws.db(), QStringLiteral("zhang"), QStringLiteral("张老师"), QStringLiteral("pw 1"));
  WriteIni(MainIniPath(ws.dir()), QStringLiteral("user"), QStringLiteral("name"), QStringLiteral("zhang"));
  LoginWindow login;
  ws.prompter().clear();  // the resolution advice of the offscreen screen
  EXPECT_EQ(login.windowTitle(), QStringLiteral("系统登录"));
  EXPECT_EQ(login.edtName->text(), QStringLiteral("zhang"));
  EXPECT_EQ(login.focusWidget(), login.edtPwd);  // the login remembered: the password is next
  EXPECT_EQ(login.edtPwd->echoMode(), QLineEdit::Password);
  EXPECT_EQ(login.BitBtn1->text(), QStringLiteral("确定"));
  EXPECT_EQ(login.BitBtn2->text(), QStringLiteral("退出"));

  login.edtPwd->setText(QStringLiteral("wrong"));
  login.logIn();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("注意|用户名或密码错误")});
  EXPECT_EQ(login.result(), 0);
  EXPECT_EQ(login.edtPwd->selectedText(), QStringLiteral("wrong"));

  ws.prompter().clear();
  WriteIni(MainIniPath(ws.dir()), QStringLiteral("user"), QStringLiteral("name"), QStringLiteral("someone"));
  login.edtName->setText(QStringLiteral("  zhang "));
  login.edtPwd->setText(QStringLiteral(" pw 1 "));  // blanks around the password are trimmed
  login.logIn();
  EXPECT_TRUE(ws.prompter().shown.isEmpty());
  EXPECT_EQ(login.result(), int(QDialog::Accepted));
  EXPECT_EQ(Globals().CurrentUserId, QStringLiteral("zhang"));
  EXPECT_EQ(Globals().CurrentUserName, QStringLiteral("张老师"));
  EXPECT_EQ(ReadIni(MainIniPath(ws.dir()), QStringLiteral("user"), QStringLiteral("name")), QStringLiteral("zhang"));
}

TEST(LoginWindow, UnreadableMainIniIsIgnored) {
  TestWorkspace ws;
  ws.writeFile(QStringLiteral("main.ini"), QByteArray("\xFF\xFE\x00[garbage", 11));
  LoginWindow login;
  EXPECT_TRUE(login.edtName->text().isEmpty());
  EXPECT_EQ(login.focusWidget(), login.edtName);  // nothing remembered: the login first
  // Typed from the top: Tab leads from the login to the password, then to 确定.
  EXPECT_EQ(login.edtName->nextInFocusChain(), login.edtPwd);
  EXPECT_EQ(login.edtPwd->nextInFocusChain(), login.BitBtn1);
}

// A message box is as wide as its caption needs (the program's name when it has none), so
// that the title bar does not cut it.
TEST(WindowPrompter, TheCaptionIsNeverCut) {
  WindowPrompter prompter(nullptr);
  for (const QString& caption : {QStringLiteral("摄像头采集照片：照片已经保存在工作区"), QString()}) {
    const QString title = caption.isEmpty() ? QGuiApplication::applicationDisplayName() : caption;
    int labelWidth = 0, titleWidth = 0;
    OnNextDialog([&](QDialog* d) {
      auto* label = d->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      if (label) labelWidth = label->minimumSizeHint().width();
      titleWidth = d->fontMetrics().horizontalAdvance(title);
      d->accept();
    });
    prompter.message(Prompter::Icon::Information, caption, QStringLiteral("好"));
    EXPECT_GT(labelWidth, titleWidth) << title.toStdString();
  }
}

// The file dialogs: large enough for their columns, sizes in KB, starting in the workspace or
// where the same choice was last made, never in the home folder; the print dialog's file in
// the workspace.
TEST(FileDialogs, OpenWhereTheOperatorWorksAndShowWholeColumns) {
  TestWorkspace ws;
  EXPECT_EQ(SizeInKb(0), QStringLiteral("0 KB"));
  EXPECT_EQ(SizeInKb(1), QStringLiteral("1 KB"));
  EXPECT_EQ(SizeInKb(1024), QStringLiteral("1 KB"));
  EXPECT_EQ(SizeInKb(1263616), QStringLiteral("1,234 KB"));
  const QString workspace = QDir(ws.dir()).absolutePath();
  // The starting point.
  EXPECT_EQ(StartingPoint(QStringLiteral("甲"), QString()), workspace);
  EXPECT_EQ(StartingPoint(QStringLiteral("甲"), QDir::homePath()), workspace);
  EXPECT_EQ(StartingPoint(QStringLiteral("甲"), QDir::homePath() + QStringLiteral("/up.zip")),
            QDir(workspace).filePath(QStringLiteral("up.zip")));
  QTemporaryDir elsewhere;
  RememberChoice(QStringLiteral("甲"), elsewhere.filePath(QStringLiteral("chosen.zip")));
  EXPECT_EQ(StartingPoint(QStringLiteral("甲"), workspace + QStringLiteral("/20261214.zip")),
            QDir(elsewhere.path()).filePath(QStringLiteral("20261214.zip")));
  EXPECT_EQ(StartingPoint(QStringLiteral("乙"), workspace), workspace);  // another purpose
  // A dialog of ours, on a folder with a file of 1,234 KB.
  ws.writeFile(QStringLiteral("photo.jpg"), QByteArray(1263616, 'x'));
  QFileDialog dialog(nullptr, QStringLiteral("选择照片"));
  PrepareFileDialog(dialog, QStringLiteral("选择照片"), workspace);
  EXPECT_EQ(QDir(dialog.directory()).absolutePath(), workspace);
  EXPECT_GT(dialog.width(), 600);
  dialog.show();
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  ASSERT_NE(view, nullptr);
  QModelIndex photo;
  for (int wait = 0; wait < 200 && !photo.isValid(); ++wait) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QModelIndex root = view->rootIndex();
    for (int r = 0; r < view->model()->rowCount(root); ++r)
      if (view->model()->index(r, 0, root).data().toString() == QStringLiteral("photo.jpg"))
        photo = view->model()->index(r, 0, root);
  }
  ASSERT_TRUE(photo.isValid());
  const QString size = photo.siblingAtColumn(1).data().toString();
  EXPECT_EQ(size, QStringLiteral("1,234 KB"));
  // Every column shows its text whole.
  for (int column = 1; column <= 3; ++column) {
    const QString text = photo.siblingAtColumn(column).data().toString();
    EXPECT_GE(view->header()->sectionSize(column), view->fontMetrics().horizontalAdvance(text)) << column;
  }
  dialog.hide();
  // The print dialog Qt makes offers a file in the workspace, not in the home folder.
  InstallDialogDefaults(*qApp);
  Globals().AppDir = workspace + QLatin1Char('/');
  QPrinter printer;
  printer.setDocName(QStringLiteral("承诺书受理凭证"));
  QPrintDialog print(&printer);
  print.show();
  QCoreApplication::processEvents();
  auto* file = print.findChild<QLineEdit*>(QStringLiteral("filename"));
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->text().startsWith(workspace + QLatin1Char('/'))) << file->text().toStdString();
  EXPECT_FALSE(file->text().startsWith(QDir::homePath() + QLatin1Char('/')) && !workspace.startsWith(QDir::homePath()))
      << file->text().toStdString();
  print.hide();
}

TEST(MainWindow, MenuToolBarAndStatusBarAsDesigned) {
  TestWorkspace ws;
  Globals().CurrentUserName = QStringLiteral("张老师");
  MainWindow w;
  const QStringList expected = {"系统设置[N1]",
                                "  系统初始化...[Csh]",
                                "  院系管理[N16]",
                                "  限制库管理[N20]",
                                "  用户设置...[N3]",
                                "  -[N10]",
                                "  显示工具栏[N15]",
                                "  -[N17]",
                                "  退出[N9]",
                                "数据录入[N5]",
                                "  录入[N6]",
                                "  批量导入照片[N12]",
                                "  -[N26](hidden)",
                                "  过渡录入[GuoDuLr](hidden)",
                                "  Excel格式数据导入[excel1](hidden)",
                                "  过度数据导入[N25](hidden)",
                                "  照片大小设置[N18]",
                                "数据管理[N7]",
                                "  Excel导入[Excel2]",
                                "  数据备份[N2]",
                                "  数据恢复[N23]",
                                "  -[N28]",
                                "  数据导出...[N27]",
                                "  数据合并...[N4]",
                                "  数据上报...[N11](hidden)",
                                "  接收下发数据[N19]",
                                "打印[N13]",
                                "  证书打印...[N14]",
                                "  承诺书受理凭证[N21]",
                                "  打印高校承诺书[N24]",
                                "  打印设置[N22]",
                                "帮助[N8]"};
  EXPECT_EQ(MenuLayout(w), expected);
  EXPECT_EQ(w.item(QStringLiteral("N21"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
  EXPECT_TRUE(w.item(QStringLiteral("N15"))->isChecked());

  QStringList buttons;
  for (QAction* a : w.ToolBar1->actions())
    buttons << w.ToolBar1->widgetForAction(a)->objectName() + QLatin1Char('>') + a->objectName();
  EXPECT_EQ(buttons,
            (QStringList{"tbLuru>N6", "ToolButton2>N21", "ToolButton3>Csh", "ToolButton1>N3", "ToolButton4>N9"}));
  EXPECT_EQ(w.ToolBar1->iconSize(), QSize(24, 24));

  // A hint shows whole in the first panel, and the other panels stay.
  const QString hint = w.item(QStringLiteral("N12"))->statusTip();
  QStatusTipEvent tip(hint);
  QCoreApplication::sendEvent(&w, &tip);
  EXPECT_EQ(w.statusPanel(0)->text(), hint);
  EXPECT_GE(w.statusPanel(0)->width(), w.statusPanel(0)->fontMetrics().horizontalAdvance(hint));
  EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
  EXPECT_EQ(w.statusPanel(2)->text(), QStringLiteral("用户：张老师"));
  EXPECT_EQ(w.statusPanel(4)->text(), QLocale().toString(Today(), QLocale::ShortFormat));
  EXPECT_EQ(w.statusPanel(4)->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);

  w.resize(1024, 768);
  w.updateCaption();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Veldana[1024,768]_V4.0.3"));

  w.show();
  w.item(QStringLiteral("N15"))->trigger();  // unchecks and hides the bar
  EXPECT_FALSE(w.item(QStringLiteral("N15"))->isChecked());
  EXPECT_FALSE(w.ToolBar1->isVisible());
  w.item(QStringLiteral("N15"))->trigger();
  EXPECT_TRUE(w.ToolBar1->isVisible());
}

TEST(MainWindow, UninitialisedSystemDisablesAllButInitialisationAndExit) {
  TestWorkspace ws(true, false);
  MainWindow w;
  EXPECT_TRUE(Globals().CurrentBatchId.isEmpty());
  w.askForInitialisation();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("注意|首先对系统进行初始化")});
  for (const QString& name : MainWindow::InitialisedCommands())
    EXPECT_FALSE(w.item(name)->isEnabled()) << name.toStdString();
  for (const char* name : {"N1", "Csh", "N15", "N9", "N8"})
    EXPECT_TRUE(w.item(QString::fromLatin1(name))->isEnabled()) << name;

  // After an initialisation the same commands come back.
  ws.db().exec(
      QStringLiteral("INSERT INTO bmd (id, name, pcid, VALIDBEGINDATE, VALIDENDDATE, ismultitc) "
                     "VALUES ('0101', '点', '2026001', '2026-01-01', '2099-12-31', '1')"));
  w.ReloadBatch();
  EXPECT_EQ(Globals().CurrentBatchId, QStringLiteral("2026001"));
  // Hidden items stay unusable whatever the state.
  for (const QString& name : MainWindow::InitialisedCommands())
    EXPECT_EQ(w.item(name)->isEnabled(), w.item(name)->isVisible()) << name.toStdString();
}

TEST(MainWindow, InitialisedSystemShowsNoNoticeAndChecksTheParameterFile) {
  {
    TestWorkspace ws;  // demo batch valid until 2027-12-31
    MainWindow w;
    w.askForInitialisation();
    w.openEntryWindow();
    EXPECT_TRUE(ws.prompter().shown.isEmpty()) << ws.prompter().texts().join(',').toStdString();
    for (const QString& name : MainWindow::InitialisedCommands())
      EXPECT_EQ(w.item(name)->isEnabled(), w.item(name)->isVisible()) << name.toStdString();
  }
  {
    TestWorkspace ws(true, false);
    ws.db().exec(
        QStringLiteral("INSERT INTO bmd (id, name, pcid, VALIDBEGINDATE, VALIDENDDATE, ismultitc) "
                       "VALUES ('0101', '点', '2020001', '2020-01-01', '2020-12-31', '1')"));
    MainWindow w;  // creation checks once, opening the entry window again
    w.openEntryWindow();
    const QString expired =
        QStringLiteral("注意|您当前使用的参数文件已经过期，必须重新下载并导入新的参数文件，否则不能进行录入工作！");
    EXPECT_EQ(ws.prompter().captioned(), (QStringList{expired, expired}));
  }
}

TEST(MainWindow, ExitAsksAndReceiptNeedsAnApplicant) {
  TestWorkspace ws;
  MainWindow w;
  w.show();
  ws.prompter().answer(false);
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(ws.prompter().questions, QStringList{QStringLiteral("确定要退出吗？")});
  w.printReceipt();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("注意|没有需要打印的数据")});
  // Commands whose windows are not registered say so instead of doing nothing.
  const struct {
    const char *name, *caption;
  } absent[] = {{"Csh", "系统初始化"},     {"N16", "院系管理"}, {"N12", "批量导入照片"}, {"Excel2", "Excel导入"},
                {"N2", "数据备份"},        {"N27", "数据导出"}, {"N19", "接收下发数据"}, {"N14", "证书打印"},
                {"N24", "打印高校承诺书"}, {"N22", "打印设置"}};
  for (const auto& a : absent) {
    ws.prompter().clear();
    w.item(QString::fromLatin1(a.name))->trigger();
    EXPECT_EQ(
        ws.prompter().captioned(),
        QStringList{QStringLiteral("注意|“%1”功能尚未提供，将在以后的版本中加入。").arg(QString::fromUtf8(a.caption))})
        << a.name;
  }
  // A registered one runs its window instead.
  int opened = 0;
  MainWindow::RegisterCommand(QStringLiteral("N22"), [&opened](MainWindow&) { ++opened; });
  ws.prompter().clear();
  w.item(QStringLiteral("N22"))->trigger();
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(ws.prompter().shown.isEmpty());
  MainWindow::RegisterCommand(QStringLiteral("N22"), {});
  ws.prompter().answer(true);
  EXPECT_TRUE(w.close());
}

TEST(UserWindow, ChangesTheLoggedInOperatorsPassword) {
  TestWorkspace ws;
  AddUser(ws.db(), QStringLiteral("first"), QStringLiteral("第一"), QStringLiteral("one"));
  AddUser(ws.db(), QStringLiteral("second"), QStringLiteral("第二"), QStringLiteral("two"));
  Globals().CurrentUserId = QStringLiteral("second");
  UserSettingsWindow w;
  EXPECT_EQ(w.windowTitle(), QStringLiteral("用户设置"));
  EXPECT_EQ(w.edtUser->text(), QStringLiteral("第二"));
  for (QLineEdit* e : {w.edtOldPwd, w.edtNewPwd, w.edtCfmPwd}) EXPECT_EQ(e->echoMode(), QLineEdit::Password);

  const struct {
    const char *old, *fresh, *confirm, *message;
  } steps[] = {
      {"one", "x", "x", "注意|原始密码错误"},  // another operator's password
      {"two", "new", "new2", "注意|前后输入的新密码不匹配"},
      {" two ", " new ", "new", "提示|密码修改成功"},  // blanks ignored
      {"two", "again", "again", "注意|原始密码错误"},  // the old one is gone
  };
  for (const auto& s : steps) {
    ws.prompter().clear();
    w.edtOldPwd->setText(QString::fromUtf8(s.old));
    w.edtNewPwd->setText(QString::fromUtf8(s.fresh));
    w.edtCfmPwd->setText(QString::fromUtf8(s.confirm));
    w.changePassword();
    EXPECT_EQ(ws.prompter().captioned(), QStringList{QString::fromUtf8(s.message)}) << s.old;
  }
  EXPECT_EQ(ws.dm().CheckLogin(QStringLiteral("second"), QStringLiteral("new")), QStringLiteral("第二"));
  EXPECT_EQ(ws.dm().CheckLogin(QStringLiteral("first"), QStringLiteral("one")), QStringLiteral("第一"));
  EXPECT_TRUE(IsPasswordHash(ws.db().scalar(QStringLiteral("SELECT pwd FROM vdusers WHERE id='second'")).toString()));

  // Without a login the first operator is the account; with none at all, a notice.
  Globals().CurrentUserId.clear();
  UserSettingsWindow first;
  EXPECT_EQ(first.edtUser->text(), QStringLiteral("第一"));
  ws.db().exec(QStringLiteral("DELETE FROM vdusers"));
  UserSettingsWindow none;
  EXPECT_TRUE(none.edtUser->text().isEmpty());
  ws.prompter().clear();
  none.changePassword();
  ASSERT_EQ(ws.prompter().shown.size(), 1);
  EXPECT_EQ(ws.prompter().shown[0].caption, QStringLiteral("注意"));
}

TEST(WidgetHelpers, PickListAndTreeLookups) {
  TestWorkspace ws;
  QComboBox combo;
  FillPickList(&combo, ws.db().query(QStringLiteral("select * from zgzl order by id")));
  ASSERT_EQ(combo.count(), 7);
  EXPECT_EQ(combo.itemText(6), QStringLiteral("7-高等学校教师资格"));
  int changes = 0;
  QObject::connect(&combo, &QComboBox::currentIndexChanged, [&changes](int) { ++changes; });
  EXPECT_EQ(SelectComboByCode(&combo, QStringLiteral(" 3 ")), 2);
  EXPECT_EQ(combo.currentIndex(), 2);
  EXPECT_EQ(SelectComboByCode(&combo, QStringLiteral("3")), 2);  // no move, still notified
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(SelectComboByCode(&combo, QStringLiteral("9")), -1);

  QTreeWidget tree;
  LoadCodeTree(ws.db().query(QStringLiteral("select * from rjxk")), &tree);
  EXPECT_EQ(tree.topLevelItemCount(), 6);
  EXPECT_EQ(FindTreeNode(&tree, QStringLiteral("B02")), QStringLiteral("B02-体育"));
  ASSERT_NE(tree.currentItem(), nullptr);
  EXPECT_EQ(tree.currentItem()->data(0, Qt::UserRole).toString(), QStringLiteral("B02"));
  EXPECT_TRUE(tree.currentItem()->parent()->isExpanded());
  // Depth-first: C's subject comes before E's and F's.
  EXPECT_EQ(FindTreeNode(&tree, QStringLiteral("教育")), QStringLiteral("C02-心理健康教育"));
  EXPECT_EQ(FindTreeNode(&tree, QStringLiteral("ZZZ")), QString());
}

// Qt's own dialogs speak Chinese: the locale of the environment (read by Qt at start) is made
// Chinese where it is not, and the texts Qt's catalogue lacks are filled in.
TEST(AppSetup, ChineseLocaleAndQtTexts) {
  const QByteArray saved = qgetenv("LC_ALL"), lang = qgetenv("LANG");
  qunsetenv("LC_ALL");
  qputenv("LANG", "C.UTF-8");
  PrepareLocaleEnvironment();
  EXPECT_EQ(qgetenv("LC_ALL"), QByteArray("zh_CN.UTF-8"));
  qputenv("LC_ALL", "zh_TW.UTF-8");
  PrepareLocaleEnvironment();
  EXPECT_EQ(qgetenv("LC_ALL"), QByteArray("zh_TW.UTF-8"));  // a Chinese one stays
  if (saved.isNull())
    qunsetenv("LC_ALL");
  else
    qputenv("LC_ALL", saved);
  qputenv("LANG", lang);
  PrepareApplication(*qApp);
  EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder"), QStringLiteral("文件夹"));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Open"), QStringLiteral("打开"));
}

// A code tree's drop-down stays on the screen: below the box where it fits, else above it,
// else as much of it as the screen shows; never past the sides.
TEST(TreeCombo, DropDownStaysOnTheScreen) {
  const QRect screen(0, 0, 1024, 768);
  const QSize popup(260, 200);
  EXPECT_EQ(TreeCombo::PopupPlace(QPoint(100, 300), 24, popup, screen), QPoint(100, 324));
  EXPECT_EQ(TreeCombo::PopupPlace(QPoint(100, 700), 24, popup, screen), QPoint(100, 500));  // above
  EXPECT_EQ(TreeCombo::PopupPlace(QPoint(900, 300), 24, popup, screen), QPoint(764, 324));  // pulled left
  // A screen too short for either side: the bottom edge of the screen holds it.
  EXPECT_EQ(TreeCombo::PopupPlace(QPoint(0, 150), 24, popup, QRect(0, 0, 800, 300)), QPoint(0, 100));
}

// A field's limit counts characters: one beyond the basic plane (CJK Extension B) is one, as
// for the others; typing or pasting past the limit changes nothing.
TEST(Forms, AFieldsLimitCountsCharactersNotUtf16Units) {
  const QString extB = QString::fromUcs4(U"\U00020BB7");
  for (const QString& character : {extB, QStringLiteral("王"), QStringLiteral("a")}) {
    std::unique_ptr<QLineEdit> edit(MakeEdit(nullptr, "edtLimited", 5));
    edit->insert(character.repeated(5));
    EXPECT_EQ(edit->text(), character.repeated(5));
    edit->insert(character);
    EXPECT_EQ(edit->text(), character.repeated(5));
    EXPECT_EQ(CharacterCount(edit->text()), 5);
    // Pasted in the middle past the limit: the pasted text is cut, what stood there stays.
    edit->setText(character.repeated(3));
    edit->setCursorPosition(int(character.size()));
    edit->insert(QStringLiteral("xyz"));
    EXPECT_EQ(edit->text(), character + QStringLiteral("xy") + character.repeated(2));
  }
  EXPECT_EQ(CharacterCount(extB + QStringLiteral("王") + extB.left(1)), 3);  // a lone surrogate is one
}
