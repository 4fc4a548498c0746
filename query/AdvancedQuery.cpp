/*
 * Turns a field, an operator and a value into one display line and one SQL clause with a single
 * placeholder, then runs all the clauses of a query against bm joined by AND. The values are bound
 * in the order of the conditions, which matches the order of their placeholders. Each matching row
 * becomes a '-'-joined line whose codes are replaced by their dictionary entries.
 */
#include "AdvancedQuery.h"

#include "Errors.h"
#include "Helpers.h"

namespace vd {

AdvancedCondition MakeCondition(const FieldDescription& field, const QString& op, const QString& value,
                                const QDate& date) {
  static const QStringList operators = {QStringLiteral("="),  QStringLiteral(">"),  QStringLiteral("<"),
                                        QStringLiteral(">="), QStringLiteral("<="), QStringLiteral("<>")};
  const QString o = op.trimmed();
  if (!operators.contains(o)) throw VdError(QStringLiteral("比较符只能是 =、>、<、>=、<= 或 <>"));
  AdvancedCondition c;
  const QString column = QStringLiteral("a.\"%1\"").arg(field.name);
  // A dictionary entry such as "01-name" counts by the part before the dash.
  const QString code = TextBefore(QStringLiteral("-"), value);
  const QString type = field.type.trimmed();
  if (type == QLatin1String("DateTime")) {
    c.line = field.describe + QStringLiteral("   ") + o + QStringLiteral("    ") +
             QStringLiteral("%1/%2/%3").arg(date.year()).arg(date.day()).arg(date.month());
    c.clause = column + o + QLatin1Char('?');
    c.value = date.toString(QStringLiteral("yyyy-MM-dd"));  // dates are stored so
    return c;
  }
  c.line = field.describe + QStringLiteral("   ") + o + QStringLiteral("    ") + value;
  if (type == QLatin1String("Boolean")) {
    c.clause = column + o + QLatin1Char('?');
    // Boolean fields are compared as 1 or 0.
    c.value = TextToBool(code) ? 1 : 0;
  } else if (type.isEmpty() && field.name == QLatin1String("zsbh")) {
    // The operator gives the last six digits of the certificate number.
    c.clause = QStringLiteral("substr(a.zsbh, 12, 6)") + o + QLatin1Char('?');
    c.value = code;
  } else {
    c.clause = column + o + QLatin1Char('?');
    c.value = code;
  }
  return c;
}

QStringList AdvancedLines(Database& db, QueryMode mode, const QVector<AdvancedCondition>& conditions,
                          const std::function<QString(const QString&)>& majorCaption) {
  if (conditions.isEmpty()) return {};
  QStringList clauses;
  Params values;
  // This clause has no placeholder, so the values of the conditions still line up with theirs.
  if (mode == QueryMode::Certificate) clauses << QStringLiteral("a.zsbh <> '' AND a.zsbh IS NOT NULL");
  for (const AdvancedCondition& c : conditions) {
    clauses << c.clause;
    values << c.value;
  }
  Statement st(db,
               QStringLiteral("SELECT a.xm, a.sfzh, a.zgzl, a.gzdw, a.byxx, a.sxzy, a.flag, a.zsbh FROM bm a WHERE ") +
                   clauses.join(QStringLiteral(" AND ")));
  st.bindAll(values);
  QHash<QString, QString> types, states, majors;
  // Code → full entry; a code missing from the dictionary is shown as it stands.
  for (const QString& e : CodeEntries(db, QStringLiteral("zgzl"))) types.insert(TextBefore(QStringLiteral("-"), e), e);
  for (const QString& e : CodeEntries(db, QStringLiteral("state")))
    states.insert(TextBefore(QStringLiteral("-"), e), e);
  QStringList lines;
  const QChar dash = QLatin1Char('-');
  while (st.step()) {
    const auto text = [&](int c) { return st.column(c).toString().trimmed(); };
    const QString type = text(2), state = text(5 + 1), major = text(5);
    // The caption callback runs once per distinct major; without one the major shows empty.
    if (!majors.contains(major)) majors.insert(major, majorCaption ? majorCaption(major) : QString());
    // The name and number are taken untrimmed, the other pieces trimmed.
    lines << st.column(0).toString() + dash + st.column(1).toString() + dash + types.value(type, type) + dash +
                 text(3) + dash + text(4) + dash + majors.value(major) + dash + states.value(state, state) + dash +
                 text(7);
  }
  return lines;
}

}  // namespace vd
