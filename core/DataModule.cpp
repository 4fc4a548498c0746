#include "DataModule.h"

#include "DefaultConf.h"
#include "Files.h"
#include "Xml.h"

#include "Globals.h"
#include "Helpers.h"
#include "Ini.h"
#include "Passwords.h"
#include "Prompter.h"
#include "Schema.h"
#include "ServerConnection.h"
#include "ServerSchema.h"
#include "Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace vd {

TvdDataModule* vdDataModule = nullptr;

namespace {

QString QuotedColumns(const QStringList& columns, const QString& alias = {}) {
  QStringList out;
  for (const QString& c : columns)
    out << (alias.isEmpty() ? QString() : alias + QLatin1Char('.')) + QLatin1Char('"') + c + QLatin1Char('"');
  return out.join(QLatin1Char(','));
}

}  // namespace

TvdDataModule::TvdDataModule(QObject* parent) : QObject(parent) {
  applicants_ = std::make_unique<ApplicantModel>(db_);
  vdDataModule = this;
}

TvdDataModule::~TvdDataModule() {
  applicants_.reset();
  db_.close();
  if (vdDataModule == this) vdDataModule = nullptr;
}

void TvdDataModule::DataModuleCreate(const QString& appDir) {
  if (const QString server = DatabaseServer(appDir); !server.isEmpty()) {
    // The workspace's station id, made at its first start on a server: its query pick.
    const QString ini = MainIniPath(appDir);
    QString station = ReadIni(ini, QStringLiteral("database"), QStringLiteral("station")).trimmed();
    if (station.isEmpty()) {
      station = NewServerStationId();
      WriteIni(ini, QStringLiteral("database"), QStringLiteral("station"), station);
      // A workspace that keeps no setting: the computer and its user name the station.
      if (ReadIni(ini, QStringLiteral("database"), QStringLiteral("station")).trimmed() != station) station.clear();
    }
    SetServerStation(station);
    OpenServer(server, DatabaseKey(appDir));
    db_.setBusyTimeout(ServerLockTimeoutSeconds(appDir) * 1000);
    QString told;
    const QString claimed = station.isEmpty() ? station : ClaimServerStation(*db_.server(), station, &told);
    if (claimed != station) {
      WriteIni(ini, QStringLiteral("database"), QStringLiteral("station"), claimed);
      CurrentPrompter().notice(told);
    }
  } else
    OpenDatabase(DatabasePath(appDir), DatabaseKey(appDir), true);
  EnsureDefaultConf(appDir);
}

void TvdDataModule::OpenServer(const QString& url, const QString& key) {
  // The first attempt with what the address, the environment and ~/.pgpass give; the user
  // proposed to the operator is the address's.
  QString user, password, proposed = ServerConnection::UserOf(url);
  for (int attempt = 1;; ++attempt) {
    try {
      db_.openServer(url, user, password);
      break;
    } catch (const DbError& e) {
      if (!e.isLoginRefused() || attempt > 3 ||
          !CurrentPrompter().askLogin(QStringLiteral("连接数据库服务器"), e.message(), &proposed, &password))
        throw;
      user = proposed;
    }
  }
  try {
    PrepareServerSchema(*db_.server());
    MendRestrictedNumbers();
  } catch (...) {
    db_.close();
    throw;
  }
  key_ = key;
}

void TvdDataModule::OpenDatabase(const QString& path, const QString& key, bool createWhenMissing) {
  const bool exists = QFileInfo(path).isFile();
  if (!exists && createWhenMissing) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
      throw DbError(QStringLiteral("无法创建数据目录：%1").arg(QFileInfo(path).absolutePath()));
    try {
      db_.open(path, key, Database::OpenMode::Create);
      CreateSchema(db_);
    } catch (const DbError& e) {
      db_.close();
      // Never leave half a new file behind; if it stays, the message says so.
      if (!QFile::remove(path) && QFile::exists(path))
        throw DbError(
            e.message() + QStringLiteral("\n不完整的数据库文件未能删除：%1").arg(QDir::toNativeSeparators(path)),
            e.code());
      throw;
    }
  } else {
    db_.open(path, key, Database::OpenMode::MustExist);
    // A file of an older layout gets the tables and indexes it lacks; the key was proven
    // by the open. On a current file this changes nothing.
    if (!db_.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='index' AND name='bm_pick'")).isValid())
      CreateSchema(db_);
    MendRestrictedNumbers();
  }
  key_ = key;
}

void TvdDataModule::MendRestrictedNumbers() {
  // Restricted persons saved by older versions may carry a lower-case check character.
  // They are mended once; the look-up compares upper-cased either way, so a database that
  // cannot be written now (read-only, locked) still works.
  if (db_.scalar(QStringLiteral("SELECT 1 FROM xzk WHERE sfzh <> upper(sfzh) LIMIT 1")).isValid()) {
    try {
      db_.exec(QStringLiteral("UPDATE xzk SET sfzh = upper(sfzh) WHERE sfzh <> upper(sfzh)"));
    } catch (const DbError&) {
    }
  }
}

bool TvdDataModule::ExecSql(const QString& sql, const Params& params) {
  db_.exec(sql, params);
  return true;
}

const RowSet& TvdDataModule::OpenScratch(const QString& sql, const Params& params) {
  scratch_ = db_.query(sql, params);
  return scratch_;
}

ApplicantModel& TvdDataModule::OpenApplicants(const QString& select, const Params& params) {
  applicants_->open(select.trimmed().isEmpty() ? QStringLiteral("select * from bm") : select, params);
  return *applicants_;
}

ApplicantModel& TvdDataModule::OpenAllApplicants() { return OpenApplicants(QStringLiteral("select * from bm")); }

const RowSet& TvdDataModule::OpenWorkHistory(const QString& sql, const Params& params) {
  workHistory_ = db_.query(sql.trimmed().isEmpty() ? QStringLiteral("select * from grjl") : sql, params);
  return workHistory_;
}

const RowSet& TvdDataModule::OpenRestricted() {
  restricted_ = db_.query(QStringLiteral("select * from xzk order by kssj"));
  return restricted_;
}

const RowSet& TvdDataModule::OpenCollectionUnits() {
  collectionUnits_ = db_.query(QStringLiteral("select * from cjdw"));
  return collectionUnits_;
}

bool TvdDataModule::ClearApplicants() {
  ExecSql(QStringLiteral("delete from bm"));
  return ClearWorkHistory();
}
bool TvdDataModule::ClearWorkHistory() { return ExecSql(QStringLiteral("delete from grjl")); }
bool TvdDataModule::ClearRestricted() { return ExecSql(QStringLiteral("delete from xzk")); }
bool TvdDataModule::ClearQueryTemp() { return ExecSql(QStringLiteral("delete from querytemp")); }

QString TvdDataModule::CheckLogin(const QString& loginId, const QString& password) {
  const RowSet users = db_.query(QStringLiteral("SELECT rowid, pwd, name FROM vdusers WHERE id = ?"), {loginId});
  for (int i = 0; i < users.rowCount(); ++i) {
    const QString stored = users.value(i, QStringLiteral("pwd")).toString();
    if (!VerifyPassword(stored, password)) continue;
    if (!IsPasswordHash(stored))
      db_.exec(QStringLiteral("UPDATE vdusers SET pwd = ? WHERE rowid = ?"),
               {HashPassword(password), users.value(i, QStringLiteral("rowid"))});
    return users.text(i, QStringLiteral("name"));
  }
  return {};
}

bool TvdDataModule::HasNoUsers() { return !db_.scalar(QStringLiteral("SELECT 1 FROM vdusers LIMIT 1")).isValid(); }

bool TvdDataModule::IsRestricted(const QString& name, const QString& idNumber) {
  return db_
      .scalar(QStringLiteral("SELECT 1 FROM xzk WHERE xm = ? AND upper(sfzh) = ? LIMIT 1"), {name, idNumber.toUpper()})
      .isValid();
}

bool TvdDataModule::HasApplication(const QString& idNumber, const QString& name, const QString& qualificationType) {
  return db_
      .scalar(QStringLiteral("SELECT 1 FROM bm WHERE sfzh = ? AND xm = ? AND zgzl = ? LIMIT 1"),
              {idNumber, name, qualificationType})
      .isValid();
}

bool TvdDataModule::ApplicationLimitReached(const QString& idNumber, const QString& name, const QString& limit,
                                            const QString& qualificationType) {
  if (HasApplication(idNumber, name, qualificationType)) return false;  // refused afterwards as a duplicate
  bool ok = false;
  const int max = limit.trimmed().toInt(&ok, 10);
  if (!ok)
    throw VdError(QStringLiteral("本批次每人最多可申请的资格种类数设置有误（“%1”），不能增加记录，请重新初始化系统。")
                      .arg(limit));
  const int held =
      db_.scalar(QStringLiteral("SELECT count(*) FROM bm WHERE sfzh = ? AND xm = ?"), {idNumber, name}).toInt();
  return held >= max;
}

void TvdDataModule::CheckOtherDatabase(const QString& schema, const QStringList& tables) {
  CheckSystemTables(db_, schema, tables);
}

int TvdDataModule::FindDuplicates(const QString& otherPath, const QString& maxApplications) {
  // The file is checked whole on a thread of its own while its duplicates are sought; the
  // list of them is kept only once the check has passed.
  AttachGuard other(db_, otherPath, key_, QStringLiteral("other"), AttachGuard::Access::ReadWrite,
                    AttachGuard::Check::Concurrently);
  try {
    CheckOtherDatabase(other.schema(), {QStringLiteral("bm")});
    Transaction tx(db_, Transaction::Start::Deferred);
    const int count = FindDuplicatesIn(other.schema(), maxApplications);
    other.confirm();
    tx.commit();
    return count;
  } catch (...) {
    other.confirm();  // in a damaged file, the check's own fault
    throw;
  }
}

namespace {

// The other file's rows (x) that repeat a local applicant (z).
QString DuplicateJoin(const QString& schema, const QString& maxApplications) {
  QString on = QStringLiteral("x.sfzh=z.sfzh AND x.xm=z.xm");
  if (maxApplications.trimmed() != QLatin1String("1")) on += QStringLiteral(" AND x.zgzl=z.zgzl");
  return QStringLiteral("FROM bm AS z INNER JOIN %1.bm AS x ON %2").arg(schema, on);
}

}  // namespace

int TvdDataModule::FindDuplicatesIn(const QString& schema, const QString& maxApplications) {
  db_.execScript(QStringLiteral("DROP TABLE IF EXISTS Errtemp"));
  // The other file's rows with every column they have, but without their photos: nothing
  // reads a duplicate's photo, and copying them was most of the work.
  QStringList columns;
  for (const QString& c : db_.tableColumns(QStringLiteral("bm"), schema)) {
    QString quoted = c;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    columns << (c.compare(QLatin1String("zp"), Qt::CaseInsensitive) == 0 ? QStringLiteral("NULL AS \"%1\"").arg(quoted)
                                                                         : QStringLiteral("x.\"%1\"").arg(quoted));
  }
  db_.execScript(QStringLiteral("CREATE TABLE Errtemp AS SELECT %1 ").arg(columns.join(QLatin1Char(','))) +
                 DuplicateJoin(schema, maxApplications));
  // The merge asks for each of the other file's applicants whether it is one of these.
  db_.execScript(QStringLiteral("CREATE INDEX Errtemp_id ON Errtemp(id)"));
  return db_.scalar(QStringLiteral("SELECT count(*) FROM Errtemp")).toInt();
}

int TvdDataModule::CountDuplicatesIn(const QString& schema, const QString& maxApplications) {
  return db_.scalar(QStringLiteral("SELECT count(*) ") + DuplicateJoin(schema, maxApplications)).toInt();
}

void TvdDataModule::CopyWorkHistory(const QString& schema) {
  const QString cols = QuotedColumns(WorkHistoryColumns());
  const QString select = QStringLiteral(
                             "SELECT %1 FROM %2.grjl AS z WHERE NOT EXISTS (SELECT 1 FROM Errtemp AS e "
                             "WHERE e.id = z.bmid)")
                             .arg(QuotedColumns(WorkHistoryColumns(), QStringLiteral("z")), schema);
  // A period already present for the applicant is the same row: kept once. The server checks
  // a row against the period's index twice when told to ignore a repeat (a third of the
  // merge's time there): where the file repeats no period of its own, the periods already
  // present are left out beforehand and the rest inserted plainly, which stores the same rows.
  if (db_.isServer() && !db_.scalar(QStringLiteral("SELECT 1 FROM %1.grjl WHERE qsj IS NOT NULL AND zsj IS NOT NULL "
                                                   "GROUP BY bmid, qsj, zsj HAVING count(*) > 1 LIMIT 1")
                                        .arg(schema))
                             .isValid()) {
    db_.exec(QStringLiteral("INSERT INTO grjl (%1) %2 AND NOT EXISTS (SELECT 1 FROM grjl AS g WHERE g.bmid = z.bmid "
                            "AND g.qsj = z.qsj AND g.zsj = z.zsj)")
                 .arg(cols, select));
    return;
  }
  db_.exec(QStringLiteral("INSERT OR IGNORE INTO grjl (%1) %2").arg(cols, select));
}

int TvdDataModule::MergeApplicants(const QString& otherPath) {
  int count = 0;
  {
    AttachGuard other(db_, otherPath, key_);
    CheckOtherDatabase(other.schema(), {QStringLiteral("bm"), QStringLiteral("grjl")});
    Transaction tx(db_);
    LockApplicantsForChange(db_);
    count = InsertApplicantsFrom(other.schema());
    tx.commit();
  }
  emit applicantsChanged();
  return count;
}

int TvdDataModule::InsertApplicantsFrom(const QString& schema, const QString& unit) {
  if (!db_.tableExists(QStringLiteral("Errtemp"))) throw DbError(QStringLiteral("请先检查重复数据（缺少表 Errtemp）"));
  // Every column both files know, named, so a file of another column order or an
  // older layout merges correctly.
  const QStringList theirs = db_.tableColumns(QStringLiteral("bm"), schema);
  const bool label = !unit.isEmpty();
  QStringList common;
  for (const QString& c : ApplicantColumns())
    if (theirs.contains(c, Qt::CaseInsensitive) || (label && c == QLatin1String("cjdw"))) common << c;
  QStringList values;
  Params params;
  for (const QString& c : common) {
    if (label && c == QLatin1String("cjdw")) {
      values << QStringLiteral("?");
      params << unit;
    } else {
      values << QStringLiteral("z.\"%1\"").arg(c);
    }
  }
  const qint64 lastBefore = db_.scalar(QStringLiteral("SELECT ifnull(max(rowid), 0) FROM bm")).toLongLong();
  // An applicant without an id is a duplicate when a row of Errtemp without one has its
  // person: a NULL matches no id.
  int count = 0;
  try {
    count =
        db_.exec(QStringLiteral("INSERT INTO bm (%1) SELECT %2 FROM %3.bm AS z "
                                "WHERE NOT EXISTS (SELECT 1 FROM Errtemp AS e WHERE e.id = z.id) "
                                "AND (z.id IS NOT NULL OR NOT EXISTS (SELECT 1 FROM Errtemp AS e WHERE e.id IS NULL "
                                "AND e.sfzh IS z.sfzh AND e.xm IS z.xm AND e.zgzl IS z.zgzl))")
                     .arg(QuotedColumns(common), values.join(QLatin1Char(',')), schema),
                 params);
  } catch (const DbError& e) {
    // A server keeps one application per person and type, and ids unique: a file that
    // repeats one within itself is refused whole, saying why.
    if (!e.isConstraint() || !db_.isServer()) throw;
    throw DbError(
        QStringLiteral("所选文件中有同一人同一资格种类的重复报名或重复的记录编号，不能合并到数据库服务器 %1\n%2")
            .arg(db_.path(), e.message()),
        e.code());
  }
  // The merged applicants without an id get one, as the entry window gives every new one.
  const RowSet unnamed = db_.query(QStringLiteral("SELECT rowid FROM bm WHERE rowid > ? AND id IS NULL"), {lastBefore});
  for (int i = 0; i < unnamed.rowCount(); ++i)
    db_.exec(QStringLiteral("UPDATE bm SET id = ? WHERE rowid = ?"), {NewRecordId(), unnamed.value(i, 0)});
  CopyWorkHistory(schema);
  return count;
}

void TvdDataModule::MergeWorkHistory(const QString& otherPath) {
  AttachGuard other(db_, otherPath, key_);
  CheckOtherDatabase(other.schema(), {QStringLiteral("grjl")});
  Transaction tx(db_);
  CopyWorkHistory(other.schema());
  tx.commit();
}

bool TvdDataModule::StorePhotoByFileName(const QString& jpegPath) {
  const QString number = QFileInfo(jpegPath).fileName().section(QLatin1Char('.'), 0, 0);
  QFile f(jpegPath);
  if (number.isEmpty() || !f.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = f.readAll();
  f.close();
  // The first applicant stored with that number gets the photo.
  return db_.exec(QStringLiteral("UPDATE bm SET zp = ? WHERE rowid = "
                                 "(SELECT rowid FROM bm WHERE sfzh = ? ORDER BY rowid LIMIT 1)"),
                  {bytes, number}) > 0;
}

bool TvdDataModule::ExportWorkHistoryXml(const QString& xmlPath, Progress* progress) {
  NullProgress none;
  Progress& gauge = progress ? *progress : none;
  const RowSet& rows =
      OpenWorkHistory(QStringLiteral("select a.* from grjl as a,querytemp where a.bmid=querytemp.id "
                                     "order by querytemp.rowid, a.rowid"));

  XmlDocument doc;
  try {
    doc = LoadXmlFile(xmlPath);
  } catch (const VdError&) {
    CurrentPrompter().notice(QStringLiteral("xml创建失败"));
    return false;
  }
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  // Applicant elements by their id, the first one of each id.
  QHash<QString, xmlNodePtr> applicants;
  for (xmlNodePtr c = root->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (xmlNodePtr id = FirstChildElement(c, "id")) {
      const QString key = NodeText(id);
      if (!applicants.contains(key)) applicants.insert(key, c);
    }
  }

  gauge.setRange(0, rows.rowCount());
  gauge.setPosition(0);
  QString previous;
  bool first = true;
  xmlNodePtr list = nullptr;
  for (int i = 0; i < rows.rowCount(); ++i) {
    const QString bmid = rows.text(i, QStringLiteral("bmid"));
    if (first || bmid != previous) {
      first = false;
      // A row whose applicant is not in the document is left out.
      list = nullptr;
      if (xmlNodePtr applicant = applicants.value(bmid))
        list = xmlNewChild(applicant, nullptr, BAD_CAST "resumes", nullptr);
    }
    previous = bmid;
    if (list) {
      xmlNodePtr resume = xmlNewChild(list, nullptr, BAD_CAST "resume", nullptr);
      AddTextChild(resume, "startdate", rows.text(i, QStringLiteral("qsj")));
      AddTextChild(resume, "enddate", rows.text(i, QStringLiteral("zsj")));
      AddTextChild(resume, "unit", rows.text(i, QStringLiteral("dw")));
      AddTextChild(resume, "jobs", rows.text(i, QStringLiteral("zw")));
      AddTextChild(resume, "certifier", rows.text(i, QStringLiteral("zmr")));
    }
    gauge.yield();
    gauge.step(1);
  }

  // Written beside the file and moved over it, so a failure leaves the old file whole.
  try {
    WriteFileAtomically(xmlPath, XmlToBytes(doc.get(), "gbk"));
  } catch (const VdError& e) {
    CurrentPrompter().notice(QStringLiteral("xml保存失败：%1").arg(e.message()));
    return false;
  }
  return true;
}

}  // namespace vd
