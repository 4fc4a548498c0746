/*
 * Wraps libxml2 for the rest of the program. LoadXmlFile and ParseXml both go through one Parse,
 * which reads bytes with network access off and parser reports silenced. Parse then rejects a
 * failed parse, any DOCTYPE and a document without a root, throwing VdError that names the source.
 * QuietXmlErrors swaps libxml2's generic and structured error handlers for do-nothing ones and
 * restores the saved ones on destruction, so it must be scoped around the parsing call. The other
 * helpers read node text and child elements, build new documents and write one out as bytes in a
 * chosen encoding.
 */
#include "Xml.h"

#include "Errors.h"
#include "Files.h"

#include <libxml/parser.h>

namespace vd {

namespace {

// Deleter for the parser context, so the context is freed on every path out of Parse, including
// the throws.
struct ParserFree {
  void operator()(xmlParserCtxt* ctxt) const noexcept { xmlFreeParserCtxt(ctxt); }
};

XmlDocument Parse(const QByteArray& bytes, const QString& where) {
  // Declared before the context, so the silent handlers are already set while parsing and are
  // restored only after the context is freed, since locals are destroyed in reverse order.
  const QuietXmlErrors quiet;
  std::unique_ptr<xmlParserCtxt, ParserFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) throw VdError(QStringLiteral("内存不足，无法读取XML：%1").arg(where));
  // A null encoding lets the document's own declaration decide. NOBLANKS drops whitespace-only
  // text nodes, so later walks over children see fewer formatting nodes. The length is passed as
  // int, which LoadXmlFile's size check keeps in range.
  XmlDocument doc(xmlCtxtReadMemory(ctxt.get(), bytes.constData(), int(bytes.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOWARNING | XML_PARSE_NOERROR));
  if (!doc) {
    // Even with reporting turned off, the context keeps the last error, which supplies the line
    // number and parser text for the message.
    const xmlError* e = xmlCtxtGetLastError(ctxt.get());
    throw VdError(
        e && e->message
            ? QStringLiteral("%1 第 %2 行：%3").arg(where).arg(e->line).arg(QString::fromUtf8(e->message).trimmed())
            : QStringLiteral("%1 不是有效的XML文件").arg(where));
  }
  // Any internal or external subset is refused outright, so no entity declarations can reach the
  // document.
  if (doc->intSubset || doc->extSubset) throw VdError(QStringLiteral("%1 含有DOCTYPE声明，不予读取").arg(where));
  if (!xmlDocGetRootElement(doc.get())) throw VdError(QStringLiteral("%1 没有根元素").arg(where));
  return doc;
}

}  // namespace

namespace {
void Silent(void*, const char*, ...) {}
void SilentStructured(void*, xmlErrorPtr) {}
}  // namespace

// Saves the current handlers and their contexts before replacing them, so the destructor can put
// back exactly what was there.
QuietXmlErrors::QuietXmlErrors()
    : generic_(xmlGenericError),
      genericContext_(xmlGenericErrorContext),
      structured_(xmlStructuredError),
      structuredContext_(xmlStructuredErrorContext) {
  xmlSetGenericErrorFunc(nullptr, &Silent);
  xmlSetStructuredErrorFunc(nullptr, &SilentStructured);
}

// Restores the saved pair, so nesting one QuietXmlErrors inside another unwinds correctly.
QuietXmlErrors::~QuietXmlErrors() {
  xmlSetGenericErrorFunc(genericContext_, generic_);
  xmlSetStructuredErrorFunc(structuredContext_, structured_);
}

XmlDocument LoadXmlFile(const QString& path) {
  const QByteArray bytes = ReadWholeFile(path);
  // 0x7fffffff is the largest 32-bit int, the length type that the parser's memory reader accepts.
  if (bytes.size() > 0x7fffffff) throw VdError(QStringLiteral("%1 太大，无法读取").arg(path));
  return Parse(bytes, path);
}

// In-memory input gets the generic source name "XML" in its error texts.
XmlDocument ParseXml(const QByteArray& bytes) { return Parse(bytes, QStringLiteral("XML")); }

// Creates a version 1.0 document whose root element has no namespace. A null document is treated
// as out of memory.
XmlDocument NewXmlDocument(const char* rootName) {
  XmlDocument doc(xmlNewDoc(BAD_CAST "1.0"));
  if (!doc) throw std::bad_alloc();
  xmlDocSetRootElement(doc.get(), xmlNewNode(nullptr, BAD_CAST rootName));
  return doc;
}

QString NodeText(xmlNode* node) {
  if (!node) return {};
  // Returns a newly allocated concatenation of all descendant text. It is copied into the QString
  // and then freed.
  xmlChar* text = xmlNodeGetContent(node);
  const QString out = QString::fromUtf8(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return out;
}

// Searches direct children only and returns the first element with that exact name. A null parent
// gives null.
xmlNode* FirstChildElement(xmlNode* parent, const char* name) {
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST name) == 0) return c;
  return nullptr;
}

QVector<xmlNode*> ChildElements(xmlNode* parent) {
  QVector<xmlNode*> out;
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out << c;
  return out;
}

// Text added as content is escaped when written out. The temporary UTF-8 array lives until the end
// of the statement.
xmlNode* AddTextChild(xmlNode* parent, const char* name, const QString& text) {
  xmlNode* child = xmlNewChild(parent, nullptr, BAD_CAST name, nullptr);
  xmlNodeAddContent(child, BAD_CAST text.toUtf8().constData());
  return child;
}

QByteArray XmlToBytes(xmlDoc* doc, const char* encoding) {
  xmlChar* memory = nullptr;
  int size = 0;
  // The final 1 asks for indented output. Memory stays null when libxml2 cannot write in the
  // requested encoding.
  xmlDocDumpFormatMemoryEnc(doc, &memory, &size, encoding, 1);
  if (!memory) throw VdError(QStringLiteral("XML无法以 %1 编码写出").arg(QString::fromLatin1(encoding)));
  const QByteArray out(reinterpret_cast<const char*>(memory), size);
  xmlFree(memory);
  return out;
}

}  // namespace vd
