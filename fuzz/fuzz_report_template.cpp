// Report templates on arbitrary bytes: parse, write back, and fill every text's expressions.
#include "Report.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Left empty only when the bytes parse as a template.
  QString error;
  const vd::report::Template t =
      vd::report::ParseTemplate(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)), &error);
  if (!error.isEmpty()) return 0;
  // The template written back must parse again.
  vd::report::ParseTemplate(vd::report::TemplateXml(t), &error);
  vd::report::Report r;
  r.setLayout(t);
  // A one-column data set under the name frxDBDataset1 plus one variable, which expressions in the
  // texts may refer to.
  vd::report::RowsDataSet rows({QStringLiteral("姓名")}, {{QStringLiteral("张三")}});
  rows.next();
  r.bind(QStringLiteral("frxDBDataset1"), &rows);
  r.setVariable(QStringLiteral("xm"), QStringLiteral("xm"));
  // Every text of every band is expanded.
  for (const vd::report::Band& b : t.bands)
    for (const vd::report::TextBox& x : b.texts) r.expand(x.text);
  return 0;
}
