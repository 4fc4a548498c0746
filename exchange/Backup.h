// Backup and restore: the whole database is one file, so both are copies of that file,
// made so that neither a crash nor a bad file can leave a database half replaced.
#pragma once

#include "Prompter.h"

#include <QString>

namespace vd {

class Database;
class TvdDataModule;

// "bmk" + the batch id + ".db".
QString ProposedBackupName(const QString& batchId);

// Throws VdError when `target` (or its work file beside it) is the open database itself;
// callers check before they ask about replacing the target.
void CheckBackupTarget(Database& db, const QString& target);

// Copies the open database to `target`: the database as of one moment, complete and flushed
// to the disk before it takes the target's name (an existing file is replaced only then).
// The open database itself is refused as target. Throws VdError.
void BackupDatabase(Database& db, const QString& key, const QString& target, Progress* progress = nullptr);
// The open database (a file, or the office's server) as an ordinary encrypted workstation file
// at `target`, written beside it and moved there once complete; an existing target is
// replaced. Returns the target's applicants and photos.
struct WorkstationFileCounts {
  qint64 applicants = 0, photos = 0;
};
WorkstationFileCounts WriteWorkstationFile(Database& db, const QString& key, const QString& target);

enum class RestoreOutcome { Restored, OtherBatch };

// Replaces the open database by the backup `source` when it belongs to the same batch (shares
// a batch id with the local bmd). The backup is copied to a work file beside the database
// and checked there (it opens with the key, passes the integrity check and has this system's
// tables); only then is it renamed over the database. Afterwards the connection is open
// again in every case: on the restored file, or on the unchanged one when anything failed
// (VdError) or the batch differs (OtherBatch).
RestoreOutcome RestoreDatabase(TvdDataModule& dm, const QString& source, Progress* progress = nullptr);

// The work file of a restore, beside the database.
QString RestoreWorkFile(const QString& databasePath);

}  // namespace vd
