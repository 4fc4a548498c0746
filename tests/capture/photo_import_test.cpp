#include "Ini.h"
#include "PhotoCheck.h"
#include "PhotoImport.h"
#include "PhotoImportWindows.h"
#include "TestHelpers.h"
#include "TestJpeg.h"
#include "TestWorkspace.h"
#include "Workspace.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

namespace {

const QString kFirst = QStringLiteral("110105199001020017");
const QString kSecond = QStringLiteral("32010219850315002X");

// A workspace with two applicants, the demo photo size, and a folder of photo files.
struct PhotoFolder {
  TestWorkspace ws;
  QTemporaryDir photos;
  QByteArray fits = Jpeg(114, 156);
  PhotoFolder() {
    const QString ini = MainIniPath(ws.dir());
    WriteIni(ini, "pic", "x", "114");
    WriteIni(ini, "pic", "y", "156");
    WriteIni(ini, "pic", "size", "20");
    ws.addApplicant({{"sfzh", kFirst}, {"xm", "甲"}});
    ws.addApplicant({{"sfzh", kSecond}, {"xm", "乙"}});
  }
  void put(const QString& name, const QByteArray& bytes) const {
    QFile f(photos.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QByteArray photoOf(const QString& sfzh) {
    return ws.db().scalar("SELECT zp FROM bm WHERE sfzh = ?", {sfzh}).toByteArray();
  }
  // The usual folder: two stored (one named with a second dot, one in capitals), one unknown
  // number, one of the wrong size, one that is no picture, and a file that is not *.jpg.
  void fill() const {
    put(kFirst + ".jpg", fits);
    put(kSecond + ".studio.JPG", fits);
    put("110105199001020099.jpg", fits);
    put("wrong.jpg", Jpeg(156, 114));
    put("broken.jpg", "not a picture");
    put("notes.txt", "x");
  }
};

}  // namespace

TEST(PhotoImport, StoresByIdentityNumberAndLogsTheRest) {
  PhotoFolder f;
  f.fill();
  RecordingProgress progress;
  const PhotoImportResult r = ImportPhotos(f.ws.db(), f.photos.path(), MainIniPath(f.ws.dir()), progress);
  EXPECT_EQ(r.files, 5);
  EXPECT_EQ(r.stored, 2);
  QStringList log = r.log;
  log.sort();
  // Each with its reason.
  EXPECT_EQ(log, (QStringList{
                     "110105199001020099.jpg  没有该证件号码的考生", "broken.jpg  照片无法读取：不是JPEG图片",
                     QStringLiteral("wrong.jpg  照片大小不符：156 x 114 像素、%1 KB，应为 114 x 156 像素、不超过 20 KB")
                         .arg((Jpeg(156, 114).size() + 1023) / 1024)}));
  EXPECT_EQ(f.photoOf(kFirst), f.fits);
  EXPECT_EQ(f.photoOf(kSecond), f.fits);
  EXPECT_EQ(progress.max, 5);
  EXPECT_EQ(progress.position, 5);
  EXPECT_EQ(progress.texts.value(0), QStringLiteral("总人数: 5"));
  // An empty folder changes nothing.
  QTemporaryDir empty;
  EXPECT_EQ(ImportPhotos(f.ws.db(), empty.path(), MainIniPath(f.ws.dir()), progress).files, 0);
}

TEST(PhotoImport, MissingSizeSettingsStopBeforeAnything) {
  PhotoFolder f;
  f.fill();
  WriteIni(MainIniPath(f.ws.dir()), "pic", "size", "");
  RecordingProgress progress;
  EXPECT_EQ(FailureText([&] { ImportPhotos(f.ws.db(), f.photos.path(), MainIniPath(f.ws.dir()), progress); }),
            QStringLiteral("照片大小设置（main.ini [pic] x、y、size）缺少或不是数字"));
  EXPECT_TRUE(f.photoOf(kFirst).isEmpty());
}

TEST(PhotoImport, WindowAndCommand) {
  PhotoFolder f;
  f.fill();
  {
    PhotoImportWindow window(f.ws.db(), MainIniPath(f.ws.dir()));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("照片批量导入"));
    f.ws.prompter().chooseFile(f.photos.path());
    window.btnChoose->click();
    EXPECT_EQ(window.edtPicDir->text(), f.photos.path());
    window.btnImport->click();
    EXPECT_EQ(window.Label2->text(), QStringLiteral("总人数: 5"));
    EXPECT_EQ(window.Gauge1->maximum(), 5);
    EXPECT_EQ(window.Gauge1->value(), 5);
    const QStringList log = window.mmolog->toPlainText().split('\n');
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log.last(), QStringLiteral("共5个照片文件，导入2个，未导入3个，其中1个没有证件号码相同的考生"));
    EXPECT_TRUE(f.ws.prompter().shown.isEmpty());
  }
  f.ws.db().exec("UPDATE bm SET zp = NULL");
  QProcess p;
  p.start(QStringLiteral(VDCLI_BIN), {"--workdir", f.ws.dir(), "import-photos", f.photos.path()});
  ASSERT_TRUE(p.waitForFinished(60000));
  const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(p.exitCode(), 1);
  ASSERT_EQ(out.size(), 4);
  EXPECT_EQ(out.last(), QStringLiteral("共5个照片文件，导入2个，未导入3个，其中1个没有证件号码相同的考生"));
  EXPECT_EQ(f.photoOf(kFirst), f.fits);
  // An error is exit status 2.
  WriteIni(MainIniPath(f.ws.dir()), "pic", "x", "");
  p.start(QStringLiteral(VDCLI_BIN), {"--workdir", f.ws.dir(), "import-photos", f.photos.path()});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 2);
}

// Names that are no photo files: a FIFO nobody writes to, a link to an endless device, a file
// over the bound. Each is logged without being read; the import goes on.
TEST(PhotoImport, OnlyRegularFilesAreRead) {
  PhotoFolder f;
  f.put(kFirst + ".jpg", f.fits);
  ASSERT_EQ(mkfifo(QFile::encodeName(f.photos.filePath("fifo.jpg")).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link("/dev/zero", f.photos.filePath("zero.jpg")));
  ASSERT_TRUE(QFile::link(f.photos.filePath(kFirst + ".jpg"), f.photos.filePath(kSecond + ".jpg")));
  {
    QFile big(f.photos.filePath("big.jpg"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(kLargestPhotoFile + 1));
  }
  RecordingProgress progress;
  const PhotoImportResult r = ImportPhotos(f.ws.db(), f.photos.path(), MainIniPath(f.ws.dir()), progress);
  EXPECT_EQ(r.files, 5);
  EXPECT_EQ(r.stored, 2);  // a link to a photo is read like the photo
  QStringList log = r.log;
  log.sort();
  EXPECT_EQ(log, (QStringList{"big.jpg  照片无法读取：文件大于16MB", "fifo.jpg  照片无法读取：不是普通文件",
                              "zero.jpg  照片无法读取：不是普通文件"}));
  EXPECT_TRUE(r.failure.isEmpty());
  EXPECT_EQ(f.photoOf(kSecond), f.fits);
  QString why;
  EXPECT_EQ(CheckPhotoFile(f.photos.filePath("fifo.jpg"), MainIniPath(f.ws.dir()), &why), PhotoCheck::Unreadable);
  EXPECT_TRUE(why.contains(QStringLiteral("不是普通文件"))) << why.toStdString();
}

// The database refuses the 300th of 600 photos: the 299 before it stay stored, the log ends
// with why, and the window and the command say so.
TEST(PhotoImport, AFailureHalfWayKeepsWhatWasStored) {
  PhotoFolder f;
  f.ws.db().exec("DELETE FROM bm");
  f.ws.addApplicants(600, 0, 31);
  f.ws.db().exec("UPDATE bm SET zp = NULL");
  const RowSet numbers = f.ws.db().query("SELECT sfzh FROM bm");
  for (int i = 0; i < numbers.rowCount(); ++i) f.put(numbers.text(i, "sfzh") + ".jpg", f.fits);
  f.ws.db().execScript(
      "CREATE TRIGGER fail_300 BEFORE UPDATE OF zp ON bm "
      "WHEN NEW.zp IS NOT NULL AND (SELECT count(*) FROM bm WHERE zp IS NOT NULL) >= 299 BEGIN SELECT RAISE(ABORT, "
      "'磁盘故障'); END");
  RecordingProgress progress;
  const PhotoImportResult r = ImportPhotos(f.ws.db(), f.photos.path(), MainIniPath(f.ws.dir()), progress);
  EXPECT_EQ(r.stored, 299);
  EXPECT_EQ(r.notStored(), 301);
  EXPECT_TRUE(r.failure.contains(QStringLiteral("磁盘故障"))) << r.failure.toStdString();
  EXPECT_TRUE(r.failure.startsWith(QStringLiteral("导入"))) << r.failure.toStdString();
  EXPECT_EQ(r.log.last(), r.failure);
  EXPECT_FALSE(f.ws.db().inTransaction());
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM bm WHERE zp IS NOT NULL"), 299);

  f.ws.db().exec("UPDATE bm SET zp = NULL");
  PhotoImportWindow window(f.ws.db(), MainIniPath(f.ws.dir()));
  window.edtPicDir->setText(f.photos.path());
  window.btnImport->click();
  EXPECT_TRUE(window.mmolog->toPlainText().endsWith(QStringLiteral("共600个照片文件，导入299个，未导入301个")));
  ASSERT_EQ(f.ws.prompter().shown.size(), 1);
  EXPECT_TRUE(f.ws.prompter().captioned()[0].startsWith(QStringLiteral("错误|导入")));
  EXPECT_TRUE(window.btnImport->isEnabled());

  f.ws.db().exec("UPDATE bm SET zp = NULL");
  QString out;
  EXPECT_EQ(RunProgram(QStringLiteral(VDCLI_BIN), {"--workdir", f.ws.dir(), "import-photos", f.photos.path()}, &out),
            2);
  EXPECT_TRUE(out.endsWith(QStringLiteral("共600个照片文件，导入299个，未导入301个"))) << out.toStdString();
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM bm WHERE zp IS NOT NULL"), 299);
}

// On a server, a connection lost in the middle: the count is what was committed (the batches
// before), the files of the lost batch are listed as not stored, and a second run stores the
// rest.
TEST(PhotoImport, ALostConnectionCountsOnlyWhatWasCommitted) {
  PhotoFolder f;
  if (!f.ws.onServer()) GTEST_SKIP() << "a connection to a database server";
  f.ws.db().exec("DELETE FROM bm");
  f.ws.addApplicants(400, 0, 32);
  f.ws.db().exec("UPDATE bm SET zp = NULL");
  const RowSet numbers = f.ws.db().query("SELECT sfzh FROM bm");
  for (int i = 0; i < numbers.rowCount(); ++i) f.put(numbers.text(i, "sfzh") + ".jpg", f.fits);
  // After 300 files (one batch of 250 committed, 50 in the open one) the server drops the
  // import's connection.
  ConnectionCutAt progress(f.ws, 300);
  const PhotoImportResult r = ImportPhotos(f.ws.db(), f.photos.path(), MainIniPath(f.ws.dir()), progress);
  EXPECT_EQ(r.stored, 250);
  EXPECT_FALSE(r.failure.isEmpty());
  // The files of the lost batch (the 50 stored one at a time before the loss, or all those
  // held for one bulk statement) are listed, and none of them has its photo.
  const QStringList lost = r.log.filter(QStringLiteral("  未能保存"));
  EXPECT_GE(lost.size(), 50) << r.log.join('\n').toStdString();
  for (const QString& line : lost)
    EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM bm WHERE zp IS NOT NULL AND sfzh = ?",
                    {line.section(QLatin1Char('.'), 0, 0)}),
              0)
        << line.toStdString();
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM bm WHERE zp IS NOT NULL"), 250);

  RecordingProgress again;
  const PhotoImportResult second = ImportPhotos(f.ws.db(), f.photos.path(), MainIniPath(f.ws.dir()), again);
  EXPECT_TRUE(second.failure.isEmpty()) << second.failure.toStdString();
  EXPECT_EQ(second.stored, 400);
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM bm WHERE zp IS NOT NULL"), 400);
  EXPECT_EQ(Count(f.ws.db(), "SELECT count(*) FROM bm"), 400);
}

TEST(PhotoImport, SizeWindowShowsAndWritesTheSettings) {
  PhotoFolder f;
  PhotoSizeWindow window(MainIniPath(f.ws.dir()));
  EXPECT_EQ(window.edtX->text(), "114");
  EXPECT_EQ(window.edtY->text(), "156");
  EXPECT_EQ(window.edtSize->text(), "20");
  window.edtSize->setText("二十");
  window.btnOK->click();
  EXPECT_EQ(f.ws.prompter().captioned(), QStringList{QStringLiteral("注意|输入数字")});
  window.edtSize->setText("30");
  window.btnOK->click();
  EXPECT_EQ(IniFile(MainIniPath(f.ws.dir())).value("pic", "size"), "30");
}
