// The restricted-persons list xzk, as the office maintains it.
#pragma once

#include "Database.h"

#include <QDate>
#include <QDateTime>

namespace vd {

class Prompter;

struct RestrictedInput {
  QString xm, xb, mz;  // codes for the lists; empty: nothing chosen
  QDate csrq;
  QString hj, gzdw, sfzh, zjlx;
  QDate kssj;
  QString cxsj, zsbh, xzyy;
};

// The list in start order (kssj is stored yyyy-MM-dd, so text order is date order), with
// the names of its codes in xbname, mzname and zjlxname.
RowSet RestrictedList(Database& db);
// A row may be changed or deleted while its lrsj lies inside the edit window.
bool RestrictedEditable(const QString& lrsj, const QDateTime& rangeStart, const QDateTime& rangeEnd);
// Checks and stores: adding (rememberedId ignored) or changing the remembered row.
// Refusals and "保存失败" go through the prompter (caption "注意"); true when stored.
// `savedId` receives the id of the stored row.
bool SaveRestricted(Database& db, const RestrictedInput& input, bool adding, const QString& rememberedId,
                    const QString& operatorId, Prompter& prompter, QString* savedId = nullptr);
RowSet RestrictedRow(Database& db, const QString& id);
void DeleteRestricted(Database& db, const QString& id);

}  // namespace vd
