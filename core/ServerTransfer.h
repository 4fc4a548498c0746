// Moving a workstation's data between its encrypted file and an office's database server.
#pragma once

#include <QMap>
#include <QString>

namespace vd {

class Database;
class ServerConnection;

// Rows per table of a transfer, by table name.
using TableCounts = QMap<QString, qint64>;

// Copies every table of the server's workstation schema (the session's querytemp too) into a
// new encrypted file with the whole schema, as one moment of the server (a read-only
// repeatable-read transaction), photos included, reading a few hundred rows at a time. An
// existing `path` is refused, and a failure removes what was written (as the embedded file's
// backup does; callers write beside their target and move the copy there once complete).
// Returns the rows of each table.
TableCounts CopyServerToFile(ServerConnection& server, const QString& path, const QString& key);

// Copies a workstation file (applicants and photos, work history, restricted persons, batches,
// dictionaries, operators, units) into the server's database, which must hold no data yet,
// in one transaction; the schema is made where missing. Every table's rows are counted on both
// sides before the commit; any difference, a file that is not of this system or a row the
// server refuses (the same person and type twice) rolls everything back. `db` is open on the
// server. Returns the rows of each table.
TableCounts CopyFileToServer(Database& db, const QString& path, const QString& key);

}  // namespace vd
