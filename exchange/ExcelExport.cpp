/*
 * Writes a RowSet to an .xlsx workbook with libxlsxwriter. ExportDataSetToExcel settles the file
 * name and the overwrite question. WriteWorkbook builds the workbook under a ".part" name,
 * FillSheetFromDataSet writes the title, headings and cells as text, and ReplaceFile then moves
 * the finished file over the target. BatchApplicantList supplies the labelled rows for one batch.
 */
#include "ExcelExport.h"

#include "Clock.h"
#include "Database.h"
#include "Errors.h"
#include "Files.h"
#include "Globals.h"
#include "Helpers.h"
#include "Prompter.h"

#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <xlsxwriter.h>

namespace vd {

namespace {

// Columns are measured in characters; a Chinese character takes two.
double TextWidth(const QString& text) {
  double width = 0;
  // The width is counted per UTF-16 unit. For example, "张三A" gives 2 + 2 + 1 = 5.
  for (QChar ch : text) width += ch.unicode() >= 0x2E80 ? 2.0 : 1.0;
  return width;
}

// Turns any libxlsxwriter error into a VdError naming the step that failed and the library's own
// reason.
void Check(lxw_error rc, const char* what) {
  if (rc != LXW_NO_ERROR)
    throw VdError(QStringLiteral("无法写入Excel文件（%1：%2）")
                      .arg(QString::fromLatin1(what), QString::fromUtf8(lxw_strerror(rc))));
}

QString CellText(const QVariant& value) {
  if (value.isNull()) return {};
  if (value.typeId() == QMetaType::QByteArray) return {};  // a photograph has no text
  return value.toString();
}

}  // namespace

RowSet BatchApplicantList(Database& db, const QString& batchId) {
  // The batch column is trimmed so padded ids still match. Ordering by lrsj, then rowid, keeps
  // rows with equal entry times in insertion order.
  return db.query(
      QStringLiteral("SELECT xm AS 姓名, sfzh AS 证件号码, zjlx AS 证件类型, zgzl AS 资格种类, rjxk AS 任教学科, "
                     "cjdw AS 采集单位, gzdw AS 工作单位, dah AS 档案号, flag AS 状态, zsbh AS 证书编号, "
                     "lrsj AS 录入时间 FROM bm WHERE trim(pcid) = ? ORDER BY lrsj, rowid"),
      {batchId});
}

void FillSheetFromDataSet(lxw_workbook* book, lxw_worksheet* sheet, const RowSet& data, int columnLimit,
                          const QString& title, Progress* progress) {
  // A negative limit becomes 0. For example, 11 columns with a limit of 8 give 8 columns.
  const int columns = qMin(data.columnCount(), qMax(0, columnLimit));
  lxw_format* text = workbook_add_format(book);
  format_set_num_format(text, "@");
  // Every column is at least 4 characters wide, even when all of its text is shorter.
  QVector<double> widths(columns, 4.0);
  int row = 0;
  if (!title.trimmed().isEmpty() && columns > 0) {
    lxw_format* centred = workbook_add_format(book);
    format_set_align(centred, LXW_ALIGN_CENTER);
    format_set_align(centred, LXW_ALIGN_VERTICAL_CENTER);
    const QByteArray utf8 = title.trimmed().toUtf8();
    // A one-column title is written as a plain cell instead of a merged range.
    if (columns > 1)
      Check(worksheet_merge_range(sheet, 0, 0, 0, lxw_col_t(columns - 1), utf8.constData(), centred), "title");
    else
      Check(worksheet_write_string(sheet, 0, 0, utf8.constData(), centred), "title");
    ++row;
  }
  for (int c = 0; c < columns; ++c) {
    const QString label = data.columns()[c];
    Check(worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(c), label.toUtf8().constData(), text), "heading");
    widths[c] = qMax(widths[c], TextWidth(label));
  }
  ++row;
  if (progress) {
    progress->setText(QStringLiteral("正在导出数据，请稍候......"));
    progress->setRange(0, data.rowCount());
    progress->setPosition(0);
  }
  for (int r = 0; r < data.rowCount(); ++r, ++row) {
    for (int c = 0; c < columns; ++c) {
      const QString value = CellText(data.value(r, c));
      // Empty values still get a blank cell carrying the text format, so that anything typed there
      // later stays text.
      if (!value.isEmpty())
        Check(worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(c), value.toUtf8().constData(), text), "cell");
      else
        Check(worksheet_write_blank(sheet, lxw_row_t(row), lxw_col_t(c), text), "cell");
      widths[c] = qMax(widths[c], TextWidth(value));
    }
    if (progress) {
      progress->step(1);
      // The progress display yields on the first row and every 200 rows after it.
      if (r % 200 == 0) progress->yield();
    }
  }
  for (int c = 0; c < columns; ++c)
    Check(worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), qMin(widths[c] + 2, 80.0), text), "widths");
}

void WriteWorkbook(const RowSet& data, int columnLimit, const QString& title, const QString& file, Progress* progress) {
  // Written beside the target and moved over it when complete.
  const QString temp = file + QStringLiteral(".part");
  // Removes a ".part" file left behind by an earlier failed export.
  RemoveFile(temp);
  lxw_workbook* book = workbook_new(QFile::encodeName(temp).constData());
  if (!book) throw VdError(QStringLiteral("无法创建文件：%1").arg(file));
  try {
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    if (!sheet) throw VdError(QStringLiteral("无法创建工作表：%1").arg(file));
    FillSheetFromDataSet(book, sheet, data, columnLimit, title, progress);
  } catch (...) {
    // The workbook is closed even on failure so that its memory is freed before the partial file
    // is deleted.
    workbook_close(book);
    QFile::remove(temp);  // best effort: the next export removes it first
    throw;
  }
  // libxlsxwriter writes the file at close, so most write failures appear here.
  const lxw_error closed = workbook_close(book);
  if (closed != LXW_NO_ERROR) {
    QFile::remove(temp);
    throw VdError(QStringLiteral("无法写入Excel文件：%1（%2）").arg(file, QString::fromUtf8(lxw_strerror(closed))));
  }
  ReplaceFile(temp, file);
}

bool ExportDataSetToExcel(const RowSet& data, int columnLimit, const QString& title, const QString& fileName,
                          Progress* progress) {
  Prompter& prompter = CurrentPrompter();
  QString file = fileName;
  if (file.isEmpty()) {
    file = prompter.chooseSaveFile(QStringLiteral("导出到Excel"), QStringLiteral("Microsoft Excel 文件(*.xlsx)"),
                                   JoinPath(Globals().AppDir, Today().toString(QStringLiteral("yyyy-MM-dd"))),
                                   QStringLiteral("xlsx"), Prompter::Overwrite::CallerAsks);
    if (file.isEmpty()) return false;
  }
  if (!file.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) file += QStringLiteral(".xlsx");
  // The save dialog leaves the overwrite question to the caller (CallerAsks), so the question is
  // asked here both for a chosen name and for one passed in.
  if (QFileInfo::exists(file) && !prompter.question(QStringLiteral("文件已经存在是否覆盖？"))) return false;

  WriteWorkbook(data, columnLimit, title, file, progress);
  prompter.done(QStringLiteral("导出完毕，共导出%1条数据！").arg(data.rowCount()));
  return true;
}

}  // namespace vd
