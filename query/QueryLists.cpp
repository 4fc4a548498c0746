/*
 * Conditions keeps clauses and their bound values in step. ApplicantLines runs them against bm and
 * renders each match as a dash-joined line, using the type and state dictionaries' entries.
 * HandOverToQueryTemp parses the first three pieces back out of chosen lines and copies matching
 * bm rows into querytemp. The line text must therefore keep name, number and type code unaltered.
 */
#include "QueryLists.h"

#include "Helpers.h"
#include "Prompter.h"
#include "Schema.h"

#include <QSet>

namespace vd {

void Conditions::add(const QString& clause, const Params& values) {
  // Values are appended in clause order, matching the order in which text() joins the clauses, so
  // placeholders and values line up.
  clauses_ << clause;
  params_ << values;
}

QString Conditions::text() const { return clauses_.join(QStringLiteral(" and ")); }

QString ContainsPattern(const QString& text) { return QLatin1Char('%') + text + QLatin1Char('%'); }

QStringList CodeEntries(Database& db, const QString& table) {
  QStringList entries;
  // The table name is formatted into the statement, not bound, so callers pass only dictionary
  // names.
  Statement st(db, QStringLiteral("SELECT id, name FROM %1 ORDER BY id").arg(table));
  while (st.step()) entries << st.column(0).toString().trimmed() + QLatin1Char('-') + st.column(1).toString().trimmed();
  return entries;
}

ApplicantLines::ApplicantLines(Database& db) : db_(db) {
  // Each entry is keyed by the text before its first dash, so "01-x" is found under "01".
  for (const QString& e : CodeEntries(db, QStringLiteral("zgzl"))) types_.insert(TextBefore(QStringLiteral("-"), e), e);
  for (const QString& e : CodeEntries(db, QStringLiteral("state")))
    states_.insert(TextBefore(QStringLiteral("-"), e), e);
}

QStringList ApplicantLines::find(QueryMode mode, const Conditions& conditions, bool ordered) {
  QString sql = QStringLiteral(
      "SELECT bm.xm, bm.sfzh, bm.zgzl, bm.gzdw, bm.byxx, sxzy.name, bm.cjdw, bm.flag, bm.zsbh "
      "FROM bm JOIN sxzy ON bm.sxzy = sxzy.id");
  QStringList where;
  if (mode == QueryMode::Certificate)
    where << QStringLiteral("bm.zsbh <> '' AND bm.zsbh IS NOT NULL AND bm.flag = '4'");
  // The parentheses keep any "or" inside the conditions from escaping the mode's clause.
  if (!conditions.isEmpty()) where << QLatin1Char('(') + conditions.text() + QLatin1Char(')');
  if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
  if (ordered) sql += QStringLiteral(" ORDER BY bm.lrsj ASC");
  Statement st(db_, sql);
  st.bindAll(conditions.params());
  QStringList lines;
  const QChar dash = QLatin1Char('-');
  while (st.step()) {
    const auto text = [&](int c) { return st.column(c).toString().trimmed(); };
    const QString type = text(2), state = text(7);
    // Name and number stay as stored: the hand-over finds the applicant by them. A code
    // without an entry in its list shows as the code itself.
    lines << st.column(0).toString() + dash + st.column(1).toString() + dash + types_.value(type, type) + dash +
                 text(3) + dash + text(4) + dash + text(5) + dash + text(6) + dash + states_.value(state, state) +
                 dash + text(8);
  }
  return lines;
}

HandOverResult HandOverToQueryTemp(Database& db, const QStringList& lines, Progress* progress) {
  NullProgress none;
  Progress& p = progress ? *progress : none;
  p.setRange(0, int(lines.size()));
  p.setPosition(0);
  HandOverResult result;
  Transaction tx(db);
  db.exec(QStringLiteral("DELETE FROM querytemp"));
  // Prepared once and reset for each line, with the three values rebound.
  Statement copy(db, CopyToQueryTemp(QStringLiteral("SELECT * FROM bm WHERE xm = ? AND sfzh = ? AND zgzl = ?")));
  const QString dash = QStringLiteral("-");
  // Each applicant once, however often the chosen list names it.
  QSet<QString> handed;
  for (const QString& line : lines) {
    // For "a-b-c-…", name is a, number is b and type is c. A dash inside a name shifts every
    // piece.
    const QString rest = TextAfter(dash, line);
    const QString name = TextBefore(dash, line), number = TextBefore(dash, rest),
                  type = TextBefore(dash, TextAfter(dash, rest));
    // The 0x1f separator keeps pieces from running together, so that "ab"+"c" and "a"+"bc" give
    // different keys.
    const QString key = name + QChar(0x1f) + number + QChar(0x1f) + type;
    ++result.lines;
    p.step(1);
    if (handed.contains(key)) continue;
    handed.insert(key);
    copy.reset();
    copy.bindAll({name, number, type});
    copy.step();
    // changes() counts the rows the last insert copied. Several bm rows sharing all three values
    // are all copied.
    const int copied = db.changes();
    result.copied += copied;
    if (copied == 0) ++result.skipped;
    // Counts every line, repeats included, so the progress display is serviced every 50 lines.
    if (result.lines % 50 == 0) p.yield();
  }
  tx.commit();
  return result;
}

}  // namespace vd
