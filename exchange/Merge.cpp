#include "Merge.h"

#include "DataModule.h"
#include "Files.h"
#include "Prompter.h"
#include "Schema.h"
#include "ServerConnection.h"

#include <QDir>

namespace vd {

WorkstationMerge MergeWorkstationFile(TvdDataModule& dm, const QString& otherPath, const QString& unit,
                                      const QString& maxApplications, const std::function<bool()>& overwriteUnit,
                                      Progress* progress) {
  NullProgress none;
  const ScopedServerWaitNotice waitNotice(progress ? *progress : none);
  Database& db = dm.db();
  if (SameFile(otherPath, db.path()))
    throw VdError(
        QStringLiteral("所选文件就是本机正在使用的数据库，不能合并：%1").arg(QDir::toNativeSeparators(otherPath)));
  if (unit.trimmed().isEmpty()) throw VdError(QStringLiteral("请选择信息采集单位！"));

  WorkstationMerge result;
  // The other file is checked whole while it is merged; nothing of it is committed before
  // the check has passed, and in a damaged file the check's fault is the one reported.
  AttachGuard other(db, otherPath, dm.databaseKey(), QStringLiteral("other"), AttachGuard::Access::ReadOnly,
                    AttachGuard::Check::Concurrently);
  try {
    const QString schema = other.schema();
    dm.CheckOtherDatabase(schema,
                          {QStringLiteral("bmd"), QStringLiteral("xzk"), QStringLiteral("bm"), QStringLiteral("grjl")});
    // The same batch: one of the other file's batch ids is one of ours.
    if (!db.scalar(QStringLiteral("SELECT 1 FROM %1.bmd AS x INNER JOIN bmd AS z ON z.pcid=x.pcid LIMIT 1").arg(schema))
             .isValid()) {
      other.confirm();
      return result;
    }
    result.sameBatch = true;

    // The question comes before the transaction, so that no lock is held while it is open,
    // and after the check: a damaged file is refused before anything is asked.
    bool overwrite = false;
    if (dm.CountDuplicatesIn(schema, maxApplications) > 0 && overwriteUnit) {
      other.confirm();
      overwrite = overwriteUnit();
    }
    if (progress) progress->setText(QStringLiteral("正在合并数据，请稍候......"));

    Transaction tx(db, Transaction::Start::Deferred);
    LockApplicantsForChange(db);
    // Restricted persons not yet in the local list (same number and name), the number
    // upper-cased as the list keeps it.
    QStringList targets, values;
    for (const QString& c : RestrictedMergeColumns()) {
      targets << c;
      values << (c == QLatin1String("sfzh") ? QStringLiteral("upper(z.sfzh)") : QStringLiteral("z.") + c);
    }
    db.exec(QStringLiteral("INSERT INTO xzk (%1) SELECT %2 FROM %3.xzk AS z WHERE NOT EXISTS "
                           "(SELECT 1 FROM xzk AS l WHERE upper(l.sfzh)=upper(z.sfzh) AND l.xm=z.xm)")
                .arg(targets.join(QLatin1Char(',')), values.join(QLatin1Char(',')), schema));

    result.duplicates = dm.FindDuplicatesIn(schema, maxApplications);
    // The other file's applicants arrive labelled with the unit, the duplicates among them too.
    db.exec(QStringLiteral("UPDATE Errtemp SET cjdw=?"), {unit});
    if (overwrite && result.duplicates > 0) {
      // Driven from the duplicates through the person index, not a scan of Errtemp per row.
      db.exec(QStringLiteral("UPDATE bm SET cjdw=? WHERE rowid IN (SELECT a.rowid FROM Errtemp AS b INNER JOIN bm AS a "
                             "ON a.sfzh=b.sfzh AND a.xm=b.xm AND a.zgzl=b.zgzl)"),
              {unit});
    }
    result.inserted = dm.InsertApplicantsFrom(schema, unit);
    other.confirm();
    tx.commit();
  } catch (...) {
    other.confirm();  // a damaged file: the check's own fault
    throw;
  }
  emit dm.applicantsChanged();
  return result;
}

const RowSet& OpenMergeDuplicates(TvdDataModule& dm) {
  if (!dm.db().tableExists(QStringLiteral("Errtemp")))
    return dm.OpenScratch(QStringLiteral("select '' as 姓名,'' as 证件号码,'' as 工作单位,'' as 联系电话 where 1=0"));
  return dm.OpenScratch(
      QStringLiteral("select xm as 姓名,sfzh as 证件号码,gzdw as 工作单位,lxdh as 联系电话 from Errtemp"));
}

QString MergeDoneText(int inserted, int duplicates) {
  return QStringLiteral("数据合并完成，导入%1条，重复%2条。").arg(inserted).arg(duplicates);
}

QStringList CollectionUnits(TvdDataModule& dm) {
  QStringList units;
  const RowSet& rows = dm.OpenCollectionUnits();
  for (int i = 0; i < rows.rowCount(); ++i) units << rows.text(i, QStringLiteral("cjdw"));
  return units;
}

}  // namespace vd
