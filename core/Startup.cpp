/*
 * Computes the main window's start-up values: the current batch from bmd loaded into the globals,
 * date parsing and the parameter-file expiry it decides, the screen-size advice and the caption.
 */
#include "Startup.h"

#include "Database.h"
#include "Workspace.h"

#include <QRegularExpression>

namespace vd {

void LoadBatchGlobals(Database& db, GlobalValues& g, const QDateTime& now) {
  const RowSet batches = db.query(QStringLiteral("select pcid from bmd order by id"));
  g.CurrentBatchId = batches.isEmpty() ? QString() : batches.text(batches.rowCount() - 1, QStringLiteral("pcid"));
  // The trimmed pcid matches a value stored with padding. When several rows share it, the first
  // returned is used.
  const RowSet batch = db.query(QStringLiteral("select * from bmd where trim(pcid) = ?"), {g.CurrentBatchId});
  if (batch.isEmpty()) {
    g.CurrentPointId.clear();
    g.ValidBeginDate.clear();
    g.ValidEndDate.clear();
    g.CurrentPointCaption.clear();
    g.MaxApplications.clear();
    g.IssueDate.clear();
  } else {
    g.CurrentPointId = batch.text(0, QStringLiteral("id"));
    g.ValidBeginDate = batch.text(0, QStringLiteral("VALIDBEGINDATE"));
    g.ValidEndDate = batch.text(0, QStringLiteral("VALIDENDDATE"));
    // The id and name are joined with nothing between them. For example, id "03" and name "东区"
    // give "03东区".
    g.CurrentPointCaption = batch.text(0, QStringLiteral("id")) + batch.text(0, QStringLiteral("name"));
    g.MaxApplications = batch.text(0, QStringLiteral("ismultitc"));
    g.CurrentBatchId = batch.text(0, QStringLiteral("pcid"));
    g.IssueDate = batch.text(0, QStringLiteral("issuedate"));
  }
  g.EditRangeStart = now.addDays(-100);
  g.EditRangeEnd = now.addDays(100);
}

QDate ParseDateText(const QString& text) {
  // The separators may be mixed (2008-5/3 matches). Leading blanks are allowed, and anything after
  // a space or "T" is ignored.
  static const QRegularExpression re(QStringLiteral("^\\s*(\\d{4})[-/.](\\d{1,2})[-/.](\\d{1,2})(?:[ T].*)?$"));
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return {};
  // Numbers out of range, such as 2008-13-01, give an invalid QDate.
  return QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

bool ParameterFileExpired(const QDateTime& now, const QString& validBegin, const QString& validEnd) {
  // A blank date on either side means the file never expires; validBegin is only checked for
  // blank, never parsed.
  if (validBegin.trimmed().isEmpty() || validEnd.trimmed().isEmpty()) return false;
  const QDate end = ParseDateText(validEnd);
  if (!end.isValid()) return true;
  // For example, an end date of 2008-05-03 expires once now passes 2008-05-04 00:00.
  return now > QDateTime(end.addDays(1), QTime(0, 0));
}

// For example, 1280x720 gives true because the height is below 768.
bool NeedsResolutionAdvice(int width, int height) { return width < 1024 || height < 768; }

QString MainCaption(int width, int height) {
  return QStringLiteral("%1[%2,%3]%4")
      .arg(QString::fromLatin1(kProgramTitle))
      .arg(width)
      .arg(height)
      .arg(QString::fromLatin1(kProgramVersionTag));
}

}  // namespace vd
