/*
 * Keeps an INI file as its raw lines, so comments, blank lines and unknown lines survive a
 * rewrite. Each lookup scans the lines: a section runs from its header to the next header, and the
 * first matching header and key win. setValue edits or inserts lines, and save writes them as
 * UTF-8 with CRLF through WriteFileAtomically. ReadIni and WriteIni load a new object per call.
 */
#include "Ini.h"

#include "Errors.h"
#include "Files.h"
#include "Helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vd {

namespace {

bool IsSectionLine(const QString& line, QString* name) {
  const QString t = line.trimmed();
  // The trimmed name inside the brackets is what findSection compares, so "[ A ]" matches "a".
  if (t.size() < 2 || !t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']'))) return false;
  if (name) *name = t.mid(1, t.size() - 2).trimmed();
  return true;
}

bool IsKeyLine(const QString& line, QString* key, QString* value) {
  const QString t = line.trimmed();
  if (t.isEmpty() || t.startsWith(QLatin1Char(';'))) return false;
  const int eq = t.indexOf(QLatin1Char('='));
  // A line with no '=', or with '=' as its first character, has no key; any later '=' signs stay
  // in the value.
  if (eq <= 0) return false;
  if (key) *key = t.left(eq).trimmed();
  if (value) {
    QString v = t.mid(eq + 1).trimmed();
    // Windows drops one pair of surrounding quotes.
    if (v.size() >= 2 && ((v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) ||
                          (v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\'')))))
      v = v.mid(1, v.size() - 2);
    *value = v;
  }
  return true;
}

}  // namespace

bool IniFile::load(const QString& path) {
  path_ = path;
  lines_.clear();
  QFile f(path);
  // A missing file leaves no lines and counts as success.
  if (!f.exists()) return true;
  if (!f.open(QIODevice::ReadOnly)) return false;
  parse(f.readAll());
  return true;
}

void IniFile::parse(const QByteArray& bytes) {
  lines_.clear();
  QString text = DecodeLocalText(bytes);
  // CRLF is replaced first, then lone CR, so each line ending yields exactly one break.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  lines_ = text.split(QLatin1Char('\n'));
  // The empty piece after a final newline is dropped; otherwise every save would add a blank line.
  if (!lines_.isEmpty() && lines_.last().isEmpty()) lines_.removeLast();
}

int IniFile::findSection(const QString& section) const {
  QString name;
  for (int i = 0; i < lines_.size(); ++i)
    if (IsSectionLine(lines_[i], &name) && name.compare(section.trimmed(), Qt::CaseInsensitive) == 0) return i;
  return -1;
}

int IniFile::findKey(int sectionLine, const QString& key) const {
  QString k;
  for (int i = sectionLine + 1; i < lines_.size(); ++i) {
    // The next header ends the section, so a key of a later section is never taken.
    if (IsSectionLine(lines_[i], nullptr)) break;
    if (IsKeyLine(lines_[i], &k, nullptr) && k.compare(key.trimmed(), Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

QString IniFile::value(const QString& section, const QString& key, const QString& fallback) const {
  const int s = findSection(section);
  if (s < 0) return fallback;
  const int k = findKey(s, key);
  if (k < 0) return fallback;
  QString v;
  IsKeyLine(lines_[k], nullptr, &v);
  // The value is parsed afresh from the stored line, with its quotes removed each time.
  return v;
}

bool IniFile::contains(const QString& section, const QString& key) const {
  const int s = findSection(section);
  return s >= 0 && findKey(s, key) >= 0;
}

QStringList IniFile::keys(const QString& section) const {
  QStringList out;
  const int s = findSection(section);
  if (s < 0) return out;
  QString k;
  for (int i = s + 1; i < lines_.size(); ++i) {
    if (IsSectionLine(lines_[i], nullptr)) break;
    if (IsKeyLine(lines_[i], &k, nullptr)) out << k;
  }
  return out;
}

void IniFile::setValue(const QString& section, const QString& key, const QString& value) {
  // Line breaks would split the entry into lines of their own.
  QString v = value;
  v.replace(QLatin1Char('\r'), QLatin1Char(' '));
  v.replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QString entry = key.trimmed() + QLatin1Char('=') + v;
  int s = findSection(section);
  if (s < 0) {
    if (!lines_.isEmpty() && !lines_.last().trimmed().isEmpty()) lines_ << QString();
    lines_ << QLatin1Char('[') + section.trimmed() + QLatin1Char(']') << entry;
    return;
  }
  const int k = findKey(s, key);
  if (k >= 0) {
    // An existing key is rewritten where it stands, using the caller's spelling of the key.
    lines_[k] = entry;
    return;
  }
  // After the last non-blank line of the section.
  int at = s + 1;
  // Blank lines at the end of the section stay after the new entry, before the next header.
  for (int i = s + 1; i < lines_.size() && !IsSectionLine(lines_[i], nullptr); ++i)
    if (!lines_[i].trimmed().isEmpty()) at = i + 1;
  lines_.insert(at, entry);
}

void IniFile::save() const { saveAs(path_); }

void IniFile::saveAs(const QString& path) const {
  QByteArray bytes;
  // Every line ends with CRLF, the last one too.
  for (const QString& line : lines_) bytes += line.toUtf8() + "\r\n";
  WriteFileAtomically(path, bytes);
}

QString IniPathFor(const QString& fileName) {
  // Both separators count, so "C:\a.b\vd.exe" gives "C:\a.b\vd.ini" and "x.tar.gz" gives "x.ini".
  const int slash = qMax(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
  const int dot = fileName.indexOf(QLatin1Char('.'), slash + 1);
  return (dot < 0 ? fileName : fileName.left(dot)) + QStringLiteral(".ini");
}

QString ReadIni(const QString& fileName, const QString& section, const QString& key) {
  IniFile ini;
  // An unreadable file reads as empty for every key.
  if (!ini.load(IniPathFor(fileName))) return {};
  return ini.value(section, key);
}

void WriteIni(const QString& fileName, const QString& section, const QString& key, const QString& value) {
  IniFile ini;
  // A file that exists but cannot be read is never written over: its other lines would be lost.
  if (!ini.load(IniPathFor(fileName)))
    throw VdError(QStringLiteral("无法读取设置文件：%1").arg(QDir::toNativeSeparators(IniPathFor(fileName))));
  ini.setValue(section, key, value);
  ini.save();
}

}  // namespace vd
