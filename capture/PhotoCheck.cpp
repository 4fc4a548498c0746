/*
 * Checks photographs as JPEG data against a pixel size and a file-size limit read from an ini
 * file. InspectJpeg decodes every scanline with libjpeg and turns library errors, and a chosen set
 * of corrupt-data warnings, into a longjmp back to a single error exit, so damaged files are
 * reported instead of ending the process. CheckPhotoBytes compares the decoded dimensions and the
 * byte count with the settings. CheckPhotoFile first loads the settings and the file and maps each
 * read outcome to a result and a message, and checkPic reduces that to yes or no.
 */
#include "PhotoCheck.h"

#include "Files.h"
#include "Ini.h"

#include <QFile>
#include <QFileInfo>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace vd {

namespace {

// pub must be the first member: libjpeg keeps a pointer to it, and OnError casts that pointer back
// to the whole ErrorManager to reach jump and message.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  // Replaces libjpeg's default exit; control returns to the setjmp in InspectJpeg, which destroys
  // the decompressor and reports the formatted text.
  std::longjmp(err->jump, 1);
}

// A picture cut short or damaged inside its data decodes with warnings only (the missing
// part grey): for the photo check such a file is unreadable.
void OnMessage(j_common_ptr cinfo, int level) {
  // Level -1 marks a warning in libjpeg; trace messages (level 0 and above) are ignored, and only
  // the listed warning codes become errors.
  if (level != -1) return;
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HUFF_BAD_CODE || code == JWRN_MUST_RESYNC || code == JWRN_HIT_MARKER)
    OnError(cinfo);
}

}  // namespace

JpegInfo InspectJpeg(const QByteArray& bytes) {
  JpegInfo info;
  if (bytes.size() < 4) {
    info.error = QStringLiteral("不是JPEG图片");
    return info;
  }
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  err.pub.emit_message = OnMessage;
  err.message[0] = 0;
  // Everything the jump may skip over lives outside this frame's automatic variables.
  static thread_local std::vector<unsigned char> row;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    // The jump path starts info afresh, so a failure still returns ok false with zero sizes.
    info = JpegInfo{};
    info.error = QStringLiteral("图片无法读取：%1").arg(QString::fromLocal8Bit(err.message));
    return info;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // A forged header must not make us allocate gigabytes.
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > 20000 || cinfo.image_height > 20000) {
    jpeg_destroy_decompress(&cinfo);
    info.error = QStringLiteral("图片尺寸异常");
    return info;
  }
  jpeg_start_decompress(&cinfo);
  // Rows are read one at a time into the same buffer and then discarded; only the complete decode
  // matters, not the pixels.
  row.resize(size_t(cinfo.output_width) * cinfo.output_components);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  info.width = int(cinfo.image_width);
  info.height = int(cinfo.image_height);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  info.ok = true;
  return info;
}

PhotoCheck CheckPhotoBytes(const QByteArray& bytes, const PhotoSize& size, QString* why) {
  const JpegInfo info = InspectJpeg(bytes);
  if (!info.ok) {
    if (why) *why = info.error;
    return PhotoCheck::Unreadable;
  }
  // An unchanged image writes back the bytes it was read from.
  if (info.width != size.x || info.height != size.y || qint64(bytes.size()) > size.kb * 1024) {
    if (why) *why = QStringLiteral("图片大小不符合要求");
    return PhotoCheck::WrongSize;
  }
  if (why) why->clear();
  return PhotoCheck::Fits;
}

PhotoCheck CheckPhotoFile(const QString& path, const QString& settingsIni, QString* why) {
  auto report = [why](PhotoCheck result, const QString& text) {
    if (why) *why = text;
    return result;
  };
  PhotoSize size;
  if (!ReadPhotoSize(settingsIni, &size)) return report(PhotoCheck::SettingsMissing, kPhotoSizeMissingText);
  QByteArray bytes;
  switch (ReadRegularFile(path, kLargestPhotoFile, &bytes)) {
    case ReadOutcome::Read:
      return CheckPhotoBytes(bytes, size, why);
    case ReadOutcome::NotRegular:
      return report(PhotoCheck::Unreadable, NotOrdinaryFileText(path));
    case ReadOutcome::TooLarge:
      return report(PhotoCheck::Unreadable, QStringLiteral("照片文件过大：%1").arg(path));
    case ReadOutcome::Failed:
      break;
  }
  // A failed read gives no detail, so a missing file is told apart from other read errors here.
  if (!QFileInfo::exists(path)) return report(PhotoCheck::Unreadable, QStringLiteral("文件不存在：%1").arg(path));
  return report(PhotoCheck::Unreadable, QStringLiteral("无法读取：%1").arg(path));
}

bool checkPic(const QString& path, const QString& settingsIni) {
  return CheckPhotoFile(path, settingsIni) == PhotoCheck::Fits;
}

}  // namespace vd
