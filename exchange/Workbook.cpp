#include "Workbook.h"

#include "Files.h"
#include "Errors.h"
#include "XlsReader.h"

#include <QDate>
#include <QFile>

#include <cmath>

namespace vd {

// XlsxReader.cpp
std::unique_ptr<SheetReader> OpenXlsxSheet(const QString& path, int index);
std::unique_ptr<SheetSource> OpenXlsxSheets(const QString& path);

QString NumberText(double value) {
  if (!std::isfinite(value)) return QString::number(value);
  // Whole numbers as integers, exactly as the double holds them (beyond 2^53 a double
  // cannot hold every integer: 110105194912310021 reads back as 110105194912310016).
  if (value == std::floor(value) && std::fabs(value) < 1e18) return QString::number(qint64(value));
  QString text = QString::number(value, 'f', 15 - qMax(0, int(std::floor(std::log10(std::fabs(value)))) + 1));
  if (text.contains(QLatin1Char('.'))) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  return text;
}

QString DateText(double serial, bool date1904) {
  // Excel's dates end with 9999-12-31 (day 2,958,465); anything beyond is shown as the number.
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466) return NumberText(serial);
  const QDate base = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
  return base.addDays(qint64(std::floor(serial))).toString(QStringLiteral("yyyy-MM-dd"));
}

namespace {

// Whether a compound file is an Excel 2007 workbook encrypted with a password: its first
// directory sector names the stream "EncryptedPackage".
bool IsEncryptedPackage(QFile& f) {
  const QByteArray header = f.read(512);
  if (header.size() < 512) return false;
  const auto u16 = [&](int at) { return quint32(quint8(header[at])) | quint32(quint8(header[at + 1])) << 8; };
  const auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
  const quint32 shift = u16(0x1E);
  if (shift != 9 && shift != 12) return false;
  const qint64 sector = qint64(1) << shift;
  const qint64 directory = (qint64(u32(0x30)) + 1) * sector;
  if (!f.seek(directory)) return false;
  const QByteArray entries = f.read(sector);
  const QString name = QStringLiteral("EncryptedPackage");
  return entries.contains(QByteArray(reinterpret_cast<const char*>(name.utf16()), name.size() * 2));
}

}  // namespace

namespace {

enum class Kind { Xls, Xlsx };

// The kind of workbook, told by its content; VdError for anything else.
Kind KindOf(const QString& path) {
  RequireOrdinaryFile(path);
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw VdError(QStringLiteral("无法打开文件：%1").arg(path));
  const QByteArray head = f.read(8);
  if (head == QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
    f.seek(0);
    if (IsEncryptedPackage(f)) throw VdError(QStringLiteral("%1 设有密码，无法读取").arg(path));
    return Kind::Xls;
  }
  if (head.startsWith("PK\x03\x04")) return Kind::Xlsx;
  throw VdError(QStringLiteral("%1 不是Excel工作簿").arg(path));
}

}  // namespace

std::unique_ptr<SheetReader> OpenSheet(const QString& path, int index) {
  return KindOf(path) == Kind::Xls ? OpenXlsSheet(path, {}, index) : OpenXlsxSheet(path, index);
}

std::unique_ptr<SheetSource> OpenSheetSource(const QString& path) {
  if (KindOf(path) == Kind::Xlsx) return OpenXlsxSheets(path);
  // Each sheet of an Excel 97-2003 workbook is read by a reading program of its own.
  class XlsSource : public SheetSource {
   public:
    explicit XlsSource(const QString& path) : path_(path) {}
    std::unique_ptr<SheetReader> open(int index) override { return OpenXlsSheet(path_, {}, index); }

   private:
    QString path_;
  };
  return std::make_unique<XlsSource>(path);
}

}  // namespace vd
