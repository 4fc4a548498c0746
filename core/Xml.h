// XML for the whole program on libxml2: one loader for files from outside (declared
// encoding honoured, nothing fetched from the network, no DOCTYPE and so no entities),
// documents owned by a handle that frees them on every path, and the small helpers the
// readers and writers share.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <libxml/tree.h>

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

// The text content of a node; empty for null.
QString NodeText(xmlNode* node);
xmlNode* FirstChildElement(xmlNode* parent, const char* name);
QVector<xmlNode*> ChildElements(xmlNode* parent);
xmlNode* AddTextChild(xmlNode* parent, const char* name, const QString& text);
// The document as bytes in the given encoding, indented.
QByteArray XmlToBytes(xmlDoc* doc, const char* encoding);

}  // namespace vd
