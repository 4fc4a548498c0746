#pragma once

// A file layer between the database engine and the operating system's files. Writes to a
// database file are handed to a thread of that file's own, so that a large transaction's
// copying into the system's file cache runs beside the engine's work instead of inside it.
// Nothing the engine relies on changes:
// - a read of a part of the file with writes still pending waits for them, and so does every
//   other question about the file (its size, a sync, a lock released, a truncation);
// - a sync returns only after every write before it is in the file and synced;
// - deleting a file (a journal at commit) waits for every database file's pending writes;
// - a write that failed is reported at the file's next write, read, sync, lock or close, and
//   the engine then rolls the transaction back as after any failed write.
// Journals and temporary files are written directly.
namespace vd {

// The layer's name for sqlite3_open_v2; registered (not as the default) on first use.
const char* WriteBehindVfsName();

}  // namespace vd
