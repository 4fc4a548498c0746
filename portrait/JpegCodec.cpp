#include "JpegCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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

// Where the decoded rows go: `prepare` is told the picture's size (false: no memory), `row`
// gives the place of row y (counted from the top), `done` is told when it holds the row.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual bool prepare(int width, int height) = 0;
  virtual uint8_t* row(int y) = 0;
  virtual void done(int y) {}
};

bool Decode(const uint8_t* data, size_t size, int scaleDenom, RowSink& sink) {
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
  if (!Start(&cinfo, data, size, scaleDenom) || !sink.prepare(int(cinfo.output_width), int(cinfo.output_height))) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = int(cinfo.output_scanline);
    JSAMPROW rows[1] = {sink.row(y)};
    jpeg_read_scanlines(&cinfo, rows, 1);
    sink.done(y);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, Image* image, int scaleDenom) {
  struct ToImage : RowSink {
    Image* image;
    bool prepare(int width, int height) override {
      try {
        image->width = width, image->height = height;
        image->pixels.assign(size_t(width) * height * 3, 0);
        return true;
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    uint8_t* row(int y) override { return image->at(0, y); }
  } sink;
  sink.image = image;
  return Decode(data, size, scaleDenom, sink);
}

bool DecodeJpegToBmp(const uint8_t* data, size_t size, uint32_t ppm, std::vector<uint8_t>* bmp, int maxRows) {
  // Rows go straight to their bottom-up places in the file image.
  struct ToBitmap : RowSink {
    std::vector<uint8_t>* bmp;
    uint32_t ppm, stride = 0;
    int height = 0;
    bool prepare(int width, int h) override {
      try {
        height = h;
        stride = Stride(24, uint32_t(width));
        bmp->assign(54 + size_t(stride) * h, 0);
        WriteHeader(bmp->data(), width, h, 24, ppm);
        return true;
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    uint8_t* row(int y) override { return bmp->data() + 54 + size_t(height - 1 - y) * stride; }
  };
  // Each row is decoded into one line; the rows and columns the zoom picks are kept.
  struct ToZoomedBitmap : RowSink {
    std::vector<uint8_t>* bmp;
    uint32_t ppm, stride = 0;
    int maxRows, height = 0;
    std::vector<uint8_t> line;
    std::vector<int> columns;  // the source column of each zoomed column
    std::vector<int> wanted;   // the zoomed row (from the bottom) each source row gives, or -1
    bool prepare(int width, int h) override {
      try {
        if (h <= maxRows) return plain.prepare(width, h);
        height = h;
        const float factor = float(maxRows) / float(h);
        const int zw = int(ZoomedLength(width, factor)), zh = int(ZoomedLength(h, factor));
        // A picture the zoom cannot make (a side of nothing) is written whole, for the locator
        // to refuse as it refuses any such frame.
        if (zw < 1 || zh < 1) return plain.prepare(width, h);
        zoomed = true;
        line.resize(size_t(width) * 3);
        columns.resize(size_t(zw));
        for (int x = 0; x < zw; ++x) columns[size_t(x)] = ZoomSource(x, factor, width);
        // Counted from the bottom as the zoom counts them; the map is one to one when shrinking.
        wanted.assign(size_t(h), -1);
        for (int y = 0; y < zh; ++y) wanted[size_t(h - 1 - ZoomSource(y, factor, h))] = y;
        stride = Stride(24, uint32_t(zw));
        bmp->assign(54 + size_t(stride) * zh, 0);
        WriteHeader(bmp->data(), zw, zh, 24, PpmFromDpi(ZoomedDpi(ppm)));
        return true;
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    uint8_t* row(int y) override { return zoomed ? line.data() : plain.row(y); }
    void done(int y) override {
      if (!zoomed || wanted[size_t(y)] < 0) return;
      uint8_t* to = bmp->data() + 54 + size_t(wanted[size_t(y)]) * stride;
      for (size_t x = 0; x < columns.size(); ++x) std::memcpy(to + x * 3, line.data() + size_t(columns[x]) * 3, 3);
    }
    ToBitmap plain;
    bool zoomed = false;
  };
  if (maxRows <= 0) {
    ToBitmap sink;
    sink.bmp = bmp;
    sink.ppm = ppm;
    return Decode(data, size, 1, sink);
  }
  ToZoomedBitmap sink;
  sink.bmp = sink.plain.bmp = bmp;
  sink.ppm = sink.plain.ppm = ppm;
  sink.maxRows = maxRows;
  return Decode(data, size, 1, sink);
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
