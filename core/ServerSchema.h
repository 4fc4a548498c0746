// The workstation schema on an office's database server.
#pragma once

namespace vd {

class ServerConnection;

// Creates what is missing of the workstation schema on the server, in one transaction: the
// same tables and columns (their names in lower case, as the server folds unquoted names), in
// the server's types (text, bigint, bytea for the photograph), each table with the "rowid"
// that statements written for the embedded file use, the same keys and indexes, and the
// status rows. Safe to run on a database that has it.
void CreateServerSchema(ServerConnection& db);

}  // namespace vd
