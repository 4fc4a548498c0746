/*
 * Works on the applicants chosen into querytemp: filling it from a batch, counting and exporting
 * the uploadable ones as numbered zip archives, copying the database down to the chosen ones, and
 * building a roster query from chosen column labels. The upload export writes each group of
 * applicants into its own folder under the tmp directory while the previous group is compressed on
 * a second thread; on any failure every archive it listed is removed. The merge copy works on a
 * .part file and replaces the target only after the copy is filtered, vacuumed and closed.
 */
#include "ChosenExports.h"

#include "Zip.h"
#include "DataModule.h"
#include "Errors.h"
#include "Files.h"
#include "PersonsXml.h"
#include "Prompter.h"
#include "Schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <exception>
#include <thread>
#include <utility>

namespace vd {

namespace {

// A roster label and the SQL it adds after "select a.xm as 姓名".
struct RosterField {
  const char* label;
  const char* fragment;
};

// Label → the column it appends (the name is always the first column).
constexpr RosterField kRoster[] = {
    {"姓名", ""},
    {"性别", ",(select xb.name from xb where xb.id=a.xb) as 性别"},
    {"出生日期", ",a.csrq as 出生日期"},
    {"民族", ",(select mz.name from mz where mz.id=a.mz) as 民族"},
    {"证件类型", ",(select zjlx.name from zjlx where zjlx.id=a.zjlx) as 证件类型"},
    {"证件号码", ",a.sfzh as 证件号码"},
    {"报名号", ",a.bmh as 报名号"},
    {"档案号", ",a.dah as 档案号"},
    {"资格种类", ",(select zgzl.name from zgzl where zgzl.id=a.zgzl) as 资格种类"},
    {"任教学科", ",(select rjxk.name from rjxk where rjxk.id=a.rjxk) as 任教学科"},
    {"证书编号", ",a.zsbh as 证书编号"},
    {"数据状态", ",(select state.name from state where a.flag=state.id) as 数据状态"},
    {"工作单位", ",a.gzdw as 工作单位"},
    {"邮编", ",a.yb as 邮编"},
    {"联系电话", ",a.lxdh as 联系电话"},
    {"专业类别", ",(select zylb.name from zylb where zylb.id=a.zylb) as 专业类别"},
    {"户籍", ",a.hj as 户籍"},
    {"政治面貌", ",(select zzmm.name from zzmm where zzmm.id=a.zzmm) as 政治面貌"},
    {"出生地", ",a.csd as 出生地"},
    {"毕业学校", ",a.byxx as 毕业学校"},
    {"所学专业代码", ",a.sxzy as 所学专业代码"},
    {"所学专业", ",(select sxzy.name from sxzy where sxzy.id=a.sxzy) as 所学专业"},
    {"最高学位", ",(select zgxw.name from zgxw where zgxw.id=a.zgxw) as 最高学位"},
    {"最高学历", ",(select zgxl.name from zgxl where zgxl.id=a.zgxl) as 最高学历"},
    {"技术职务", ",(select jszw.name from jszw where jszw.id=a.jszw) as 技术职务"},
    {"手机号码", ",a.mobile as 手机号码"},
    {"通讯地址", ",a.txdz as 通讯地址"},
    {"电子邮箱", ",a.dzyx as 电子邮箱"},
    {"从事职业", ",(select cszy.name from cszy where cszy.id=a.cszy) as 从事职业 "},
    {"是否是师范类", ",a.zylb as 是否师范类"},
    {"鉴定单位全称", ",a.jddwname as 鉴定单位全称"},
    {"鉴定单位地址", ",a.jddwadd as 鉴定单位地址"},
    {"鉴定单位电话", ",a.jddwtel as 鉴定单位电话"},
    {"鉴定单位邮编", ",a.jddwzip as 鉴定单位邮编"},
    {"思想品德鉴定意见", ",(select sxpd.name from sxpd where sxpd.id=a.sxpdjd) as 思想品德鉴定意见 "},
    {"身体健康状况", ",(select stzk.name from stzk where stzk.id=a.stzkjd) as 身体健康状况 "},
    {"两学修学情况", ",(select xxkc.name from xxkc where xxkc.id=a.xxkcjd) as 两学修学情况 "},
    {"普通话水平", ",(select pth.name from pth where pth.id=a.pthjd) as 普通话水平 "},
    {"教育教学能力面试情况", ",a.ms as 教育教学能力面试情况"},
    {"教育教学能力面试组长", ",a.mszz as 教育教学能力面试组长"},
    {"教育教学能力试讲情况", ",a.sj as 教育教学能力试讲情况"},
    {"教师资格专家审查委员会意见", ",a.wyhyj as 教师资格专家审查委员会意见"},
    {"教师资格专家审查委员会主任", ",a.zr as 教师资格专家审查委员会主任"},
    {"教师资格专家审查委员会审查日期", ",a.wyhyjDate as 教师资格专家审查委员会意见日期"},
    {"受委托高校意见", ",a.gxyj as 受委托高校意见"},
    {"教师资格认定机构意见", ",(select state.name from state where a.flag=state.id) as 教师资格认定机构意见 "},
    {"备注", ",a.remark as 备注"},
};

}  // namespace

void ChooseWholeBatch(Database& db, const QString& batchId) {
  ReplaceQueryTemp(db, QStringLiteral("SELECT * FROM bm WHERE pcid = ? ORDER BY lrsj"), {batchId});
}

// ".zip" is dropped in any case before the number is added: "out.ZIP" with 2 gives "out[2].zip",
// while "out.tar" with 1 gives "out.tar[1].zip".
QString UploadArchiveName(const QString& chosen, int n) {
  QString base = chosen;
  if (base.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive)) base.chop(4);
  return base + QStringLiteral("[%1].zip").arg(n);
}

int UploadableCount(Database& db) {
  // The same rows, those with flag '3', that ExportUploadPackages puts into archives.
  return db.scalar(QStringLiteral("select count(*) from querytemp where flag='3'")).toInt();
}

UploadExportResult ExportUploadPackages(TvdDataModule& dm, const QString& appDir, const QString& chosenZip,
                                        const QString& password, Progress& progress) {
  Database& db = dm.db();
  QStringList known = ApplicantColumns();
  const ColumnMapping mapping =
      ReadColumnMapping(QDir(appDir).filePath(QStringLiteral("conf/datatoweb")), known, false);
  UploadExportResult result;
  // querytemp holds every column but the photograph, which is read from bm as it goes.
  QStringList listed;
  for (const QString& c : ApplicantListColumns()) listed << QStringLiteral("q.\"%1\"").arg(c);
  // The left join keeps a row whose id has no match in bm, with a null photograph; rowid keeps the
  // chosen order.
  auto rows = QueryCursor(db, QStringLiteral("select %1, b.zp as zp from querytemp as q left join bm as b on "
                                             "b.id = q.id where q.flag='3' order by q.rowid")
                                  .arg(listed.join(QLatin1Char(','))));
  const QString tmp = TmpDir(appDir);
  // Failing here throws before anything is written.
  if (!ClearTmpDir(appDir)) throw VdError(QStringLiteral("无法清空目录%1").arg(QDir::toNativeSeparators(tmp)));
  MakeDirectory(tmp);
  // The restricted persons and the collection units are the same in every archive.
  NullProgress quiet;
  ExportRestrictedXml(db, appDir, quiet);
  ExportCollectionUnitsXml(db, appDir, quiet);
  const QString restricted = QDir(tmp).filePath(QStringLiteral("lmt.xml"));
  const QString units = QDir(tmp).filePath(QStringLiteral("cjdw.xml"));

  // Archive n is compressed on a second thread while the applicants of n + 1 are written.
  struct Zipper {
    std::thread thread;
    std::exception_ptr error;
    // The error of the last compression is rethrown once; exchange clears it so a later wait does
    // not throw it again.
    void wait() {
      if (thread.joinable()) thread.join();
      if (error) std::rethrow_exception(std::exchange(error, nullptr));
    }
    // Destroying a std::thread that can still be joined terminates the program, so the destructor
    // joins first.
    ~Zipper() {
      if (thread.joinable()) thread.join();
    }
  } zipper;
  try {
    for (int n = 1; !rows->atEnd(); ++n) {
      const QString folder = QDir(tmp).filePath(QString::number(n));
      MakeDirectory(folder);
      const QString persons = QDir(folder).filePath(QStringLiteral("vd.xml"));
      // The work history is written with each applicant, as the data module's appending would.
      result.exported +=
          ExportPersonsXml(persons, *rows, mapping.columns, mapping.elements, progress, kPersonsPerFile, &db);
      // Only one compression runs at a time; assigning to a thread that can still be joined would
      // terminate, and a failure of archive n - 1 surfaces here.
      zipper.wait();
      // Folder n - 1 is removed only after its archive has been finished by the wait above.
      if (n > 1) QDir(QDir(tmp).filePath(QString::number(n - 1))).removeRecursively();
      const QString archive = UploadArchiveName(chosenZip, n);
      // The paths are captured by value; zipper is captured by reference and outlives the thread
      // because its destructor joins.
      zipper.thread = std::thread([&zipper, archive, units, restricted, persons, password] {
        try {
          CreateZip(archive, {units, restricted, persons}, password);
        } catch (...) {
          zipper.error = std::current_exception();
        }
      });
      // Listed before compression ends, so the cleanup below also removes a partly written
      // archive.
      result.archives << archive;
    }
    zipper.wait();
  } catch (...) {
    // No archive of an unfinished set stays to be taken for the upload, nor its work files.
    if (zipper.thread.joinable()) zipper.thread.join();
    for (const QString& archive : std::as_const(result.archives)) QFile::remove(archive);
    ClearTmpDir(appDir);  // best effort: the next export clears it first
    throw;
  }
  if (!ClearTmpDir(appDir)) throw VdError(QStringLiteral("无法清空目录%1").arg(QDir::toNativeSeparators(tmp)));
  MakeDirectory(tmp);
  return result;
}

int ExportMergeCopy(Database& db, const QString& target, const QString& key) {
  // The target is touched only by the final ReplaceFile; any earlier failure leaves it as it was.
  const QString temporary = target + QStringLiteral(".part");
  QFile::remove(temporary);
  try {
    // A consistent copy of the open database, then only the chosen applicants kept there.
    db.backupTo(temporary, key);
    Database copy;
    copy.open(temporary, key);
    {
      Transaction keep(copy);
      // NOT EXISTS, which a chosen applicant without an id cannot turn into "keep everything";
      // such an applicant is kept by its person.
      copy.execScript(QStringLiteral("CREATE INDEX querytemp_id ON querytemp(id)"));
      // An applicant with an id stays when querytemp holds that id; one without an id stays when a
      // querytemp row without an id has the same sfzh, xm and zgzl, and "is" counts two nulls as
      // equal.
      copy.exec(
          QStringLiteral("delete from bm where not exists (select 1 from querytemp as q where q.id = bm.id) "
                         "and (bm.id is not null or not exists (select 1 from querytemp as q where q.id is null "
                         "and q.sfzh is bm.sfzh and q.xm is bm.xm and q.zgzl is bm.zgzl))"));
      // Work history stays only for the ids in querytemp; a null bmid matches none and is deleted.
      copy.exec(
          QStringLiteral("delete from grjl where not exists (select 1 from querytemp as q where q.id = grjl.bmid)"));
      copy.execScript(QStringLiteral("DROP INDEX querytemp_id"));
      keep.commit();
    }
    // The removed applicants leave nothing behind in the file.
    copy.execScript(QStringLiteral("VACUUM"));
    // The number of applicants the copy keeps is what the caller gets back.
    const int count = copy.scalar(QStringLiteral("select count(*) from bm")).toInt();
    copy.close();
    ReplaceFile(temporary, target);
    return count;
  } catch (...) {
    QFile::remove(temporary);
    throw;
  }
}

const QStringList& RosterLabels() {
  // Built once, in the order of kRoster.
  static const QStringList labels = [] {
    QStringList l;
    for (const RosterField& f : kRoster) l << QString::fromUtf8(f.label);
    return l;
  }();
  return labels;
}

// Fragments follow the order of the labels given; an unknown label adds nothing, a repeated one
// adds its column again, and "姓名" adds nothing beyond the fixed first column.
RowSet RosterRows(Database& db, const QStringList& labels) {
  QString sql = QStringLiteral("select a.xm as 姓名");
  for (const QString& label : labels)
    for (const RosterField& f : kRoster)
      if (label == QString::fromUtf8(f.label)) sql += QString::fromUtf8(f.fragment);
  sql += QStringLiteral(" from querytemp as a order by a.rowid");
  return db.query(sql);
}

}  // namespace vd
