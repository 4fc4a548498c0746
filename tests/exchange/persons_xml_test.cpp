/*
 * Tests the Base64 helpers and the persons XML export. The Base64 test checks three-byte packets
 * and their padding, line breaking at 57 input bytes, stream coding that skips characters outside
 * the alphabet, and JPEG round trips. The export tests draw every file from one shared cursor,
 * writing at most 2000 persons per GBK file until the cursor runs out. They also check the
 * overwrite prompt, the parsing of column mapping files and the clearing of the tmp folder.
 */
#include "Base64.h"
#include "Database.h"
#include "PersonsXml.h"
#include "Prompter.h"
#include "Schema.h"
#include "TestHelpers.h"
#include "TestJpeg.h"
#include "TestWorkspace.h"
#include "Xml.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

#include <gtest/gtest.h>

using namespace vd;
using namespace vd::test;

TEST(Base64, PacketsLinesAndLenientDecoding) {
  char group[4];
  // The packet is a 24-bit value with the first byte in the high bits; the count says how many
  // bytes are real, and the rest of the group is padded with '='.
  EncodePacket(('a' << 16) | ('b' << 8) | 'c', 3, group);
  EXPECT_EQ(QByteArray(group, 4), "YWJj");
  EncodePacket('a' << 16, 1, group);
  EXPECT_EQ(QByteArray(group, 4), "YQ==");
  EncodePacket(('a' << 16) | ('b' << 8), 2, group);
  EXPECT_EQ(QByteArray(group, 4), "YWI=");
  int count = 0;
  // Decoding returns the packet value and sets the count of real bytes from the padding: "YWI="
  // gives 2 and "YQ==" gives 1.
  EXPECT_EQ(DecodePacket("YWI=", &count), quint32(('a' << 16) | ('b' << 8)));
  EXPECT_EQ(count, 2);
  DecodePacket("YQ==", &count);
  EXPECT_EQ(count, 1);

  // 57 bytes make one line of 76 characters, 58 a second line of four.
  const QByteArray bytes57(57, 'x'), bytes58(58, 'x');
  // 57 bytes become 57 / 3 * 4 = 76 characters, plus the "\r\n" that ends a full line, giving 78.
  EXPECT_EQ(Base64Encode(bytes57).size(), 78);
  EXPECT_TRUE(Base64Encode(bytes57).endsWith("\r\n"));
  const QByteArray two = Base64Encode(bytes58);
  EXPECT_EQ(two.split('\n').size(), 2);
  // The 58th byte becomes one padded group of 4 characters after the 78 of the first line, with no
  // line end after it.
  EXPECT_EQ(two.mid(78).size(), 4);
  EXPECT_EQ(QString(JpegToBase64(bytes57.left(3))), QStringLiteral("eHh4"));

  // Streams, and foreign characters in the text.
  QByteArray all;
  // 7 shares no factor with 256, so i * 7 wraps through every byte value, giving the coder all 256
  // values.
  for (int i = 0; i < 2000; ++i) all.append(char(i * 7));
  QBuffer in(&all), text;
  in.open(QIODevice::ReadOnly);
  text.open(QIODevice::WriteOnly);
  Base64EncodeStream(in, text);
  EXPECT_EQ(text.data(), Base64Encode(all));
  // Spaces, tabs, a newline and a '<' are put around the text; the decoder must skip them all.
  QByteArray noisy = "  \n<" + text.data();
  noisy.replace("\r\n", " \r\n\t ");
  QBuffer noisyIn(&noisy), back;
  noisyIn.open(QIODevice::ReadOnly);
  back.open(QIODevice::WriteOnly);
  Base64DecodeStream(noisyIn, back);
  EXPECT_EQ(back.data(), all);
  EXPECT_EQ(Base64Decode("Y W\nJj"), "abc");
  // '!' is outside the alphabet, so it is ignored like the whitespace above.
  EXPECT_EQ(Base64Decode("garbage!!"), Base64Decode("garbage"));
  // "YWJj" decodes to "abc", which does not begin with the JPEG marker, so the conversion fails.
  EXPECT_FALSE(FailureText([] { Base64ToJpeg(QStringLiteral("YWJj")); }).isEmpty());
  const QByteArray jpeg = Jpeg(20, 30);
  EXPECT_EQ(Base64ToJpeg(JpegToBase64(jpeg)), jpeg);
  // Written onto a buffer as the trimmed text, and read back from UTF-8 (whose other
  // characters are foreign to the alphabet), around full lines of 57 bytes.
  for (const int size : {1, 2, 3, 56, 57, 58, 114, 1000}) {
    const QByteArray bytes = all.left(size);
    QByteArray out = "<a>";
    AppendBase64(bytes, &out);
    // The text is appended after what the buffer already holds, without the final line end that
    // Base64Encode adds.
    EXPECT_EQ(out, "<a>" + Base64Encode(bytes).trimmed()) << size;
    // The JPEG start bytes FF D8 FF E0 let the decoded bytes be accepted as a photo.
    const QByteArray photo = "\xFF\xD8\xFF\xE0" + bytes;
    const QByteArray text = "中" + Base64Encode(photo) + "文";
    EXPECT_EQ(Utf8Base64ToJpeg(text.constData(), text.size()), photo) << size;
  }
}

namespace {

// Returns one entry per child of the root: the text of that child's first element with the given
// name.
QStringList TextsOf(const QString& path, const char* element) {
  XmlDocument doc = LoadXmlFile(path);
  QStringList texts;
  for (xmlNode* person : ChildElements(xmlDocGetRootElement(doc.get())))
    texts << NodeText(FirstChildElement(person, element));
  return texts;
}

}  // namespace

TEST(PersonsXml, WritesTwoThousandAtATimeInGbkWithPhotos) {
  TestWorkspace ws;
  ws.addApplicants(4500, 0, 3);
  const QByteArray jpeg = Jpeg(114, 156);
  // rowid % 1000 = 1 picks rows 1, 1001, 2001 and so on, so in the first file row 1 has a photo
  // and row 2 has none.
  ws.db().exec("UPDATE bm SET zp = ? WHERE rowid % 1000 = 1", {jpeg});
  ws.db().exec("UPDATE bm SET xm = ? WHERE rowid = 2", {QStringLiteral("王𠀀明 ")});  // beyond GBK
  auto rows = QueryCursor(ws.db(), "SELECT id, xm, sfzh, zp FROM bm ORDER BY rowid");
  RecordingProgress progress;
  QStringList sizes;
  QTemporaryDir out;
  // Each call takes up to 2000 rows from the same cursor, so 4500 rows give files of 2000, 2000
  // and 500.
  for (int part = 1; !rows->atEnd(); ++part) {
    const QString path = out.filePath(QStringLiteral("vd%1.xml").arg(part));
    const int written =
        ExportPersonsXml(path, *rows, {"id", "xm", "sfzh", "zp"}, {"id", "NAME", "IDNO", "PHOTO"}, progress);
    sizes << QString::number(written);
  }
  EXPECT_EQ(sizes, (QStringList{"2000", "2000", "500"}));
  EXPECT_EQ(progress.max, 2000);
  const QString first = out.filePath("vd1.xml");
  QFile raw(first);
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  const QByteArray bytes = raw.readAll();
  EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"gbk\"?>"));
  EXPECT_TRUE(bytes.contains("\n  <person>\n    <id>"));  // indented
  // U+20000 has no GBK code, so it is written as the reference for 131072.
  EXPECT_TRUE(bytes.contains("&#131072;")) << "the character GBK lacks, as a reference";
  const QStringList names = TextsOf(first, "NAME");
  EXPECT_EQ(names.size(), 2000);
  EXPECT_EQ(names[1], QStringLiteral("王𠀀明"));  // trimmed, nothing lost
  const QStringList photos = TextsOf(first, "PHOTO");
  EXPECT_EQ(Base64ToJpeg(photos[0]), jpeg);
  EXPECT_TRUE(photos[1].isEmpty());
  // xmllint (libxml2-utils) reads the file as GBK. Started through the shell: a QProcess
  // here now and then upsets the leak checker's stop of the threads at exit.
  const QByteArray command = "xmllint --noout --encode gbk '" + QFile::encodeName(first) + "'";
  EXPECT_EQ(std::system(command.constData()), 0);

  // An existing file is replaced only when the operator agrees.
  auto again = QueryCursor(ws.db(), "SELECT id FROM bm");
  ws.prompter().answer(false);
  // Declining the question returns -1 and leaves the existing file's 2000 persons in place.
  EXPECT_EQ(ExportPersonsXml(first, *again, {}, {}, progress), -1);
  EXPECT_EQ(ws.prompter().questions.last(), QDir::toNativeSeparators(first) + QStringLiteral(" 已经存在,想要覆盖吗?"));
  EXPECT_EQ(TextsOf(first, "NAME").size(), 2000);
  ws.prompter().answer(true);
  // The last argument caps the file at three persons.
  EXPECT_EQ(ExportPersonsXml(first, *again, {}, {}, progress, 3), 3);
  EXPECT_EQ(TextsOf(first, "id").size(), 3);
}

TEST(PersonsXml, MappingFilesAndTheTmpFolder) {
  QTemporaryDir dir;
  const QString map = dir.filePath("datatoweb");
  QFile f(map);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Lines are element=column with spaces trimmed; a bare name serves as both, blank lines are
  // skipped, and "ZP" is matched to column zp.
  f.write("  NAME=xm \r\nsfzh\r\n\r\nphoto=ZP\r\n");
  f.close();
  ColumnMapping m = ReadColumnMapping(map, ApplicantColumns(), false);
  EXPECT_EQ(m.elements, (QStringList{"NAME", "sfzh", "photo"}));
  EXPECT_EQ(m.columns, (QStringList{"xm", "sfzh", "zp"}));
  m = ReadColumnMapping(map, ApplicantColumns(), true);
  EXPECT_EQ(m.elements, (QStringList{"NAME", "SFZH", "PHOTO"}));
  // A column the table does not have is refused, before any statement is made.
  ASSERT_TRUE(f.open(QIODevice::Append));
  f.write("X=xm; drop table bm\r\n");
  f.close();
  EXPECT_TRUE(
      FailureText([&] { ReadColumnMapping(map, ApplicantColumns(), false); }).contains(QStringLiteral("第5行")));

  TestWorkspace ws;
  for (const char* name : {"conf/datatoweb", "conf/webtodata"}) {
    const ColumnMapping shipped = ReadColumnMapping(ws.path(name), ApplicantColumns(), false);
    EXPECT_TRUE(shipped.elements.contains("NAME") && shipped.elements.contains("IDNO") &&
                shipped.elements.contains("CTID") && shipped.elements.contains("PHOTO"))
        << name;
  }
  // A nested folder holding a file must be removed whole, and clearing again with no folder still
  // succeeds.
  QDir().mkpath(TmpDir(ws.dir()) + "/deeper");
  ws.writeFile("tmp/deeper/x.xml", "x");
  EXPECT_TRUE(ClearTmpDir(ws.dir()));
  EXPECT_FALSE(QDir(TmpDir(ws.dir())).exists());
  EXPECT_TRUE(ClearTmpDir(ws.dir()));  // nothing there
}
