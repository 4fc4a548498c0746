// The advanced query: conditions over the fields of conf/FieldConf.xml, each a display line
// and a clause with its value bound, run in the query window's mode.
#pragma once

#include "Database.h"
#include "FieldConf.h"
#include "QueryLists.h"

#include <QDate>
#include <QString>

#include <functional>

namespace vd {

struct AdvancedCondition {
  QString line;    // as the operator reads it in the list
  QString clause;  // over bm as "a", with one "?"
  QVariant value;
};

// The condition for a field, an operator ("=", ">", "<", ">=", "<=" or "<>") and the value
// shown (a dictionary entry counts by its code), or the date for a "DateTime" field. VdError
// for an operator outside that list.
AdvancedCondition MakeCondition(const FieldDescription& field, const QString& op, const QString& value,
                                const QDate& date = {});

// The applicants that meet every condition, as the query window's lines of eight pieces:
// name, number, type entry, work unit, school, major (its tree caption, from `majorCaption`),
// state entry, certificate number. Certificate mode asks for a certificate number too.
QStringList AdvancedLines(Database& db, QueryMode mode, const QVector<AdvancedCondition>& conditions,
                          const std::function<QString(const QString& code)>& majorCaption);

}  // namespace vd
