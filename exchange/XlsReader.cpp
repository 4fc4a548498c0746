// Excel 97-2003 workbooks: FreeXL reads them in a process of its own (vdxlsread), whose
// stream is read here row by row. A file that makes FreeXL fail or fault ends only that
// process; the operator reads that the file is damaged.
#include "XlsReader.h"
#include "Workspace.h"

#include "Errors.h"
#include "xlsread/XlsStream.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <freexl.h>

#include <cstring>

namespace vd {

namespace {

// How long the reading program may stay silent before it counts as hung.
constexpr int kQuietMs = 60000;

// The reading program's process, ended with its owner however the owner ends (a constructor
// that throws included).
class ReadingProcess : public QProcess {
 public:
  ~ReadingProcess() override {
    if (state() != QProcess::NotRunning) {
      kill();
      waitForFinished(kQuietMs);
    }
  }
};

class XlsSheet : public SheetReader {
 public:
  XlsSheet(const QString& path, const QString& program, int index) : path_(path) {
    if (!QFileInfo::exists(program))
      throw VdError(QStringLiteral("找不到读取Excel 97-2003工作簿的程序 %1，请重新安装本系统").arg(program));
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.start(program, {QFileInfo(path).absoluteFilePath(), QString::number(index)}, QIODevice::ReadOnly);
    if (!process_.waitForStarted(kQuietMs))
      throw VdError(QStringLiteral("无法运行读取Excel工作簿的程序 %1：%2").arg(program, process_.errorString()));
    const QByteArray magic = take(xlsstream::kMagicLength);
    if (std::memcmp(magic.constData(), xlsstream::kMagic, xlsstream::kMagicLength) != 0) damaged();
    const char kind = byte();
    if (kind == 'P') throw VdError(QStringLiteral("%1 设有密码，无法读取").arg(path));
    if (kind == 'F') {
      const int rc = int(u32());
      throw VdError(rc == FREEXL_FILE_NOT_FOUND
                        ? QStringLiteral("无法打开文件：%1").arg(path)
                        : QStringLiteral("%1 不是有效的Excel工作簿，或已损坏（错误 %2）").arg(path).arg(rc));
    }
    if (kind != 'O') damaged();
    rows_ = u32();
    u32();  // columns
    sheetCount_ = int(qMin<quint32>(u32(), 65535));
    name_ = QString::fromUtf8(text());
  }

  int rowCountHint() const override { return rows_ > 0x7fffffffU ? -1 : int(rows_); }

  bool nextRow(QStringList* cells) override {
    cells->clear();
    if (ended_) return false;
    const char kind = byte();
    if (kind == 'Z') {
      ended_ = true;
      return false;
    }
    if (kind != 'R') damaged();
    const quint32 count = u32();
    if (count > xlsstream::kMostColumns) damaged();
    cells->reserve(int(count));
    for (quint32 c = 0; c < count; ++c) {
      switch (byte()) {
        case 'E':
          cells->append(QString());
          break;
        case 'N': {
          const quint64 low = u32(), high = u32();
          const quint64 bits = low | (high << 32);
          double value;
          std::memcpy(&value, &bits, 8);
          cells->append(NumberText(value));
          break;
        }
        case 'T':
          cells->append(QString::fromUtf8(text()));
          break;
        case 'D':
          cells->append(QString::fromUtf8(text()).left(10));
          break;
        default:
          damaged();
      }
    }
    return true;
  }

 private:
  [[noreturn]] void damaged() {
    process_.kill();
    throw VdError(QStringLiteral("%1 已损坏，无法读取").arg(path_));
  }

  // Makes sure `n` more bytes are buffered; the reading program's end before them means the
  // file was damaged (or crafted) beyond what FreeXL could read.
  void need(int n) {
    while (buffer_.size() - pos_ < n) {
      if (pos_ > (1 << 20)) {
        buffer_.remove(0, pos_);
        pos_ = 0;
      }
      if (process_.bytesAvailable() > 0) {
        buffer_ += process_.readAll();
        continue;
      }
      if (process_.state() == QProcess::NotRunning) damaged();
      if (!process_.waitForReadyRead(kQuietMs) && process_.state() != QProcess::NotRunning &&
          process_.bytesAvailable() == 0) {
        process_.kill();
        throw VdError(QStringLiteral("读取 %1 超时").arg(path_));
      }
    }
  }
  QByteArray take(int n) {
    need(n);
    const QByteArray part = buffer_.mid(pos_, n);
    pos_ += n;
    return part;
  }
  char byte() {
    need(1);
    return buffer_[pos_++];
  }
  quint32 u32() {
    need(4);
    const auto* b = reinterpret_cast<const unsigned char*>(buffer_.constData() + pos_);
    pos_ += 4;
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
  }
  QByteArray text() {
    const quint32 length = u32();
    if (length > xlsstream::kLongestText) damaged();
    return take(int(length));
  }

  QString path_;
  ReadingProcess process_;
  QByteArray buffer_;
  int pos_ = 0;
  quint32 rows_ = 0;
  bool ended_ = false;
};

}  // namespace

QString XlsReadProgram() {
  const QString dir =
      QCoreApplication::instance() ? ProgramLibraryDir(QCoreApplication::applicationDirPath()) : QString();
#ifdef Q_OS_WIN
  return dir + QStringLiteral("/vdxlsread.exe");
#else
  return dir + QStringLiteral("/vdxlsread");
#endif
}

std::unique_ptr<SheetReader> OpenXlsSheet(const QString& path, const QString& program, int index) {
  return std::make_unique<XlsSheet>(path, program.isEmpty() ? XlsReadProgram() : program, index);
}

}  // namespace vd
