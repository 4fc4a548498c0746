#include "ServerSchema.h"

#include "Schema.h"
#include "ServerConnection.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

namespace vd {

namespace {

QString ServerType(const QString& column) {
  if (column == QLatin1String("zp")) return QStringLiteral("bytea");
  // Everything else is text, the Booleans too: the embedded file's columns hold whatever a
  // statement gives them (an empty text in a Boolean column among others), and the values
  // come back as the same text. Text compares and sorts by its bytes, as in the file,
  // whatever the server's locale.
  return QStringLiteral("text COLLATE ucs_basic");
}

// The column that is the table's key, as in the embedded file.
QString KeyOf(const QString& table) {
  if (table == QLatin1String("bm") || table == QLatin1String("vdusers") || table == QLatin1String("state") ||
      CodeNameTables().contains(table) || CodeTreeTables().contains(table))
    return QStringLiteral("id");
  return {};
}

QString TableSql(const QString& table) {
  QStringList defs;
  if (table == QLatin1String("xzk")) {
    // The restricted persons' id is their row number, as in the embedded file.
    defs << QStringLiteral("id bigserial PRIMARY KEY")
         << QStringLiteral("rowid bigint GENERATED ALWAYS AS (id) STORED");
  } else {
    defs << QStringLiteral("rowid bigserial UNIQUE");
  }
  const QString key = KeyOf(table);
  for (const QString& c : SchemaColumns(table)) {
    if (table == QLatin1String("xzk") && c == QLatin1String("id")) continue;
    QString def = QLatin1Char('"') + c.toLower() + QStringLiteral("\" ") + ServerType(c);
    // The key is unique but, as in the embedded file (whose text keys allow it), may be
    // empty for a moment: merged applicants get their ids after they are inserted.
    if (c == key) def += QStringLiteral(" UNIQUE");
    defs << def;
  }
  if (table == QLatin1String("querytemp")) {
    // Each station's pick is its own, and stays between its sessions (a pick of the query
    // window is printed or exported later, by the window or by vdcli): the rows carry the
    // station, and querytemp shows and changes only the station's own.
    QStringList columns{QStringLiteral("rowid")};
    for (const QString& c : SchemaColumns(table)) columns << QLatin1Char('"') + c.toLower() + QLatin1Char('"');
    defs.insert(1, QStringLiteral("station text NOT NULL DEFAULT current_setting('vd.station', true)"));
    return QStringLiteral(
               "CREATE TABLE IF NOT EXISTS querytemp_rows (%1);\n"
               "CREATE INDEX IF NOT EXISTS querytemp_station ON querytemp_rows (station, rowid);\n"
               "CREATE OR REPLACE VIEW querytemp AS SELECT %2 FROM querytemp_rows "
               "WHERE station = current_setting('vd.station', true)")
        .arg(defs.join(QStringLiteral(", ")), columns.join(QStringLiteral(", ")));
  }
  return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(table, defs.join(QStringLiteral(", ")));
}

// The embedded engine's functions that statements use and the server lacks, on the server.
const char* const kFunctions = R"(
CREATE OR REPLACE FUNCTION vd_year_text(y int) RETURNS text LANGUAGE sql IMMUTABLE AS $f$
  SELECT CASE WHEN y < 0 THEN '-' || lpad((-y)::text, greatest(3, length((-y)::text)), '0')
              ELSE lpad(y::text, greatest(4, length(y::text)), '0') END
$f$;
-- strftime('%Y' / '%m' / '%d'...) as the embedded engine reads a date: YYYY-MM-DD, then after
-- blanks or "T" a time HH:MM[:SS[.fff]] with a zone (Z, +HH:MM, -HH:MM) shifting the day, a
-- time alone (on 2000-01-01), "now", a Julian day number; NULL for anything else or a field out
-- of its range (month 13, day 32, hour 25), as the embedded engine.
CREATE OR REPLACE FUNCTION strftime(format text, value text) RETURNS text LANGUAGE plpgsql STABLE AS $f$
DECLARE
  p text[];
  y int; shift int := 0;
  t timestamp;
  jd numeric;
  ymd text[];
BEGIN
  IF format IS NULL OR value IS NULL THEN RETURN NULL; END IF;
  p := regexp_match(value, '^(-?[0-9]{4})-([0-9]{2})-([0-9]{2})[ \t\n\v\f\rT]*'
    '(?:([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\.[0-9]+)?)?[ \t\n\v\f\r]*(?:[Zz]|([+-])([0-9]{2}):([0-9]{2}))?[ \t\n\v\f\r]*)?$');
  IF p IS NULL THEN
    -- A time alone is on 2000-01-01.
    p := regexp_match(value, '^()()()([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\.[0-9]+)?)?[ \t\n\v\f\r]*'
      '(?:[Zz]|([+-])([0-9]{2}):([0-9]{2}))?[ \t\n\v\f\r]*$');
    IF p IS NOT NULL THEN p[1] := '2000'; p[2] := '01'; p[3] := '01'; END IF;
  END IF;
  IF p IS NOT NULL THEN
    y := p[1]::int;
    IF p[2]::int NOT BETWEEN 1 AND 12 OR p[3]::int NOT BETWEEN 1 AND 31 THEN RETURN NULL; END IF;
    IF p[4] IS NOT NULL AND (p[4]::int > 24 OR p[5]::int > 59 OR coalesce(p[6], '0')::int > 59) THEN RETURN NULL; END IF;
    IF p[7] IS NOT NULL THEN
      IF p[8]::int > 14 OR p[9]::int > 59 THEN RETURN NULL; END IF;
      shift := (p[8]::int * 60 + p[9]::int) * CASE p[7] WHEN '-' THEN -1 ELSE 1 END;
    END IF;
    IF shift = 0 THEN
      ymd := ARRAY[vd_year_text(y), p[2], p[3]];
    ELSIF y < 1 THEN
      RETURN NULL;
    ELSE
      t := make_timestamp(y, p[2]::int, 1, 0, 0, 0) + make_interval(days => p[3]::int - 1, hours => p[4]::int,
             mins => p[5]::int - shift, secs => coalesce(p[6], '0')::int);
    END IF;
  ELSIF lower(value) = 'now' THEN
    t := now() AT TIME ZONE 'UTC';
  ELSIF value ~ '^[ \t\n\v\f\r]*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?[ \t\n\v\f\r]*$' THEN
    -- A Julian day number.
    jd := btrim(value, E' \t\n\v\f\r')::numeric;
    IF jd < 1721425.5 OR jd >= 5373484.5 THEN RETURN NULL; END IF;
    t := to_date(floor(jd + 0.5)::text, 'J');
  ELSE
    RETURN NULL;
  END IF;
  IF ymd IS NULL THEN
    ymd := ARRAY[vd_year_text(extract(year FROM t)::int), to_char(t, 'MM'), to_char(t, 'DD')];
  END IF;
  RETURN replace(replace(replace(format, '%Y', ymd[1]), '%m', ymd[2]), '%d', ymd[3]);
END
$f$;
CREATE OR REPLACE FUNCTION vd_concat(a text, b text) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS $f$
  SELECT a || ',' || b
$f$;
CREATE OR REPLACE AGGREGATE group_concat(text) (SFUNC = vd_concat, STYPE = text);
CREATE OR REPLACE FUNCTION vd_concat(a text, b text, separator text) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS $f$
  SELECT a || separator || b
$f$;
CREATE OR REPLACE AGGREGATE group_concat(text, text) (SFUNC = vd_concat, STYPE = text))";

// The level of what CreateServerSchema makes (kSchemaLevel), read by PrepareServerSchema.
const char* const kLevelFunction =
    "CREATE OR REPLACE FUNCTION vd_schema_level() RETURNS int LANGUAGE sql IMMUTABLE AS $f$ SELECT %1 $f$";

// Every station listening hears which applicants another one added, changed or removed, once
// the change is committed; a transaction that changes many rows (a merge, an import) says
// after its first 200 to read the list again.
const char* const kChangeNotices = R"(
CREATE OR REPLACE FUNCTION vd_bm_changed() RETURNS trigger LANGUAGE plpgsql AS $f$
DECLARE
  n bigint;
  r record;
BEGIN
  -- Counted over the transaction: an import writes a row per statement.
  SELECT count(*) INTO n FROM changed;
  n := n + coalesce(nullif(current_setting('vd.changed', true), ''), '0')::bigint;
  PERFORM set_config('vd.changed', n::text, true);
  IF n > 200 THEN
    PERFORM pg_notify('vd_bm', '*');
  ELSE
    FOR r IN SELECT id FROM changed LOOP
      PERFORM pg_notify('vd_bm', TG_ARGV[0] || coalesce(r.id, ''));
    END LOOP;
  END IF;
  RETURN NULL;
END
$f$;
CREATE OR REPLACE TRIGGER vd_bm_added AFTER INSERT ON bm REFERENCING NEW TABLE AS changed
  FOR EACH STATEMENT EXECUTE FUNCTION vd_bm_changed('I');
CREATE OR REPLACE TRIGGER vd_bm_updated AFTER UPDATE ON bm REFERENCING NEW TABLE AS changed
  FOR EACH STATEMENT EXECUTE FUNCTION vd_bm_changed('U');
CREATE OR REPLACE TRIGGER vd_bm_removed AFTER DELETE ON bm REFERENCING OLD TABLE AS changed
  FOR EACH STATEMENT EXECUTE FUNCTION vd_bm_changed('D'))";

}  // namespace

namespace {

QString& StationOfThisProcess() {
  static QString station;
  return station;
}

}  // namespace

void SetServerStation(const QString& station) { StationOfThisProcess() = station; }

QString ServerSessionScript() {
  // The station's pick in querytemp is its own. Without a workspace's station id (a
  // connection of its own making), this computer and its user.
  QString station = StationOfThisProcess();
  if (station.isEmpty())
    station =
        QSysInfo::machineHostName() + QLatin1Char('/') + qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
  return QStringLiteral("SELECT set_config('vd.station', %1, false);\nLISTEN vd_bm").arg(QuotedLiteral(station));
}

QString ClaimServerStation(ServerConnection& db, const QString& station, QString* told) {
  const QString host = QSysInfo::machineHostName();
  // Claims of sessions that have ended are dropped; a live claim of the same id from another
  // computer (another name or address) is a copy of this workspace.
  const RowSet other = db.query(
      QStringLiteral("WITH gone AS (DELETE FROM vd_stations WHERE pid NOT IN (SELECT pid FROM pg_stat_activity)) "
                     "SELECT host, coalesce(host(addr), '') FROM vd_stations WHERE station = ? AND pid <> "
                     "pg_backend_pid() AND pid IN (SELECT pid FROM pg_stat_activity) AND (host <> ? OR addr IS "
                     "DISTINCT FROM inet_client_addr()) LIMIT 1"),
      {station, host});
  QString claimed = station;
  if (!other.isEmpty()) {
    claimed = NewServerStationId();
    *told = QStringLiteral(
                "本工作站的编号 %1 正被另一台电脑（%2 %3）使用，两台电脑可能复制自同一个系统：本工作站已改用新的编号 "
                "%4（main.ini [database] station），此前的查询选择留在原编号下")
                .arg(station, other.value(0, 0).toString(), other.value(0, 1).toString(), claimed);
  }
  db.exec(QStringLiteral("INSERT INTO vd_stations (station, pid, host, addr) VALUES (?, pg_backend_pid(), ?, "
                         "inet_client_addr())"),
          {claimed, host});
  if (claimed != station) {
    SetServerStation(claimed);
    db.setSessionScript(ServerSessionScript());
  }
  return claimed;
}

QString NewServerStationId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).left(16);
}

const QHash<QString, QString>& ServerColumnSpellings() {
  static const QHash<QString, QString> spellings = [] {
    QHash<QString, QString> names;
    for (const QString& table : SchemaTables())
      for (const QString& c : SchemaColumns(table))
        if (c != c.toLower()) names.insert(c.toLower(), c);
    return names;
  }();
  return spellings;
}

namespace {

// The level of the functions and tables this program makes; a database made by an earlier
// level is brought up to it at the first start.
constexpr int kSchemaLevel = 4;

// Names for a message: the first eight, and how many there are in all.
QString Listed(const QStringList& names) {
  if (names.size() <= 8) return names.join(QStringLiteral("、"));
  return names.mid(0, 8).join(QStringLiteral("、")) + QStringLiteral("等%1个").arg(names.size());
}

}  // namespace

void PrepareServerSchema(ServerConnection& db) {
  const RowSet state =
      db.query(QStringLiteral("SELECT pg_encoding_to_char(d.encoding), "
                              "(SELECT prosrc FROM pg_proc WHERE oid = to_regproc('vd_schema_level')) "
                              "FROM pg_database d WHERE d.datname = current_database()"));
  const QString encoding = state.isEmpty() ? QString() : state.value(0, 0).toString();
  if (encoding != QLatin1String("UTF8"))
    throw DbError(QStringLiteral("数据库服务器 %1 上的数据库不是 UTF-8 编码（而是 %2），不能保存考生的资料：请用 UTF-8 "
                                 "编码建立数据库（例如 createdb -E UTF8 -T template0 数据库名）")
                      .arg(db.server(), encoding));
  const QString levelText = state.value(0, 1).toString();
  if (!levelText.isEmpty()) {
    // Made by this program: what an earlier level lacks is added.
    static const QRegularExpression number(QStringLiteral("(\\d+)"));
    if (number.match(levelText).captured(1).toInt() >= kSchemaLevel) return;
    try {
      CreateServerSchema(db);
    } catch (const DbError& e) {
      throw DbError(
          QStringLiteral(
              "数据库服务器 %1 上的表需要升级到本程序的版本，未能完成（请由数据库的所有者启动一次本程序）：%2")
              .arg(db.server(), e.message()),
          e.code());
    }
    return;
  }
  // Without the level: an empty database, one made before levels were kept (every table and
  // column there), or a database of some other program, which is never written.
  QStringList missingTables, missingColumns;
  bool any = false;
  for (const QString& table : SchemaTables()) {
    const QStringList columns = db.tableColumns(table);
    if (columns.isEmpty()) {
      missingTables << table;
      continue;
    }
    any = true;
    QStringList lacking;
    for (const QString& c : SchemaColumns(table))
      if (!columns.contains(c.toLower())) lacking << c;
    if (!lacking.isEmpty()) missingColumns << QStringLiteral("表 %1 缺少列 %2").arg(table, Listed(lacking));
  }
  if (any && (!missingTables.isEmpty() || !missingColumns.isEmpty())) {
    QStringList what;
    if (!missingTables.isEmpty()) what << QStringLiteral("缺少表 %1").arg(Listed(missingTables));
    what << missingColumns;
    throw DbError(
        QStringLiteral("数据库服务器 %1 上的数据库已有其他表，不是本程序建立的（%2），不能使用：请使用空的数据库")
            .arg(db.server(), what.join(QStringLiteral("；"))));
  }
  try {
    CreateServerSchema(db);
  } catch (const DbError& e) {
    // Made by an earlier version (every table there): its functions are brought up to date by
    // a user who may change them; an empty database is set up by one who may create tables.
    throw DbError(
        (any ? QStringLiteral(
                   "数据库服务器 %1 上的表需要升级到本程序的版本，未能完成（请由数据库的所有者启动一次本程序）：%2")
             : QStringLiteral("数据库服务器 %1 上未能建立本程序的表（请由有建表权限的用户启动一次本程序）：%2"))
            .arg(db.server(), e.message()),
        e.code());
  }
}

QString PhotoStorageSql(const QString& table) {
  return QStringLiteral("ALTER TABLE %1 ALTER COLUMN zp SET STORAGE EXTERNAL").arg(table);
}

void CreateServerSchema(ServerConnection& db) {
  QStringList script{QStringLiteral("BEGIN")};
  // Stations that start at the same moment on an empty database make it one after the other.
  script << QStringLiteral("SELECT pg_advisory_xact_lock(4242001)");
  for (const QString& table : SchemaTables()) script << TableSql(table);
  // One application per person and qualification type, whichever station saves it first.
  script << QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS bm_person ON bm (sfzh, xm, zgzl)")
         << QStringLiteral(
                "CREATE INDEX IF NOT EXISTS bm_pick ON bm (lrsj, id, xm, sfzh, zgzl, cjdw, gzdw, dah, byxx, "
                "sxzy, flag, zsbh)")
         << QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS grjl_period ON grjl (bmid, qsj, zsj)")
         << QStringLiteral("CREATE INDEX IF NOT EXISTS xzk_person ON xzk (xm, sfzh)")
         << PhotoStorageSql(QStringLiteral("bm"))
         // The stations' live sessions, by the station id of their workspace.
         << QStringLiteral(
                "CREATE TABLE IF NOT EXISTS vd_stations (station text NOT NULL, pid int NOT NULL, host text, "
                "addr inet, since timestamptz NOT NULL DEFAULT now())")
         << QStringLiteral(
                "INSERT INTO state (id, name) VALUES ('1', '暂不处理'), ('2', '不同意'), ('3', '同意'), "
                "('4', '已发证') ON CONFLICT DO NOTHING")
         << QString::fromUtf8(kFunctions) << QString::fromUtf8(kChangeNotices)
         << QString::fromUtf8(kLevelFunction).arg(kSchemaLevel) << QStringLiteral("COMMIT");
  try {
    db.execScript(script.join(QStringLiteral(";\n")));
  } catch (...) {
    if (db.inTransaction()) db.execScript(QStringLiteral("ROLLBACK"));
    throw;
  }
}

}  // namespace vd
