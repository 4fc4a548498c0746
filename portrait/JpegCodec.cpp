#include "JpegCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace vd::bmp {

namespace {

struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void OnJpegMessage(j_common_ptr, int) {}

// Reads the header and starts decompression to BGR; false on any fault. The caller has set
// up the error jump.
bool Start(jpeg_decompress_struct* cinfo, const uint8_t* data, size_t size, int scaleDenom) {
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(cinfo, TRUE);
  if (cinfo->image_width == 0 || cinfo->image_height == 0 || cinfo->image_width > kMaxJpegSide ||
      cinfo->image_height > kMaxJpegSide ||
      (unsigned long long)cinfo->image_width * cinfo->image_height > kMaxJpegPixels)
    return false;
  cinfo->out_color_space = JCS_EXT_BGR;
  if (scaleDenom == 2 || scaleDenom == 4 || scaleDenom == 8) {
    cinfo->scale_num = 1;
    cinfo->scale_denom = unsigned(scaleDenom);
    cinfo->dct_method = JDCT_IFAST;
  }
  jpeg_start_decompress(cinfo);
  return cinfo->output_components == 3;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, Image* image, int scaleDenom) {
  if (!data || size == 0) return false;
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnJpegError;
  err.pub.emit_message = OnJpegMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  if (!Start(&cinfo, data, size, scaleDenom)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  image->width = int(cinfo.output_width), image->height = int(cinfo.output_height);
  image->pixels.assign(size_t(image->width) * image->height * 3, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {image->at(0, int(cinfo.output_scanline))};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool DecodeJpegToBmp(const uint8_t* data, size_t size, uint32_t ppm, std::vector<uint8_t>* bmp) {
  if (!data || size == 0) return false;
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnJpegError;
  err.pub.emit_message = OnJpegMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  if (!Start(&cinfo, data, size, 1)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const int width = int(cinfo.output_width), height = int(cinfo.output_height);
  const uint32_t stride = Stride(24, uint32_t(width));
  bmp->assign(54 + size_t(stride) * height, 0);
  WriteHeader(bmp->data(), width, height, 24, ppm);
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = int(cinfo.output_scanline);
    JSAMPROW rows[1] = {bmp->data() + 54 + size_t(height - 1 - y) * stride};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool EncodeJpeg(const Image& image, int quality, bool compact, std::vector<uint8_t>* out) {
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() < size_t(image.width) * image.height * 3)
    return false;
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnJpegError;
  err.pub.emit_message = OnJpegMessage;
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &length);
  cinfo.image_width = JDIMENSION(image.width);
  cinfo.image_height = JDIMENSION(image.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (compact) {
    cinfo.optimize_coding = TRUE;
    jpeg_simple_progression(&cinfo);
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {const_cast<uint8_t*>(image.at(0, int(cinfo.next_scanline)))};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  out->assign(buffer, buffer + length);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return true;
}

}  // namespace vd::bmp
