#include "ServerSchema.h"

#include "Schema.h"
#include "ServerConnection.h"

#include <QSysInfo>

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
CREATE OR REPLACE FUNCTION strftime(format text, value text) RETURNS text LANGUAGE sql IMMUTABLE AS $f$
  SELECT CASE WHEN value ~ '^\d{4}-\d{2}-\d{2}' THEN
    replace(replace(replace(format, '%Y', substr(value, 1, 4)), '%m', substr(value, 6, 2)), '%d', substr(value, 9, 2))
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

QString ServerSessionScript() {
  // The station: this computer and its user; its pick in querytemp is its own.
  const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
  const QString station = QSysInfo::machineHostName() + QLatin1Char('/') + user;
  return QStringLiteral("SELECT set_config('vd.station', %1, false);\nLISTEN vd_bm").arg(QuotedLiteral(station));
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

bool ServerSchemaExists(ServerConnection& db) {
  return db.scalar(QStringLiteral("SELECT to_regclass('bm') IS NOT NULL AND to_regclass('vdusers') IS NOT NULL"))
      .toBool();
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
         << QStringLiteral(
                "INSERT INTO state (id, name) VALUES ('1', '暂不处理'), ('2', '不同意'), ('3', '同意'), "
                "('4', '已发证') ON CONFLICT DO NOTHING")
         << QString::fromUtf8(kFunctions) << QString::fromUtf8(kChangeNotices) << QStringLiteral("COMMIT");
  try {
    db.execScript(script.join(QStringLiteral(";\n")));
  } catch (...) {
    if (db.inTransaction()) db.execScript(QStringLiteral("ROLLBACK"));
    throw;
  }
}

}  // namespace vd
