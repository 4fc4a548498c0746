// Excel 97-2003 workbooks through FreeXL.
#include "Errors.h"
#include "Workbook.h"

#include <freexl.h>

namespace vd {

namespace {

class XlsSheet : public SheetReader {
 public:
  explicit XlsSheet(const QString& path) {
    const QByteArray file = path.toLocal8Bit();
    const int rc = freexl_open(file.constData(), &handle_);
    if (rc != FREEXL_OK) {
      if (handle_) freexl_close(handle_);
      handle_ = nullptr;
      throw VdError(rc == FREEXL_BIFF_PASSWORD
                        ? QStringLiteral("%1 设有密码，无法读取").arg(path)
                        : QStringLiteral("%1 不是有效的Excel工作簿（错误 %2）").arg(path).arg(rc));
    }
    unsigned short columns = 0;
    if (freexl_select_active_worksheet(handle_, 0) != FREEXL_OK ||
        freexl_worksheet_dimensions(handle_, &rows_, &columns) != FREEXL_OK) {
      freexl_close(handle_);
      handle_ = nullptr;
      throw VdError(QStringLiteral("%1 没有可读的工作表").arg(path));
    }
    columns_ = columns;
  }
  ~XlsSheet() override {
    if (handle_) freexl_close(handle_);
  }

  bool nextRow(QStringList* cells) override {
    if (row_ >= rows_) return false;
    cells->clear();
    for (unsigned short c = 0; c < columns_; ++c) {
      FreeXL_CellValue value;
      if (freexl_get_cell_value(handle_, row_, c, &value) != FREEXL_OK) {
        cells->append(QString());
        continue;
      }
      switch (value.type) {
        case FREEXL_CELL_INT:
          cells->append(QString::number(value.value.int_value));
          break;
        case FREEXL_CELL_DOUBLE:
          cells->append(NumberText(value.value.double_value));
          break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        case FREEXL_CELL_TIME:
          cells->append(QString::fromUtf8(value.value.text_value));
          break;
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
          cells->append(QString::fromUtf8(value.value.text_value).left(10));
          break;
        default:
          cells->append(QString());
      }
    }
    ++row_;
    return true;
  }

 private:
  const void* handle_ = nullptr;
  unsigned int rows_ = 0, row_ = 0;
  unsigned short columns_ = 0;
};

}  // namespace

std::unique_ptr<SheetReader> OpenXlsSheet(const QString& path) { return std::make_unique<XlsSheet>(path); }

}  // namespace vd
