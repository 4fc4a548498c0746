// Window handlers against a database that another program has locked: each one shows the
// error in "错误", the process goes on, and nothing in the file changes.
#include "ApplicantModel.h"
#include "Clock.h"
#include "ErrorBoundary.h"
#include "Globals.h"
#include "CollectionUnitsWindow.h"
#include "TestHelpers.h"
#include "TestWorkspace.h"
#include "LoginWindow.h"
#include "WorkHistoryWindow.h"
#include "UserSettingsWindow.h"
#include "RestrictedPersonsWindow.h"
#include "EntryWindow.h"
#include "TreeCombo.h"
#include "Users.h"
#include "Workspace.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

// Every row of the tables the handlers touch, as one text.
QString Contents(Database& db) {
  // Appends every cell followed by '|' and ends each table with a newline. The fixed ORDER BY on
  // each query makes the text repeatable, so equal snapshots before and after a handler mean no
  // row changed.
  QString all;
  for (const char* sql : {"select id, xm, sfzh, zgzl from bm order by id", "select * from grjl order by rowid",
                          "select * from xzk order by id", "select * from cjdw order by rowid",
                          "select id, name, pwd from vdusers order by rowid"}) {
    const RowSet rows = db.query(QString::fromLatin1(sql));
    for (int r = 0; r < rows.rowCount(); ++r)
      for (int c = 0; c < rows.columnCount(); ++c) all += rows.value(r, c).toString() + QLatin1Char('|');
    all += QLatin1Char('\n');
  }
  return all;
}

class LockedDatabase : public ::testing::Test {
 protected:
  // Three applicants, three work-history rows for the first one, one restricted person, one
  // collection unit and the user wang. The snapshot is taken last, after all of them exist.
  void SetUp() override {
    ws.addApplicants(3, 0, 5);
    const QString id = ws.db().scalar("select id from bm order by rowid limit 1").toString();
    // Periods 2001–2002, 2003–2004 and 2005–2006 do not overlap, so all three rows are accepted.
    for (int year : {2001, 2003, 2005})
      ws.db().exec("insert into grjl (bmid, qsj, zsj, dw, zw, zmr) values (?, ?, ?, '一中', '教师', '张')",
                   {id, QString("%1-01-01").arg(year), QString("%1-12-31").arg(year + 1)});
    // The restricted row is dated today; rows saved today are the ones the restricted-persons
    // window lets the operator change or delete, so its delete button is live.
    ws.db().exec("insert into xzk (xm, sfzh, zjlx, lrsj) values ('李', '1', '1', ?)", {Today().toString(Qt::ISODate)});
    ws.db().exec("insert into cjdw (cjdw) values ('一组')");
    AddUser(ws.db(), "wang", "王", "secret1");
    Globals().CurrentUserId = "wang";
    applicantId = id;
    before = Contents(ws.db());
  }

  // Another program takes the write lock; statements of ours give up after 50 ms.
  void lock() {
    // A second connection opens the same file with the workspace's key and holds the exclusive
    // transaction until unlockAndCheck rolls it back.
    other.open(ws.path("Data/bmk.db"), ws.dm().databaseKey());
    other.execScript("BEGIN EXCLUSIVE");
    // The short timeout makes the handler's blocked statement fail within 50 ms. Clearing the
    // prompter leaves only the handler's own messages.
    ws.db().setBusyTimeout(50);
    ws.prompter().clear();
  }

  void unlockAndCheck(const char* handler) {
    // The lock is released and the normal timeout restored before Contents reads, so the
    // comparison itself cannot be blocked.
    other.execScript("ROLLBACK");
    other.close();
    ws.db().setBusyTimeout(3000);
    // At least one message must have appeared, and only the last one is checked: caption 错误, text
    // naming another program and the bmk.db file, and tables unchanged.
    ASSERT_FALSE(ws.prompter().shown.isEmpty()) << handler << ": no message";
    const Shown& last = ws.prompter().shown.last();
    EXPECT_EQ(last.caption, QStringLiteral("错误")) << handler;
    EXPECT_TRUE(last.text.contains(QStringLiteral("其他程序或窗口使用"))) << handler << ": " << last.text.toStdString();
    EXPECT_TRUE(last.text.contains(QStringLiteral("bmk.db"))) << handler;
    EXPECT_EQ(Contents(ws.db()), before) << handler;
  }

  TestWorkspace ws;
  Database other;
  QString applicantId;
  QString before;
};

TEST_F(LockedDatabase, EntryWindowRowClickAndTypeChange) {
  EntryWindow w;
  lock();
  // The operator clicks the second row of the list.
  w.DBGrid1->setCurrentIndex(w.DBGrid1->model()->index(1, 1));
  unlockAndCheck("loadCurrentApplicant");
  lock();
  // Toggles between index 2 and 3, so the index always changes and the change handler runs.
  w.cbbZgzl->setCurrentIndex(w.cbbZgzl->currentIndex() == 2 ? 3 : 2);
  unlockAndCheck("qualificationTypeChanged");
}

TEST_F(LockedDatabase, CompanionDeletes) {
  {
    WorkHistoryWindow w(applicantId);
    w.DBGrid1->setCurrentCell(0, 0);
    lock();
    w.btnDelete->click();
    unlockAndCheck("WorkHistoryWindow delete");
  }
  {
    RestrictedPersonsWindow w;
    w.dbgrdXzk->setCurrentCell(0, 0);
    ws.prompter().answer(true);  // the question comes before the locked write
    lock();
    w.btnDelete->click();
    unlockAndCheck("RestrictedPersonsWindow delete");
  }
  {
    CollectionUnitsWindow w;
    w.DBGrid1->setCurrentCell(0, 0);
    lock();
    w.Button2->click();
    unlockAndCheck("CollectionUnitsWindow delete");
  }
}

TEST_F(LockedDatabase, PasswordChangeAndLoginInsideTheirModalLoops) {
  {
    UserSettingsWindow w;
    w.edtOldPwd->setText("secret1");
    w.edtNewPwd->setText("secret2");
    w.edtCfmPwd->setText("secret2");
    lock();
    // The zero-delay timer fires once exec() has started its modal loop, so the click runs inside
    // the dialog's loop. reject() then ends the loop so the test can go on.
    QTimer::singleShot(0, &w, [&] {
      w.BitBtn3->click();
      w.reject();
    });
    w.exec();
    unlockAndCheck("UserSettingsWindow::changePassword");
  }
  {
    LoginWindow w;
    w.edtName->setText("wang");
    w.edtPwd->setText("secret1");
    lock();
    QTimer::singleShot(0, &w, [&] {
      w.BitBtn1->click();
      // A failed login leaves the dialog open, so it is rejected here, and exec() returns
      // Rejected.
      if (w.isVisible()) w.reject();
    });
    EXPECT_EQ(w.exec(), QDialog::Rejected);  // not logged in
    unlockAndCheck("LoginWindow::logIn");
  }
}

TEST(ErrorBoundary, EveryKindOfExceptionEndsInTheErrorBox) {
  ScriptedPrompter prompter;
  // While scope lives, messages go to the scripted prompter, whose captioned() gives
  // "caption|text".
  ScopedPrompter scope(prompter);
  // RunGuarded returns true when the callable returns normally and false when it throws. DbError
  // and std::runtime_error show their own text under 错误; anything else, such as a thrown int,
  // shows the general unknown-error text.
  EXPECT_TRUE(RunGuarded([] {}));
  EXPECT_FALSE(RunGuarded([] { throw DbError("数据库文件已损坏"); }));
  EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("plain"); }));
  EXPECT_FALSE(RunGuarded([] { throw 42; }));
  EXPECT_EQ(prompter.captioned(), (QStringList{QStringLiteral("错误|数据库文件已损坏"), QStringLiteral("错误|plain"),
                                               QStringLiteral("错误|发生未知错误，操作没有完成。")}));
}

}  // namespace
