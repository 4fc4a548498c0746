// Process-wide values loaded by the main window from the batch table and read everywhere.
#pragma once

#include <QDateTime>
#include <QString>

namespace vd {

struct GlobalValues {
  QString AppDir;  // workspace directory, with a trailing "/"
  QString CurrentUserId;
  QString CurrentUserName;
  QString CurrentBatchId;  // empty: the system has not been initialised
  QString CurrentPointId;
  QString CurrentPointCaption;
  QString ValidBeginDate;
  QString ValidEndDate;
  QString MaxApplications;
  QString IssueDate;
  QDateTime EditRangeStart;
  QDateTime EditRangeEnd;
};

GlobalValues& Globals();

}  // namespace vd
