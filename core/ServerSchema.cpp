#include "ServerSchema.h"

#include "Schema.h"
#include "ServerConnection.h"

namespace vd {

namespace {

QString ServerType(const QString& table, const QString& column) {
  if (column == QLatin1String("zp")) return QStringLiteral("bytea");
  if ((table == QLatin1String("bm") || table == QLatin1String("querytemp")) && ApplicantBoolColumns().contains(column))
    return QStringLiteral("bigint");
  if (table == QLatin1String("xzk") && column == QLatin1String("sfyx")) return QStringLiteral("bigint");
  return QStringLiteral("text");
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
    QString def = QLatin1Char('"') + c.toLower() + QStringLiteral("\" ") + ServerType(table, c);
    if (c == key) def += QStringLiteral(" PRIMARY KEY");
    defs << def;
  }
  return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(table, defs.join(QStringLiteral(", ")));
}

}  // namespace

void CreateServerSchema(ServerConnection& db) {
  QStringList script{QStringLiteral("BEGIN")};
  for (const QString& table : SchemaTables()) script << TableSql(table);
  script << QStringLiteral("CREATE INDEX IF NOT EXISTS bm_person ON bm (sfzh, xm, zgzl)")
         << QStringLiteral(
                "CREATE INDEX IF NOT EXISTS bm_pick ON bm (lrsj, id, xm, sfzh, zgzl, cjdw, gzdw, dah, byxx, "
                "sxzy, flag, zsbh)")
         << QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS grjl_period ON grjl (bmid, qsj, zsj)")
         << QStringLiteral("CREATE INDEX IF NOT EXISTS xzk_person ON xzk (xm, sfzh)")
         << QStringLiteral(
                "INSERT INTO state (id, name) VALUES ('1', '暂不处理'), ('2', '不同意'), ('3', '同意'), "
                "('4', '已发证') ON CONFLICT DO NOTHING")
         << QStringLiteral("COMMIT");
  try {
    db.execScript(script.join(QStringLiteral(";\n")));
  } catch (...) {
    if (db.inTransaction()) db.execScript(QStringLiteral("ROLLBACK"));
    throw;
  }
}

}  // namespace vd
