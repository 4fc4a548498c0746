// File writes that either complete or leave the old file as it was. Every failure throws
// VdError with a sentence for the operator that names the file.
#pragma once

#include <QByteArray>
#include <QString>

namespace vd {

// Writes the whole file through a temporary file beside it, then replaces the target.
void WriteFileAtomically(const QString& path, const QByteArray& bytes);
// Copies a file (of any size) the same way.
void CopyFileAtomically(const QString& source, const QString& target);
// Replaces `target` by `source` in one step, also where the platform refuses to rename
// onto an existing file.
void ReplaceFile(const QString& source, const QString& target);
// Removes the file if it is there; a file that stays is an error.
void RemoveFile(const QString& path);
// Creates the directory and its parents.
void MakeDirectory(const QString& path);
// The whole file, or VdError.
QByteArray ReadWholeFile(const QString& path);

// A regular file read whole, when it holds at most `limit` bytes. Anything else (a FIFO, a
// device, a folder, a link to one of them) is never opened for reading, so it can neither
// block nor read without end.
enum class ReadOutcome { Read, NotRegular, TooLarge, Failed };
ReadOutcome ReadRegularFile(const QString& path, qint64 limit, QByteArray* bytes);

// What a name given from outside leads to (links followed): nothing, an ordinary file, or
// something else (a FIFO, a device, a folder), which is never opened: opening a FIFO waits
// for a writer for ever, a device reads without end.
enum class FileKind { Missing, Ordinary, Other };
FileKind KindOfFile(const QString& path);
// The sentence for a name that leads to something other than an ordinary file.
QString NotOrdinaryFileText(const QString& path);
// Why the name cannot be read as an ordinary file: `missing` (its %1 the name) when nothing
// is there, the sentence above for anything else; empty for an ordinary file.
QString OrdinaryFileProblem(const QString& path, const QString& missing = QStringLiteral("文件不存在：%1"));
// VdError with OrdinaryFileProblem's sentence unless the name leads to an ordinary file.
void RequireOrdinaryFile(const QString& path);

// True when both names lead to the same file (links and "." / ".." resolved; a target
// that does not exist yet is compared by its directory's real path).
bool SameFile(const QString& a, const QString& b);

}  // namespace vd
