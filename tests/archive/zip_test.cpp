#include "Zip.h"

#include "ScriptedPrompter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <zip.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace vd;

namespace {

const QString kFixtures = QStringLiteral(VD_TEST_DATA "/zip");

QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void Write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QStringList FilesBelow(const QString& dir) {
  QStringList out;
  QDir d(dir);
  for (const QFileInfo& fi : d.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (fi.isDir())
      for (const QString& f : FilesBelow(fi.filePath())) out << fi.fileName() + QLatin1Char('/') + f;
    else
      out << fi.fileName();
  }
  out.sort();
  return out;
}

// An archive written straight with libzip, for entries our writer would never make.
struct RawEntry {
  QByteArray name;
  QByteArray data;
  bool link = false;
};
void MakeRawZip(const QString& path, const QList<RawEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const RawEntry& e : entries) {
    // libzip keeps the buffer until zip_close; the entries outlive the archive here.
    zip_source_t* src = zip_source_buffer(z, e.data.constData(), e.data.size(), 0);
    const zip_int64_t i = zip_file_add(z, e.name.constData(), src, ZIP_FL_ENC_RAW);
    ASSERT_GE(i, 0) << zip_strerror(z);
    if (e.link) zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777) << 16);
  }
  ASSERT_EQ(zip_close(z), 0);
}

}  // namespace

TEST(Zip, ReadsPkwareAndAesArchivesMadeByOtherTools) {
  for (const char* name : {"pkware.zip", "aes256.zip"}) {
    QTemporaryDir out;
    ZipReader zip;
    ASSERT_TRUE(zip.open(kFixtures + QLatin1Char('/') + QLatin1String(name), QStringLiteral("fixturepw"))) << name;
    EXPECT_EQ(zip.entryCount(), 2);
    ASSERT_TRUE(zip.extractAll(out.path(), Overwrite::Never)) << name << zip.errorText().toStdString();
    EXPECT_EQ(FilesBelow(out.path()), (QStringList{"sub/inner.txt", "top.txt"}));
    EXPECT_EQ(QString::fromUtf8(Read(out.path() + "/sub/inner.txt")), QStringLiteral("甲乙丙\n"));
    EXPECT_EQ(QFileInfo(out.path() + "/top.txt").lastModified().date(), QDate(2020, 1, 2));
  }
}

TEST(Zip, WrongPasswordOrDamageExtractsNothing) {
  QTemporaryDir out;
  for (const char* name : {"pkware.zip", "aes256.zip"}) {
    ZipReader zip;
    ASSERT_TRUE(zip.open(kFixtures + QLatin1Char('/') + QLatin1String(name), QStringLiteral("wrong")));
    EXPECT_FALSE(zip.extractAll(out.path(), Overwrite::Never));
    EXPECT_FALSE(zip.errorText().isEmpty());
  }
  EXPECT_TRUE(FilesBelow(out.path()).isEmpty());

  QByteArray damaged = Read(kFixtures + "/pkware.zip");
  // Inside the first entry's data, after its local header, name and extra field.
  const int dataStart = 30 + quint8(damaged[26]) + quint8(damaged[28]) + 256 * quint8(damaged[29]);
  damaged[dataStart + 14] = char(damaged[dataStart + 14] ^ 0x55);
  Write(out.path() + "/../damaged-" + QFileInfo(out.path()).fileName() + ".zip", damaged);
  const QString damagedPath = out.path() + "/../damaged-" + QFileInfo(out.path()).fileName() + ".zip";
  QString error;
  EXPECT_FALSE(UnzipPackage(out.path(), damagedPath, true, QStringLiteral("fixturepw"), true, &error));
  EXPECT_TRUE(FilesBelow(out.path()).isEmpty()) << FilesBelow(out.path()).join(',').toStdString();
  QFile::remove(damagedPath);
  Write(out.path() + "/../junk.zip", QByteArray(1000, 'j'));
  EXPECT_FALSE(UnzipPackage(out.path(), out.path() + "/../junk.zip", true, QStringLiteral("x"), true, &error));
  QFile::remove(out.path() + "/../junk.zip");
  EXPECT_FALSE(UnzipPackage(out.path(), out.path() + "/none.zip", true, QStringLiteral("x"), true, &error));
}

TEST(Zip, WritesArchivesThatUnzipAnd7ZipOpen) {
  QTemporaryDir dir;
  Write(dir.path() + "/in/INFO.xml", "<a>1</a>");
  Write(dir.path() + "/in/人员.xml", QByteArray(50000, 'x'));
  const QString zipPath = dir.path() + "/out.zip";
  QString error;
  ASSERT_TRUE(CreateZip(zipPath, {dir.path() + "/in/INFO.xml", dir.path() + "/in/人员.xml"},
                        QStringLiteral("Qm7TfwRhaXk2pLbNe9Ds"), &error))
      << error.toStdString();
  EXPECT_FALSE(QFile::exists(zipPath + ".part"));
  QProcess unzip;
  unzip.start(QStringLiteral("unzip"), {QStringLiteral("-P"), QStringLiteral("Qm7TfwRhaXk2pLbNe9Ds"), QStringLiteral("-t"), zipPath});
  ASSERT_TRUE(unzip.waitForFinished(30000));
  EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAll().toStdString();
  unzip.start(QStringLiteral("unzip"), {QStringLiteral("-P"), QStringLiteral("wrong"), QStringLiteral("-t"), zipPath});
  ASSERT_TRUE(unzip.waitForFinished(30000));
  EXPECT_NE(unzip.exitCode(), 0);
  if (!QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty()) {
    QProcess sz;
    sz.start(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-pQm7TfwRhaXk2pLbNe9Ds"), zipPath});
    ASSERT_TRUE(sz.waitForFinished(30000));
    EXPECT_EQ(sz.exitCode(), 0) << sz.readAll().toStdString();
  }
  // And it reads back, names and all.
  ZipReader zip;
  ASSERT_TRUE(zip.open(zipPath, QStringLiteral("Qm7TfwRhaXk2pLbNe9Ds")));
  EXPECT_EQ(zip.entryNames(), (QStringList{"INFO.xml", "人员.xml"}));
  // A missing input file: no archive appears.
  EXPECT_FALSE(CreateZip(dir.path() + "/bad.zip", {dir.path() + "/in/none.xml"}, QStringLiteral("pw"), &error));
  EXPECT_FALSE(QFile::exists(dir.path() + "/bad.zip"));
}

TEST(Zip, SelfExtractingArchivesOpen) {
  QTemporaryDir dir;
  const QByteArray zipBytes = Read(kFixtures + "/pkware.zip");
  // A stub simply put in front (offsets not adjusted) ...
  Write(dir.path() + "/plain.exe", QByteArray(7000, 'M') + zipBytes);
  // ... and one whose offsets were adjusted by zip -A.
  Write(dir.path() + "/adjusted.exe", QByteArray(5000, 'M') + zipBytes);
  QProcess adjust;
  adjust.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-A"), dir.path() + "/adjusted.exe"});
  ASSERT_TRUE(adjust.waitForFinished(30000));
  for (const char* name : {"plain.exe", "adjusted.exe"}) {
    QTemporaryDir out;
    QString error;
    EXPECT_TRUE(UnzipPackage(out.path() + "/initinfo", dir.path() + "/" + name, true, QStringLiteral("fixturepw"), true,
                             &error))
        << name << " " << error.toStdString();
    EXPECT_EQ(FilesBelow(out.path() + "/initinfo"), (QStringList{"sub/inner.txt", "top.txt"})) << name;
  }
}

TEST(Zip, OverwriteNeverAndOnlyIfNewer) {
  QTemporaryDir out;
  const QString top = out.path() + "/top.txt";
  // The archive's entries are dated 2020-01-02.
  const struct {
    Overwrite mode;
    QDateTime existing;
    bool replaced;
  } cases[] = {
      {Overwrite::Never, QDateTime(QDate(2019, 1, 1), QTime(0, 0)), false},
      {Overwrite::IfNewer, QDateTime(QDate(2019, 1, 1), QTime(0, 0)), true},
      {Overwrite::IfNewer, QDateTime(QDate(2021, 1, 1), QTime(0, 0)), false},
  };
  for (const auto& c : cases) {
    Write(top, "local");
    QFile f(top);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.setFileTime(c.existing, QFileDevice::FileModificationTime);
    f.close();
    ZipReader zip;
    ASSERT_TRUE(zip.open(kFixtures + "/pkware.zip", QStringLiteral("fixturepw")));
    ASSERT_TRUE(zip.extractAll(out.path(), c.mode));
    EXPECT_EQ(Read(top), c.replaced ? QByteArray("plain text\n") : QByteArray("local")) << c.existing.toString().toStdString();
    EXPECT_TRUE(QFile::exists(out.path() + "/sub/inner.txt"));
  }
}

TEST(Zip, EntriesThatWouldLeaveTheFolderAreRefusedBeforeWriting) {
  const struct {
    const char* label;
    QList<RawEntry> entries;
  } cases[] = {
      {"parent", {{"ok.xml", "1"}, {"../evil.xml", "x"}}},
      {"nested parent", {{"ok.xml", "1"}, {"a/../../evil.xml", "x"}}},
      {"absolute", {{"ok.xml", "1"}, {"/tmp/evil.xml", "x"}}},
      {"drive", {{"ok.xml", "1"}, {"C:\\evil.xml", "x"}}},
      {"backslash parent", {{"ok.xml", "1"}, {"..\\evil.xml", "x"}}},
      {"link", {{"ok.xml", "1"}, {"link.xml", "/etc/passwd", true}}},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    const QString zipPath = dir.path() + "/bad.zip";
    MakeRawZip(zipPath, c.entries);
    QString error;
    EXPECT_FALSE(UnzipPackage(dir.path() + "/initinfo", zipPath, true, QString(), true, &error)) << c.label;
    EXPECT_TRUE(FilesBelow(dir.path() + "/initinfo").isEmpty()) << c.label;
    EXPECT_FALSE(QFile::exists(dir.path() + "/evil.xml")) << c.label;
    EXPECT_FALSE(error.isEmpty());
  }
}

TEST(Zip, ArchivesBeyondTheLimitsAreRefused) {
  QTemporaryDir dir;
  const QString zipPath = dir.path() + "/bomb.zip";
  QByteArray rows;
  for (int i = 0; rows.size() < 3 * 1024 * 1024; ++i) rows += "<ROW><ID>" + QByteArray::number(i) + "</ID></ROW>\n";
  MakeRawZip(zipPath, {{"rows.xml", rows}, {"small.xml", "<a/>"}});
  ZipLimits tight;
  tight.maxRatio = 2;  // the rows pack better than 2:1
  ZipReader zip;
  ASSERT_TRUE(zip.open(zipPath, QString()));
  EXPECT_FALSE(zip.extractAll(dir.path() + "/out", Overwrite::Never, nullptr, tight));
  ZipLimits small;
  small.maxTotalBytes = 1024 * 1024;
  EXPECT_FALSE(zip.extractAll(dir.path() + "/out", Overwrite::Never, nullptr, small));
  EXPECT_TRUE(FilesBelow(dir.path() + "/out").isEmpty());
  EXPECT_TRUE(zip.extractAll(dir.path() + "/out", Overwrite::Never));  // the default limits allow it

  const QString empty = dir.path() + "/empty.zip";
  MakeRawZip(empty, {});
  QString error;
  EXPECT_FALSE(UnzipPackage(dir.path() + "/out2", empty, true, QString(), true, &error));
}
