// JPEG through libjpeg(-turbo): grey and colour pictures (CMYK converted), decoded at a reduced
// DCT scale when the caller's target size is half the picture or smaller.
#include <csetjmp>
#include <cstdio>
#include <cmath>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "Codecs.h"
#include "Exif.h"

namespace pxedit {

namespace {
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
};

void OnError(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, err->message);
  longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr info, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  // A picture that ends before its last scan is a truncated file, not a warning to ignore.
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) err->truncated = true;
}

// The scale M/8 (1..8) that decodes no smaller than the target in both directions.
int ScaleFor(int stored, int target) {
  if (target <= 0) return 8;
  for (int m = 1; m < 8; ++m)
    if ((static_cast<int64_t>(stored) * m + 7) / 8 >= target) return m;
  return 8;
}
}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, Image& img) {
  jpeg_decompress_struct cinfo;
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  err.pub.emit_message = OnMessage;
  // Kept outside the setjmp frame: its destructor must run whatever the path.
  std::vector<uint8_t> cmykRow, exif, icc;
  std::string why;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return img.Fail(std::string("JPEG解码错误: ") + err.message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);  // the colour profile
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return img.Fail("JPEG文件头无效");
  }
  if (!CheckDimensions(cinfo.image_width, cinfo.image_height, &why)) {
    jpeg_destroy_decompress(&cinfo);
    return img.Fail(why);
  }
  // The camera's EXIF block, and the orientation the picture is shown in.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m && exif.empty(); m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
      exif.assign(m->data + 6, m->data + m->data_length);
  const int orientation = ExifOrientation(exif);
  {
    JOCTET* profile = nullptr;
    unsigned int length = 0;
    if (jpeg_read_icc_profile(&cinfo, &profile, &length) && profile) icc.assign(profile, profile + length);
    free(profile);
  }
  const bool turned = orientation >= 5;  // the picture stands on its side in the file
  const int storedW = static_cast<int>(cinfo.image_width), storedH = static_cast<int>(cinfo.image_height);
  if (img.TargetSizeHint()) {
    int tw = 0, th = 0;
    // The target is the upright picture's: asked with its sides, turned back to the file's.
    if (turned) {
      img.TargetSizeHint()(storedH, storedW, &th, &tw);
    } else {
      img.TargetSizeHint()(storedW, storedH, &tw, &th);
    }
    if (tw > 0 && th > 0 && tw * 2 <= storedW && th * 2 <= storedH) {
      cinfo.scale_num = std::max(ScaleFor(storedW, tw), ScaleFor(storedH, th));
      cinfo.scale_denom = 8;
    }
  }
  const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_RGB);
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
  if (!img.Create(w, h, grey ? 8 : 24)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (turned)
    img.SetOriginalSize(storedH, storedW);
  else
    img.SetOriginalSize(storedW, storedH);
  if (cmyk) cmykRow.resize(static_cast<size_t>(w) * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = static_cast<int>(cinfo.output_scanline);
    JSAMPROW row = cmyk ? cmykRow.data() : img.Row(y);
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (cmyk) {
      // Adobe writes CMYK inverted; the colour is then simply C * K.
      const bool inverted = cinfo.saw_Adobe_marker;
      uint8_t* o = img.Row(y);
      for (int x = 0; x < w; ++x) {
        int c = cmykRow[4 * x], m = cmykRow[4 * x + 1], yy = cmykRow[4 * x + 2], k = cmykRow[4 * x + 3];
        if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
        o[3 * x] = static_cast<uint8_t>(c * k / 255);
        o[3 * x + 1] = static_cast<uint8_t>(m * k / 255);
        o[3 * x + 2] = static_cast<uint8_t>(yy * k / 255);
      }
    }
    if (err.truncated) break;
  }
  if (err.truncated) {
    jpeg_destroy_decompress(&cinfo);
    return img.Fail("JPEG文件不完整");
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (err.truncated) return img.Fail("JPEG文件不完整");
  // Upright, as the camera's orientation says; the EXIF block goes with it, set upright.
  const int originalW = img.OriginalWidth(), originalH = img.OriginalHeight();
  if (orientation != 1 && !ApplyOrientation(img, orientation)) return img.Fail("内存不足");
  img.SetOriginalSize(originalW, originalH);
  if (!exif.empty()) img.SetExif(UprightExif(exif));
  if (!cmyk && !grey) img.SetIcc(std::move(icc));  // the pixels are in the profile's space
  return true;
}

bool EncodeJpeg(const Image& img, int quality, std::vector<uint8_t>& out, std::string* error) {
  const int w = img.Width(), h = img.Height();
  if (w > 65500 || h > 65500) {
    if (error) *error = "图像太大，不能保存为JPEG";
    return false;
  }
  const bool grey = img.IsGrayScale();
  jpeg_compress_struct cinfo;
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  err.pub.emit_message = OnMessage;
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3), marker;  // outside the setjmp frame
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    if (error) *error = std::string("JPEG编码错误: ") + err.message;
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &length);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.density_unit = 1;
  cinfo.X_density = 200;
  cinfo.Y_density = 200;
  jpeg_start_compress(&cinfo, TRUE);
  if (!img.Icc().empty() && !grey)
    jpeg_write_icc_profile(&cinfo, img.Icc().data(), static_cast<unsigned int>(img.Icc().size()));
  // The EXIF the picture came with (upright), when it fits a marker.
  if (!img.Exif().empty() && img.Exif().size() + 6 <= 65533) {
    marker.resize(6 + img.Exif().size());
    std::memcpy(marker.data(), "Exif\0\0", 6);
    std::memcpy(marker.data() + 6, img.Exif().data(), img.Exif().size());
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, marker.data(), static_cast<unsigned int>(marker.size()));
  }
  const auto& pal = img.Palette();
  Rgb lut[256];
  for (int i = 0; i < 256; ++i) lut[i] = i < static_cast<int>(pal.size()) ? pal[i] : Rgb{};
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    const uint8_t* s = img.Row(y);
    JSAMPROW r;
    if (!img.IsIndexed()) {
      r = const_cast<uint8_t*>(s);
    } else if (grey) {
      for (int x = 0; x < w; ++x) row[x] = lut[s[x]].r;
      r = row.data();
    } else {
      for (int x = 0; x < w; ++x) {
        const Rgb c = lut[s[x]];
        row[3 * x] = c.r, row[3 * x + 1] = c.g, row[3 * x + 2] = c.b;
      }
      r = row.data();
    }
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  out.assign(buffer, buffer + length);
  jpeg_destroy_compress(&cinfo);
  free(buffer);
  return true;
}

}  // namespace pxedit

namespace pxedit {

namespace {
struct Reader {
  const uint8_t* d;
  size_t n;
  bool little;
  bool U16(size_t at, uint32_t* v) const {
    if (at + 2 > n) return false;
    *v = little ? d[at] | d[at + 1] << 8 : d[at] << 8 | d[at + 1];
    return true;
  }
  bool U32(size_t at, uint32_t* v) const {
    if (at + 4 > n) return false;
    *v = little ? d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24
                : static_cast<uint32_t>(d[at]) << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3];
    return true;
  }
};

// The thumbnail that an Exif block (after "Exif\0\0") carries in its second IFD.
bool ExifThumbnail(const uint8_t* tiff, size_t n, const uint8_t** thumb, size_t* length) {
  if (n < 8) return false;
  Reader r{tiff, n, tiff[0] == 'I' && tiff[1] == 'I'};
  if (!r.little && !(tiff[0] == 'M' && tiff[1] == 'M')) return false;
  uint32_t ifd0 = 0, count = 0, ifd1 = 0;
  if (!r.U32(4, &ifd0) || !r.U16(ifd0, &count) || count > 1000) return false;
  if (!r.U32(ifd0 + 2 + 12 * static_cast<size_t>(count), &ifd1) || ifd1 == 0 || !r.U16(ifd1, &count) || count > 1000)
    return false;
  uint32_t offset = 0, size = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = ifd1 + 2 + 12 * static_cast<size_t>(i);
    uint32_t tag = 0, value = 0;
    if (!r.U16(entry, &tag) || !r.U32(entry + 8, &value)) return false;
    if (tag == 0x0201) offset = value;
    if (tag == 0x0202) size = value;
  }
  if (offset == 0 || size == 0 || offset > n || size > n - offset) return false;
  *thumb = tiff + offset;
  *length = size;
  return true;
}
}  // namespace

bool DecodeExifThumbnail(const uint8_t* d, size_t n, Image& thumb, int* pictureWidth, int* pictureHeight) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  const uint8_t* embedded = nullptr;
  size_t embeddedLength = 0;
  int width = 0, height = 0, orientation = 1;
  // The markers up to the first frame header: Exif in APP1, the picture's size in SOFn.
  size_t at = 2;
  while (at + 4 <= n) {
    if (d[at] != 0xFF) return false;
    const uint8_t marker = d[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const size_t length = static_cast<size_t>(d[at + 2]) << 8 | d[at + 3];
    if (length < 2 || at + 2 + length > n) return false;
    const uint8_t* body = d + at + 4;
    const size_t bodyLength = length - 2;
    if (marker == 0xE1 && bodyLength > 6 && std::memcmp(body, "Exif\0\0", 6) == 0 && !embedded) {
      ExifThumbnail(body + 6, bodyLength - 6, &embedded, &embeddedLength);
      orientation = ExifOrientation(std::vector<uint8_t>(body + 6, body + bodyLength));
    }
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (bodyLength < 5) return false;
      height = body[1] << 8 | body[2];
      width = body[3] << 8 | body[4];
      break;
    }
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  if (!embedded || width <= 0 || height <= 0) return false;
  if (!thumb.Decode(embedded, embeddedLength, kFormatJpg)) return false;
  // The thumbnail lies as the picture does in the file: turned upright with it.
  if (orientation != 1) {
    if (!ApplyOrientation(thumb, orientation)) return false;
    if (orientation >= 5) std::swap(width, height);
  }
  // A thumbnail letter-boxed to other proportions than the picture's would show its bars.
  const double a = static_cast<double>(width) / height, b = static_cast<double>(thumb.Width()) / thumb.Height();
  if (std::abs(a - b) > 0.05 * a) return false;
  *pictureWidth = width;
  *pictureHeight = height;
  return true;
}

}  // namespace pxedit
