#include "Workbook.h"

#include "Errors.h"
#include "XlsReader.h"

#include <QDate>
#include <QFile>

#include <cmath>

namespace vd {

std::unique_ptr<SheetReader> OpenXlsxSheet(const QString& path);  // XlsxReader.cpp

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
  const QDate base = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
  return base.addDays(qint64(std::floor(serial))).toString(QStringLiteral("yyyy-MM-dd"));
}

std::unique_ptr<SheetReader> OpenFirstSheet(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw VdError(QStringLiteral("无法打开文件：%1").arg(path));
  const QByteArray head = f.read(8);
  f.close();
  if (head == QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) return OpenXlsSheet(path);
  if (head.startsWith("PK\x03\x04")) return OpenXlsxSheet(path);
  throw VdError(QStringLiteral("%1 不是Excel工作簿").arg(path));
}

}  // namespace vd
