/*
 * Runs the entry window's batch commands on a given set of applicant ids. Each public function
 * first calls ChooseFound, which refills a temporary table of this connection with the ids. It
 * then joins bm against that table through the kFound condition, so a command sees the ids passed
 * to it and not those of an earlier call. The listing turns codes into dictionary names and puts
 * birth dates in one format. The certificate check, the opinion update and the delete read or
 * change only the chosen rows.
 */
#include "BatchProcessing.h"

#include "Schema.h"

#include <QDate>

namespace vd {

namespace {

// The applicants found: their id is among the ids chosen by ChooseFound.
const char* const kFound = "a.id IN (SELECT id FROM temp.found_ids)";

// The ids into a temporary table of this connection, which the statements join.
void ChooseFound(Database& db, const QStringList& ids) {
  // The table is created on first use and emptied on every call. Without the DELETE, ids from the
  // previous command would still count as found.
  db.execScript(
      QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS found_ids (id TEXT PRIMARY KEY); "
                     "DELETE FROM temp.found_ids;"));
  // The inserts share one transaction, so the whole id list is committed once and not row by row.
  Transaction tx(db);
  // INSERT OR IGNORE against the primary key drops duplicates, so an id listed twice is chosen
  // once.
  Statement insert(db, QStringLiteral("INSERT OR IGNORE INTO temp.found_ids (id) VALUES (?)"));
  for (const QString& id : ids) {
    if (id.isEmpty()) continue;
    insert.reset();
    insert.bind(1, id);
    insert.step();
  }
  tx.commit();
}

}  // namespace

RowSet FoundApplicantsListing(Database& db, const QStringList& ids) {
  ChooseFound(db, ids);
  // Each coded column becomes a scalar subquery into its dictionary table. A code that the
  // dictionary lacks yields NULL under its heading.
  const auto name = [](const char* table, const char* column, const char* heading) {
    return QStringLiteral("(SELECT name FROM %1 WHERE id = a.%2) AS %3")
        .arg(QString::fromLatin1(table), QString::fromLatin1(column), QString::fromUtf8(heading));
  };
  const auto text = [](const char* column, const char* heading) {
    return QStringLiteral("a.%1 AS %2").arg(QString::fromLatin1(column), QString::fromUtf8(heading));
  };
  const QStringList columns = {
      text("xm", "姓名"),
      name("zgzl", "zgzl", "资格种类"),
      name("rjxk", "rjxk", "任教学科"),
      name("state", "flag", "数据状态"),
      text("gzdw", "工作单位"),
      text("yb", "邮编"),
      text("lxdh", "联系电话"),
      name("zylb", "zylb", "专业类别"),
      text("hj", "户籍"),
      name("zzmm", "zzmm", "政治面貌"),
      text("csd", "出生地"),
      text("byxx", "毕业学校"),
      text("sxzy", "所学专业代码"),
      name("sxzy", "sxzy", "所学专业"),
      name("zgxw", "zgxw", "最高学位"),
      name("zgxl", "zgxl", "最高学历"),
      name("jszw", "jszw", "技术职务"),
      text("mobile", "手机号码"),
      text("txdz", "通讯地址"),
      text("dzyx", "电子邮箱"),
      name("xb", "xb", "性别"),
      text("csrq", "出生日期"),  // stored as yyyy-MM-dd
      name("mz", "mz", "民族"),
      text("bmh", "报名号"),
      text("sfzh", "证件号码"),
      name("zjlx", "zjlx", "证件类型"),
      text("zylb", "是否师范类"),
      text("dah", "档案号"),
      text("jddwname", "鉴定单位全称"),
      text("jddwadd", "鉴定单位地址"),
      text("jddwtel", "鉴定单位电话"),
      text("jddwZip", "鉴定单位邮编"),
      name("sxpd", "sxpdjd", "思想品德鉴定意见"),
      name("stzk", "stzkjd", "身体健康状况"),
      name("xxkc", "xxkcjd", "两学修学情况"),
      name("pth", "pthjd", "普通话水平"),
      text("ms", "教育教学能力面试情况"),
      text("mszz", "教育教学能力面试组长"),
      text("sj", "教育教学能力试讲情况"),
      text("sjzz", "教育教学能力试讲组长"),
      text("wyhyj", "教师资格专家审查委员会意见"),
      text("zr", "教师资格专家审查委员会主任"),
      text("wyhyjDate", "教师资格专家审查委员会意见日期"),
      text("gxyj", "受委托高校意见"),
      name("state", "flag", "教师资格认定机构意见"),
      text("remark", "备注"),
      text("cjdw", "采集单位"),
      text("tbsj", "填表时间"),
      name("cszy", "cszy", "从事职业"),
  };
  // Rows are ordered by entry time, then by rowid, so rows with the same lrsj keep a stable order.
  const RowSet found = db.query(QStringLiteral("SELECT %1 FROM bm a WHERE %2 ORDER BY a.lrsj, a.rowid")
                                    .arg(columns.join(QStringLiteral(", ")), QString::fromLatin1(kFound)));
  // Birth dates as yyyy-MM-dd, however they were written (imports keep what was typed).
  const int birth = found.columnIndex(QStringLiteral("出生日期"));
  QVector<QVariantList> rows;
  rows.reserve(found.rowCount());
  for (int r = 0; r < found.rowCount(); ++r) {
    QVariantList row = found.row(r);
    const QString text = row[birth].toString().trimmed();
    // The first format that parses wins. For example "1990/3/5" fails yyyy-M-d, matches yyyy/M/d
    // and becomes "1990-03-05". Text that no format accepts is left as it was.
    for (const char* format : {"yyyy-M-d", "yyyy/M/d", "yyyy.M.d", "yyyyMMdd"}) {
      const QDate date = QDate::fromString(text, QString::fromLatin1(format));
      if (date.isValid()) {
        row[birth] = date.toString(QStringLiteral("yyyy-MM-dd"));
        break;
      }
    }
    rows << row;
  }
  // The result keeps the query's columns; only the birth-date cells are replaced.
  return RowSet(found.columns(), rows);
}

// One found applicant with a non-empty certificate number and state "4" is enough to make this
// true. LIMIT 1 stops at the first such row.
bool FoundHoldCertificates(Database& db, const QStringList& ids) {
  ChooseFound(db, ids);
  return db
      .scalar(QStringLiteral("SELECT 1 FROM bm a WHERE %1 AND a.zsbh <> '' AND a.zsbh IS NOT NULL AND a.flag = '4' "
                             "LIMIT 1")
                  .arg(QString::fromLatin1(kFound)))
      .isValid();
}

int SetOpinionOfFound(Database& db, const QString& flag, const QStringList& ids) {
  ChooseFound(db, ids);
  // Applicants with a certificate number keep theirs (an empty number counts as one, too).
  return db.exec(QStringLiteral("UPDATE bm SET flag = ? WHERE id IN (SELECT id FROM temp.found_ids) AND zsbh IS NULL"),
                 {flag});
}

int DeleteFound(Database& db, const QStringList& ids) {
  ChooseFound(db, ids);
  Transaction tx(db);
  // The lock is taken inside the transaction, before either delete reads the found rows.
  LockApplicantsForChange(db);
  // Work history is deleted first because its subquery finds the applicants through bm. Deleting
  // the bm rows first would leave their grjl rows unmatched.
  db.exec(QStringLiteral("DELETE FROM grjl WHERE bmid IN (SELECT a.id FROM bm a WHERE %1)")
              .arg(QString::fromLatin1(kFound)));
  const int deleted = db.exec(
      QStringLiteral("DELETE FROM bm WHERE id IN (SELECT a.id FROM bm a WHERE %1)").arg(QString::fromLatin1(kFound)));
  // Only the count from the bm delete is returned; the grjl rows removed are not counted.
  tx.commit();
  return deleted;
}

}  // namespace vd
