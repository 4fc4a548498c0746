#include "Receive.h"

#include "Base64.h"
#include "Database.h"
#include "Errors.h"
#include "Files.h"
#include "Helpers.h"
#include "PersonsXml.h"
#include "Prompter.h"
#include "Zip.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <libxml/xmlreader.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace vd {

namespace {

struct ReaderFree {
  void operator()(xmlTextReader* r) const noexcept { xmlFreeTextReader(r); }
};

QString InitinfoDir(const QString& appDir) { return QDir(appDir).filePath(QStringLiteral("initinfo")); }

QString Utf8(const xmlChar* text) { return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString(); }

// Reads the persons one by one: each child element of the document element, with the text of
// the first child element of each name.
class PersonReader {
 public:
  explicit PersonReader(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    reader_.reset(xmlReaderForFile(name.constData(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_HUGE));
    if (!reader_) throw VdError(QStringLiteral("无法打开%1").arg(QDir::toNativeSeparators(path)));
    xmlTextReaderSetErrorHandler(reader_.get(), &PersonReader::OnError, this);
    // Up to the document element.
    while (next()) {
      if (type() == XML_READER_TYPE_DOCUMENT_TYPE) throw VdError(QStringLiteral("文件声明了DOCTYPE，不予读取"));
      if (type() == XML_READER_TYPE_ELEMENT) {
        rootEmpty_ = xmlTextReaderIsEmptyElement(reader_.get()) == 1;
        return;
      }
    }
    throw VdError(QStringLiteral("文件没有根元素"));
  }

  // The next person's element texts; false after the last.
  bool person(QHash<QString, QString>* fields) {
    fields->clear();
    if (rootEmpty_) return false;
    for (;;) {
      if (!next()) return false;
      if (type() == XML_READER_TYPE_END_ELEMENT && depth() == 0) return false;
      if (type() == XML_READER_TYPE_ELEMENT && depth() == 1) break;
    }
    if (xmlTextReaderIsEmptyElement(reader_.get()) == 1) return true;
    while (next()) {
      if (type() == XML_READER_TYPE_END_ELEMENT && depth() == 1) return true;
      if (type() == XML_READER_TYPE_ELEMENT && depth() == 2) {
        const QString name = Utf8(xmlTextReaderConstName(reader_.get()));
        const bool empty = xmlTextReaderIsEmptyElement(reader_.get()) == 1;
        QString text;
        if (!empty) {
          xmlChar* inner = xmlTextReaderReadString(reader_.get());
          text = Utf8(inner);
          xmlFree(inner);
        }
        if (!fields->contains(name)) fields->insert(name, text);
      }
    }
    return false;
  }

 private:
  // Errors and warnings of the parser: the first error is kept, nothing is printed.
  static void OnError(void* self, const char* message, xmlParserSeverities severity, xmlTextReaderLocatorPtr locator) {
    auto* reader = static_cast<PersonReader*>(self);
    if (severity != XML_PARSER_SEVERITY_ERROR && severity != XML_PARSER_SEVERITY_VALIDITY_ERROR) return;
    if (reader->error_.isEmpty())
      reader->error_ = QStringLiteral("第%1行：%2")
                           .arg(xmlTextReaderLocatorLineNumber(locator))
                           .arg(QString::fromUtf8(message ? message : "").trimmed());
  }

  bool next() {
    const int r = xmlTextReaderRead(reader_.get());
    if (r < 0 || !error_.isEmpty()) throw VdError(error_.isEmpty() ? QStringLiteral("XML格式错误") : error_);
    return r == 1;
  }
  QString error_;
  int type() const { return xmlTextReaderNodeType(reader_.get()); }
  int depth() const { return xmlTextReaderDepth(reader_.get()); }
  std::unique_ptr<xmlTextReader, ReaderFree> reader_;
  bool rootEmpty_ = false;
};

// The persons of a file counted from its bytes, for the gauge before the real reading: the
// element starts one level below the document element. Markup characters never occur inside
// GBK or UTF-8 multibyte characters, so the bytes can be scanned as they are.
int QuickPersonCount(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  int depth = 0, count = 0;
  QByteArray carry;
  while (!f.atEnd()) {
    QByteArray chunk = carry + f.read(1 << 20);
    carry.clear();
    qsizetype i = 0;
    for (;;) {
      const qsizetype lt = chunk.indexOf('<', i);
      if (lt < 0) break;
      const qsizetype gt = chunk.indexOf('>', lt);
      if (gt < 0) {
        carry = chunk.mid(lt);
        break;
      }
      const char next = lt + 1 < chunk.size() ? chunk[lt + 1] : 0;
      if (next == '/') {
        --depth;
      } else if (next == '!' && chunk.mid(lt, 4) == "<!--") {
        const qsizetype end = chunk.indexOf("-->", lt);
        if (end < 0) {
          carry = chunk.mid(lt);
          break;
        }
        i = end + 3;
        continue;
      } else if (next != '?' && next != '!') {
        if (depth == 1) ++count;
        if (chunk[gt - 1] != '/') ++depth;
      }
      i = gt + 1;
    }
    if (carry.size() > (64 << 20)) return count;  // not markup the scan understands
  }
  return count;
}

QString Quoted(const QString& column) { return QLatin1Char('"') + column + QLatin1Char('"'); }

}  // namespace

int ForEachReceivedPerson(const QString& xmlPath, const std::function<void(const QHash<QString, QString>&)>& person) {
  PersonReader reader(xmlPath);
  QHash<QString, QString> fields;
  int count = 0;
  while (reader.person(&fields)) {
    ++count;
    if (person) person(fields);
  }
  return count;
}

void ExtractReceivedPackage(const QString& appDir, const QString& package, const QString& password) {
  try {
    UnzipPackage(InitinfoDir(appDir), package, true, password, true);
  } catch (const VdError& e) {
    throw VdError(QStringLiteral("解压失败！请重试！\n%1").arg(e.message()));
  }
}

QString ReceivedPersonFile(const QString& appDir) {
  const QDir dir(InitinfoDir(appDir));
  const QStringList files = dir.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
  for (const QString& f : files)
    if (f.compare(QStringLiteral("vd.xml"), Qt::CaseInsensitive) == 0) return dir.filePath(f);
  return files.isEmpty() ? QString() : dir.filePath(files.first());
}

void RemoveReceivedFiles(const QString& appDir) {
  const QDir dir(InitinfoDir(appDir));
  for (const QString& f : dir.entryList({QStringLiteral("*.xml")}, QDir::Files)) RemoveFile(dir.filePath(f));
}

ReceiveResult WebXmlToDataSet(Database& db, const QString& xmlPath, const ColumnMapping& mapping, Progress& progress) {
  ReceiveResult result;
  result.persons = QuickPersonCount(xmlPath);
  progress.setRange(0, result.persons);
  progress.setPosition(0);
  progress.setText(QStringLiteral("总人数：%1").arg(result.persons));

  QStringList assignments, columns, marks;
  for (const QString& column : mapping.columns) {
    // A person without a photograph keeps the one stored.
    assignments << (column == QLatin1String("zp") ? QStringLiteral("\"zp\" = coalesce(?, \"zp\")")
                                                  : Quoted(column) + QStringLiteral(" = ?"));
    columns << Quoted(column);
    marks << QStringLiteral("?");
  }
  // Each stored value begins with the received one; the identity number is read as a range so
  // that the index finds the candidates.
  Statement find(db, QStringLiteral("SELECT rowid, xm, sfzh FROM bm WHERE sfzh >= ?1 AND sfzh < ?1 || char(1114111) "
                                    "AND substr(xm, 1, length(?2)) = ?2 AND substr(zgzl, 1, length(?3)) = ?3 "
                                    "ORDER BY rowid LIMIT 1"));
  Statement update(db, QStringLiteral("UPDATE bm SET %1%2flag = '4' WHERE rowid = ?")
                           .arg(assignments.join(QStringLiteral(", ")), assignments.isEmpty() ? "" : ", "));
  Statement insert(db, QStringLiteral("INSERT INTO bm (id%1%2, flag) VALUES (?%3%4, '4')")
                           .arg(columns.isEmpty() ? "" : ", ", columns.join(QStringLiteral(", ")),
                                marks.isEmpty() ? "" : ", ", marks.join(QStringLiteral(", "))));

  // The file is read and the photographs decoded on a second thread while the applicants
  // are written here.
  struct Parsed {
    QString name, number, type, error;
    QVariantList values;
  };
  struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Parsed> items;
    bool finished = false, cancelled = false;
    std::exception_ptr error;
  } queue;
  xmlInitParser();
  std::thread reading([&queue, &mapping, xmlPath] {
    try {
      PersonReader reader(xmlPath);
      QHash<QString, QString> fields;
      while (reader.person(&fields)) {
        Parsed p;
        p.name = fields.value(QStringLiteral("NAME"));
        p.number = fields.value(QStringLiteral("IDNO"));
        p.type = fields.value(QStringLiteral("CTID"));
        try {
          for (int i = 0; i < mapping.columns.size(); ++i) {
            const QString text = fields.value(mapping.elements[i]);
            if (mapping.columns[i] == QLatin1String("zp"))
              p.values << (text.trimmed().isEmpty() ? QVariant(QMetaType::fromType<QByteArray>())
                                                    : QVariant(Base64ToJpeg(text)));
            else
              p.values << text;
          }
        } catch (const VdError& e) {
          p.error = e.message();
        }
        std::unique_lock<std::mutex> lock(queue.mutex);
        queue.changed.wait(lock, [&] { return queue.items.size() < 64 || queue.cancelled; });
        if (queue.cancelled) return;
        queue.items.push_back(std::move(p));
        queue.changed.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(queue.mutex);
      queue.error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.finished = true;
    queue.changed.notify_all();
  });
  struct Join {
    Queue& queue;
    std::thread& thread;
    ~Join() {
      {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.cancelled = true;
        queue.changed.notify_all();
      }
      thread.join();
    }
  } join{queue, reading};

  // One transaction: a file that turns out damaged half-way, or an import that is killed,
  // leaves the applicants as they were.
  Transaction all(db);
  for (;;) {
    Parsed p;
    {
      std::unique_lock<std::mutex> lock(queue.mutex);
      queue.changed.wait(lock, [&] { return !queue.items.empty() || queue.finished; });
      if (queue.items.empty()) {
        if (queue.error) std::rethrow_exception(queue.error);
        break;
      }
      p = std::move(queue.items.front());
      queue.items.pop_front();
      queue.changed.notify_all();
    }
    db.execScript(QStringLiteral("SAVEPOINT person"));
    try {
      if (!p.error.isEmpty()) throw VdError(p.error);
      find.bindAll({p.number, p.name, p.type});
      const bool found = find.step();
      const qlonglong rowid = found ? find.column(0).toLongLong() : 0;
      find.reset();
      if (found) {
        QVariantList params = p.values;
        params << rowid;
        update.bindAll(params);
        update.step();
        update.reset();
        ++result.updated;
      } else {
        QVariantList params{NewRecordId()};
        params << p.values;
        insert.bindAll(params);
        insert.step();
        insert.reset();
        ++result.added;
      }
      db.execScript(QStringLiteral("RELEASE person"));
    } catch (const VdError& e) {
      find.reset();
      update.reset();
      insert.reset();
      db.execScript(QStringLiteral("ROLLBACK TO person; RELEASE person"));
      CurrentPrompter().notice(e.message());
      result.log << p.name + p.number;
    }
    progress.step(1);
    progress.yield();
  }
  all.commit();
  result.persons = result.added + result.updated + int(result.log.size());
  return result;
}

}  // namespace vd
