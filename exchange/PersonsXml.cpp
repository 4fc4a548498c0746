#include "PersonsXml.h"

#include "Base64.h"
#include "Database.h"
#include "Errors.h"
#include "Files.h"
#include "Prompter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <libxml/xmlwriter.h>

namespace vd {

namespace {

class StatementCursor : public RowCursor {
 public:
  StatementCursor(Database& db, const QString& sql, const QVariantList& params) : statement_(db, sql) {
    statement_.bindAll(params);
    columns_ = statement_.columnNames();
    more_ = statement_.step();
  }
  QStringList columns() const override { return columns_; }
  bool atEnd() const override { return !more_; }
  QVariant value(int column) const override { return statement_.column(column); }
  void next() override { more_ = more_ && statement_.step(); }

 private:
  Statement statement_;
  QStringList columns_;
  bool more_ = false;
};

struct WriterFree {
  void operator()(xmlTextWriter* w) const noexcept { xmlFreeTextWriter(w); }
};

void Check(int result, const QString& path) {
  if (result < 0) throw VdError(QStringLiteral("无法写入XML文件：%1").arg(QDir::toNativeSeparators(path)));
}

bool IsJpeg(const QByteArray& bytes) {
  return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

}  // namespace

ColumnMapping ReadColumnMapping(const QString& path, const QStringList& knownColumns, bool upperElements) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw VdError(QStringLiteral("无法打开字段对应文件：%1").arg(QDir::toNativeSeparators(path)));
  const QByteArray bytes = f.readAll();
  ColumnMapping mapping;
  int number = 0;
  for (const QString& raw : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
    ++number;
    const QString line = raw.trimmed();
    if (line.isEmpty()) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    QString element = (eq < 0 ? line : line.left(eq)).trimmed();
    const QString column = (eq < 0 ? line : line.mid(eq + 1)).trimmed();
    // The column must be one of the table's: a name from a file never shapes a statement.
    QString known;
    for (const QString& c : knownColumns)
      if (c.compare(column, Qt::CaseInsensitive) == 0) known = c;
    if (known.isEmpty() || element.isEmpty())
      throw VdError(QStringLiteral("字段对应文件%1第%2行的字段“%3”不存在")
                        .arg(QDir::toNativeSeparators(path))
                        .arg(number)
                        .arg(column));
    mapping.elements << (upperElements ? element.toUpper() : element);
    mapping.columns << known;
  }
  return mapping;
}

std::unique_ptr<RowCursor> QueryCursor(Database& db, const QString& sql, const QVariantList& params) {
  return std::make_unique<StatementCursor>(db, sql, params);
}

int ExportPersonsXml(const QString& path, RowCursor& rows, const QStringList& columns, const QStringList& elements,
                     Progress& progress, int limit) {
  if (QFileInfo::exists(path) &&
      !CurrentPrompter().ask(Prompter::Buttons::YesNo, QStringLiteral("询问"),
                             QDir::toNativeSeparators(path) + QStringLiteral(" 已经存在,想要覆盖吗?")))
    return -1;
  const QStringList names = columns.isEmpty() ? rows.columns() : columns;
  const QStringList tags = elements.isEmpty() ? names : elements;
  if (tags.size() != names.size()) throw VdError(QStringLiteral("XML元素和字段的个数不一致"));
  QVector<int> positions;
  const QStringList available = rows.columns();
  for (const QString& name : names) {
    const qsizetype at = available.indexOf(name);
    if (at < 0) throw VdError(QStringLiteral("数据中没有字段%1").arg(name));
    positions << int(at);
  }
  QVector<QByteArray> tagBytes;
  for (const QString& tag : tags) tagBytes << tag.toUtf8();

  const QString temporary = path + QStringLiteral(".part");
  QFile::remove(temporary);
  std::unique_ptr<xmlTextWriter, WriterFree> writer(
      xmlNewTextWriterFilename(QFile::encodeName(temporary).constData(), 0));
  if (!writer) throw VdError(QStringLiteral("xml创建失败：%1").arg(QDir::toNativeSeparators(path)));
  int written = 0;
  try {
    xmlTextWriterSetIndent(writer.get(), 1);
    xmlTextWriterSetIndentString(writer.get(), BAD_CAST "  ");
    Check(xmlTextWriterStartDocument(writer.get(), "1.0", "gbk", nullptr), path);
    Check(xmlTextWriterStartElement(writer.get(), BAD_CAST "persons"), path);
    progress.setRange(0, limit);
    progress.setPosition(0);
    while (!rows.atEnd() && written < limit) {
      progress.yield();
      progress.step(1);
      Check(xmlTextWriterStartElement(writer.get(), BAD_CAST "person"), path);
      for (int i = 0; i < positions.size(); ++i) {
        const QVariant value = rows.value(positions[i]);
        QByteArray text;
        if (value.typeId() == QMetaType::QByteArray) {
          const QByteArray bytes = value.toByteArray();
          if (IsJpeg(bytes)) text = JpegToBase64(bytes).toLatin1();
        } else {
          text = value.toString().trimmed().toUtf8();
        }
        Check(xmlTextWriterWriteElement(writer.get(), BAD_CAST tagBytes[i].constData(), BAD_CAST text.constData()),
              path);
      }
      Check(xmlTextWriterEndElement(writer.get()), path);
      rows.next();
      ++written;
    }
    Check(xmlTextWriterEndDocument(writer.get()), path);
    const int flushed = xmlTextWriterFlush(writer.get());
    writer.reset();
    Check(flushed, path);
    progress.setPosition(limit);
    ReplaceFile(temporary, path);
  } catch (...) {
    writer.reset();
    QFile::remove(temporary);
    throw;
  }
  return written;
}

QString TmpDir(const QString& appDir) { return QDir(appDir).filePath(QStringLiteral("tmp")); }

void ExportRestrictedXml(Database& db, const QString& appDir, Progress& progress) {
  auto rows = QueryCursor(db, QStringLiteral("select * from xzk order by kssj"));
  ExportPersonsXml(QDir(TmpDir(appDir)).filePath(QStringLiteral("lmt.xml")), *rows, {}, {}, progress, INT_MAX);
}

void ExportCollectionUnitsXml(Database& db, const QString& appDir, Progress& progress) {
  auto rows = QueryCursor(db, QStringLiteral("select * from cjdw"));
  ExportPersonsXml(QDir(TmpDir(appDir)).filePath(QStringLiteral("cjdw.xml")), *rows, {}, {}, progress, INT_MAX);
}

bool ClearTmpDir(const QString& appDir) {
  QDir tmp(TmpDir(appDir));
  return !tmp.exists() || tmp.removeRecursively();
}

}  // namespace vd
