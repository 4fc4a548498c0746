// The field description file conf/FieldConf.xml: the fields an advanced query may test.
#pragma once

#include <QString>
#include <QVector>

namespace vd {

struct FieldDescription {
  QString name;      // column of bm
  QString describe;  // label for the operator
  QString rtable;    // dictionary table offering the values
  QString type;      // "table", "tree", "yx", "Boolean", "DateTime" or empty
};

// Reads the file; VdError with the reason when it cannot be loaded. A field whose `name` is
// not a column of bm, or whose `Rtable` is not a table of the schema, is left out so that
// the file can never steer a statement.
QVector<FieldDescription> LoadFieldConf(const QString& path);

}  // namespace vd
