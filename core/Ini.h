// INI files with the Windows rules: sections and keys match without regard to case,
// "key=value" lines, every other line kept; written atomically as UTF-8.
#pragma once

#include <QString>
#include <QStringList>

namespace vd {

class IniFile {
 public:
  IniFile() = default;
  explicit IniFile(const QString& path) { load(path); }

  // A missing file reads as empty; returns false when the file exists but cannot be read.
  bool load(const QString& path);
  // The text of a file (UTF-8, else GBK), as load reads it.
  void parse(const QByteArray& bytes);
  // Writes through a temporary file and a rename, so a crash never leaves half a file;
  // VdError when the file cannot be written.
  void save() const;
  void saveAs(const QString& path) const;

  QString value(const QString& section, const QString& key, const QString& fallback = {}) const;
  bool contains(const QString& section, const QString& key) const;
  void setValue(const QString& section, const QString& key, const QString& value);
  QStringList keys(const QString& section) const;
  const QString& path() const { return path_; }

 private:
  int findSection(const QString& section) const;
  int findKey(int sectionLine, const QString& key) const;

  QString path_;
  QStringList lines_;
};

// The INI name for a file: its extension (the text from the first "." of the file
// name itself) becomes ".ini"; dots in directory names are left alone.
QString IniPathFor(const QString& fileName);
// One INI object per call, as the program has always done.
QString ReadIni(const QString& fileName, const QString& section, const QString& key);
// VdError when the file cannot be written.
void WriteIni(const QString& fileName, const QString& section, const QString& key, const QString& value);

}  // namespace vd
