// Workbooks from outside: a sheet of an Excel 97-2003 (.xls) or Excel 2007 and later (.xlsx)
// file, read row by row, every cell as text.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace vd {

class SheetReader {
 public:
  virtual ~SheetReader() = default;
  // The cells of the next row (the first row holds the headings) as text, blank rows included
  // so that row numbers stay true; false after the last row. VdError on damaged data.
  virtual bool nextRow(QStringList* cells) = 0;
  // The number of rows (headings included) as the workbook states it, for progress only;
  // -1 when it does not say.
  virtual int rowCountHint() const { return -1; }
  // The sheet's name, and how many sheets the workbook has.
  const QString& name() const { return name_; }
  int sheetCount() const { return sheetCount_; }

 protected:
  QString name_;
  int sheetCount_ = 1;
};

// A workbook's sheets, opened one by one; what they share (an .xlsx file's shared strings
// and styles) is read once.
class SheetSource {
 public:
  virtual ~SheetSource() = default;
  // VdError when the workbook has no such sheet or it cannot be read.
  virtual std::unique_ptr<SheetReader> open(int index) = 0;
};
std::unique_ptr<SheetSource> OpenSheetSource(const QString& path);

// Opens a sheet (counted from 0, in the workbook's order). The kind of workbook is told by its
// content, not its name. A file that is no workbook, or a damaged or password-protected one,
// or that has no such sheet, throws VdError with a message that names the file.
std::unique_ptr<SheetReader> OpenSheet(const QString& path, int index);
inline std::unique_ptr<SheetReader> OpenFirstSheet(const QString& path) { return OpenSheet(path, 0); }

// How cell values read as text in both kinds of workbook:
// a number without exponent and without a trailing ".0" (an identity number typed as a number
// keeps every digit a double holds);
QString NumberText(double value);
// a date (Excel's day number, from 1899-12-30, or from 1904-01-01 in workbooks that say so)
// as yyyy-MM-dd.
QString DateText(double serial, bool date1904 = false);

}  // namespace vd
