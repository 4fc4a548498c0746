// The workstation schema on an office's database server.
#pragma once

#include <QHash>
#include <QString>

namespace vd {

class ServerConnection;

// Creates what is missing of the workstation schema on the server, in one transaction: the
// same tables and columns (their names in lower case, as the server folds unquoted names), in
// the server's types (text, bigint, bytea for the photograph), each table with the "rowid"
// that statements written for the embedded file use, the same keys and indexes, and the
// status rows. Safe to run on a database that has it.
// Text compares by its bytes; one application per person and qualification type is a unique
// index; querytemp shows each station its own pick (ServerSessionScript names the station).
void CreateServerSchema(ServerConnection& db);
// Before a database is used: refuses one whose encoding is not UTF-8, or that holds some of the
// workstation tables but not all of them (or lacks some of their columns: another program's),
// naming what is missing; makes the schema in an empty database and brings one made by an
// earlier version up to this one's (its functions). Throws DbError with the sentence.
void PrepareServerSchema(ServerConnection& db);
// What each new connection runs: naming the station (computer and user) whose pick querytemp
// holds, and listening for the
// applicants other stations change (the channel "vd_bm": "I", "U" or "D" and the id, or "*"
// for many at once).
QString ServerSessionScript();
// The station id of the workspace this process works in (main.ini [database] station): the
// station of every later connection's session script, shared by vd and vdcli on one workspace.
void SetServerStation(const QString& station);
// A new station id (16 hexadecimal digits).
QString NewServerStationId();
// Claims the station id for this session (after PrepareServerSchema) and returns the id
// claimed. When a live session of another computer claims the same id (a copied workspace),
// this one takes a new id (SetServerStation) and *told says so (left as it is otherwise).
QString ClaimServerStation(ServerConnection& db, const QString& station, QString* told);
// The schema's column names that are not all lower case, by their lower case.
const QHash<QString, QString>& ServerColumnSpellings();
// Makes the photo column (zp) of a table kept as it comes: a JPEG does not compress, and the
// server's attempt at it took most of the time of storing a photo.
QString PhotoStorageSql(const QString& table);

}  // namespace vd
