// Excel 2007 and later workbooks: a ZIP of XML parts, read with libzip and libxml2. The sheet
// is streamed row by row; the shared strings are held once.
#include "Errors.h"
#include "Helpers.h"
#include "Workbook.h"
#include "Xml.h"
#include "Zip.h"

#include <QHash>
#include <QVector>

#include <libxml/xmlreader.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace vd {

namespace {

constexpr qint64 kLargestPart = 64LL * 1024 * 1024;
constexpr qint64 kLargestStrings = 512LL * 1024 * 1024;
// What the decoded shared strings may hold: far more than any applicant list has, far less
// than a crafted part of a few hundred kilobytes can unpack to.
constexpr qint64 kMostStrings = 2'000'000;
constexpr qint64 kMostStringCharacters = 32'000'000;
constexpr int kLastRow = 1048576;

QString Attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, BAD_CAST name);
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// Whether a number format shows a date: the built-in date formats, or a format code with a
// day, month or year outside quotes and brackets.
bool IsDateFormat(int id, const QString& code) {
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58)) return true;
  bool quoted = false, bracket = false;
  for (QChar ch : code) {
    if (ch == QLatin1Char('"'))
      quoted = !quoted;
    else if (ch == QLatin1Char('['))
      bracket = true;
    else if (ch == QLatin1Char(']'))
      bracket = false;
    else if (!quoted && !bracket && QStringLiteral("dmyDMY").contains(ch))
      return true;
  }
  return false;
}

// Column index of a reference like "AB12" (0 for "A"); -1 when it has no letters.
int ColumnOf(const char* reference) {
  int column = 0, letters = 0;
  for (; *reference; ++reference) {
    char ch = *reference;
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') break;
    column = column * 26 + (ch - 'A' + 1);
    if (++letters > 3) return -1;
  }
  return letters ? column - 1 : -1;
}

int RowOf(const QString& reference) {
  int i = 0;
  while (i < reference.size() && reference[i].isLetter()) ++i;
  bool ok = false;
  const int row = reference.mid(i).toInt(&ok);
  return ok ? row : -1;
}

// What the sheets of an .xlsx workbook share, read once: where each sheet is and its name, the
// shared strings (streamed: a workbook of many rows has as many strings) and the date styles.
struct XlsxBook {
  explicit XlsxBook(const QString& file) : path(file) {
    try {
      zip.open(path, QString());
    } catch (const VdError&) {
      throw VdError(QStringLiteral("%1 不是有效的Excel工作簿").arg(path));
    }
    readSheets();
    readSharedStrings();
    readStyles();
  }

  QString path;
  ZipReader zip;
  QStringList parts, names;
  QStringList strings;
  QVector<bool> dateStyles;
  bool date1904 = false;

 private:
  void readSheets() {
    if (!zip.hasEntry(QStringLiteral("xl/workbook.xml")))
      throw VdError(QStringLiteral("%1 不是有效的Excel工作簿（缺少 xl/workbook.xml）").arg(path));
    const XmlDocument workbook = ParseXml(zip.readEntry(QStringLiteral("xl/workbook.xml"), kLargestPart));
    xmlNode* root = xmlDocGetRootElement(workbook.get());
    if (xmlNode* pr = FirstChildElement(root, "workbookPr")) {
      const QString d1904 = Attribute(pr, "date1904");
      date1904 = d1904 == QLatin1String("1") || d1904.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    xmlNode* sheets = FirstChildElement(root, "sheets");
    QList<xmlNode*> all;
    if (sheets)
      for (xmlNode* n : ChildElements(sheets))
        if (xmlStrcmp(n->name, BAD_CAST "sheet") == 0) all << n;
    if (all.isEmpty()) throw VdError(QStringLiteral("%1 没有工作表").arg(path));
    QHash<QString, QString> targets;
    if (zip.hasEntry(QStringLiteral("xl/_rels/workbook.xml.rels"))) {
      const XmlDocument rels = ParseXml(zip.readEntry(QStringLiteral("xl/_rels/workbook.xml.rels"), kLargestPart));
      for (xmlNode* r : ChildElements(xmlDocGetRootElement(rels.get())))
        targets.insert(Attribute(r, "Id"), Attribute(r, "Target"));
    }
    for (xmlNode* sheet : all) {
      QString id;
      for (xmlAttr* a = sheet->properties; a; a = a->next)
        if (xmlStrcmp(a->name, BAD_CAST "id") == 0) {
          xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
          id = QString::fromUtf8(reinterpret_cast<const char*>(v));
          xmlFree(v);
        }
      const QString target = !id.isEmpty() && targets.contains(id)
                                 ? targets.value(id)
                                 : QStringLiteral("worksheets/sheet%1.xml").arg(parts.size() + 1);
      QString part = target.startsWith(QLatin1Char('/')) ? target.mid(1) : QStringLiteral("xl/") + target;
      if (part.contains(QLatin1String(".."))) throw VdError(QStringLiteral("%1 的工作表位置不正确").arg(path));
      parts << part;
      names << Attribute(sheet, "name");
    }
  }

  // The shared strings, streamed: a workbook of many rows has as many strings, and a document
  // tree of them would take several times their size.
  void readSharedStrings() {
    const QString part = QStringLiteral("xl/sharedStrings.xml");
    if (!zip.hasEntry(part)) return;
    struct Source {
      ZipReader::EntryStream stream;
      QString error;
      qint64 read = 0;
    } source{ZipReader::EntryStream(zip, part), QString()};
    const auto read = [](void* context, char* buffer, int length) -> int {
      auto* s = static_cast<Source*>(context);
      try {
        const qint64 n = s->stream.read(buffer, length);
        // Strings are held for the whole reading: a part that unpacks without end (a crafted
        // archive) is refused before it fills the memory.
        if ((s->read += n) > kLargestStrings) throw VdError(QStringLiteral("工作簿的共享字符串太大，无法读取"));
        return int(n);
      } catch (const VdError& e) {
        s->error = e.message();
        return -1;
      }
    };
    const QuietXmlErrors quiet;
    std::unique_ptr<xmlTextReader, void (*)(xmlTextReaderPtr)> reader(
        xmlReaderForIO(read, nullptr, &source, nullptr, nullptr, XML_PARSE_NONET), xmlFreeTextReader);
    if (!reader) throw std::bad_alloc();
    xmlTextReaderPtr r = reader.get();
    QString item;
    qint64 characters = 0, itemCharacters = 0;  // characters (code points), as the message counts
    bool inItem = false;
    int rc = 1;
    bool standing = false;  // on a node not yet looked at (after skipping a subtree)
    for (;;) {
      if (!standing && (rc = xmlTextReaderRead(r)) != 1) break;
      standing = false;
      const int type = xmlTextReaderNodeType(r);
      if (type == XML_READER_TYPE_DOCUMENT_TYPE)
        throw VdError(QStringLiteral("%1 的共享字符串含有DOCTYPE声明，不予读取").arg(path));
      const xmlChar* name = xmlTextReaderConstLocalName(r);
      if (type == XML_READER_TYPE_ELEMENT) {
        if (xmlStrcmp(name, BAD_CAST "si") == 0) {
          item.clear();
          itemCharacters = 0;
          inItem = true;
          if (xmlTextReaderIsEmptyElement(r)) {
            strings.append(QString());
            inItem = false;
          }
        } else if (xmlStrcmp(name, BAD_CAST "rPh") == 0 || xmlStrcmp(name, BAD_CAST "phoneticPr") == 0) {
          // Phonetic guides are no part of the text.
          if (!xmlTextReaderIsEmptyElement(r)) {
            if ((rc = xmlTextReaderNext(r)) != 1) break;
            standing = true;
          }
        } else if (inItem && xmlStrcmp(name, BAD_CAST "t") == 0) {
          xmlChar* content = xmlTextReaderReadString(r);
          const QString piece = QString::fromUtf8(reinterpret_cast<const char*>(content));
          xmlFree(content);
          item += piece;
          itemCharacters += CharacterCount(piece);
        }
      } else if (type == XML_READER_TYPE_END_ELEMENT && inItem && xmlStrcmp(name, BAD_CAST "si") == 0) {
        strings.append(item);
        characters += itemCharacters;
        inItem = false;
      }
      if (strings.size() > kMostStrings || characters + itemCharacters > kMostStringCharacters)
        throw VdError(QStringLiteral("%1 的共享字符串太多（超过%2个或%3个字符），不像是报名表，无法读取")
                          .arg(path)
                          .arg(kMostStrings)
                          .arg(kMostStringCharacters));
    }
    if (rc < 0)
      throw VdError(source.error.isEmpty() ? QStringLiteral("%1 的共享字符串已损坏").arg(path) : source.error);
  }

  void readStyles() {
    if (!zip.hasEntry(QStringLiteral("xl/styles.xml"))) return;
    const XmlDocument doc = ParseXml(zip.readEntry(QStringLiteral("xl/styles.xml"), kLargestPart));
    xmlNode* root = xmlDocGetRootElement(doc.get());
    QHash<int, QString> codes;
    if (xmlNode* formats = FirstChildElement(root, "numFmts"))
      for (xmlNode* f : ChildElements(formats))
        codes.insert(Attribute(f, "numFmtId").toInt(), Attribute(f, "formatCode"));
    if (xmlNode* xfs = FirstChildElement(root, "cellXfs"))
      for (xmlNode* xf : ChildElements(xfs)) {
        const int id = Attribute(xf, "numFmtId").toInt();
        dateStyles.append(IsDateFormat(id, codes.value(id)));
      }
  }
};

class XlsxSheet : public SheetReader {
 public:
  XlsxSheet(std::shared_ptr<const XlsxBook> book, int index)
      : path_(book->path),
        book_(std::move(book)),
        strings_(book_->strings),
        dateStyles_(book_->dateStyles),
        date1904_(book_->date1904) {
    if (index < 0 || index >= book_->parts.size())
      throw VdError(QStringLiteral("%1 没有第%2个工作表").arg(path_).arg(index + 1));
    const QString sheet = book_->parts[index];
    if (!book_->zip.hasEntry(sheet)) throw VdError(QStringLiteral("%1 缺少工作表 %2").arg(path_, sheet));
    name_ = book_->names[index];
    sheetCount_ = int(book_->parts.size());
    try {
      zip_.open(path_, QString());
    } catch (const VdError&) {
      throw VdError(QStringLiteral("%1 不是有效的Excel工作簿").arg(path_));
    }
    stream_ = std::make_unique<ZipReader::EntryStream>(zip_, sheet);
    const QuietXmlErrors quiet;
    reader_ = xmlReaderForIO(&XlsxSheet::Read, nullptr, this, nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (!reader_) throw std::bad_alloc();
    try {
      readDimension();
    } catch (...) {
      xmlFreeTextReader(reader_);  // the destructor does not run for a constructor that throws
      reader_ = nullptr;
      throw;
    }
  }
  ~XlsxSheet() override {
    if (reader_) xmlFreeTextReader(reader_);
  }

  int rowCountHint() const override { return rowsHint_; }

  bool nextRow(QStringList* cells) override {
    const QuietXmlErrors quiet;
    cells->clear();
    // Rows the sheet leaves out are blank rows.
    if (pendingRow_ > 0 && nextNumber_ < pendingRow_) {
      ++nextNumber_;
      return true;
    }
    if (pendingRow_ > 0) {
      *cells = pendingCells_;
      pendingRow_ = 0;
      ++nextNumber_;
      return true;
    }
    while (advance()) {
      if (xmlTextReaderNodeType(reader_) == XML_READER_TYPE_ELEMENT &&
          xmlStrcmp(xmlTextReaderConstLocalName(reader_), BAD_CAST "row") == 0) {
        const int number = RowOf(QStringLiteral("A") + attribute("r"));
        QStringList row = readRow();
        const int at = number > 0 ? number : nextNumber_;
        // Rows come in order and within Excel's 1,048,576; anything else would have the
        // reader hand out blank rows without end.
        if (at < nextNumber_ || at > kLastRow)
          throw VdError(QStringLiteral("%1 的工作表行号不正确（%2）").arg(path_).arg(at));
        if (at > nextNumber_) {  // blank rows come first
          pendingRow_ = at;
          pendingCells_ = row;
          ++nextNumber_;
          return true;
        }
        *cells = row;
        ++nextNumber_;
        return true;
      }
    }
    return false;
  }

 private:
  static int Read(void* context, char* buffer, int length) {
    auto* self = static_cast<XlsxSheet*>(context);
    try {
      return int(self->stream_->read(buffer, length));
    } catch (const VdError& e) {
      self->streamError_ = e.message();
      return -1;
    }
  }

  bool advance() {
    const int rc = xmlTextReaderRead(reader_);
    if (rc < 0) throw VdError(streamError_.isEmpty() ? QStringLiteral("%1 的工作表已损坏").arg(path_) : streamError_);
    if (rc == 1 && xmlTextReaderNodeType(reader_) == XML_READER_TYPE_DOCUMENT_TYPE)
      throw VdError(QStringLiteral("%1 的工作表含有DOCTYPE声明，不予读取").arg(path_));
    return rc == 1;
  }

  // The sheet's stated extent ("A1:AR10001"), which stands before its rows.
  void readDimension() {
    while (advance()) {
      if (xmlTextReaderNodeType(reader_) != XML_READER_TYPE_ELEMENT) continue;
      const xmlChar* name = xmlTextReaderConstLocalName(reader_);
      if (xmlStrcmp(name, BAD_CAST "dimension") == 0) {
        const int last = RowOf(attribute("ref").section(QLatin1Char(':'), -1));
        if (last > 0 && last <= kLastRow) rowsHint_ = last;
        return;
      }
      if (xmlStrcmp(name, BAD_CAST "sheetData") == 0) return;
    }
  }

  QString attribute(const char* name) {
    xmlChar* value = xmlTextReaderGetAttribute(reader_, BAD_CAST name);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
  }

  // The cells of the row the reader stands on.
  QStringList readRow() {
    QStringList row;
    if (xmlTextReaderIsEmptyElement(reader_)) return row;
    const int rowDepth = xmlTextReaderDepth(reader_);
    while (advance()) {
      const int type = xmlTextReaderNodeType(reader_);
      if (type == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(reader_) == rowDepth) break;
      if (type != XML_READER_TYPE_ELEMENT || xmlStrcmp(xmlTextReaderConstLocalName(reader_), BAD_CAST "c") != 0)
        continue;
      // The cell's reference, type and style, read in one pass over its attributes.
      int column = -1, style = 0;
      char kind = 'n';  // n number, s shared string, i inline string, t formula text or error, b Boolean
      for (int more = xmlTextReaderMoveToFirstAttribute(reader_); more == 1;
           more = xmlTextReaderMoveToNextAttribute(reader_)) {
        const char* name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader_));
        const char* value = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader_));
        if (!name || !value || name[1] != '\0') continue;
        if (name[0] == 'r') {
          column = ColumnOf(value);
        } else if (name[0] == 's') {
          style = std::atoi(value);
        } else if (name[0] == 't') {
          kind = std::strcmp(value, "s") == 0                                     ? 's'
                 : std::strcmp(value, "inlineStr") == 0                           ? 'i'
                 : std::strcmp(value, "b") == 0                                   ? 'b'
                 : std::strcmp(value, "str") == 0 || std::strcmp(value, "e") == 0 ? 't'
                                                                                  : 'n';
        }
      }
      xmlTextReaderMoveToElement(reader_);
      const QString text = cellText(kind, style);
      const int at = column >= 0 ? column : row.size();
      if (at > 16383) continue;  // beyond Excel's last column
      while (row.size() < at) row.append(QString());
      if (row.size() == at)
        row.append(text);
      else
        row[at] = text;
    }
    return row;
  }

  // The value of the cell the reader stands on, by its type.
  QString cellText(char kind, int style) {
    QString value, inlineText;
    if (!xmlTextReaderIsEmptyElement(reader_)) {
      const int cellDepth = xmlTextReaderDepth(reader_);
      while (advance()) {
        const int type = xmlTextReaderNodeType(reader_);
        if (type == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(reader_) == cellDepth) break;
        if (type != XML_READER_TYPE_ELEMENT) continue;
        const xmlChar* name = xmlTextReaderConstLocalName(reader_);
        if (xmlStrcmp(name, BAD_CAST "v") == 0 || xmlStrcmp(name, BAD_CAST "t") == 0) {
          xmlChar* content = xmlTextReaderReadString(reader_);
          const QString text = QString::fromUtf8(reinterpret_cast<const char*>(content));
          xmlFree(content);
          if (xmlStrcmp(name, BAD_CAST "v") == 0)
            value = text;
          else
            inlineText += text;
        }
      }
    }
    if (kind == 's') {
      bool ok = false;
      const int index = value.toInt(&ok);
      return ok && index >= 0 && index < strings_.size() ? strings_[index] : QString();
    }
    if (kind == 'i') return inlineText;
    if (kind == 't') return value;
    if (kind == 'b') return value == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    if (value.isEmpty()) return value;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok) return value;
    if (style >= 0 && style < dateStyles_.size() && dateStyles_[style]) return DateText(number, date1904_);
    return NumberText(number);
  }

  QString path_;
  std::shared_ptr<const XlsxBook> book_;
  const QStringList& strings_;
  const QVector<bool>& dateStyles_;
  const bool date1904_;
  ZipReader zip_;
  std::unique_ptr<ZipReader::EntryStream> stream_;
  xmlTextReaderPtr reader_ = nullptr;
  QString streamError_;
  int rowsHint_ = -1;
  int nextNumber_ = 1;  // the number of the row nextRow gives next
  int pendingRow_ = 0;  // a row read ahead while blank rows before it are given
  QStringList pendingCells_;
};

}  // namespace

std::unique_ptr<SheetReader> OpenXlsxSheet(const QString& path, int index) {
  return std::make_unique<XlsxSheet>(std::make_shared<const XlsxBook>(path), index);
}

std::unique_ptr<SheetSource> OpenXlsxSheets(const QString& path) {
  class Source : public SheetSource {
   public:
    explicit Source(const QString& path) : book_(std::make_shared<const XlsxBook>(path)) {}
    std::unique_ptr<SheetReader> open(int index) override { return std::make_unique<XlsxSheet>(book_, index); }

   private:
    std::shared_ptr<const XlsxBook> book_;
  };
  return std::make_unique<Source>(path);
}

}  // namespace vd
