/*
 * Tests the archive layer against real and hand-built archives: reading PKWARE and AES fixtures
 * from other tools, writing archives that `unzip` and `7z` accept, and refusing wrong passwords,
 * damaged data, entries that escape the target folder, and archives past the size or ratio limits.
 * The helpers at the top read and write files, list a folder recursively, turn a thrown VdError
 * into its message, and build raw archives through libzip. Most checks pair the call's failure
 * text with the state of the output folder, because a refused archive must leave nothing behind.
 */
#include "Zip.h"

#include "Errors.h"
#include "ScriptedPrompter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <zip.h>

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

using namespace vd;

namespace {

const QString kFixtures = QStringLiteral(VD_TEST_DATA "/zip");

QByteArray Read(const QString& path) {
  // A file that cannot be read yields "<missing>" rather than an empty array, so comparing it with
  // expected content fails visibly instead of matching an empty expectation.
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void Write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  // ASSERT inside a void helper only returns from Write; the calling test carries on and its later
  // checks report the fault.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QStringList FilesBelow(const QString& dir) {
  QStringList out;
  QDir d(dir);
  // Only files are listed, as paths relative to `dir` joined with '/'; folders add nothing of
  // their own, so an extraction that created only empty folders still counts as empty. A missing
  // folder gives an empty list.
  for (const QFileInfo& fi : d.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (fi.isDir())
      for (const QString& f : FilesBelow(fi.filePath())) out << fi.fileName() + QLatin1Char('/') + f;
    else
      out << fi.fileName();
  }
  // Sorted so that comparisons do not depend on the order the file system returns entries in.
  out.sort();
  return out;
}

// The failure's message, or empty when the call succeeded.
QString Failure(const std::function<void()>& run) {
  try {
    run();
  } catch (const VdError& e) {
    // An empty message is replaced so that a failure can never be mistaken for success. Only
    // VdError is caught; any other exception reaches gtest as an error.
    return e.message().isEmpty() ? QStringLiteral("<no message>") : e.message();
  }
  return {};
}

// An archive written straight with libzip, for entries our writer would never make.
struct RawEntry {
  QByteArray name;
  QByteArray data;
  bool link = false;
};
void MakeRawZip(const QString& path, const QList<RawEntry>& entries) {
  int err = 0;
  // ZIP_TRUNCATE replaces any archive already at `path`.
  zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const RawEntry& e : entries) {
    // libzip keeps the buffer until zip_close; the entries outlive the archive here.
    zip_source_t* src = zip_source_buffer(z, e.data.constData(), e.data.size(), 0);
    // ZIP_FL_ENC_RAW stores the name bytes exactly as given, which lets names such as
    // "../evil.xml" or "C:\evil.xml" into the archive.
    const zip_int64_t i = zip_file_add(z, e.name.constData(), src, ZIP_FL_ENC_RAW);
    ASSERT_GE(i, 0) << zip_strerror(z);
    // The upper 16 bits of the external attributes hold the Unix mode, so S_IFLNK marks the entry
    // as a symbolic link whose data is its target.
    if (e.link) zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777) << 16);
  }
  // libzip writes the archive only at zip_close, so a failure to write shows up here.
  ASSERT_EQ(zip_close(z), 0);
}

}  // namespace

TEST(Zip, ReadsPkwareAndAesArchivesMadeByOtherTools) {
  for (const char* name : {"pkware.zip", "aes256.zip"}) {
    QTemporaryDir out;
    ZipReader zip;
    zip.open(kFixtures + QLatin1Char('/') + QLatin1String(name), QStringLiteral("fixturepw"));
    EXPECT_EQ(zip.entryCount(), 2);
    zip.extractAll(out.path(), Overwrite::Never);
    EXPECT_EQ(FilesBelow(out.path()), (QStringList{"sub/inner.txt", "top.txt"}));
    EXPECT_EQ(QString::fromUtf8(Read(out.path() + "/sub/inner.txt")), QStringLiteral("甲乙丙\n"));
    // The extracted file keeps the entry's stored modification date rather than the time of
    // extraction.
    EXPECT_EQ(QFileInfo(out.path() + "/top.txt").lastModified().date(), QDate(2020, 1, 2));
  }
}

// 7-Zip's "-mem=AES256" on deflated files writes WinZip AE-2 entries, which carry no CRC.
TEST(Zip, SevenZipAes256DeflatedEntriesRightWrongAndTampered) {
  const QString fixture = kFixtures + "/aes256-deflate.zip";
  {
    QTemporaryDir out;
    EXPECT_EQ(Failure([&] { UnzipPackage(out.path(), fixture, true, QStringLiteral("fixturepw"), true); }), QString());
    EXPECT_EQ(FilesBelow(out.path()), (QStringList{"sub/inner.txt", "top.txt"}));
    QByteArray lines;
    // Rebuilds the fixture's expected content, 300 numbered lines, so that the whole deflated and
    // decrypted entry is compared byte for byte.
    for (int i = 0; i < 300; ++i) lines += QStringLiteral("第%1行 甲乙丙丁\n").arg(i).toUtf8();
    EXPECT_EQ(Read(out.path() + "/sub/inner.txt"), lines);
    EXPECT_EQ(Read(out.path() + "/top.txt"), QStringLiteral("Veldana 教师资格 ").repeated(200).toUtf8());
  }
  {
    QTemporaryDir out;
    EXPECT_FALSE(Failure([&] { UnzipPackage(out.path(), fixture, true, QStringLiteral("wrong"), true); }).isEmpty());
    // A wrong password must leave the target folder empty, not partly filled.
    EXPECT_TRUE(FilesBelow(out.path()).isEmpty());
  }
  // One byte changed inside the first entry's encrypted data (after its salt and verifier):
  // the authentication code refuses it, and nothing stays behind.
  QByteArray tampered = Read(fixture);
  // The local header is 30 bytes, followed by the name and extra-field lengths read from bytes
  // 26–29; the 18 bytes after that are the AES-256 salt (16) and password verifier (2).
  const int dataStart =
      30 + quint8(tampered[26]) + 256 * quint8(tampered[27]) + quint8(tampered[28]) + 256 * quint8(tampered[29]) + 18;
  tampered[dataStart + 100] = char(tampered[dataStart + 100] ^ 0x55);
  QTemporaryDir dir;
  Write(dir.path() + "/tampered.zip", tampered);
  EXPECT_FALSE(Failure([&] {
                 UnzipPackage(dir.path() + "/out", dir.path() + "/tampered.zip", true, QStringLiteral("fixturepw"),
                              true);
               }).isEmpty());
  EXPECT_TRUE(FilesBelow(dir.path() + "/out").isEmpty());
}

TEST(Zip, WrongPasswordOrDamageExtractsNothing) {
  QTemporaryDir out;
  // Both archives extract into one folder, so the emptiness check after the loop covers both.
  for (const char* name : {"pkware.zip", "aes256.zip"}) {
    ZipReader zip;
    zip.open(kFixtures + QLatin1Char('/') + QLatin1String(name), QStringLiteral("wrong"));
    EXPECT_FALSE(Failure([&] { zip.extractAll(out.path(), Overwrite::Never); }).isEmpty()) << name;
  }
  EXPECT_TRUE(FilesBelow(out.path()).isEmpty());

  QByteArray damaged = Read(kFixtures + "/pkware.zip");
  // Inside the first entry's data, after its local header, name and extra field.
  const int dataStart = 30 + quint8(damaged[26]) + quint8(damaged[28]) + 256 * quint8(damaged[29]);
  // Flipping bits in the data itself, not in the header, leaves the archive openable, so the
  // failure has to come from decryption or the CRC.
  damaged[dataStart + 14] = char(damaged[dataStart + 14] ^ 0x55);
  // The damaged archive is written beside `out` rather than inside it, because `out` has to stay
  // empty; it lies outside the temporary folder and is removed by hand.
  Write(out.path() + "/../damaged-" + QFileInfo(out.path()).fileName() + ".zip", damaged);
  const QString damagedPath = out.path() + "/../damaged-" + QFileInfo(out.path()).fileName() + ".zip";
  EXPECT_FALSE(
      Failure([&] { UnzipPackage(out.path(), damagedPath, true, QStringLiteral("fixturepw"), true); }).isEmpty());
  EXPECT_TRUE(FilesBelow(out.path()).isEmpty()) << FilesBelow(out.path()).join(',').toStdString();
  QFile::remove(damagedPath);
  // 1000 bytes with no zip structure at all, followed by a path that does not exist: both must
  // fail with a message.
  Write(out.path() + "/../junk.zip", QByteArray(1000, 'j'));
  EXPECT_FALSE(Failure([&] {
                 UnzipPackage(out.path(), out.path() + "/../junk.zip", true, QStringLiteral("x"), true);
               }).isEmpty());
  QFile::remove(out.path() + "/../junk.zip");
  EXPECT_FALSE(
      Failure([&] { UnzipPackage(out.path(), out.path() + "/none.zip", true, QStringLiteral("x"), true); }).isEmpty());
}

TEST(Zip, WritesArchivesThatUnzipAnd7ZipOpen) {
  QTemporaryDir dir;
  Write(dir.path() + "/in/INFO.xml", "<a>1</a>");
  Write(dir.path() + "/in/人员.xml", QByteArray(50000, 'x'));
  const QString zipPath = dir.path() + "/out.zip";
  CreateZip(zipPath, {dir.path() + "/in/INFO.xml", dir.path() + "/in/人员.xml"},
            QStringLiteral("Qm7TfwRhaXk2pLbNe9Ds"));
  // No ".part" file remains once the archive has been written.
  EXPECT_FALSE(QFile::exists(zipPath + ".part"));
  QProcess unzip;
  unzip.start(QStringLiteral("unzip"),
              {QStringLiteral("-P"), QStringLiteral("Qm7TfwRhaXk2pLbNe9Ds"), QStringLiteral("-t"), zipPath});
  // Needs `unzip` on the PATH; `-t` tests every entry with the password, and a wrong password must
  // give a non-zero exit code.
  ASSERT_TRUE(unzip.waitForFinished(30000));
  EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAll().toStdString();
  unzip.start(QStringLiteral("unzip"), {QStringLiteral("-P"), QStringLiteral("wrong"), QStringLiteral("-t"), zipPath});
  ASSERT_TRUE(unzip.waitForFinished(30000));
  EXPECT_NE(unzip.exitCode(), 0);
  // The 7-Zip check runs only when `7z` is installed.
  if (!QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty()) {
    QProcess sz;
    sz.start(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-pQm7TfwRhaXk2pLbNe9Ds"), zipPath});
    ASSERT_TRUE(sz.waitForFinished(30000));
    EXPECT_EQ(sz.exitCode(), 0) << sz.readAll().toStdString();
  }
  // And it reads back, names and all.
  ZipReader zip;
  zip.open(zipPath, QStringLiteral("Qm7TfwRhaXk2pLbNe9Ds"));
  EXPECT_EQ(zip.entryNames(), (QStringList{"INFO.xml", "人员.xml"}));
  // A missing input file, or two inputs of one name (one would silently replace the other):
  // no archive appears.
  Write(dir.path() + "/other/info.xml", "<b>2</b>");
  const struct {
    QStringList files;
    const char* message;
  } refusals[] = {
      {{dir.path() + "/in/none.xml"}, "文件不存在"},
      {{dir.path() + "/in/INFO.xml", dir.path() + "/other/info.xml"}, "压缩文件中不能有两个同名的文件：info.xml"},
      {{}, "没有要压缩的文件"},
  };
  for (const auto& r : refusals) {
    const QString why = Failure([&] { CreateZip(dir.path() + "/bad.zip", r.files, QStringLiteral("pw")); });
    EXPECT_TRUE(why.contains(QString::fromUtf8(r.message))) << why.toStdString();
    // After every refusal neither the archive nor its ".part" file exists.
    EXPECT_FALSE(QFile::exists(dir.path() + "/bad.zip"));
    EXPECT_FALSE(QFile::exists(dir.path() + "/bad.zip.part"));
  }
}

TEST(Zip, SelfExtractingArchivesOpen) {
  QTemporaryDir dir;
  const QByteArray zipBytes = Read(kFixtures + "/pkware.zip");
  // A stub simply put in front (offsets not adjusted) ...
  Write(dir.path() + "/plain.exe", QByteArray(7000, 'M') + zipBytes);
  // ... and one whose offsets were adjusted by zip -A.
  Write(dir.path() + "/adjusted.exe", QByteArray(5000, 'M') + zipBytes);
  QProcess adjust;
  // Needs `zip`; `-A` rewrites the offsets to allow for the 5000-byte stub.
  adjust.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-A"), dir.path() + "/adjusted.exe"});
  ASSERT_TRUE(adjust.waitForFinished(30000));
  for (const char* name : {"plain.exe", "adjusted.exe"}) {
    QTemporaryDir out;
    EXPECT_EQ(Failure([&] {
                UnzipPackage(out.path() + "/initinfo", dir.path() + "/" + name, true, QStringLiteral("fixturepw"),
                             true);
              }),
              QString())
        << name;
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
  // Each case rewrites top.txt and sets its modification time first, so that IfNewer compares the
  // entry's 2020 date with 2019 (replaced) or with 2021 (kept).
  for (const auto& c : cases) {
    Write(top, "local");
    QFile f(top);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.setFileTime(c.existing, QFileDevice::FileModificationTime);
    f.close();
    ZipReader zip;
    zip.open(kFixtures + "/pkware.zip", QStringLiteral("fixturepw"));
    zip.extractAll(out.path(), c.mode);
    EXPECT_EQ(Read(top), c.replaced ? QByteArray("plain text\n") : QByteArray("local"))
        << c.existing.toString().toStdString();
    // Entries that are absent locally are extracted in every mode.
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
    EXPECT_FALSE(Failure([&] { UnzipPackage(dir.path() + "/initinfo", zipPath, true, QString(), true); }).isEmpty())
        << c.label;
    EXPECT_TRUE(FilesBelow(dir.path() + "/initinfo").isEmpty()) << c.label;
    EXPECT_FALSE(QFile::exists(dir.path() + "/evil.xml")) << c.label;
  }
}

TEST(Zip, ArchivesBeyondTheLimitsAreRefused) {
  QTemporaryDir dir;
  const QString zipPath = dir.path() + "/bomb.zip";
  QByteArray rows;
  // About 3 MiB of repetitive rows, which compress far better than 2:1 and exceed the 1 MiB cap
  // below.
  for (int i = 0; rows.size() < 3 * 1024 * 1024; ++i) rows += "<ROW><ID>" + QByteArray::number(i) + "</ID></ROW>\n";
  MakeRawZip(zipPath, {{"rows.xml", rows}, {"small.xml", "<a/>"}});
  ZipLimits tight;
  tight.maxRatio = 2;  // the rows pack better than 2:1
  ZipReader zip;
  zip.open(zipPath, QString());
  EXPECT_TRUE(
      Failure([&] { zip.extractAll(dir.path() + "/out", Overwrite::Never, nullptr, tight); }).contains("压缩比异常"));
  ZipLimits small;
  small.maxTotalBytes = 1024 * 1024;
  EXPECT_TRUE(Failure([&] { zip.extractAll(dir.path() + "/out", Overwrite::Never, nullptr, small); }).contains("过大"));
  // Neither refused extraction wrote anything.
  EXPECT_TRUE(FilesBelow(dir.path() + "/out").isEmpty());
  // The same archive passes under the default limits.
  EXPECT_EQ(Failure([&] { zip.extractAll(dir.path() + "/out", Overwrite::Never); }), QString());  // default limits

  // An empty archive is the end-of-central-directory record alone (libzip writes no file
  // for zero entries, so it is built here).
  const QString empty = dir.path() + "/empty.zip";
  // The 4-byte signature plus 18 zero bytes makes a 22-byte record that declares no entries.
  QByteArray eocd("PK\x05\x06", 4);
  eocd.append(18, '\0');
  Write(empty, eocd);
  ASSERT_EQ(QFileInfo(empty).size(), 22);
  EXPECT_EQ(Failure([&] { UnzipPackage(dir.path() + "/out2", empty, true, QString(), true); }),
            QStringLiteral("压缩文件是空的"));
}
