#pragma once

// A file layer between the database engine and the operating system's files. Writes to a
// database file are handed to a thread of that file's own, so that a large transaction's
// copying into the system's file cache runs beside the engine's work instead of inside it.
// Nothing the engine relies on changes:
// - a read of a part of the file with writes still pending waits for them, and so does every
//   other question about the file (its size, a sync, a truncation, a file control, a lock
//   released);
// - a sync returns only after every write before it is in the file and synced;
// - a file's journal or log is deleted only after the file's pending writes are made, and not
//   at all while one of them has failed (the journal then rolls the transaction back);
// - a write that failed is reported at the file's next write, sync or truncation, the calls
//   whose failure makes the engine roll the transaction back, and to every read until then;
// - a file in write-ahead-log mode is written directly from then on (its readers learn which
//   pages the file holds through shared memory, outside this layer).
// Journals and temporary files are written directly. The program keeps the engine's default
// synchronous setting: with it, every commit syncs the file before it ends its journal.
namespace vd {

// The layer's name for sqlite3_open_v2; registered (not as the default) on first use.
const char* WriteBehindVfsName();

}  // namespace vd
