// XML for the whole program on libxml2: one loader for files from outside (declared
// encoding honoured, nothing fetched from the network, no DOCTYPE and so no entities),
// documents owned by a handle that frees them on every path, and the small helpers the
// readers and writers share.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <libxml/globals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <memory>

namespace vd {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocFree>;

// Throws VdError with the reason (the file, the line and the parser's text) when the file
// cannot be read, is not well-formed XML, has a DOCTYPE or has no document element.
XmlDocument LoadXmlFile(const QString& path);
XmlDocument ParseXml(const QByteArray& bytes);
// A new empty document of the given root element.
XmlDocument NewXmlDocument(const char* rootName);

// While alive, libxml2 prints nothing on this thread: what it has to say about a file goes to
// the reader's own handler or nowhere, so a damaged file's bytes never reach the terminal raw
// (its encoding errors are told without any reader's handler).
class QuietXmlErrors {
 public:
  QuietXmlErrors();
  ~QuietXmlErrors();
  QuietXmlErrors(const QuietXmlErrors&) = delete;
  QuietXmlErrors& operator=(const QuietXmlErrors&) = delete;

 private:
  xmlGenericErrorFunc generic_;
  void* genericContext_;
  xmlStructuredErrorFunc structured_;
  void* structuredContext_;
};

// The text content of a node; empty for null.
QString NodeText(xmlNode* node);
xmlNode* FirstChildElement(xmlNode* parent, const char* name);
QVector<xmlNode*> ChildElements(xmlNode* parent);
xmlNode* AddTextChild(xmlNode* parent, const char* name, const QString& text);
// The document as bytes in the given encoding, indented.
QByteArray XmlToBytes(xmlDoc* doc, const char* encoding);

}  // namespace vd
