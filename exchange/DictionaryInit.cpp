/*
 * Loads a dictionary package into the database. Run extracts the zip into the import directory,
 * checks that all seventeen XML files are there and reads the batch id from INFO.xml before
 * anything changes. An older batch is refused; the same batch has its bmd record replaced; a newer
 * one is backed up first and then has its applicants cleared. ImportSteps then reloads each
 * dictionary table from its file in its own transaction, WritePointValues fills the batch records
 * from main.ini, and the batch globals are reloaded. ExtractedXmlCleanup removes the extracted
 * files however Run ends.
 */
#include "DictionaryInit.h"

#include "Backup.h"
#include "Clock.h"

#include "DataModule.h"
#include "DictionaryXml.h"
#include "Files.h"
#include "Globals.h"
#include "Helpers.h"
#include "Ini.h"
#include "Prompter.h"
#include "Startup.h"
#include "Workspace.h"
#include "Zip.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vd {

namespace {

// Splits on single spaces and drops empty parts, so an empty text gives an empty list.
QStringList Words(const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// Only the progress text is read as UTF-8, since it is Chinese; file, table and element names are
// read as Latin-1.
InitStep Step(const char* progress, const char* file, const char* table, const char* elements,
              const char* columns = "") {
  return {QString::fromUtf8(progress), QString::fromLatin1(file), QString::fromLatin1(table), Words(elements),
          Words(columns)};
}

// The extracted package never stays behind, whichever way initialisation ends; a file
// that cannot be removed now is removed before the next attempt extracts.
class ExtractedXmlCleanup {
 public:
  explicit ExtractedXmlCleanup(QString dir) : dir_(std::move(dir)) {}
  // A destructor can run during unwinding, so a failure here is swallowed instead of escaping; the
  // leftover files are removed by the next Run before it extracts.
  ~ExtractedXmlCleanup() {
    try {
      DeleteExtractedXml(dir_);
    } catch (...) {
    }
  }

 private:
  QString dir_;
};

}  // namespace

const QVector<InitStep>& InitSteps() {
  // The order is the import order. The first step has no file, so ImportSteps only shows its text.
  // bmd is the only step that lists columns, and they are named differently from its elements.
  static const QVector<InitStep> steps = {
      Step("正在导入用户信息......", "", "", ""),
      Step("正在导入认定时间信息......", "INFO.xml", "bmd", "BSID BSNAME VALIDBEGINDATE VALIDENDDATE",
           "pcid PCNAME VALIDBEGINDATE VALIDENDDATE"),
      Step("正在导入资格种类......", "CERTIFICATIONTYPE.xml", "zgzl", "CTID CTNAME RTSID"),
      Step("正在导入政治面貌......", "POLITICS.xml", "zzmm", "POLIID POLINAME"),
      Step("正在导入民族......", "NATION.xml", "mz", "NATID NATNAME"),
      Step("正在导入专业类别......", "CATEGORY.xml", "zylb", "CATEGORYID CATEGORYNAME"),
      Step("正在导入证件类型......", "IDTYPE.xml", "zjlx", "IDTYPEID IDTYPENAME"),
      Step("正在导入性别......", "SEX.xml", "xb", "SEXID SEXNAME"),
      Step("正在导入所学专业......", "SPECIALTY.xml", "sxzy", "SPEID SPENAME PSPEID"),
      Step("正在导入最高学位......", "DEGREE.xml", "zgxw", "DEGID DEGNAME"),
      Step("正在导入最高学历......", "EDUBACKGROUND.xml", "zgxl", "EBID EBNAME"),
      Step("正在导入从事职业......", "OCCUPATION.xml", "cszy", "OCCUID OCCUNAME"),
      Step("正在导入技术职务......", "TECHNIQUEJOB.xml", "jszw", "TJID TJNAME PTJID"),
      Step("正在导入任教学科......", "TEACHSUBJECT.xml", "rjxk", "TSID TSNAME PTSID"),
      Step("正在导入任教思想品德鉴定意见......", "CHARACTER.xml", "sxpd", "CHID CHNAME"),
      Step("正在导入身体和健康状况......", "HEALTH.xml", "stzk", "HEAID HEANAME"),
      Step("正在导入修学教育学（高等教育学）、教育心理学（高等教育心理学）课程情况......", "COURCE.xml", "xxkc",
           "COURCEID COURCENAME"),
      Step("正在导入普通话水平......", "PUTONGHUA.xml", "pth", "PTHID PTHNAME"),
  };
  return steps;
}

const QStringList& RequiredPackageFiles() {
  // The same seventeen file names as the InitSteps steps that have a file; PackageComplete
  // requires each of them.
  static const QStringList files = Words(
      "INFO.xml TECHNIQUEJOB.xml NATION.xml CATEGORY.xml IDTYPE.xml SEX.xml TEACHSUBJECT.xml SPECIALTY.xml "
      "OCCUPATION.xml EDUBACKGROUND.xml DEGREE.xml POLITICS.xml CHARACTER.xml HEALTH.xml COURCE.xml PUTONGHUA.xml "
      "CERTIFICATIONTYPE.xml");
  return files;
}

// Names may come in any case. The first directory entry that matches case-insensitively wins, and
// an empty result means none matched.
QString FindFileNoCase(const QString& dir, const QString& name) {
  const QStringList files = QDir(dir).entryList(QDir::Files);
  for (const QString& f : files)
    if (f.compare(name, Qt::CaseInsensitive) == 0) return JoinPath(dir, f);
  return {};
}

// Only .xml files count, matched case-insensitively; extra files do not make a package incomplete.
bool PackageComplete(const QString& dir) {
  QStringList present;
  for (const QString& f : QDir(dir).entryList(QDir::Files))
    if (f.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive)) present << f;
  for (const QString& required : RequiredPackageFiles())
    if (!present.contains(required, Qt::CaseInsensitive)) return false;
  return true;
}

// Removes every .xml file in dir, not only the required names, so nothing of an earlier package
// survives.
void DeleteExtractedXml(const QString& dir) {
  for (const QString& f : QDir(dir).entryList(QDir::Files))
    if (f.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive)) RemoveFile(JoinPath(dir, f));
}

DictionaryInitialiser::DictionaryInitialiser(TvdDataModule& dm, Progress& progress) : dm_(dm), progress_(progress) {
  // The default offers a file under AppDir with the proposed name. CallerAsks leaves the overwrite
  // question to Run, which asks before backing up. Whoever holds the initialiser may replace this
  // function; leaving it empty makes Run stop at the backup.
  chooseBackupFile = [](const QString& proposed) {
    return CurrentPrompter().chooseSaveFile(QStringLiteral("数据备份"), QStringLiteral("数据库文件(*.db)"),
                                            JoinPath(Globals().AppDir, proposed), QStringLiteral("db"),
                                            Prompter::Overwrite::CallerAsks);
  };
}

QString DictionaryInitialiser::importDir() const { return Globals().AppDir + QStringLiteral("initinfo"); }

bool DictionaryInitialiser::Run(const QString& packagePath) {
  Prompter& prompter = CurrentPrompter();
  const QString dir = importDir();
  // Files left by an earlier attempt must not pass for this package's.
  DeleteExtractedXml(dir);
  // Constructed only after the leftovers are gone, so from here on every return or exception
  // removes this extraction.
  const ExtractedXmlCleanup cleanup(dir);
  try {
    // Any VdError from extraction becomes a notice and a false result, with the database
    // untouched.
    UnzipPackage(dir, packagePath, true, PackagePassword(Globals().AppDir), true, &progress_);
  } catch (const VdError&) {
    prompter.notice(UnzipFailedNotice(packagePath));
    return false;
  }
  if (!PackageComplete(dir)) {
    prompter.notice(QStringLiteral("所选择的目录下的参数文件不全，导入失败"));
    return false;
  }

  // The batch of the package must be readable before anything is changed.
  const QString infoPath = FindFileNoCase(dir, QStringLiteral("INFO.xml"));
  std::optional<QString> first;
  try {
    // An absent value means INFO.xml has no record, and a throw means it could not be read. Both
    // end here, before any change.
    first = FirstRecordValue(infoPath, QStringLiteral("BSID"));
  } catch (const VdError& e) {
    prompter.notice(QStringLiteral("xml载入失败\r\r") + e.message());
    return false;
  }
  if (!first) {
    prompter.notice(QStringLiteral("参数文件 INFO.xml 中没有批次记录，导入失败"));
    return false;
  }
  const QString bsid = *first;
  bool ok = false;
  // Batch ids are compared as integers, so a package id that does not parse stops the import.
  const qlonglong newBatch = bsid.toLongLong(&ok);
  if (!ok) {
    prompter.notice(QStringLiteral("参数文件 INFO.xml 中的批次号“%1”不是整数，导入失败").arg(bsid));
    return false;
  }

  const QString current = Globals().CurrentBatchId;
  // With no current batch there is nothing to compare or keep, and the import goes straight ahead.
  if (!current.isEmpty()) {
    bool currentOk = false;
    const qlonglong currentBatch = current.toLongLong(&currentOk);
    if (!currentOk) {
      prompter.notice(QStringLiteral("当前批次号“%1”不是整数，无法与参数文件比较，导入失败").arg(current));
      return false;
    }
    // With current batch 1002, for example, a package of batch 1001 is refused, 1002 reloads the
    // same batch and keeps its applicants, and 1003 starts a new batch.
    if (newBatch < currentBatch) {
      prompter.notice(QStringLiteral("将要导入的参数文件比现在正在使用的参数文件旧，不能执行导入！"));
      return false;
    }
    if (newBatch == currentBatch) {
      // Same batch: only its bmd record is removed before the steps reload it, and the applicants
      // stay.
      dm_.ExecSql(QStringLiteral("delete from bmd where pcid = ?"), {current});
    } else {
      prompter.notice(
          QStringLiteral("将要导入的是新的参数文件，上一批次的数据将被清除，清除数据前会把上一批次的数据导出，") +
          QStringLiteral("\r请您妥善保存导出的备份文件！"));
      // The proposed name is bmk plus the current batch id. Cancelling gives an empty name and
      // stops with nothing cleared.
      const QString chosen = chooseBackupFile ? chooseBackupFile(QStringLiteral("bmk") + current) : QString();
      if (chosen.isEmpty()) {
        return false;
      }
      // Copying over the open file itself would replace the live database under its connection.
      if (SameFile(chosen, dm_.db().path())) {
        prompter.error(QStringLiteral("数据备份失败，没有清除任何数据：不能把备份写到正在使用的数据库文件上：%1，"
                                      "请另选一个文件名。")
                           .arg(QDir::toNativeSeparators(chosen)));
        return false;
      }
      if (QFileInfo::exists(chosen) &&
          !prompter.ask(Prompter::Buttons::YesNo, QStringLiteral("询问"), QStringLiteral("文件已经存在是否覆盖？"))) {
        return false;
      }
      progress_.setText(QStringLiteral("正在备份数据......"));
      // A failed backup has already been reported; returning here keeps every applicant.
      if (!BackUpCurrentBatch(chosen)) {
        return false;
      }
      {
        // The three clears are committed together, and only after the backup succeeded.
        Transaction tx(dm_.db());
        dm_.ClearApplicants();
        dm_.ClearRestricted();
        dm_.ClearQueryTemp();
        tx.commit();
      }
      emit dm_.applicantsChanged();
      // Emits the signal first and then calls the optional callback, so both see the emptied
      // tables.
      if (applicantsCleared) applicantsCleared();
    }
  }

  ImportSteps();
  // Reloaded from the tables just imported, with the current time.
  LoadBatchGlobals(dm_.db(), Globals(), Now());
  return true;
}

bool DictionaryInitialiser::BackUpCurrentBatch(const QString& chosen) {
  // Two copies of the open database, the operator's and the one kept in Data: the first
  // from the open database, the second from that finished, closed copy.
  const QString kept =
      JoinPath(Globals().AppDir, QStringLiteral("Data/") + ProposedBackupName(Globals().CurrentBatchId));
  auto failed = [](const QString& why) {
    CurrentPrompter().error(QStringLiteral("数据备份失败，没有清除任何数据：%1").arg(why));
    return false;
  };
  try {
    if (dm_.db().isServer()) {
      // A server is backed up by its own tools; before its applicants are cleared for the new
      // batch, the batch goes into the chosen file as an ordinary workstation file.
      WriteWorkstationFile(dm_.db(), dm_.databaseKey(), chosen);
    } else {
      // BackupDatabase itself refuses the live database as target, which Run has also checked.
      BackupDatabase(dm_.db(), dm_.databaseKey(), chosen);
    }
    // The kept copy is made from the finished chosen file, and is skipped when the operator chose
    // that very file.
    if (!SameFile(chosen, kept)) CopyFileAtomically(chosen, kept);
  } catch (const VdError& e) {
    return failed(e.message());
  }
  return true;
}

void DictionaryInitialiser::ImportSteps() {
  const QString dir = importDir();
  for (const InitStep& step : InitSteps()) {
    // The text is shown even for the first step, which has no file.
    progress_.setText(step.progressText);
    if (step.file.isEmpty()) continue;
    // One transaction a step: the table is emptied either way, and a file that fails to
    // load leaves it empty.
    Transaction tx(dm_.db());
    dm_.ExecSql(QStringLiteral("delete from %1").arg(step.table));
    const QString path = FindFileNoCase(dir, step.file);
    // When no entry matches in any case, the loader is given the name as the step spells it.
    XmlFileToDataSet(dm_.db(), path.isEmpty() ? JoinPath(dir, step.file) : path, step.table, step.elements,
                     step.columns);
    // Done inside the same transaction, so the batch records are committed only together with the
    // point's values.
    if (step.table == QLatin1String("bmd")) WritePointValues();
    tx.commit();
  }
}

void DictionaryInitialiser::WritePointValues() {
  // The point's own values are not in the package; they come from main.ini [point].
  const QString ini = MainIniPath(Globals().AppDir);
  IniFile settings(ini);
  // A blank maxapplications counts as 1.
  QString max = settings.value(QStringLiteral("point"), QStringLiteral("maxapplications")).trimmed();
  if (max.isEmpty()) max = QStringLiteral("1");
  // Every bmd record gets the same point values; only its own dates differ.
  const RowSet rows = dm_.db().query(QStringLiteral("SELECT rowid, VALIDBEGINDATE, VALIDENDDATE FROM bmd"));
  for (int i = 0; i < rows.rowCount(); ++i) {
    // Dates are stored as yyyy-MM-dd so that they compare and sort.
    auto iso = [](const QString& text) {
      const QDate d = ParseDateText(text);
      // A date that ParseDateText cannot read is stored trimmed, as it came.
      return d.isValid() ? d.toString(Qt::ISODate) : text.trimmed();
    };
    dm_.db().exec(QStringLiteral("UPDATE bmd SET id = ?, name = ?, ismultitc = ?, issuedate = ?, "
                                 "VALIDBEGINDATE = ?, VALIDENDDATE = ? WHERE rowid = ?"),
                  {settings.value(QStringLiteral("point"), QStringLiteral("code")).trimmed(),
                   settings.value(QStringLiteral("point"), QStringLiteral("name")).trimmed(), max,
                   settings.value(QStringLiteral("point"), QStringLiteral("issuedate")).trimmed(),
                   iso(rows.text(i, QStringLiteral("VALIDBEGINDATE"))),
                   iso(rows.text(i, QStringLiteral("VALIDENDDATE"))), rows.value(i, QStringLiteral("rowid"))});
  }
}

}  // namespace vd
