// Any row set written to an Excel workbook (.xlsx, libxlsxwriter): one row per record, the
// column labels as the heading row, every value as text in text-formatted cells, so that
// identity and certificate numbers keep their leading zeros and every digit.
#pragma once

#include <QString>

typedef struct lxw_workbook lxw_workbook;
typedef struct lxw_worksheet lxw_worksheet;

namespace vd {

class Database;
class Progress;
class RowSet;

// The batch's applicants as a list for the operator: labelled columns, in entry order.
RowSet BatchApplicantList(Database& db, const QString& batchId);

// Writes the rows into the sheet: a title row merged over the columns when the title is not
// blank, then the heading row, then the records; at most `columnLimit` columns; widths
// fitted to the text. VdError when the sheet cannot be written.
void FillSheetFromDataSet(lxw_workbook* book, lxw_worksheet* sheet, const RowSet& data, int columnLimit,
                          const QString& title, Progress* progress = nullptr);

// Writes the rows to the workbook `file` (as FillSheetFromDataSet fills a sheet): beside it
// first, and moved over it when complete. VdError when it cannot be written.
void WriteWorkbook(const RowSet& data, int columnLimit, const QString& title, const QString& file,
                   Progress* progress = nullptr);

// Writes the rows to a new workbook. Without a file name the operator chooses one (a save
// dialog in the workspace); ".xlsx" is added to a name without it. An existing file is
// replaced only after "文件已经存在是否覆盖？" is answered Yes. On success the operator reads
// "导出完毕，共导出N条数据！" and the result is true; false when the operator stopped it.
// The file appears only when complete; VdError when it cannot be written.
bool ExportDataSetToExcel(const RowSet& data, int columnLimit, const QString& title, const QString& fileName,
                          Progress* progress = nullptr);

}  // namespace vd
