/*
 * Writes the service's person documents and reads the files that map element names to columns.
 * ExportPersonsXml pulls rows from a RowCursor, and QueryCursor supplies one backed by a live
 * statement. It encodes each value through GbkText and collects the output in Output's buffer,
 * which is written to a ".part" file and only moved onto the real path once the document is
 * complete. ReadColumnMapping checks every column against a known list, so only those names can
 * reach the statements built from a mapping. The restricted-person and collection-unit exports
 * write whole tables into the workspace's tmp folder.
 */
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

#include <climits>
#include <cstring>

#include <iconv.h>

namespace vd {

namespace {

// The constructor steps once, so atEnd() is already known before the first value() call. next()
// stops stepping once a step has returned false.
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

// Accepts 1 to 100 characters. The first must be an ASCII letter or "_". Later ones may also be
// ASCII digits, "-" or ".". For example, "A1" passes, while "1A" and "XmlName" fail.
bool ValidElementName(const QString& name) {
  if (name.isEmpty() || name.size() > 100) return false;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    const bool letter = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('_');
    const bool more = c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('.');
    // isDigit() also accepts non-ASCII digits, so the 0x80 test keeps the name ASCII. This matters
    // because the writer turns tags into Latin-1 bytes.
    if (!letter && !(i > 0 && more && c.unicode() < 0x80)) return false;
  }
  return !name.startsWith(QStringLiteral("xml"), Qt::CaseInsensitive);
}

// Needs more than three bytes, beginning with the JPEG start marker, so a three-byte array is
// refused.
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
  // Every line is counted, blank ones included, so an error names the file's own line. trimmed()
  // also strips a trailing "\r" from CRLF files.
  for (const QString& raw : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
    ++number;
    const QString line = raw.trimmed();
    if (line.isEmpty()) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // "NAME=xm" gives element NAME and column xm. A plain "xm" gives element xm and column xm.
    QString element = (eq < 0 ? line : line.left(eq)).trimmed();
    const QString column = (eq < 0 ? line : line.mid(eq + 1)).trimmed();
    // The column must be one of the table's: a name from a file never shapes a statement.
    QString known;
    // Matching ignores case, and the last matching entry of knownColumns supplies the spelling
    // that is kept.
    for (const QString& c : knownColumns)
      if (c.compare(column, Qt::CaseInsensitive) == 0) known = c;
    // The same message is used whether the column or the element name is at fault.
    if (known.isEmpty() || !ValidElementName(element))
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

namespace {

// Text in GBK for the person files: XML's three special characters escaped, characters GBK
// lacks written as character references, characters XML cannot hold at all left out.
class GbkText {
 public:
  // iconv_open reports failure as (iconv_t)-1, not as a null handle.
  GbkText() : iconv_(iconv_open("GBK", "UTF-8")) {
    if (iconv_ == reinterpret_cast<iconv_t>(-1)) throw VdError(QStringLiteral("系统不支持GBK编码"));
  }
  ~GbkText() { iconv_close(iconv_); }
  GbkText(const GbkText&) = delete;
  GbkText& operator=(const GbkText&) = delete;

  // ASCII is written directly, with &, < and > escaped. Control characters other than tab, LF and
  // CR are dropped. Above ASCII, a surrogate pair becomes one code point. For example, U+1F600 has
  // no GBK bytes and is written as "&#128512;".
  void append(QByteArray* out, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
      const char16_t c = text[i].unicode();
      if (c < 0x80) {
        if (c == '&')
          out->append("&amp;");
        else if (c == '<')
          out->append("&lt;");
        else if (c == '>')
          out->append("&gt;");
        else if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
          out->append(char(c));
        continue;
      }
      char32_t code = c;
      if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        code = QChar::surrogateToUcs4(c, text[++i].unicode());
      else if (QChar::isSurrogate(c) || c == 0xFFFE || c == 0xFFFF)
        continue;
      if (!appendGbk(out, code)) out->append("&#" + QByteArray::number(quint32(code)) + ';');
    }
  }

 private:
  // A single code point is at most four UTF-8 bytes, so the eight-byte buffers always suffice. The
  // conversion fails if iconv errors or leaves input unconsumed.
  bool appendGbk(QByteArray* out, char32_t code) {
    const QByteArray utf8 = QString::fromUcs4(&code, 1).toUtf8();
    char in[8], result[8];
    std::memcpy(in, utf8.constData(), size_t(utf8.size()));
    char* from = in;
    char* to = result;
    size_t inLeft = size_t(utf8.size()), outLeft = sizeof result;
    // Resets the converter's shift state, so a failed earlier conversion cannot affect this one.
    iconv(iconv_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(iconv_, &from, &inLeft, &to, &outLeft) == size_t(-1) || inLeft != 0) return false;
    out->append(result, qsizetype(sizeof result - outLeft));
    return true;
  }
  iconv_t iconv_;
};

// Writes through a buffer to the file, every write checked.
class Output {
 public:
  explicit Output(const QString& path) : file_(path) {
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
      throw VdError(QStringLiteral("xml创建失败：%1").arg(QDir::toNativeSeparators(path)));
    // Leaves room for a full chunk plus the person that pushes the buffer past it.
    buffer_.reserve(kChunk + 64 * 1024);
  }
  QByteArray& buffer() { return buffer_; }
  // Called once per person, so the file receives writes of roughly 1 MB, each possibly a little
  // larger.
  void flushIfFull() {
    if (buffer_.size() >= kChunk) flush();
  }
  void flush() {
    if (file_.write(buffer_) != buffer_.size())
      throw VdError(QStringLiteral("无法写入XML文件：%1").arg(QDir::toNativeSeparators(file_.fileName())));
    buffer_.resize(0);  // keeps its memory for the next chunk
  }
  // Both the buffered bytes and QFile's own buffer are checked, so a full disk throws here instead
  // of leaving a short file.
  void close() {
    flush();
    if (!file_.flush())
      throw VdError(QStringLiteral("无法写入XML文件：%1").arg(QDir::toNativeSeparators(file_.fileName())));
    file_.close();
  }

 private:
  static constexpr qsizetype kChunk = 1 << 20;
  QFile file_;
  QByteArray buffer_;
};

}  // namespace

int ExportPersonsXml(const QString& path, RowCursor& rows, const QStringList& columns, const QStringList& elements,
                     Progress& progress, int limit, Database* workHistory) {
  if (QFileInfo::exists(path) &&
      !CurrentPrompter().ask(Prompter::Buttons::YesNo, QStringLiteral("询问"),
                             QDir::toNativeSeparators(path) + QStringLiteral(" 已经存在,想要覆盖吗?")))
    return -1;
  // When no elements are given, the column names serve as tags. A count mismatch can only arise
  // when both lists are given.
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
  QVector<QByteArray> open, close;
  for (const QString& tag : tags) {
    if (!ValidElementName(tag)) throw VdError(QStringLiteral("“%1”不能作为XML元素名").arg(tag));
    open << "    <" + tag.toLatin1() + '>';
    close << "</" + tag.toLatin1() + ">\n";
  }
  // These are -1 when the cursor lacks the column. Without id no work history is written. Without
  // xm or sfzh, a photograph error names an empty person.
  const int idColumn = int(available.indexOf(QStringLiteral("id")));
  const int nameColumn = int(available.indexOf(QStringLiteral("xm")));
  const int numberColumn = int(available.indexOf(QStringLiteral("sfzh")));
  std::unique_ptr<Statement> history;
  if (workHistory && idColumn >= 0)
    history = std::make_unique<Statement>(
        *workHistory, QStringLiteral("select qsj, zsj, dw, zw, zmr from grjl where bmid = ? order by rowid"));
  // Same order as the select above (qsj, zsj, dw, zw, zmr), read by index k.
  static const char* const kResume[] = {"startdate", "enddate", "unit", "jobs", "certifier"};

  // Any throw removes the partial file, and an existing file at path is left as it was.
  const QString temporary = path + QStringLiteral(".part");
  int written = 0;
  try {
    GbkText gbk;
    Output out(temporary);
    QByteArray& b = out.buffer();
    b.append("<?xml version=\"1.0\" encoding=\"gbk\"?>\n<persons>\n");
    // With no limit there is no known total, so the range is 0 to 0.
    progress.setRange(0, limit == INT_MAX ? 0 : limit);
    progress.setPosition(0);
    // Stops after `limit` persons with the cursor on the next row, so a caller can continue the
    // same cursor into another file.
    while (!rows.atEnd() && written < limit) {
      progress.yield();
      progress.step(1);
      b.append("  <person>\n");
      for (int i = 0; i < positions.size(); ++i) {
        const QVariant value = rows.value(positions[i]);
        b.append(open[i]);
        // A non-JPEG byte array throws with the person's name and number. An empty one gives an
        // empty element.
        if (value.typeId() == QMetaType::QByteArray) {
          const QByteArray bytes = value.toByteArray();
          if (IsJpeg(bytes)) {
            AppendBase64(bytes, &b);
          } else if (!bytes.isEmpty()) {
            // The service takes JPEG only; an empty element would lose the photograph unseen.
            const auto text = [&](int column) {
              return column < 0 ? QString() : rows.value(column).toString().trimmed();
            };
            throw VdError(QStringLiteral("%1（证件号码%2）的照片不是JPEG图片，不能导出，请重新采集或导入该考生的照片。")
                              .arg(text(nameColumn), text(numberColumn)));
          }
        } else {
          gbk.append(&b, value.toString().trimmed());
        }
        b.append(close[i]);
      }
      // The one prepared statement is rebound for each person and reset afterwards. The resumes
      // wrapper is opened at the first history row and closed only if one was written.
      if (history) {
        history->bindAll({rows.value(idColumn)});
        bool any = false;
        while (history->step()) {
          b.append(any ? "      <resume>\n" : "    <resumes>\n      <resume>\n");
          any = true;
          for (int k = 0; k < 5; ++k) {
            b.append("        <").append(kResume[k]).append('>');
            gbk.append(&b, history->column(k).toString());
            b.append("</").append(kResume[k]).append(">\n");
          }
          b.append("      </resume>\n");
        }
        history->reset();
        if (any) b.append("    </resumes>\n");
      }
      b.append("  </person>\n");
      out.flushIfFull();
      rows.next();
      ++written;
    }
    b.append("</persons>\n");
    out.close();
    // Sets the position to the full limit even when the cursor ran out earlier.
    if (limit != INT_MAX) progress.setPosition(limit);
    ReplaceFile(temporary, path);
  } catch (...) {
    QFile::remove(temporary);
    throw;
  }
  return written;
}

QString TmpDir(const QString& appDir) { return QDir(appDir).filePath(QStringLiteral("tmp")); }

void ExportRestrictedXml(Database& db, const QString& appDir, Progress& progress) {
  auto rows = QueryCursor(db, QStringLiteral("select * from xzk order by kssj"));
  // INT_MAX writes every row into one file, with the table's own column names as elements.
  ExportPersonsXml(QDir(TmpDir(appDir)).filePath(QStringLiteral("lmt.xml")), *rows, {}, {}, progress, INT_MAX);
}

void ExportCollectionUnitsXml(Database& db, const QString& appDir, Progress& progress) {
  auto rows = QueryCursor(db, QStringLiteral("select * from cjdw"));
  ExportPersonsXml(QDir(TmpDir(appDir)).filePath(QStringLiteral("cjdw.xml")), *rows, {}, {}, progress, INT_MAX);
}

bool ClearTmpDir(const QString& appDir) {
  QDir tmp(TmpDir(appDir));
  // Also returns true when the folder was never there.
  return !tmp.exists() || tmp.removeRecursively();
}

}  // namespace vd
