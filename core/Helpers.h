// Small text helpers shared by every window and service.
#pragma once

#include <QByteArray>
#include <QString>

namespace vd {

// Text before the first occurrence of the separator, or the whole text.
QString TextBefore(const QString& separator, const QString& text);
// Text after the first occurrence of the separator, or the whole text.
QString TextAfter(const QString& separator, const QString& text);
// 1-based position of the last occurrence, 0 when none.
int LastPos(const QString& separator, const QString& text);
bool AllDigits(const QString& text);
bool AllDots(const QString& text);
// False for empty or all-dot text, "0", "FALSE" and "NO" in any case; true otherwise.
bool TextToBool(const QString& text);
// Replaces every occurrence left to right without rescanning the inserted text.
QString ReplaceAll(const QString& text, const QString& pattern, const QString& replacement, bool caseSensitive);
// The GB 11643 (ISO 7064 MOD 11-2) check character of the first 17 characters of an
// identity number; empty when one of them is not a digit or there are fewer than 17.
QString Gb11643CheckChar(const QString& number);
// The characters (code points) of a text: one beyond the basic plane (CJK Extension B, which
// real names use) counts once, not as the two UTF-16 units of QString::size().
qsizetype CharacterCount(QStringView text);
// 30 upper-case hexadecimal characters from a new GUID.
QString NewRecordId();

// Our own text files are UTF-8; files carried over from older installations are GBK.
QString DecodeLocalText(const QByteArray& bytes);
// Conversions to and from GBK, the encoding the service's files declare.
QString FromGbk(const QByteArray& bytes);
QByteArray ToGbk(const QString& text);

// Joins a directory and a file name with exactly one "/".
QString JoinPath(const QString& dir, const QString& name);

}  // namespace vd
