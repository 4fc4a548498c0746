#include "ApplicantStore.h"
#include "ApplicantModel.h"
#include "Clock.h"
#include "Globals.h"
#include "Helpers.h"
#include "Ini.h"
#include "TestHelpers.h"
#include "TestJpeg.h"
#include "TestWorkspace.h"
#include "MainWindow.h"
#include "EntryWindow.h"
#include "TreeCombo.h"
#include "FieldConf.h"
#include "Workspace.h"
#include "Schema.h"
#include "ServerConnection.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QHeaderView>
#include <QTableView>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QAbstractItemView>
#include <QSet>
#include <QStatusBar>
#include <QTreeWidget>

#include <QFocusEvent>
#include <QWheelEvent>

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

bool PickInTree(TreeCombo* combo, const QString& code) {
  for (QTreeWidgetItemIterator it(combo->tree()); *it; ++it)
    if ((*it)->data(0, Qt::UserRole).toString() == code) return combo->pick(*it);
  ADD_FAILURE() << "no node " << code.toStdString();
  return false;
}

// A valid applicant typed into the form.
void FillValid(EntryWindow& w, const QString& name = QStringLiteral("O'Brien 张"),
               const QString& number = QStringLiteral("11010519491231002x")) {
  w.edtXm->setText(name);
  Choose(w.cbbIDStyle, "1");
  w.edtSfzh->setText(number);
  w.edtHj->setText(QStringLiteral("南京'); DROP TABLE bm; --"));
  Choose(w.cbbZgzl, "3");
  PickInTree(w.cbbRjxk, "A02");
  Choose(w.cbbZylb, "1");
  Choose(w.cbbXb, "2");
  Choose(w.cbbMz, "01");
  w.dtCsrq->setDate(QDate(1949, 12, 31));
  w.cbbByxx->setText(QStringLiteral("示范大学"));
  PickInTree(w.cbbSxzy, "201001");
  Choose(w.cbbZgxw, "3");
  Choose(w.cbbZgxl, "2");
  Choose(w.cbbCszy, "1");
  w.edtMobile->setText("13912345678");
  w.rbApproved->setChecked(true);
}

// The keyboard, as the operator's: each key goes to the widget that has the focus.
void Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  QKeyEvent press(QEvent::KeyPress, key, mods, text), release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(target, &press);
  QApplication::sendEvent(target, &release);
  QCoreApplication::processEvents();
}
void Type(const QString& text) {
  for (QChar c : text) Press(c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A, Qt::NoModifier, QString(c));
}
// Shows the window as the one that takes the keyboard.
void ShowActive(QWidget& w) {
  w.resize(1280, 900);
  w.show();
  QApplication::setActiveWindow(&w);
  w.activateWindow();
  QCoreApplication::processEvents();
}

struct Workspace : TestWorkspace {
  Workspace() {
    const QString ini = MainIniPath(dir());
    WriteIni(ini, "pic", "x", "114");
    WriteIni(ini, "pic", "y", "156");
    WriteIni(ini, "pic", "size", "20");
  }
};

}  // namespace

TEST(EntryWindow, AddLoadUpdateDeleteRoundTrip) {
  Workspace ws;
  Globals().CurrentUserId = QStringLiteral("zhang");
  {
    // The limits: what is pasted past them is cut.
    EntryWindow limits;
    limits.edtSfzh->insert(QStringLiteral("1101011990010112345"));
    EXPECT_EQ(limits.edtSfzh->text(), QStringLiteral("110101199001011234"));
    limits.edtMobile->insert(QStringLiteral("139123456789"));
    EXPECT_EQ(limits.edtMobile->text(), QStringLiteral("13912345678"));
  }
  EntryWindow w;
  EXPECT_EQ(w.windowTitle(), QStringLiteral("教师资格录入"));
  EXPECT_EQ(w.cbbZgzl->count(), 7);
  EXPECT_EQ(w.cbbZgzl->itemText(0), QStringLiteral("1-幼儿园教师资格"));
  EXPECT_EQ(w.edtGzdw->text(), QStringLiteral("无"));
  EXPECT_EQ(w.cbbJszw->text(), QStringLiteral("D0-无"));
  EXPECT_FALSE(w.BitBtn4->isEnabled());

  FillValid(w);
  EXPECT_TRUE(w.BitBtn4->isEnabled());  // a real edit
  EXPECT_FALSE(w.Button4->isEnabled());
  w.addApplicant();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("提示|信息保存成功！")});
  Database& db = ws.db();
  ASSERT_EQ(Count(db, "select count(*) from bm"), 1);
  const RowSet row = db.query("select * from bm");
  EXPECT_EQ(row.text(0, "xm"), QStringLiteral("O'Brien张"));
  EXPECT_EQ(row.text(0, "sfzh"), QStringLiteral("11010519491231002X"));
  EXPECT_EQ(row.text(0, "hj"), QStringLiteral("南京'); DROP TABLE bm; --"));
  EXPECT_EQ(row.text(0, "rjxk"), QStringLiteral("A02"));
  EXPECT_EQ(row.text(0, "sxzy"), QStringLiteral("201001"));
  EXPECT_EQ(row.text(0, "jszw"), QStringLiteral("D0"));
  EXPECT_EQ(row.text(0, "csrq"), QStringLiteral("1949-12-31"));
  EXPECT_EQ(row.text(0, "flag"), QStringLiteral("3"));
  EXPECT_EQ(row.text(0, "jgyj"), QStringLiteral("1"));
  EXPECT_EQ(row.text(0, "pcid"), QStringLiteral("2026001"));
  EXPECT_EQ(row.text(0, "user"), QStringLiteral("zhang"));
  EXPECT_EQ(row.text(0, "id").size(), 30);
  EXPECT_TRUE(row.value(0, "zp").isNull());  // saved without a picture
  EXPECT_TRUE(row.value(0, "zsbh").isNull());
  EXPECT_EQ(row.text(0, "sxbx"), QString());
  EXPECT_FALSE(row.value(0, "sxbx").isNull());
  EXPECT_FALSE(w.BitBtn4->isEnabled());
  EXPECT_TRUE(w.Button4->isEnabled());
  EXPECT_EQ(vdDataModule->applicants().currentRow(), 0);
  EXPECT_EQ(w.StatusBar1->findChild<QLabel*>("StatusPanel2")->text(), QStringLiteral("记录数：1"));

  // The same person and type again is refused.
  ws.prompter().clear();
  w.clearEntry();
  FillValid(w);
  w.addApplicant();
  EXPECT_EQ(ws.prompter().captioned(),
            QStringList{QStringLiteral("注意|O'Brien张-11010519491231002X已经存在，不能增加")});
  EXPECT_EQ(Count(db, "select count(*) from bm"), 1);

  // Load, change, update.
  ws.prompter().clear();
  vdDataModule->applicants().setCurrentRow(0);
  w.loadCurrentApplicant();
  EXPECT_EQ(w.edtXm->text(), QStringLiteral("O'Brien张"));
  EXPECT_EQ(w.cbbSxzy->text().left(7), QStringLiteral("201001-"));
  EXPECT_EQ(w.cbbRjxk->text(), QStringLiteral("A02-数学"));
  EXPECT_TRUE(w.rbApproved->isChecked());
  EXPECT_FALSE(w.BitBtn6->isEnabled());  // loading is no edit
  w.edtLxdh->setText("025-83591234");
  EXPECT_TRUE(w.BitBtn6->isEnabled());
  w.updateApplicant();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("注意|信息更新成功！")});
  EXPECT_EQ(ws.prompter().shown.last().icon, Prompter::Icon::Information);  // a success, not a warning
  EXPECT_EQ(db.scalar("select lxdh from bm").toString(), QStringLiteral("025-83591234"));
  EXPECT_EQ(Count(db, "select count(*) from bm"), 1);

  // Delete asks, then removes the row and its work history.
  db.exec("insert into grjl (bmid, qsj, zsj) select id, '2001-01-01', '2002-01-01' from bm");
  ws.prompter().clear();
  ws.prompter().answer(false);
  w.deleteApplicant();
  EXPECT_EQ(Count(db, "select count(*) from bm"), 1);
  EXPECT_EQ(ws.prompter().questions.last(), QStringLiteral("确定要删除'O''Brien张-11010519491231002X'吗？"));
  ws.prompter().answer(true);
  w.deleteApplicant();
  EXPECT_EQ(Count(db, "select count(*) from bm"), 0);
  EXPECT_EQ(Count(db, "select count(*) from grjl"), 0);
  EXPECT_TRUE(w.edtXm->text().isEmpty());
  EXPECT_FALSE(w.BitBtn5->isEnabled());
  EXPECT_EQ(vdDataModule->applicants().rowCount(), 0);
}

TEST(EntryWindow, ChainsRefuseWithoutWriting) {
  Workspace ws;
  EntryWindow w;
  FillValid(w);
  w.rgRdjgyj->setExclusive(false);
  w.rbApproved->setChecked(false);
  w.rgRdjgyj->setExclusive(true);
  w.addApplicant();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("注意|请选择认定机构意见")});
  // A warning answered Yes clears the list in the window.
  ws.prompter().clear();
  w.rbApproved->setChecked(true);
  Choose(w.cbbZgxl, "4");  // 中师 for a junior secondary type
  ws.prompter().answer(true);
  w.addApplicant();
  EXPECT_EQ(w.cbbZgxl->currentIndex(), -1);
  // Faults of the record, all in one message.
  ws.prompter().clear();
  Choose(w.cbbZgxl, "2");
  w.edtYb->setText("123");
  w.edtDzyx->setText("a@b");
  w.addApplicant();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("注意|邮编错误\r\n电子邮箱错误")});
  EXPECT_EQ(Count(ws.db(), "select count(*) from bm"), 0);
  // Update without a current row.
  ws.prompter().clear();
  w.edtYb->clear();
  w.edtDzyx->clear();
  w.updateApplicant();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("注意|无可更新的记录")});
}

TEST(EntryWindow, QualificationTypeSwitchesTheSubjectTree) {
  Workspace ws;
  EntryWindow w;
  Choose(w.cbbZgzl, "3");
  EXPECT_EQ(w.cbbRjxk->tree(), w.TreeView1);
  PickInTree(w.cbbRjxk, "A02");
  EXPECT_EQ(w.cbbRjxk->text(), QStringLiteral("A02-数学"));
  // The first node of TreeView1 cannot be picked.
  EXPECT_FALSE(w.cbbRjxk->pick(w.TreeView1->topLevelItem(0)));
  Choose(w.cbbZgzl, "5");
  EXPECT_TRUE(w.cbbRjxk->text().isEmpty());  // changing the type empties the subject
  EXPECT_EQ(w.cbbRjxk->tree(), w.TreeView2);
  Choose(w.cbbZgzl, "7");
  EXPECT_EQ(w.cbbRjxk->tree(), w.tvRjxk);
  EXPECT_TRUE(w.edtGxyj->isEnabled());
  ASSERT_EQ(w.tvRjxk->topLevelItemCount(), 1);
  EXPECT_FALSE(w.cbbRjxk->pick(w.tvRjxk->topLevelItem(0)));  // only leaves
  EXPECT_TRUE(w.cbbRjxk->pick(w.tvRjxk->topLevelItem(0)->child(0)));
  w.edtGxyj->setText("同意");
  Choose(w.cbbZgzl, "1");
  EXPECT_FALSE(w.edtGxyj->isEnabled());
  EXPECT_TRUE(w.edtGxyj->text().isEmpty());
  // Majors: the four headings cannot be picked; titles only as leaves.
  int position = 0;
  for (QTreeWidgetItemIterator it(w.tvSxzy); *it; ++it, ++position) {
    const bool heading = position == 0 || position == 483 || position == 1069 || position == 1702;
    if (heading || position == 1 || position == 484) {
      EXPECT_EQ(w.cbbSxzy->pick(*it), !heading) << position;
    }
  }
  EXPECT_FALSE(w.cbbJszw->pick(w.tvJszw->topLevelItem(0)));
  PickInTree(w.cbbJszw, "D0");
  EXPECT_EQ(w.cbbJszw->text(), QStringLiteral("D0-无"));
}

TEST(EntryWindow, LoadingARowFlagFourAndPhoto) {
  Workspace ws;
  ws.addApplicants(3, 0, 9);
  const QByteArray jpeg = Jpeg(114, 156);
  ws.db().exec("update bm set flag='4', zsbh='2026000001', zp=? where rowid=2", {jpeg});
  EntryWindow w;
  w.showCurrentApplicant();
  ApplicantModel& model = vdDataModule->applicants();
  EXPECT_EQ(model.rowCount(), 3);
  model.setCurrentRow(1);
  EXPECT_FALSE(w.rbPending->isChecked() || w.rbRejected->isChecked() || w.rbApproved->isChecked());
  EXPECT_EQ(w.edtZsbh->text(), QStringLiteral("2026000001"));
  EXPECT_EQ(w.photo(), jpeg);
  EXPECT_EQ(QFile(ws.path("temp.jpg")).size(), jpeg.size());
  // A row with a certificate number cannot be changed.
  w.edtTxdz->setText("新地址");
  w.rbApproved->setChecked(true);
  w.updateApplicant();
  EXPECT_EQ(ws.prompter().captioned().last(), QStringLiteral("注意|此记录已有证书编号，不能修改！"));
  model.setCurrentRow(0);
  EXPECT_TRUE(w.photo().isEmpty());
  EXPECT_FALSE(QFile::exists(ws.path("temp.jpg")));
  EXPECT_TRUE(w.edtZsbh->text().isEmpty());
}

TEST(EntryWindow, CaptureWindowsBringTheirPictureOrKeepThePhoto) {
  Workspace ws;
  EntryWindow w;
  const QByteArray picked = Jpeg(114, 156);
  ws.writeFile("fits.jpg", picked);
  ws.prompter().chooseFile(ws.path("fits.jpg"));
  w.choosePhotoFile();
  ASSERT_EQ(w.photo(), picked);
  // The camera window closed without a picture: the photo and its work file stay.
  OnNextDialog([](QDialog* d) { d->close(); });
  w.captureWithCamera();
  EXPECT_EQ(w.photo(), picked);
  EXPECT_EQ(QFile(ws.path("temp.jpg")).size(), picked.size());
  // The webcam's picture becomes the photo.
  qputenv("VD_WEBCAM", "simulated");
  OnNextDialog([](QDialog* d) {
    d->findChild<QPushButton*>("btnOpen")->click();
    d->findChild<QPushButton*>("btnTake")->click();
    d->close();
  });
  w.captureWithWebcam();
  qunsetenv("VD_WEBCAM");
  EXPECT_NE(w.photo(), picked);
  EXPECT_EQ(QImage::fromData(w.photo()).size(), QSize(114, 156));
  EXPECT_TRUE(w.BitBtn6->isEnabled() || w.BitBtn4->isEnabled());
}

TEST(EntryWindow, PhotoPickChecksTheSize) {
  Workspace ws;
  EntryWindow w;
  ws.writeFile("fits.jpg", Jpeg(114, 156));
  ws.writeFile("turned.jpg", Jpeg(156, 114));
  ws.writeFile("text.jpg", "not a picture at all");
  QByteArray truncated = Jpeg(114, 156);
  truncated.truncate(truncated.size() / 2);
  ws.writeFile("truncated.jpg", truncated);
  ws.prompter().chooseFile(ws.path("fits.jpg"));
  w.choosePhotoFile();
  EXPECT_FALSE(w.photo().isEmpty());
  EXPECT_TRUE(ws.prompter().shown.isEmpty());
  for (const char* bad : {"turned.jpg", "text.jpg", "truncated.jpg"}) {
    ws.prompter().clear();
    ws.prompter().chooseFile(ws.path(bad));
    w.choosePhotoFile();
    EXPECT_TRUE(w.photo().isEmpty()) << bad;
    ASSERT_EQ(ws.prompter().shown.size(), 1) << bad;
    EXPECT_EQ(ws.prompter().shown[0].caption, QStringLiteral("注意"));
  }
  // The saved record carries the picked photo.
  ws.prompter().clear();
  ws.prompter().chooseFile(ws.path("fits.jpg"));
  w.choosePhotoFile();
  FillValid(w);
  w.addApplicant();
  QFile fits(ws.path("fits.jpg"));
  ASSERT_TRUE(fits.open(QIODevice::ReadOnly));
  EXPECT_EQ(ws.db().scalar("select zp from bm").toByteArray(), fits.readAll());
  // Missing size settings give a message, not a crash.
  QFile::remove(MainIniPath(ws.dir()));
  ws.prompter().clear();
  ws.prompter().chooseFile(ws.path("fits.jpg"));
  w.choosePhotoFile();
  ASSERT_EQ(ws.prompter().shown.size(), 1);
  EXPECT_TRUE(ws.prompter().shown[0].text.contains(QStringLiteral("照片大小设置")));
}

// A merge, a receipt or an import changed the stored rows: the list and the record shown
// are read again, also when the current row stays the same.
TEST(EntryWindow, ReloadingTheListReadsTheCurrentRecordAgain) {
  Workspace ws;
  ws.addApplicants(3, 0, 4);
  EntryWindow w;
  w.showCurrentApplicant();
  ASSERT_EQ(vdDataModule->applicants().currentRow(), 0);
  ws.addApplicants(2, 0, 5);
  ws.db().exec("UPDATE bm SET cjdw = '合并后的单位'");
  w.ReloadList();
  EXPECT_EQ(vdDataModule->applicants().rowCount(), 5);
  EXPECT_EQ(w.LabeledEdit1->text(), "合并后的单位");
}

TEST(EntryWindow, MainWindowOpensItOnceAndPrintsTheReceiptOfTheCurrentApplicant) {
  Workspace ws;
  ws.addApplicants(2, 0, 4);
  MainWindow::SetEntryWindowFactory([](MainWindow&) -> QWidget* { return new EntryWindow; });
  QString printed;
  MainWindow::SetReceiptPrinter([&](MainWindow&, const QString& name, const QString& type, bool, bool) {
    printed = name + QLatin1Char('|') + type;
  });
  MainWindow main;
  main.printReceipt();
  EXPECT_EQ(ws.prompter().captioned().last(), QStringLiteral("注意|没有需要打印的数据"));
  main.openEntryWindow();
  QWidget* entry = main.entryWindow();
  ASSERT_NE(entry, nullptr);
  main.openEntryWindow();
  EXPECT_EQ(main.entryWindow(), entry);  // created once
  auto* w = qobject_cast<EntryWindow*>(entry);
  vdDataModule->applicants().setCurrentRow(1);
  main.printReceipt();
  EXPECT_EQ(printed, w->edtXm->text() + QLatin1Char('|') + TextAfter("-", w->cbbZgzl->currentText()));
  EXPECT_FALSE(printed.startsWith(QLatin1Char('|')));
  MainWindow::SetEntryWindowFactory({});
  MainWindow::SetReceiptPrinter({});
}

TEST(EntryWindow, AFailedSaveStoresNothing) {
  Workspace ws;
  EntryWindow w;
  if (ws.onServer())
    ws.db().execScript(
        "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $f$BEGIN RAISE EXCEPTION 'disk full'; END$f$; "
        "CREATE TRIGGER refuse BEFORE INSERT ON bm FOR EACH ROW EXECUTE FUNCTION refuse()");
  else
    ws.db().execScript("CREATE TRIGGER refuse BEFORE INSERT ON bm BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  FillValid(w);
  w.addApplicant();
  ASSERT_GE(ws.prompter().shown.size(), 1);
  EXPECT_EQ(ws.prompter().captioned().first(), QStringLiteral("注意|保存失败"));
  EXPECT_FALSE(ws.prompter().texts().contains(QStringLiteral("信息保存成功！")));
  EXPECT_EQ(Count(ws.db(), "select count(*) from bm"), 0);
  EXPECT_EQ(vdDataModule->applicants().rowCount(), 0);
  EXPECT_EQ(w.edtHj->text(), QStringLiteral("南京'); DROP TABLE bm; --"));  // the form stays filled
}

// On a server, a save that meets another station's import waits for it, the status bar saying
// so meanwhile, and is stored once the import's chunk is committed.
TEST(EntryWindow, ASaveWaitsForAnotherStationsImportAndSaysSo) {
  Workspace ws;
  if (!ws.onServer()) GTEST_SKIP() << "stations share a database server";
  EntryWindow w;
  auto* panel = w.StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel2"));
  ASSERT_NE(panel, nullptr);
  Database other;
  other.openServer(ws.serverUrl());
  other.execScript("BEGIN");
  LockApplicantsForChange(other);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    other.execScript("COMMIT");
  });
  QStringList seen;
  QTimer sample;
  QObject::connect(&sample, &QTimer::timeout, [&] { seen << panel->text(); });
  sample.start(100);
  FillValid(w);
  w.addApplicant();
  release.join();
  EXPECT_TRUE(std::any_of(seen.cbegin(), seen.cend(), [](const QString& t) { return t.startsWith(ServerWaitText()); }))
      << seen.join('|').toStdString();
  EXPECT_EQ(Count(ws.db(), "select count(*) from bm"), 1);
  EXPECT_EQ(panel->text(), QStringLiteral("记录数：1"));
}

TEST(EntryWindow, AnUnwritablePhotoWorkFileStopsTheSaveAndKeepsTheStoredPhoto) {
  Workspace ws;
  ws.addApplicants(1, 0, 3);
  const QByteArray stored = Jpeg(114, 156);
  ws.db().exec("update bm set zp=?", {stored});
  EntryWindow w;
  w.showCurrentApplicant();
  // temp.jpg cannot be written: a directory stands in its place.
  ASSERT_TRUE(QFile::remove(ws.path("temp.jpg")));
  ASSERT_TRUE(QDir().mkpath(ws.path("temp.jpg")));
  const QString before = ws.db().scalar("select xm || sfzh || coalesce(txdz, '') from bm").toString();

  // The loaded applicant keeps its photo; an update used to store a null one here.
  ASSERT_EQ(w.photo(), stored);
  w.edtTxdz->setText("新地址");
  ws.prompter().clear();
  w.BitBtn6->click();
  EXPECT_EQ(ws.prompter().captioned().value(0), QStringLiteral("注意|保存失败"));
  EXPECT_FALSE(ws.prompter().texts().contains(QStringLiteral("信息更新成功！")));
  EXPECT_EQ(ws.db().scalar("select zp from bm").toByteArray(), stored);
  EXPECT_EQ(ws.db().scalar("select xm || sfzh || coalesce(txdz, '') from bm").toString(), before);

  // An add stores nothing either.
  w.clearEntry();
  FillValid(w, QStringLiteral("李四"), QStringLiteral("110105194912310021"));
  ws.prompter().clear();
  w.BitBtn4->click();
  EXPECT_EQ(ws.prompter().captioned().value(0), QStringLiteral("注意|保存失败"));
  EXPECT_TRUE(ws.prompter().texts().value(1).contains(QStringLiteral("temp.jpg")));
  EXPECT_EQ(Count(ws.db(), "select count(*) from bm"), 1);
}

TEST(EntryWindow, OneBindingTableLoadsCollectsAndClearsEveryColumn) {
  Workspace ws;
  ws.addApplicants(2, 0, 11);
  // Every free-text column a value of its own, the hidden pass flags a mix.
  ws.db().exec(
      "update bm set bmh='B1', csd='南京', txdz='府路1号', yb='210000', lxdh='025-1234567', dzyx='a@b.cn', "
      "dah='D9', jddwname='鉴定单位', jddwadd='单位地址', jddwtel='025-7654321', jddwZip='210001', ms='优', "
      "mszz='张组长', sj='良', sjzz='李组长', wyhyj='同意认定', zr='王主任', remark='备注', cjdw='一组', "
      "flag='2', jgyj=0, sxpdjdPassed=1, msPassed=1, wyhyjPassed=0, wyhyjDate='2026-05-04', tbsj='2026-05-03'");
  EntryWindow w;
  w.showCurrentApplicant();
  ApplicantModel& model = vdDataModule->applicants();
  model.setCurrentRow(1);
  const VdRcd stored = RecordFromRow(model.record(1), 0);
  Globals().CurrentBatchId = stored.pcid;
  Globals().CurrentUserId = stored.user;
  Globals().CurrentPointId = stored.bmd;
  const QHash<QString, QVariant> expected = ApplicantValues(stored, {});
  const QHash<QString, QVariant> collected = ApplicantValues(w.collect(), {});
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    if (it.key() == QLatin1String("lrsj") || it.key() == QLatin1String("id")) continue;  // set by the store
    EXPECT_EQ(collected.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
  }

  // 清除: every field empty or at its default, no current row, nothing enabled by it.
  w.clearEntry();
  const VdRcd cleared = w.collect();
  for (const QString& value : {cleared.xm, cleared.sfzh, cleared.zgzl, cleared.rjxk, cleared.sxzy, cleared.byxx,
                               cleared.txdz, cleared.remark, cleared.cjdw, cleared.flag, cleared.bmh})
    EXPECT_TRUE(value.isEmpty()) << value.toStdString();
  EXPECT_EQ(cleared.gzdw, QStringLiteral("无"));
  EXPECT_EQ(cleared.jszw, QStringLiteral("D0"));
  for (const QString& day : {cleared.csrq, cleared.tbsj, cleared.wyhyjDate})
    EXPECT_EQ(day, Today().toString(Qt::ISODate));
  EXPECT_FALSE(cleared.sxpdjdPassed || cleared.msPassed);
  EXPECT_TRUE(w.photo().isEmpty());
  EXPECT_EQ(model.currentRow(), -1);
  EXPECT_FALSE(w.BitBtn4->isEnabled());
  EXPECT_FALSE(w.BitBtn6->isEnabled());
  EXPECT_FALSE(w.BitBtn5->isEnabled());
  EXPECT_FALSE(w.Button4->isEnabled());
}

TEST(EntryWindow, UpdateAfterClearOrDeleteOverwritesNobody) {
  Workspace ws;
  ws.addApplicants(3, 0, 12);
  EntryWindow w;
  w.showCurrentApplicant();
  // Opening, and initialising again (creation and show), are no edits.
  EXPECT_FALSE(w.BitBtn4->isEnabled());
  EXPECT_FALSE(w.BitBtn6->isEnabled());
  w.setUpForm();
  w.showCurrentApplicant();
  EXPECT_FALSE(w.BitBtn4->isEnabled());
  EXPECT_FALSE(w.BitBtn6->isEnabled());
  EXPECT_TRUE(w.BitBtn5->isEnabled());
  const QString before =
      ws.db().scalar("select group_concat(id || xm || sfzh || coalesce(cjdw, ''), '|') from bm").toString();

  // A new person typed after 清除, then 更新 pressed instead of 增加.
  w.clearEntry();
  FillValid(w, QStringLiteral("新来者"), QStringLiteral("110105194912310021"));
  EXPECT_TRUE(w.BitBtn6->isEnabled());
  ws.prompter().clear();
  w.BitBtn6->click();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("注意|无可更新的记录")});
  EXPECT_EQ(ws.db().scalar("select group_concat(id || xm || sfzh || coalesce(cjdw, ''), '|') from bm").toString(),
            before);

  // The same after a delete.
  vdDataModule->applicants().setCurrentRow(0);
  ws.prompter().answer(true);
  w.BitBtn5->click();
  EXPECT_EQ(Count(ws.db(), "select count(*) from bm"), 2);
  EXPECT_EQ(vdDataModule->applicants().currentRow(), -1);
  FillValid(w, QStringLiteral("新来者"), QStringLiteral("110105194912310021"));
  ws.prompter().clear();
  w.BitBtn6->click();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("注意|无可更新的记录")});
  EXPECT_EQ(Count(ws.db(), "select count(*) from bm where xm = '新来者'"), 0);
}

TEST(EntryWindow, FitsTheRecommendedScreenWithoutHorizontalScrolling) {
  Workspace ws;
  ws.addApplicants(5, 0, 13);
  // 1024 x 768 less the main window's menu, tool and status bars and the child's frame;
  // and a wider screen, where the fields stand two pairs a row.
  for (const QSize size : {QSize(1016, 610), QSize(1272, 650), QSize(1912, 960)}) {
    EntryWindow w;
    w.resize(size);
    w.show();
    QCoreApplication::processEvents();
    auto* scroll = w.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QWidget* viewport = scroll->viewport();
    EXPECT_LE(scroll->widget()->width(), viewport->width()) << size.width();
    // An 18-character number shows whole; on the large screen no caption is broken.
    EXPECT_GE(w.edtSfzh->width() - 8, w.edtSfzh->fontMetrics().horizontalAdvance("32010219760712345X")) << size.width();
    if (size.width() > 1900)
      for (QLabel* label : scroll->widget()->findChildren<QLabel*>())
        EXPECT_FALSE(label->wordWrap() && label->text().endsWith("：")) << label->text().toStdString();
    for (QWidget* field : scroll->widget()->findChildren<QWidget*>()) {
      if (!field->isVisibleTo(scroll->widget()) || field->parentWidget() != scroll->widget()) continue;
      const QRect r(field->mapTo(viewport, QPoint(0, 0)), field->size());
      EXPECT_GE(r.left(), 0) << field->objectName().toStdString();
      EXPECT_LE(r.right(), viewport->width()) << field->objectName().toStdString() << " at " << size.width();
    }
    // The list keeps its five columns, and an identity number shows in full.
    const int idColumn = w.DBGrid1->columnWidth(2);
    EXPECT_GE(idColumn, w.DBGrid1->fontMetrics().horizontalAdvance(QStringLiteral("32010219760712345X")));
    int columns = w.DBGrid1->verticalHeader()->width();
    for (int c = 1; c <= 5; ++c) columns += w.DBGrid1->columnWidth(c);
    EXPECT_LE(columns, w.DBGrid1->viewport()->width() + w.DBGrid1->verticalHeader()->width());
  }
}

TEST(EntryWindow, MajorTreeOpensOnTheLoadedMajor) {
  Workspace ws;
  ws.addApplicants(1, 0, 14);
  ws.db().exec("update bm set sxzy = '205003'");
  EntryWindow w;
  w.showCurrentApplicant();
  w.tvSxzy->setCurrentItem(nullptr);
  w.cbbSxzy->showPopup();
  ASSERT_NE(w.tvSxzy->currentItem(), nullptr);
  EXPECT_TRUE(w.tvSxzy->currentItem()->text(0).startsWith(QStringLiteral("205003-")));
  EXPECT_TRUE(w.tvSxzy->currentItem()->parent()->isExpanded());
  w.cbbSxzy->hidePopup();
  // The next record has no major: its tree opens at the top, folded, with nothing chosen
  // (not on the record before's major).
  ws.addApplicants(1, 0, 15);
  ws.db().exec("update bm set sxzy = '' where sxzy <> '205003'");
  w.ReloadList();
  for (int row = 0; row < 2 && !w.cbbSxzy->text().isEmpty(); ++row) w.DBGrid1->selectRow(row);
  ASSERT_TRUE(w.cbbSxzy->text().isEmpty());
  w.cbbSxzy->showPopup();
  EXPECT_EQ(w.tvSxzy->currentItem(), nullptr);
  EXPECT_TRUE(w.tvSxzy->selectedItems().isEmpty());
  for (int i = 0; i < w.tvSxzy->topLevelItemCount(); ++i) EXPECT_FALSE(w.tvSxzy->topLevelItem(i)->isExpanded());
  w.cbbSxzy->hidePopup();
}

// After 增加 the new applicant's row is current and in view, at the end of a long list.
TEST(EntryWindow, TheAddedApplicantIsScrolledIntoView) {
  Workspace ws;
  ws.addApplicants(60, 0, 17);
  EntryWindow w;
  ShowActive(w);
  w.resize(1024, 700);
  QCoreApplication::processEvents();
  w.DBGrid1->selectRow(0);
  w.DBGrid1->scrollToTop();
  w.clearEntry();
  FillValid(w);
  w.addApplicant();
  QCoreApplication::processEvents();
  const int last = w.DBGrid1->model()->rowCount() - 1;
  ASSERT_EQ(last, 60);
  EXPECT_EQ(ws.dm().applicants().currentRow(), last);
  const QRect row = w.DBGrid1->visualRect(w.DBGrid1->model()->index(last, 1));
  EXPECT_TRUE(w.DBGrid1->viewport()->rect().contains(row)) << row.y() << " in " << w.DBGrid1->viewport()->height();
}

TEST(EntryWindow, LeavingTheNumberDerivesBirthDateAndSex) {
  Workspace ws;
  EntryWindow w;
  const auto leave = [&] {
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(w.edtSfzh, &out);
  };
  Choose(w.cbbIDStyle, "1");
  w.edtSfzh->setText("110105491231001");
  leave();
  EXPECT_EQ(w.dtCsrq->date(), QDate(1949, 12, 31));
  EXPECT_EQ(w.cbbXb->currentText(), QStringLiteral("1-男"));
  // Left again without a change: derived again.
  Choose(w.cbbXb, "2");
  w.dtCsrq->setDate(QDate(2000, 1, 1));
  leave();
  EXPECT_EQ(w.dtCsrq->date(), QDate(1949, 12, 31));
  EXPECT_EQ(w.cbbXb->currentText(), QStringLiteral("1-男"));
  // A number whose date is no date keeps the number and says why.
  w.edtSfzh->setText("110105490031002");
  leave();
  EXPECT_EQ(w.edtSfzh->text(), QStringLiteral("110105490031002"));
  ASSERT_EQ(ws.prompter().shown.size(), 1);
}

TEST(EntryWindow, FieldConfigurationIsReadAtCreation) {
  Workspace ws;
  {
    EntryWindow w;
    ASSERT_EQ(w.fields().size(), 12);  // the shipped file
    EXPECT_EQ(w.fields()[2].name, QStringLiteral("xb"));
    EXPECT_EQ(w.fields()[2].describe, QStringLiteral("性别"));
    EXPECT_EQ(w.fields()[10].type, QStringLiteral("tree"));
    EXPECT_TRUE(ws.prompter().shown.isEmpty());
  }
  ws.writeFile("conf/FieldConf.xml",
               "<Fields><Field><name>xm</name><describe>姓名</describe></Field>"
               "<Field><name>xm; DROP TABLE bm</name></Field>"
               "<Field><name>mz</name><Rtable>sqlite_master</Rtable></Field></Fields>");
  {
    EntryWindow w;
    ASSERT_EQ(w.fields().size(), 1);  // fields naming no column or table of the schema are left out
    EXPECT_EQ(w.fields()[0].name, QStringLiteral("xm"));
  }
  ws.writeFile("conf/FieldConf.xml", "<Fields><Field>");
  EntryWindow w;
  EXPECT_TRUE(w.fields().isEmpty());
  ASSERT_EQ(ws.prompter().shown.size(), 1);
  EXPECT_TRUE(ws.prompter().shown[0].text.startsWith(QStringLiteral("xml载入失败\r\r")));
}

TEST(EntryWindow, SchoolPickerReadsTheDepartmentTree) {
  Workspace ws;
  EntryWindow w;
  ws.writeFile("conf/yx",
               ToGbk(QStringLiteral("示范大学\r\n\t教育学院\r\n\t\t学前教育系\r\n 文学院\r\n示范师范学院\r\n")));
  w.cbbByxx->showPopup();  // reloads the tree each time it drops down
  ASSERT_EQ(w.tvSsyx->topLevelItemCount(), 2);
  QTreeWidgetItem* deepest = w.tvSsyx->topLevelItem(0)->child(0)->child(0);
  ASSERT_NE(deepest, nullptr);
  EXPECT_TRUE(w.cbbByxx->pick(deepest));
  EXPECT_EQ(w.cbbByxx->text(), QStringLiteral("示范大学教育学院学前教育系"));
  ASSERT_EQ(w.tvSsyx->topLevelItem(0)->childCount(), 2);
  EXPECT_EQ(w.tvSsyx->topLevelItem(0)->child(1)->text(0), QStringLiteral("文学院"));  // a space counts as a level
  ws.writeFile("conf/yx", "top\r\n\t\ttoo deep\r\n");
  w.cbbByxx->showPopup();
  EXPECT_EQ(w.tvSsyx->topLevelItemCount(), 0);
  ASSERT_EQ(ws.prompter().shown.size(), 1);
  EXPECT_TRUE(ws.prompter().shown[0].text.contains(QStringLiteral("层次不正确")));
  w.cbbByxx->hidePopup();
}

// The wheel over a pick list, a code tree or a date scrolls the form: the record and the
// buttons stay as they were.
TEST(EntryWindow, TheWheelNeverChangesARecord) {
  Workspace ws;
  ws.addApplicants(1, 0, 15);
  EntryWindow w;
  w.showCurrentApplicant();
  const QString nation = w.cbbMz->currentText(), major = w.cbbSxzy->text();
  const QDate birth = w.dtCsrq->date();
  const bool add = w.BitBtn4->isEnabled(), update = w.BitBtn6->isEnabled();
  for (QWidget* field : {static_cast<QWidget*>(w.cbbMz), static_cast<QWidget*>(w.cbbSxzy),
                         static_cast<QWidget*>(w.dtCsrq), static_cast<QWidget*>(w.dtCsrq->findChild<QLineEdit*>())}) {
    if (!field) continue;
    for (int delta : {-120, 120}) {
      QWheelEvent wheel(QPointF(5, 5), field->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(field, &wheel);
    }
  }
  EXPECT_EQ(w.cbbMz->currentText(), nation);
  EXPECT_EQ(w.cbbSxzy->text(), major);
  EXPECT_EQ(w.dtCsrq->date(), birth);
  EXPECT_EQ(w.BitBtn4->isEnabled(), add);
  EXPECT_EQ(w.BitBtn6->isEnabled(), update);
}

// A click on the current row reloads the form from the record: what was typed gives way.
TEST(EntryWindow, ClickingTheCurrentRowReloadsIt) {
  Workspace ws;
  ws.addApplicants(2, 0, 16);
  EntryWindow w;
  w.DBGrid1->selectRow(1);
  const QModelIndex current = w.DBGrid1->model()->index(1, 0);
  ASSERT_EQ(ws.dm().applicants().currentRow(), 1);
  const QString stored = w.edtXm->text();
  ASSERT_FALSE(stored.isEmpty());
  w.edtXm->setText(stored + "改");
  emit w.DBGrid1->pressed(current);
  emit w.DBGrid1->clicked(current);
  EXPECT_EQ(w.edtXm->text(), stored);
}

// On a database server: the server goes away in the middle of a save (here it ends the
// connection while the row is being inserted). The save fails saying so and stores nothing;
// the next save connects again and is stored.
TEST(EntryWindow, AServerThatGoesAwayDuringTheSaveStoresNothingAndTheNextSaveConnects) {
  Workspace ws;
  if (!ws.onServer()) GTEST_SKIP() << "a database server's behaviour";
  EntryWindow w;
  ws.db().execScript(
      "CREATE FUNCTION vanish() RETURNS trigger LANGUAGE plpgsql AS "
      "$f$BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END$f$; "
      "CREATE TRIGGER vanish BEFORE INSERT ON bm FOR EACH ROW EXECUTE FUNCTION vanish()");
  FillValid(w);
  w.addApplicant();
  ASSERT_EQ(ws.prompter().captioned().size(), 2);
  EXPECT_EQ(ws.prompter().captioned().first(), QStringLiteral("注意|保存失败"));
  EXPECT_TRUE(ws.prompter().texts().last().contains(QStringLiteral("的连接已断开，本次操作没有保存")))
      << ws.prompter().texts().last().toStdString();
  EXPECT_EQ(Count(ws.db(), "select count(*) from bm"), 0);  // a new connection
  ws.db().execScript("DROP TRIGGER vanish ON bm");
  ws.prompter().clear();
  w.addApplicant();
  EXPECT_EQ(ws.prompter().captioned(), QStringList{QStringLiteral("提示|信息保存成功！")});
  EXPECT_EQ(Count(ws.db(), "select count(*) from bm"), 1);
}

// On a database server the list follows the other stations: an applicant another station
// adds appears, one it changes is read again, one it removes goes; the current applicant
// stays current, and only the rows named are read.
TEST(EntryWindow, TheListFollowsWhatOtherStationsSave) {
  Workspace ws;
  if (!ws.onServer()) GTEST_SKIP() << "a database server's behaviour";
  ws.addApplicants(5, 0, 7);
  EntryWindow w;
  ApplicantModel& list = vdDataModule->applicants();
  ASSERT_EQ(list.rowCount(), 5);
  list.setCurrentRow(3);
  const QString current = list.id(3), first = list.id(0), second = list.id(1);
  Database other;
  other.openServer(ws.serverUrl());
  other.exec("UPDATE bm SET xm = '改过的' WHERE id = ?", {second});
  other.exec("DELETE FROM bm WHERE id = ?", {first});
  other.exec("INSERT INTO bm (id, xm, sfzh, zgzl, lrsj) VALUES ('NEW1', '新来的', '110101199001011234', '1', '2099')");
  // Notices arrive once the other station has committed; the window looks every second.
  for (int i = 0; i < 50 && list.rowCount() != 5; ++i) {
    QThread::msleep(20);
    w.followOtherStations();
  }
  for (int i = 0; i < 10; ++i) w.followOtherStations();
  ASSERT_EQ(list.rowCount(), 5);
  EXPECT_EQ(list.id(list.rowCount() - 1), QStringLiteral("NEW1"));
  EXPECT_EQ(list.text(0, "xm"), QStringLiteral("改过的"));
  EXPECT_EQ(list.id(list.currentRow()), current);
  EXPECT_EQ(w.edtXm->text(), ws.db().scalar("SELECT xm FROM bm WHERE id = ?", {current}).toString());
  // Many rows in one transaction (an import elsewhere, a row per statement): after the first
  // 200 one notice to read the list again, which is read again with the current one kept.
  Database listener;
  listener.openServer(ws.serverUrl());
  listener.takeChangeNotices();
  other.exec("UPDATE bm SET gzdw = '新单位'");
  {
    Transaction import(other);
    for (int i = 1; i <= 300; ++i)
      other.exec("INSERT INTO bm (id, xm, sfzh, zgzl, lrsj) VALUES (?, '批量', ?, '1', '2100')",
                 {QStringLiteral("M%1").arg(i), QStringLiteral("1%1").arg(i)});
    import.commit();
  }
  QStringList heard;
  for (int i = 0; i < 50 && !heard.contains("*"); ++i) {
    QThread::msleep(20);
    heard << listener.takeChangeNotices();
  }
  EXPECT_TRUE(heard.contains("*"));
  EXPECT_LE(heard.size(), 5 + 200 + 1);
  for (int i = 0; i < 50 && list.rowCount() != 305; ++i) {
    QThread::msleep(20);
    w.followOtherStations();
  }
  EXPECT_EQ(list.rowCount(), 305);
  EXPECT_EQ(list.id(list.currentRow()), current);
  EXPECT_EQ(list.text(list.currentRow(), "gzdw"), QStringLiteral("新单位"));
}

// A new applicant typed from the first field on with the keyboard alone: the number's
// derivation and check run, pick lists open and choose by key, Tab passes the certificate
// number by, and an invalid number to be typed again gets the cursor back.
TEST(EntryWindow, ANewApplicantIsTypedWithTheKeyboardAlone) {
  Workspace ws;
  EntryWindow w;
  ShowActive(w);
  EXPECT_EQ(QApplication::focusWidget(), w.edtXm);
  EXPECT_EQ(w.cbbIDStyle->currentText(), QStringLiteral("1-身份证"));
  Type(QStringLiteral("Zhang"));
  Press(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), w.edtSfzh);
  // Passing by the empty number and back asks nothing (the save says it is missing).
  Press(Qt::Key_Tab);
  Press(Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_EQ(QApplication::focusWidget(), w.edtSfzh);
  EXPECT_TRUE(ws.prompter().questions.isEmpty());
  // An invalid number, to be typed again: emptied, and the cursor is back in it.
  Type(QStringLiteral("110105194912310021"));
  ws.prompter().answer(true);
  Press(Qt::Key_Tab);
  ASSERT_EQ(ws.prompter().questions.size(), 1);
  EXPECT_TRUE(ws.prompter().questions[0].startsWith(QStringLiteral("您输入的身份证号有误")));
  EXPECT_TRUE(w.edtSfzh->text().isEmpty());
  EXPECT_EQ(QApplication::focusWidget(), w.edtSfzh);
  Type(QStringLiteral("11010519491231002X"));
  Press(Qt::Key_Tab);
  EXPECT_EQ(w.dtCsrq->date(), QDate(1949, 12, 31));
  EXPECT_EQ(w.cbbXb->currentText(), QStringLiteral("2-女"));
  ASSERT_EQ(QApplication::focusWidget(), w.cbbIDStyle);
  // A closed list ignores typing and arrows; F4, Alt+Down and Space open it, and there the
  // arrows and Enter choose.
  const int card = w.cbbIDStyle->currentIndex();
  for (int key : {int(Qt::Key_A), int(Qt::Key_Down), int(Qt::Key_End), int(Qt::Key_PageDown)}) Press(key);
  EXPECT_EQ(w.cbbIDStyle->currentIndex(), card);
  EXPECT_FALSE(w.cbbIDStyle->view()->isVisible());
  Press(Qt::Key_F4);
  ASSERT_TRUE(w.cbbIDStyle->view()->isVisible());
  Press(Qt::Key_Down);
  Press(Qt::Key_Return);
  EXPECT_FALSE(w.cbbIDStyle->view()->isVisible());
  EXPECT_EQ(w.cbbIDStyle->currentIndex(), card + 1);
  for (const auto& open : {std::pair{int(Qt::Key_Down), Qt::KeyboardModifiers(Qt::AltModifier)},
                           std::pair{int(Qt::Key_Space), Qt::KeyboardModifiers(Qt::NoModifier)}}) {
    ASSERT_EQ(QApplication::focusWidget(), w.cbbIDStyle);
    Press(open.first, open.second, open.first == Qt::Key_Space ? QStringLiteral(" ") : QString());
    ASSERT_TRUE(w.cbbIDStyle->view()->isVisible());
    Press(Qt::Key_Escape);  // closed without a choice
    EXPECT_EQ(w.cbbIDStyle->currentIndex(), card + 1);
  }
  Press(Qt::Key_F4);
  Press(Qt::Key_Up);
  Press(Qt::Key_Enter);
  EXPECT_EQ(w.cbbIDStyle->currentIndex(), card);
  Press(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), w.edtGzdw);  // past the certificate number
  EXPECT_TRUE(w.BitBtn4->isEnabled());
}

// Tabbing through every field of a loaded record is no edit: 增加 and 更新 stay disabled,
// 个人简历 enabled, nothing is asked, nothing changes.
TEST(EntryWindow, TabbingThroughALoadedRecordChangesNothing) {
  Workspace ws;
  ws.addApplicants(1, 0, 15);
  ws.db().exec(QStringLiteral("update bm set zjlx='1', sfzh='11010519491231002X', csrq='1980-01-01', xb='1'"));
  EntryWindow w;
  ShowActive(w);
  w.ReloadList();
  w.DBGrid1->selectRow(0);
  ASSERT_EQ(w.edtSfzh->text(), QStringLiteral("11010519491231002X"));
  const VdRcd before = w.collect();
  ASSERT_FALSE(w.BitBtn4->isEnabled());
  ASSERT_TRUE(w.Button4->isEnabled());
  w.edtXm->setFocus();
  QCoreApplication::processEvents();
  QSet<QWidget*> visited;
  for (int i = 0; i < 120; ++i) {
    visited.insert(QApplication::focusWidget());
    Press(Qt::Key_Tab);
  }
  EXPECT_TRUE(visited.contains(w.edtSfzh));
  EXPECT_TRUE(visited.contains(w.cbbXb));
  EXPECT_FALSE(visited.contains(w.edtZsbh));
  EXPECT_TRUE(ws.prompter().shown.isEmpty());
  EXPECT_TRUE(ws.prompter().questions.isEmpty());
  EXPECT_FALSE(w.BitBtn4->isEnabled());
  EXPECT_FALSE(w.BitBtn6->isEnabled());
  EXPECT_TRUE(w.Button4->isEnabled());
  const VdRcd after = w.collect();
  EXPECT_EQ(after.csrq, before.csrq);  // not re-derived from the number
  EXPECT_EQ(after.xb, before.xb);
  // A number really changed is read again.
  w.edtSfzh->setFocus();
  QCoreApplication::processEvents();
  w.edtSfzh->setText(QStringLiteral("110105491231001"));
  Press(Qt::Key_Tab);
  EXPECT_EQ(w.dtCsrq->date(), QDate(1949, 12, 31));
  EXPECT_TRUE(w.BitBtn6->isEnabled());
}

// A shot through the camera window answered with 取消 leaves the form's photo and its buttons
// as they were; one answered with 确定 becomes the photo (and the work file holds it).
TEST(EntryWindow, ACancelledShotLeavesThePhoto) {
  Workspace ws;
  ws.addApplicants(1, 0, 18);
  ws.writeFile("CapCfg.ini", "[CaptureCfg]\nCapIndex=1\n");
  EntryWindow w;
  w.showCurrentApplicant();
  const QByteArray stored = w.photo();
  ASSERT_FALSE(w.BitBtn6->isEnabled());
  const auto shoot = [&](bool save) {
    OnNextDialog([&ws, save](QDialog* d) {
      OnNextDialog([](QDialog* choice) { choice->findChild<QPushButton*>("btnOK")->click(); });
      d->findChild<QPushButton*>("Btn_CapOpen")->click();
      ws.prompter().answer(save);
      d->findChild<QPushButton*>("Btn_CapPic")->click();
      d->close();
    });
    w.captureWithCamera();
  };
  shoot(false);
  EXPECT_EQ(ws.prompter().questions, QStringList{QStringLiteral("确认保存相片吗？")});
  EXPECT_EQ(w.photo(), stored);
  EXPECT_FALSE(w.BitBtn6->isEnabled());
  EXPECT_EQ(QFile(ws.path("temp.jpg")).size(), stored.size());
  shoot(true);
  EXPECT_NE(w.photo(), stored);
  EXPECT_EQ(QImage::fromData(w.photo()).size(), QSize(114, 156));
  EXPECT_TRUE(w.BitBtn6->isEnabled());
  QFile work(ws.path("temp.jpg"));
  ASSERT_TRUE(work.open(QIODevice::ReadOnly));
  EXPECT_EQ(work.readAll(), w.photo());
}
