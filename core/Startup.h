// Start-up rules of the main window: the batch globals, the parameter-file expiry,
// the caption and the screen-resolution advice.
#pragma once

#include "Globals.h"

#include <QDate>
#include <QDateTime>
#include <QString>

namespace vd {

class Database;

// Loads the current batch (the last row of `bmd` by id) into the globals and sets the
// edit range to now -/+ 100 days. With an empty `bmd` every batch value is empty.
void LoadBatchGlobals(Database& db, GlobalValues& globals, const QDateTime& now);

// Dates as the service and the operators write them: 2008-05-03, 2008/5/3, 2008.5.3,
// with or without a time. An invalid QDate when the text is none of these.
QDate ParseDateText(const QString& text);

// Expired when both dates are set and now is past the end of the last valid day.
// An end date that cannot be read counts as expired.
bool ParameterFileExpired(const QDateTime& now, const QString& validBegin, const QString& validEnd);
inline const QString kParameterFileExpiredText =
    QStringLiteral("您当前使用的参数文件已经过期，必须重新下载并导入新的参数文件，否则不能进行录入工作！");

// The advice is given when the screen is smaller than 1024x768 in either direction, where
// the windows are cut; a larger screen shows everything.
bool NeedsResolutionAdvice(int width, int height);
inline const QString kResolutionAdviceText =
    QStringLiteral("当前系统未在推荐分辨率下，信息可能显示不全！\r请使用推荐分辨率（1024*768）！");

QString MainCaption(int width, int height);

}  // namespace vd
