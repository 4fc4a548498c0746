#include "Receive.h"

#include "Base64.h"
#include "Database.h"
#include "ServerSchema.h"
#include "Schema.h"
#include "ServerConnection.h"
#include "Errors.h"
#include "Files.h"
#include "Helpers.h"
#include "PersonsXml.h"
#include "Prompter.h"
#include "Startup.h"
#include "Xml.h"
#include "Zip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <iconv.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vd {

namespace {

QString Utf8(const xmlChar* text) { return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString(); }

QString Native(const QString& path) { return QDir::toNativeSeparators(path); }

// Persons are three levels deep (document element, person, field; a work history two more);
// anything nested deeper is not a person file.
constexpr int kMaxDepth = 16;

// The encoding a document declares in its XML declaration, upper-cased; empty without one.
QByteArray DeclaredEncoding(const QByteArray& head) {
  if (!head.startsWith("<?xml")) return {};
  const qsizetype end = head.indexOf("?>");
  const QByteArray decl = head.left(end < 0 ? head.size() : end);
  const qsizetype at = decl.indexOf("encoding");
  if (at < 0) return {};
  qsizetype i = at + 8;
  while (i < decl.size() && (decl[i] == ' ' || decl[i] == '=' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
    ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
  const char quote = decl[i];
  const qsizetype close = decl.indexOf(quote, i + 1);
  if (close < 0) return {};
  return decl.mid(i + 1, close - i - 1).trimmed().toUpper();
}

bool IsChineseCodePage(const QByteArray& encoding) {
  static const QList<QByteArray> names = {"GBK",         "GB2312", "GB_2312-80", "CP936",  "MS936",
                                          "WINDOWS-936", "X-GBK",  "EUC-CN",     "GB18030"};
  return names.contains(encoding);
}

// The file as libxml2 reads it. A document declared in a Chinese code page is decoded here
// with GB18030 (a superset of code page 936 that also maps its user-defined and private-use
// codes) and handed on as UTF-8; any other file goes through unchanged. A byte sequence that
// does not decode, or a file declared GBK whose non-ASCII bytes are all UTF-8, ends the
// reading with the reason and the line.
class DecodedInput {
 public:
  explicit DecodedInput(const QString& path) : file_(path) {
    if (!file_.open(QIODevice::ReadOnly)) throw VdError(QStringLiteral("无法打开%1").arg(Native(path)));
    const QByteArray head = file_.peek(4096);
    // A byte-order mark says the encoding: the file is decoded here as it says, whatever its
    // declaration (a UTF-16 one is not in ASCII bytes and goes unread). One that contradicts
    // it is refused, as a file declared GBK holding UTF-8 is.
    static const struct {
      QByteArray mark;
      QByteArray encoding;
    } marks[] = {{"\xEF\xBB\xBF", "UTF-8"}, {"\xFF\xFE", "UTF-16LE"}, {"\xFE\xFF", "UTF-16BE"}};
    for (const auto& m : marks)
      if (head.startsWith(m.mark)) {
        marked_ = true;
        file_.read(m.mark.size());
        const QByteArray declared = DeclaredEncoding(head.mid(m.mark.size()));
        if (!declared.isEmpty() && declared != "UTF-8" && !declared.startsWith("UTF-16"))
          throw VdError(
              QStringLiteral("%1：文件以%2的字节顺序标记开头，却声明为%3编码")
                  .arg(QFileInfo(path).fileName(), QString::fromLatin1(m.encoding), QString::fromLatin1(declared)));
        declared_ = m.encoding;
        iconv_ = iconv_open("UTF-8", m.encoding.constData());
        if (iconv_ == reinterpret_cast<iconv_t>(-1))
          throw VdError(QStringLiteral("系统不支持%1编码").arg(QString::fromLatin1(m.encoding)));
        return;
      }
    declared_ = DeclaredEncoding(head);
    if (IsChineseCodePage(declared_)) {
      iconv_ = iconv_open("UTF-8", "GB18030");
      if (iconv_ == reinterpret_cast<iconv_t>(-1)) throw VdError(QStringLiteral("系统不支持GB18030编码"));
    }
  }
  ~DecodedInput() {
    if (decoding()) iconv_close(iconv_);
  }
  DecodedInput(const DecodedInput&) = delete;
  DecodedInput& operator=(const DecodedInput&) = delete;

  bool decoding() const { return iconv_ != reinterpret_cast<iconv_t>(-1); }
  const QString& error() const { return error_; }

  // After this the file reads as ended: the way to stop the parser from inside its callbacks
  // (xmlStopParser frees the buffer that the parser's own caller may still be reading).
  void stop() { stopped_ = true; }

  static int Read(void* context, char* buffer, int length) noexcept {
    auto* self = static_cast<DecodedInput*>(context);
    if (self->stopped_) return 0;
    try {
      return self->read(buffer, length);
    } catch (...) {
      if (self->error_.isEmpty()) self->error_ = QStringLiteral("读取文件时出错");
      return -1;
    }
  }
  static int Close(void*) noexcept { return 0; }

 private:
  int read(char* buffer, int length) {
    if (!error_.isEmpty()) return -1;
    if (!decoding()) {
      const qint64 n = file_.read(buffer, length);
      if (n < 0) return fail(QStringLiteral("读取文件时出错：%1").arg(file_.errorString()));
      return int(n);
    }
    if (out_.size() - outAt_ < length && outAt_ > 0) {
      // What was handed on goes before more is decoded.
      out_.remove(0, outAt_);
      outAt_ = 0;
    }
    while (out_.size() < length) {
      if (!fill()) break;
    }
    const int n = int(qMin<qsizetype>(length, out_.size() - outAt_));
    memcpy(buffer, out_.constData() + outAt_, size_t(n));
    outAt_ += n;
    if (outAt_ == out_.size()) {
      out_.clear();
      outAt_ = 0;
    }
    return n;
  }

  // Decodes the next block of the file onto out_; false at the end of the file.
  bool fill() {
    if (marked_) return fillMarked();
    QByteArray raw = carry_ + file_.read(1 << 16);
    carry_.clear();
    if (raw.isEmpty()) {
      if (utf8Valid_ && utf8Pending_ == 0 && LooksLikeUtf8())
        fail(QStringLiteral("文件声明为%1编码，内容却是UTF-8编码").arg(QString::fromLatin1(declared_)));
      return false;
    }
    const bool last = file_.atEnd();
    const char* p = raw.constData();
    const qsizetype size = raw.size();
    qsizetype i = 0;
    while (i < size) {
      const auto b = static_cast<unsigned char>(p[i]);
      if (b < 0x80) {
        // ASCII runs are copied as they are; eight bytes at a time are looked at while none
        // has its high bit set.
        qsizetype j = i + 1;
        for (quint64 word = 0; j + 8 <= size; j += 8) {
          memcpy(&word, p + j, 8);
          if (word & 0x8080808080808080ULL) break;
        }
        while (j < size && static_cast<unsigned char>(p[j]) < 0x80) ++j;
        line_ += int(std::count(p + i, p + j, '\n'));
        out_.append(p + i, j - i);
        if (utf8Pending_ > 0) utf8Valid_ = false;
        i = j;
        continue;
      }
      // A run of multibyte characters: a lead byte and a trail byte from 0x40 up, or four
      // bytes whose second is a digit. A lead byte followed by anything else is left to the
      // decoder to refuse, so that no markup character is taken into a run.
      qsizetype j = i;
      while (j + 1 < size && static_cast<unsigned char>(p[j]) >= 0x80) {
        const auto trail = static_cast<unsigned char>(p[j + 1]);
        const qsizetype width = (trail >= '0' && trail <= '9') ? 4 : (trail >= 0x40 ? 2 : 1);
        if (j + width > size) break;
        j += width;
      }
      if (j == i) {
        // A character cut by the end of the block waits for the next one.
        if (!last && size - i < 4) {
          carry_ = raw.mid(i);
          break;
        }
        j = qMin(size, i + 4);
      }
      convert(p + i, j - i);
      if (!error_.isEmpty()) return false;
      i = j;
    }
    return true;
  }

  void convert(const char* from, qsizetype length) {
    trackUtf8(from, length);
    const qsizetype start = out_.size();
    out_.resize(start + length * 2 + 8);
    char* in = const_cast<char*>(from);
    size_t inLeft = size_t(length);
    char* to = out_.data() + start;
    size_t outLeft = size_t(length * 2 + 8);
    iconv(iconv_, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(iconv_, &in, &inLeft, &to, &outLeft);
    out_.resize(out_.size() - qsizetype(outLeft));
    if (r == size_t(-1) || inLeft != 0) {
      QStringList bytes;
      for (size_t k = 0; k < inLeft && k < 4; ++k)
        bytes << QStringLiteral("%1").arg(static_cast<unsigned char>(in[k]), 2, 16, QLatin1Char('0')).toUpper();
      if (utf8Valid_ && LooksLikeUtf8())
        fail(QStringLiteral("第%1行：文件声明为%2编码，内容却是UTF-8编码")
                 .arg(line_)
                 .arg(QString::fromLatin1(declared_)));
      fail(QStringLiteral("第%1行有不能按%2解码的字节：%3")
               .arg(line_)
               .arg(QString::fromLatin1(declared_), bytes.join(QLatin1Char(' '))));
    }
  }

  // A block of a file with a byte-order mark, decoded whole; a character cut by the block's end
  // waits for the next one.
  bool fillMarked() {
    QByteArray raw = carry_ + file_.read(1 << 16);
    carry_.clear();
    if (raw.isEmpty()) return false;
    const bool last = file_.atEnd();
    const qsizetype start = out_.size();
    out_.resize(start + raw.size() * 2 + 8);
    char* in = raw.data();
    size_t inLeft = size_t(raw.size());
    char* to = out_.data() + start;
    size_t outLeft = size_t(raw.size() * 2 + 8);
    const size_t r = iconv(iconv_, &in, &inLeft, &to, &outLeft);
    const int why = errno;
    out_.resize(out_.size() - qsizetype(outLeft));
    line_ += int(std::count(out_.constData() + start, out_.constData() + out_.size(), '\n'));
    if (r == size_t(-1)) {
      if (why == EINVAL && !last) {
        carry_ = QByteArray(in, qsizetype(inLeft));
        return true;
      }
      QStringList bytes;
      for (size_t k = 0; k < inLeft && k < 4; ++k)
        bytes << QStringLiteral("%1").arg(static_cast<unsigned char>(in[k]), 2, 16, QLatin1Char('0')).toUpper();
      fail(QStringLiteral("第%1行有不能按%2解码的字节：%3")
               .arg(line_)
               .arg(QString::fromLatin1(declared_), bytes.join(QLatin1Char(' '))));
      return false;
    }
    return true;
  }

  // Whether every non-ASCII byte so far belongs to a UTF-8 sequence.
  void trackUtf8(const char* p, qsizetype length) {
    for (qsizetype k = 0; k < length && utf8Valid_; ++k) {
      const auto b = static_cast<unsigned char>(p[k]);
      if (utf8Pending_ > 0) {
        if ((b & 0xC0) == 0x80)
          --utf8Pending_;
        else
          utf8Valid_ = false;
      } else if (b >= 0x80) {
        if (b >= 0xC2 && b <= 0xDF)
          utf8Pending_ = 1, ++utf8TwoBytes_;
        else if (b >= 0xE0 && b <= 0xEF)
          utf8Pending_ = 2, ++utf8ThreeBytes_;
        else if (b >= 0xF0 && b <= 0xF4)
          utf8Pending_ = 3, ++utf8ThreeBytes_;
        else
          utf8Valid_ = false;
      }
    }
  }

  int fail(const QString& why) {
    if (error_.isEmpty()) error_ = why;
    return -1;
  }

  QFile file_;
  bool stopped_ = false;
  bool marked_ = false;  // the file began with a byte-order mark
  QByteArray declared_;
  iconv_t iconv_ = reinterpret_cast<iconv_t>(-1);
  QByteArray carry_, out_;
  qsizetype outAt_ = 0;
  int line_ = 1;
  // Whether the bytes read, all of them valid UTF-8, are Chinese written in UTF-8: there each
  // character takes three bytes, while GBK text that happens to be valid UTF-8 (谢伟 is
  // D0 BB CE B0) reads as two-byte sequences.
  bool LooksLikeUtf8() const { return utf8ThreeBytes_ > 0 && utf8ThreeBytes_ >= utf8TwoBytes_; }

  bool utf8Valid_ = true;
  int utf8Pending_ = 0;
  qint64 utf8TwoBytes_ = 0, utf8ThreeBytes_ = 0;
  QString error_;
};

// Reads the persons one by one: each child element of the document element, with the text of
// the first child element of each name (all the text inside it, as UTF-8 bytes).
//
// libxml2's pull parser builds the tree with its own SAX2 builder, which drops blank text as
// it always does; each person is read when its element closes and then freed, so a file of
// any size takes the memory of one person. (The push parser behind xmlTextReader looks back
// over the unparsed text on every 512 bytes it is given: a photograph's 24 KB of Base64
// took longer to find its end than to parse.)
class PersonParser {
 public:
  using Fields = QHash<QString, QByteArray>;
  // `person` is given each person in turn; false stops the reading. VdError when the file is
  // not a person file, an exception of `person` as it was thrown.
  static void Run(const QString& path, const std::function<bool(const Fields&)>& person) {
    PersonParser parser(path, person);
    parser.run();
  }

 private:
  PersonParser(const QString& path, const std::function<bool(const Fields&)>& person)
      : input_(path), file_(QFileInfo(path).fileName()), person_(person) {}

  void run() {
    const QuietXmlErrors quiet;
    xmlSAXHandler sax;
    memset(&sax, 0, sizeof sax);
    xmlSAXVersion(&sax, 2);
    sax.internalSubset = &OnDoctype;
    sax.startElementNs = &OnStart;
    sax.endElementNs = &OnEnd;
    sax.characters = &OnText;
    sax.cdataBlock = &OnCData;
    sax.comment = &OnComment;
    sax.processingInstruction = &OnInstruction;
    sax.serror = &OnError;
    // The builder's handlers are called with the parser's context: no user data of our own.
    std::unique_ptr<xmlParserCtxt, ContextFree> context(xmlCreateIOParserCtxt(
        &sax, nullptr, &DecodedInput::Read, &DecodedInput::Close, &input_, XML_CHAR_ENCODING_NONE));
    if (!context) throw In(QStringLiteral("无法读取"));
    xmlParserCtxtPtr ctxt = context.get();
    ctxt->_private = this;
    // A decoded file is UTF-8 whatever its declaration says.
    int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS;
    if (input_.decoding()) {
      options |= XML_PARSE_IGNORE_ENC;
      xmlCharEncodingHandlerPtr utf8 = xmlFindCharEncodingHandler("UTF-8");
      if (utf8) xmlSwitchToEncoding(ctxt, utf8);
    }
    xmlCtxtUseOptions(ctxt, options);
    xmlParseDocument(ctxt);
    const bool wellFormed = ctxt->wellFormed != 0;
    if (ctxt->myDoc) {
      xmlFreeDoc(ctxt->myDoc);
      ctxt->myDoc = nullptr;
    }
    if (thrown_) std::rethrow_exception(thrown_);
    if (cancelled_) return;
    // What the decoding found comes first: the parser's complaint would be about its result.
    if (!input_.error().isEmpty()) throw In(input_.error());
    if (!error_.isEmpty()) throw In(error_);
    if (!wellFormed) throw In(QStringLiteral("XML格式错误"));
    if (!rootSeen_) throw In(QStringLiteral("文件没有根元素"));
  }

  struct ContextFree {
    void operator()(xmlParserCtxt* c) const noexcept { xmlFreeParserCtxt(c); }
  };
  static PersonParser* Of(void* ctx) {
    return ctx ? static_cast<PersonParser*>(static_cast<xmlParserCtxtPtr>(ctx)->_private) : nullptr;
  }
  static xmlParserCtxtPtr Ctxt(void* ctx) { return static_cast<xmlParserCtxtPtr>(ctx); }

  // Ends the reading: no more callbacks, and the file reads as ended. (Not xmlStopParser: it
  // frees the input while the parser function that called us may still be reading it.)
  void halt(void* ctx) {
    halted_ = true;
    Ctxt(ctx)->disableSAX = 1;
    input_.stop();
  }
  // Ends the reading with `why`, unless an earlier fault already did.
  void fail(void* ctx, const QString& why) {
    if (!halted_ && error_.isEmpty()) error_ = why;
    halt(ctx);
  }
  // Runs a callback's own work; whatever it throws ends the reading and is rethrown by run(),
  // never through the parser.
  template <typename Work>
  static void Guarded(void* ctx, Work&& work) noexcept {
    PersonParser* self = Of(ctx);
    if (!self || self->halted_) return;
    try {
      work(*self);
    } catch (...) {
      self->thrown_ = std::current_exception();
      self->halt(ctx);
    }
  }
  static QString TooDeep(int line) {
    return QStringLiteral("第%1行：元素嵌套超过%2层，不是人员数据文件").arg(line).arg(kMaxDepth);
  }
  // A node added at `depth` (the document element is at 0): nothing in a person file is deeper.
  void checkDepth(void* ctx, int depth, xmlNodePtr node) {
    if (depth > kMaxDepth) fail(ctx, TooDeep(node ? int(xmlGetLineNo(node)) : xmlSAX2GetLineNumber(ctx)));
  }
  static xmlNodePtr LastAdded(void* ctx) {
    const xmlParserCtxtPtr c = Ctxt(ctx);
    return c->node ? c->node->last : nullptr;
  }

  static void OnDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    Guarded(ctx, [&](PersonParser& self) { self.fail(ctx, QStringLiteral("文件声明了DOCTYPE，不予读取")); });
  }
  static void OnStart(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int namespaces,
                      const xmlChar** namespaceList, int attributes, int defaulted, const xmlChar** attributeList) {
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, namespaces, namespaceList, attributes, defaulted, attributeList);
    Guarded(ctx, [&](PersonParser& self) {
      const int depth = self.depth_++;
      if (depth == 0) self.rootSeen_ = true;
      self.checkDepth(ctx, depth, Ctxt(ctx)->node);
    });
  }
  static void OnEnd(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    const xmlNodePtr closing = Ctxt(ctx)->node;
    xmlSAX2EndElementNs(ctx, localname, prefix, uri);
    Guarded(ctx, [&](PersonParser& self) {
      if (--self.depth_ == 1 && closing) self.deliver(ctx, closing);
    });
  }
  static void OnText(void* ctx, const xmlChar* text, int length) {
    xmlSAX2Characters(ctx, text, length);
    Guarded(ctx, [&](PersonParser& self) { self.checkDepth(ctx, self.depth_, LastAdded(ctx)); });
  }
  static void OnCData(void* ctx, const xmlChar* text, int length) {
    xmlSAX2CDataBlock(ctx, text, length);
    Guarded(ctx, [&](PersonParser& self) { self.checkDepth(ctx, self.depth_, LastAdded(ctx)); });
  }
  static void OnComment(void* ctx, const xmlChar* text) {
    xmlSAX2Comment(ctx, text);
    Guarded(ctx, [&](PersonParser& self) { self.checkDepth(ctx, self.depth_, LastAdded(ctx)); });
  }
  static void OnInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    xmlSAX2ProcessingInstruction(ctx, target, data);
    Guarded(ctx, [&](PersonParser& self) { self.checkDepth(ctx, self.depth_, LastAdded(ctx)); });
  }
  // Errors and warnings of the parser: the first error is kept, nothing is printed. Its line
  // is that of the innermost open element, as the text reader gave it, else the parser's.
  static void OnError(void* ctx, xmlErrorPtr error) {
    if (!error || error->level == XML_ERR_WARNING || error->level == XML_ERR_NONE) return;
    Guarded(ctx, [&](PersonParser& self) {
      const xmlParserCtxtPtr c = Ctxt(ctx);
      const int line = c->node ? int(xmlGetLineNo(c->node)) : error->line;
      const QString text = QString::fromUtf8(error->message ? error->message : "").trimmed();
      // The parser's own bound on nesting may come first, its text naming an option we refuse.
      self.fail(ctx, text.startsWith(QLatin1String("Excessive depth"))
                         ? TooDeep(line)
                         : QStringLiteral("第%1行：%2").arg(line).arg(text));
    });
  }

  // All the text inside the nodes from `node` on: text and CDATA, and that of elements within.
  static void CollectText(xmlNodePtr node, QByteArray* out) {
    for (; node; node = node->next) {
      if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content)
        out->append(reinterpret_cast<const char*>(node->content));
      else if (node->type == XML_ELEMENT_NODE)
        CollectText(node->children, out);
    }
  }
  // An element's name as written, with its prefix. Local names come from the parser's
  // dictionary and live as long as it does: each is turned into a QString once. A prefix
  // belongs to a namespace declaration that may go with its person.
  QString nameOf(xmlNodePtr element) {
    auto it = names_.find(element->name);
    if (it == names_.end()) it = names_.emplace(element->name, Utf8(element->name)).first;
    const xmlChar* prefix = element->ns ? element->ns->prefix : nullptr;
    return prefix ? Utf8(prefix) + QLatin1Char(':') + it->second : it->second;
  }

  // A person's element has closed: its fields go to the caller, and every node the document
  // element holds is freed.
  void deliver(void* ctx, xmlNodePtr person) {
    Fields fields;
    for (xmlNodePtr child = person->children; child; child = child->next) {
      if (child->type != XML_ELEMENT_NODE) continue;
      const QString name = nameOf(child);
      if (fields.contains(name)) continue;
      QByteArray text;
      CollectText(child->children, &text);
      fields.insert(name, text);
    }
    xmlParserCtxtPtr c = Ctxt(ctx);
    if (xmlNodePtr root = person->parent; root && root->type == XML_ELEMENT_NODE) {
      while (xmlNodePtr n = root->children) {
        xmlUnlinkNode(n);
        xmlFreeNode(n);
      }
    }
    // The builder's note of the last text node's length no longer applies.
    c->nodelen = c->nodemem = 0;
    if (!person_(fields)) {
      cancelled_ = true;
      halt(ctx);
    }
  }

  // What is wrong, with the name of the file it is wrong in.
  VdError In(const QString& what) const { return VdError(file_ + QStringLiteral("：") + what); }

  DecodedInput input_;
  QString file_;
  const std::function<bool(const Fields&)>& person_;
  std::map<const xmlChar*, QString> names_;
  QString error_;
  std::exception_ptr thrown_;
  int depth_ = 0;
  bool rootSeen_ = false, halted_ = false, cancelled_ = false;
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

// What a received value may hold at most: a text column, and a photograph once decoded.
constexpr int kMaxReceivedText = 1000;
// Persons a server stores at once.
constexpr size_t kReceiveBatch = 500;
constexpr qsizetype kMaxReceivedPhoto = 1 << 20;

QString TooLongText(const QString& element, qsizetype length) {
  return QStringLiteral("%1内容过长（%2个字符，最多%3个）")
      .arg(element.isEmpty() ? QStringLiteral("姓名、证件号码或资格种类") : element)
      .arg(length)
      .arg(kMaxReceivedText);
}

// The three keys a received person is matched by.
bool IsKeyColumn(const QString& column) {
  return column == QLatin1String("xm") || column == QLatin1String("sfzh") || column == QLatin1String("zgzl");
}

// Why a person found by the beginning of its keys is not stored: an update would shorten or
// replace the stored applicant's keys. Empty when the stored keys (name, number, type) are the
// received ones.
QString NotTheSameKeys(const QString& name, const QString& number, const QString& type, const QStringList& stored) {
  QStringList differing;
  if (stored.value(0) != name) differing << QStringLiteral("姓名");
  if (stored.value(2) != type) differing << QStringLiteral("资格种类");
  if (stored.value(1) != number) differing << QStringLiteral("证件号码");
  if (differing.isEmpty()) return {};
  return QStringLiteral("%1（%2）的%3与已有考生%4（%5，资格种类%6）不完全一致，未保存")
      .arg(name, number, differing.join(QStringLiteral("、")), stored.value(0), stored.value(1), stored.value(2));
}

QString TooLargePhoto(const QString& element) { return QStringLiteral("%1的照片超过1MB").arg(element); }

// Whether a person's photograph element (its text's UTF-8 bytes) holds one: an empty one
// leaves the stored photograph. Text too long for 1 MB is refused before it is decoded.
bool HasPhoto(const QByteArray& text, const QString& element) {
  const bool ascii = std::all_of(text.cbegin(), text.cend(), [](char c) { return uchar(c) < 0x80; });
  const QString wide = ascii ? QString() : QString::fromUtf8(text);
  // Blank in Unicode's sense, as for every other text.
  if (ascii ? text.trimmed().isEmpty() : wide.trimmed().isEmpty()) return false;
  // Base64 takes four characters for three bytes, plus a line break every 76 characters.
  const qsizetype characters = ascii ? text.size() : wide.size();
  if (characters > kMaxReceivedPhoto / 3 * 4 * 78 / 76 + 16) throw VdError(TooLargePhoto(element));
  return true;
}

QByteArray ReceivedPhoto(const QByteArray& text, const QString& element) {
  QByteArray jpeg = Utf8Base64ToJpeg(text.constData(), text.size());
  if (jpeg.size() > kMaxReceivedPhoto) throw VdError(TooLargePhoto(element));
  return jpeg;
}

// The applicant's date columns, stored as yyyy-MM-dd.
bool IsDateColumn(const QString& column) {
  static const QStringList dates = {QStringLiteral("csrq"), QStringLiteral("tbsj"), QStringLiteral("wyhyjDate"),
                                    QStringLiteral("issuedate")};
  return dates.contains(column, Qt::CaseInsensitive);
}

// "2026-1-5", "2026/01/05" and "2026-01-05 00:00:00" all become "2026-01-05"; what is not a
// date stays as it came.
QString NormalisedDate(const QString& text) {
  const QDate date = ParseDateText(text);
  return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : text;
}

}  // namespace

int ForEachReceivedPerson(const QString& xmlPath, const std::function<void(const QHash<QString, QString>&)>& person) {
  int count = 0;
  PersonParser::Run(xmlPath, [&](const PersonParser::Fields& raw) {
    ++count;
    if (person) {
      QHash<QString, QString> fields;
      for (auto it = raw.cbegin(); it != raw.cend(); ++it) fields.insert(it.key(), QString::fromUtf8(it.value()));
      person(fields);
    }
    return true;
  });
  return count;
}

namespace {

const QString kReceiveFolderPrefix = QStringLiteral("receive-");
const QString kReceiveLock = QStringLiteral(".lock");

// Takes the lock of a receive folder without waiting: the descriptor holding it, or -1 when a
// living receive holds it (a lock dies with its process) or the folder has no lock file (-2).
int TryLockReceiveFolder(const QString& folder) {
  const int fd = ::open(QFile::encodeName(folder + QLatin1Char('/') + kReceiveLock).constData(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -2;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Removes what interrupted receives left in the workspace's tmp folder (and folders half made
// by them): never a folder whose receive is still running (another window or vdcli).
void RemoveLeftReceiveFolders(const QDir& tmp) {
  for (const QString& name : tmp.entryList({kReceiveFolderPrefix + QLatin1Char('*'), QStringLiteral(".making-*")},
                                           QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
    const QString folder = tmp.filePath(name);
    const int fd = TryLockReceiveFolder(folder);
    if (fd == -1) continue;  // in use
    // One being made has no lock file for a moment (one a crash left so is empty).
    if (fd == -2 && name.startsWith(QLatin1Char('.'))) continue;
    // One that cannot be removed now is tried again by the next receive; none is ever read.
    QDir(folder).removeRecursively();
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace

ReceivedPackage::ReceivedPackage(const QString& appDir, const QString& package, const QString& password) {
  const QString tmp = TmpDir(appDir);
  try {
    MakeDirectory(tmp);
    const QDir dir(tmp);
    // What an interrupted receive left is never read again; a receive still running keeps its
    // folder (it holds the folder's lock).
    RemoveLeftReceiveFolders(dir);
    // The folder is made and locked under a name no receive removes, then given its name.
    QTemporaryDir making(dir.filePath(QStringLiteral(".making-XXXXXX")));
    if (!making.isValid())
      throw VdError(QStringLiteral("无法在%1中建立接收用的目录：%2").arg(Native(tmp), making.errorString()));
    WriteFileAtomically(making.path() + QLatin1Char('/') + kReceiveLock, QByteArray());
    lock_ = TryLockReceiveFolder(making.path());
    if (lock_ < 0) throw VdError(QStringLiteral("无法锁定接收用的目录：%1").arg(Native(making.path())));
    const QString name = kReceiveFolderPrefix + QFileInfo(making.path()).fileName().mid(8);
    if (!QDir().rename(making.path(), dir.filePath(name)))
      throw VdError(QStringLiteral("无法在%1中建立接收用的目录：%2").arg(Native(tmp), name));
    making.setAutoRemove(false);
    folder_ = dir.filePath(name);
    UnzipPackage(folder_, package, true, password, true);
  } catch (const VdError& e) {
    if (!folder_.isEmpty()) QDir(folder_).removeRecursively();
    folder_.clear();
    release();
    throw VdError(QStringLiteral("解压失败！请重试！\n%1").arg(e.message()));
  }
}

ReceivedPackage::~ReceivedPackage() {
  // Best effort: a folder that stays is removed by the next receive and never read.
  if (!folder_.isEmpty()) QDir(folder_).removeRecursively();
  release();
}

void ReceivedPackage::release() {
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
}

QString ReceivedPackage::personFile() const {
  if (folder_.isEmpty()) return {};
  const QDir dir(folder_);
  const QStringList files = dir.entryList({QStringLiteral("*.xml"), QStringLiteral("*.XML")}, QDir::Files, QDir::Name);
  for (const QString& f : files)
    if (f.compare(QStringLiteral("vd.xml"), Qt::CaseInsensitive) == 0) return dir.filePath(f);
  return files.isEmpty() ? QString() : dir.filePath(files.first());
}

void ReceivedPackage::remove() {
  if (folder_.isEmpty()) return;
  const QString folder = std::exchange(folder_, QString());
  const bool removed = QDir(folder).removeRecursively() || !QFileInfo::exists(folder);
  release();
  if (!removed) throw VdError(QStringLiteral("无法删除接收用的目录：%1").arg(Native(folder)));
}

QString ReceiveCountsText(const ReceiveResult& r) {
  QString text = QStringLiteral("共增加 %1 条记录，更新 %2 条记录").arg(r.added).arg(r.updated);
  if (r.skipped > 0) text += QStringLiteral("，跳过 %1 条记录").arg(r.skipped);
  return text + QStringLiteral("！");
}

QString ReceiveSuccessText(const ReceiveResult& r) { return QStringLiteral("数据导入成功，") + ReceiveCountsText(r); }

ReceiveResult WebXmlToDataSet(Database& db, const QString& xmlPath, const ColumnMapping& mapping, Progress& progress) {
  const ScopedServerWaitNotice waitNotice(progress);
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
  // The applicant with exactly the received keys first, else the first whose keys begin with
  // them (which is then not updated: see NotTheSameKeys).
  Statement find(db,
                 QStringLiteral("SELECT rowid, xm, sfzh, zgzl FROM bm WHERE sfzh >= ?1 AND sfzh < ?1 || char(1114111) "
                                "AND substr(xm, 1, length(?2)) = ?2 AND substr(zgzl, 1, length(?3)) = ?3 "
                                "ORDER BY (sfzh = ?1 AND xm = ?2 AND zgzl = ?3) DESC, rowid LIMIT 1"));
  Statement update(db, QStringLiteral("UPDATE bm SET %1%2flag = '4' WHERE rowid = ?")
                           .arg(assignments.join(QStringLiteral(", ")), assignments.isEmpty() ? "" : ", "));
  Statement insert(db, QStringLiteral("INSERT INTO bm (id%1%2, flag) VALUES (?%3%4, '4')")
                           .arg(columns.isEmpty() ? "" : ", ", columns.join(QStringLiteral(", ")),
                                marks.isEmpty() ? "" : ", ", marks.join(QStringLiteral(", "))));

  // The file is read on a second thread while the applicants are written (and their
  // photographs decoded) here.
  struct Parsed {
    QString name, number, type, error;
    bool keyless = false;
    QVariantList values;
    // The photographs' Base64, decoded on the writing thread (which waits for the reading one
    // otherwise) into values[at], in column order; their faults come before `error`, which a
    // later column gave.
    struct Photo {
      qsizetype at;
      QByteArray text;
      QString element;
    };
    std::vector<Photo> photos;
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
      int position = 0;
      PersonParser::Run(xmlPath, [&](const PersonParser::Fields& fields) {
        ++position;
        Parsed p;
        // The keys without the spaces around them, as every column keeps them.
        p.name = QString::fromUtf8(fields.value(QStringLiteral("NAME"))).trimmed();
        p.number = QString::fromUtf8(fields.value(QStringLiteral("IDNO"))).trimmed();
        p.type = QString::fromUtf8(fields.value(QStringLiteral("CTID"))).trimmed();
        // Without all three keys the partial-key match would take any applicant.
        if (p.name.isEmpty() || p.number.isEmpty() || p.type.isEmpty()) {
          p.keyless = true;
          p.error = QStringLiteral("第%1个人员没有姓名、证件号码或资格种类，已跳过").arg(position);
        }
        try {
          for (const QString& key : {p.name, p.number, p.type})
            if (CharacterCount(key) > kMaxReceivedText) throw VdError(TooLongText(QString(), CharacterCount(key)));
          for (int i = 0; !p.keyless && i < mapping.columns.size(); ++i) {
            const QString& column = mapping.columns[i];
            if (column == QLatin1String("zp")) {
              const QByteArray text = fields.value(mapping.elements[i]);
              if (HasPhoto(text, mapping.elements[i])) p.photos.push_back({p.values.size(), text, mapping.elements[i]});
              p.values << QVariant(QMetaType::fromType<QByteArray>());
            } else {
              QString text = QString::fromUtf8(fields.value(mapping.elements[i]));
              if (CharacterCount(text) > kMaxReceivedText)
                throw VdError(TooLongText(mapping.elements[i], CharacterCount(text)));
              if (IsKeyColumn(column)) text = text.trimmed();
              p.values << (IsDateColumn(column) ? NormalisedDate(text) : text);
            }
          }
        } catch (const VdError& e) {
          if (!p.keyless) p.error = e.message();
        }
        std::unique_lock<std::mutex> lock(queue.mutex);
        queue.changed.wait(lock, [&] { return queue.items.size() < 64 || queue.cancelled; });
        if (queue.cancelled) return false;
        queue.items.push_back(std::move(p));
        queue.changed.notify_all();
        return true;
      });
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
  // Other stations' changes of applicants wait until the package is stored, and it for them.
  LockApplicantsForChange(db);

  // One person by its own statements. No savepoint per person in the file: a statement that
  // fails is undone by SQLite alone, and a savepoint would copy every page the person touches
  // (8 KB each, encrypted) aside. A server needs one (RowSavepoint).
  const auto storeOne = [&](Parsed& p) {
    try {
      RowSavepoint row(db);
      for (const Parsed::Photo& photo : p.photos) p.values[photo.at] = ReceivedPhoto(photo.text, photo.element);
      if (!p.error.isEmpty()) throw VdError(p.error);
      find.bindAll({p.number, p.name, p.type});
      const bool found = find.step();
      const qlonglong rowid = found ? find.column(0).toLongLong() : 0;
      const QStringList stored =
          found ? QStringList{find.column(1).toString(), find.column(2).toString(), find.column(3).toString()}
                : QStringList();
      find.reset();
      if (found) {
        if (const QString why = NotTheSameKeys(p.name, p.number, p.type, stored); !why.isEmpty()) throw VdError(why);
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
      row.release();
    } catch (const VdError& e) {
      find.reset();
      update.reset();
      insert.reset();
      // A fault that ended the whole transaction (a full disk, an I/O error) ends the import.
      if (!db.inTransaction()) throw;
      CurrentPrompter().notice(e.message());
      result.log << p.name + p.number;
    }
  };

  // On a server, persons are stored a few hundred at a time: one statement finds the stored
  // applicant of each, one bulk copy adds the new ones and one statement updates the others.
  // A batch whose persons depend on one another (two of them the same stored applicant, or one
  // that would find another of the batch) or that the server refuses is stored a person at a
  // time instead, as are the persons of a package whose columns lack a key.
  const int keyAt[] = {int(mapping.columns.indexOf(QStringLiteral("sfzh"))),
                       int(mapping.columns.indexOf(QStringLiteral("xm"))),
                       int(mapping.columns.indexOf(QStringLiteral("zgzl")))};
  const bool bulk = db.isServer() && std::all_of(std::begin(keyAt), std::end(keyAt), [](int at) { return at >= 0; });
  std::vector<Parsed> batch;
  if (bulk) {
    QStringList defs{QStringLiteral("target bigint")};
    for (const QString& column : mapping.columns)
      defs << Quoted(column.toLower()) +
                  (column == QLatin1String("zp") ? QStringLiteral(" bytea") : QStringLiteral(" text"));
    db.execScript(
        QStringLiteral("DROP TABLE IF EXISTS pg_temp.received_updates; CREATE TEMP TABLE received_updates (%1); %2")
            .arg(defs.join(QStringLiteral(", ")), mapping.columns.contains(QStringLiteral("zp"))
                                                      ? PhotoStorageSql(QStringLiteral("pg_temp.received_updates"))
                                                      : QString()));
  }
  const auto storeBatch = [&] {
    if (batch.empty()) return;
    // What each person would find: the first stored applicant whose number, name and type begin
    // with the received ones.
    QJsonArray keys;
    for (const Parsed& p : batch) keys.append(QJsonArray{p.number, p.name, p.type});
    const RowSet found = db.query(
        QStringLiteral("SELECT j.i, f.rowid, f.xm, f.sfzh, f.zgzl FROM json_array_elements(?::json) WITH ORDINALITY "
                       "AS j(p, i) CROSS JOIN LATERAL (SELECT rowid, xm, sfzh, zgzl FROM bm WHERE sfzh >= j.p->>0 AND "
                       "sfzh < (j.p->>0) || chr(1114111) AND substr(xm, 1, length(j.p->>1)) = j.p->>1 AND "
                       "substr(zgzl, 1, length(j.p->>2)) = j.p->>2 ORDER BY (sfzh = j.p->>0 AND xm = j.p->>1 AND "
                       "zgzl = j.p->>2) DESC, rowid LIMIT 1) AS f"),
        {QString::fromUtf8(QJsonDocument(keys).toJson(QJsonDocument::Compact))});
    std::vector<qlonglong> target(batch.size(), 0);
    bool partial = false;  // a person found by the beginning of its keys alone
    for (int r = 0; r < found.rowCount(); ++r) {
      const size_t k = size_t(found.value(r, 0).toLongLong() - 1);
      target[k] = found.value(r, 1).toLongLong();
      const Parsed& p = batch[k];
      if (!NotTheSameKeys(p.name, p.number, p.type,
                          {found.text(r, QStringLiteral("xm")), found.text(r, QStringLiteral("sfzh")),
                           found.text(r, QStringLiteral("zgzl"))})
               .isEmpty())
        partial = true;
    }
    bool independent = !partial;  // the refusal of such a person is told as one by one
    QSet<qlonglong> targets;
    std::vector<const Parsed*> added;
    for (size_t k = 0; k < batch.size() && independent; ++k) {
      const Parsed& p = batch[k];
      // A person stores the keys it is found by (the usual columns): an update then only
      // shortens what its applicant matches, so no later person of the batch finds it anew.
      if (p.values[keyAt[0]].toString() != p.number || p.values[keyAt[1]].toString() != p.name ||
          p.values[keyAt[2]].toString() != p.type) {
        independent = false;
        break;
      }
      if (target[k] != 0) {
        if (targets.contains(target[k])) independent = false;
        targets.insert(target[k]);
        continue;
      }
      // Would find a person added before it in this batch.
      for (const Parsed* a : added)
        if (a->values[keyAt[0]].toString().startsWith(p.number) && a->values[keyAt[1]].toString().startsWith(p.name) &&
            a->values[keyAt[2]].toString().startsWith(p.type))
          independent = false;
      added.push_back(&p);
    }
    db.execScript(QStringLiteral("SAVEPOINT received_batch"));
    if (independent) {
      try {
        size_t next = 0;
        db.server()->copyIn(QStringLiteral("bm"),
                            QStringList{QStringLiteral("id")} + mapping.columns + QStringList{QStringLiteral("flag")},
                            [&](QVariantList& values) {
                              while (next < batch.size() && target[next] != 0) ++next;
                              if (next == batch.size()) return false;
                              values = QVariantList{NewRecordId()} + batch[next++].values;
                              values << QStringLiteral("4");
                              return true;
                            });
        next = 0;
        QStringList columns{QStringLiteral("target")};
        columns += mapping.columns;
        db.server()->copyIn(QStringLiteral("pg_temp.received_updates"), columns, [&](QVariantList& values) {
          while (next < batch.size() && target[next] == 0) ++next;
          if (next == batch.size()) return false;
          values = QVariantList{target[next]} + batch[next].values;
          ++next;
          return true;
        });
        QStringList sets;
        for (const QString& column : mapping.columns) {
          const QString c = Quoted(column.toLower());
          sets << (column == QLatin1String("zp") ? QStringLiteral("%1 = coalesce(u.%1, bm.%1)").arg(c)
                                                 : QStringLiteral("%1 = u.%1").arg(c));
        }
        sets << QStringLiteral("flag = '4'");
        db.execScript(QStringLiteral("UPDATE bm SET %1 FROM pg_temp.received_updates AS u WHERE bm.rowid = u.target; "
                                     "DELETE FROM pg_temp.received_updates; RELEASE SAVEPOINT received_batch")
                          .arg(sets.join(QStringLiteral(", "))));
        for (qlonglong t : target) ++(t ? result.updated : result.added);
        progress.step(int(batch.size()));
        progress.yield();
        batch.clear();
        return;
      } catch (const DbError&) {
        if (!db.inTransaction() || !db.server()->isOpen()) throw;  // the connection is gone
      }
    }
    // A person at a time, from where the batch began.
    db.execScript(
        QStringLiteral("ROLLBACK TO SAVEPOINT received_batch; DELETE FROM pg_temp.received_updates; "
                       "RELEASE SAVEPOINT received_batch"));
    for (Parsed& p : batch) {
      storeOne(p);
      progress.step(1);
      progress.yield();
    }
    batch.clear();
  };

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
    if (p.keyless) {
      ++result.skipped;
      result.log << p.error;
      progress.step(1);
      progress.yield();
      continue;
    }
    if (bulk) {
      // What is refused before any statement is the person's own: told and logged as one by one.
      try {
        for (const Parsed::Photo& photo : p.photos) p.values[photo.at] = ReceivedPhoto(photo.text, photo.element);
        p.photos.clear();
        if (!p.error.isEmpty()) throw VdError(p.error);
        if (std::any_of(p.values.cbegin(), p.values.cend(), HoldsNulText)) {
          storeBatch();
          storeOne(p);  // refused by the server's own check, as one by one
          progress.step(1);
          continue;
        }
      } catch (const VdError& e) {
        CurrentPrompter().notice(e.message());
        result.log << p.name + p.number;
        progress.step(1);
        continue;
      }
      batch.push_back(std::move(p));
      if (batch.size() == kReceiveBatch) storeBatch();
      continue;
    }
    storeOne(p);
    progress.step(1);
    progress.yield();
  }
  storeBatch();
  if (bulk) db.execScript(QStringLiteral("DROP TABLE IF EXISTS pg_temp.received_updates"));
  all.commit();
  result.persons = result.added + result.updated + int(result.log.size());
  return result;
}

}  // namespace vd
