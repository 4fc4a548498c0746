/*
 * Decodes and encodes GIF data held in memory through giflib's callback reader and writer.
 * GifReader::Open reads every record once to count the image descriptors and to collect the first
 * comment, the loop count and the first frame's disposal. It then checks the screen size and the
 * cost of the animation, and opens a second giflib handle on the same bytes. Next reads frames
 * from that second handle strictly in order, keeping an RGBA screen in State whose disposal steps
 * depend on the frame before. GifWriter expects Begin, then one Add per frame, then End; the first
 * Add writes the screen descriptor with that frame's palette as the global one.
 */
#include "Gif.h"

#include <algorithm>
#include <cstring>

#include <gif_lib.h>

#include "Codecs.h"

namespace pxedit {

namespace {
// A read cursor over the caller's bytes; only the pointer is held, so the bytes must stay alive as
// long as a giflib handle reads through it.
struct Source {
  const uint8_t* data;
  size_t size, at;
};

// The input callback giflib calls; it copies at most n bytes from the cursor and returns fewer,
// down to 0, once the data runs out, which is how a truncated file reaches giflib.
int ReadFn(GifFileType* gif, GifByteType* buf, int n) {
  auto* s = static_cast<Source*>(gif->UserData);
  const size_t take = std::min<size_t>(static_cast<size_t>(n), s->size - s->at);
  if (take == 0) return 0;
  std::memcpy(buf, s->data + s->at, take);
  s->at += take;
  return static_cast<int>(take);
}

// The output callback: it appends to the vector passed to EGifOpen as user data and always reports
// all n bytes as written.
int WriteFn(GifFileType* gif, const GifByteType* buf, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), buf, buf + n);
  return n;
}

// GifErrorString returns null for a code it does not know, and then the bare number is shown
// instead.
std::string GifError(int code) {
  const char* text = GifErrorString(code);
  return std::string("GIF错误: ") + (text ? text : std::to_string(code));
}

// Takes the handle by reference and nulls it, so that State's destructor cannot close the same
// handle a second time; the close's own error code is ignored.
void CloseReader(GifFileType*& gif) {
  if (!gif) return;
  int err = 0;
  DGifCloseFile(gif, &err);
  gif = nullptr;
}

// Interlaced rows come in four passes.
int InterlacedRow(int i, int height) {
  // Maps the i-th row in stored order to its screen row: a pass holds rows start, start+step, and
  // so on, and its count is the rounded-up (height-start)/step. For height 10 the passes hold 2,
  // 1, 2 and 5 rows, so i=3 skips 2 and then 1 and lands on row 2 of the third pass.
  static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const int rows = height > start[pass] ? (height - start[pass] + step[pass] - 1) / step[pass] : 0;
    if (i < rows) return start[pass] + i * step[pass];
    i -= rows;
  }
  // Only reached when i is not below height.
  return 0;
}
}  // namespace

// ---------------------------------------------------------------- reader

struct GifReader::State {
  // A single cursor used in turn by the scanning handle in Open and by the decoding handle kept in
  // gif; Open rewinds it between the two.
  Source source{nullptr, 0, 0};
  GifFileType* gif = nullptr;
  // The index of the frame the next call to Next returns.
  int next = 0;
  // The screen as shown so far (RGBA), and what frame disposal 3 restores.
  std::vector<uint8_t> canvas, saved;
  // The disposal and rectangle of the frame last drawn; they are applied at the start of the
  // following Next call, before the new frame is drawn.
  int prevDisposal = 0;
  int prevLeft = 0, prevTop = 0, prevWidth = 0, prevHeight = 0;
  ~State() { CloseReader(gif); }
};

GifReader::GifReader() : state_(std::make_unique<State>()) {}
GifReader::~GifReader() = default;

bool GifReader::Open(const uint8_t* data, size_t size) {
  info_ = GifInfo{};
  // A fresh State drops any handle, canvas and snapshot left by an earlier Open, so one reader can
  // be opened again.
  state_ = std::make_unique<State>();
  state_->source = {data, size, 0};
  int err = 0;
  // The scanning handle is local and is closed before the decoding handle is opened.
  GifFileType* gif = DGifOpen(&state_->source, ReadFn, &err);
  if (!gif) {
    error_ = GifError(err);
    return false;
  }
  // The screen grows to take in any frame that reaches past the declared logical screen, so that
  // the canvas holds every frame whole.
  int screenW = gif->SWidth, screenH = gif->SHeight;
  bool sawGce = false, sawComment = false;
  GifRecordType type;
  bool ok = true;
  bool cleanEnd = false;  // the data ends between two records (only the trailer is missing)
  do {
    // The cursor before the record, used to tell data that stops between records from data that
    // stops inside one.
    const size_t before = state_->source.at;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      ok = false;
      // For example, a file with three frames that ends right after the third image's data has
      // before == size and frames == 3, so Open still succeeds.
      cleanEnd = before == size && info_.frames > 0;
      break;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) {
        ok = false;
        break;
      }
      const GifImageDesc& d = gif->Image;
      screenW = std::max(screenW, d.Left + d.Width);
      screenH = std::max(screenH, d.Top + d.Height);
      int codeSize = 0;
      GifByteType* block = nullptr;
      // The compressed sub-blocks are only stepped over, not decoded, so the scan costs little
      // even for a large animation.
      if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) {
        ok = false;
        break;
      }
      while (block) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) {
          ok = false;
          break;
        }
      }
      if (!ok) break;
      ++info_.frames;
      // Only the descriptors' count matters here; drop what giflib keeps per image.
      if (gif->SavedImages && gif->ImageCount > 0) {
        SavedImage& last = gif->SavedImages[gif->ImageCount - 1];
        if (last.ImageDesc.ColorMap) {
          GifFreeMapObject(last.ImageDesc.ColorMap);
          last.ImageDesc.ColorMap = nullptr;
        }
      }
    } else if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
        ok = false;
        break;
      }
      // Set by an application block whose identifier is one of the two names; the next sub-block,
      // whose first byte is 1, carries the loop count.
      bool netscape = false;
      bool first = true;
      // The picture's comment is its first comment extension.
      const bool takeComment = code == COMMENT_EXT_FUNC_CODE && !sawComment;
      sawComment |= code == COMMENT_EXT_FUNC_CODE;
      while (ext) {
        const int len = ext[0];
        if (code == COMMENT_EXT_FUNC_CODE) {
          // The comment stops growing once it has reached 65536 bytes, though the sub-block that
          // crosses the mark is still appended whole.
          if (takeComment && info_.comment.size() < 65536)
            info_.comment.append(reinterpret_cast<const char*>(ext + 1), len);
        } else if (code == APPLICATION_EXT_FUNC_CODE) {
          if (first && len == 11 &&
              (std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(ext + 1, "ANIMEXTS1.0", 11) == 0))
            netscape = true;
          else if (netscape && len >= 3 && ext[1] == 1) {
            info_.hasLoops = true;
            // The loop count is little-endian: the bytes 1, 0x10, 0x00 give 16 loops.
            info_.loops = ext[2] | ext[3] << 8;
          }
        } else if (code == GRAPHICS_EXT_FUNC_CODE && !sawGce && info_.frames == 0 && len >= 4) {
          sawGce = true;
          info_.disposal = (ext[1] >> 2) & 7;
        }
        first = false;
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
          ok = false;
          break;
        }
      }
      if (!ok) break;
    }
  } while (type != TERMINATE_RECORD_TYPE);
  // The error code is read before the close frees the handle.
  const int lastError = gif->Error;
  CloseReader(gif);
  if (!ok && !cleanEnd) {
    // Data that breaks off after at least one complete frame is reported as incomplete, not with
    // giflib's code.
    error_ = info_.frames > 0 ? "GIF文件不完整" : GifError(lastError);
    return false;
  }
  if (info_.frames == 0) {
    error_ = "GIF文件没有图像";
    return false;
  }
  info_.screenWidth = screenW;
  info_.screenHeight = screenH;
  if (!CheckDimensions(screenW, screenH, &error_)) return false;
  // An animation is composed frame by frame on its screen: its screen and its frames together
  // are bounded, so that a small forged file cannot ask for hours of work.
  if (info_.frames > 1) {
    const int64_t screen = static_cast<int64_t>(screenW) * screenH;
    const int64_t frames = std::min(info_.frames, kMaxAnimationFrames);
    // The screen may use at most a quarter of the pixel limit, and screen times frames (counted up
    // to kMaxAnimationFrames) at most five times it. With a limit of 100,000,000, a 5000x5000
    // screen passes alone but fails with 21 frames, since 21 × 25,000,000 exceeds 500,000,000.
    if (screen > MaxPixels() / 4 || screen * frames > MaxPixels() * 5) {
      error_ = "GIF动画太大: " + std::to_string(screenW) + "x" + std::to_string(screenH) + "，" +
               std::to_string(info_.frames) + "帧";
      return false;
    }
  }
  // The rewound cursor and a fresh handle let Next read the records again from the first.
  state_->source.at = 0;
  state_->gif = DGifOpen(&state_->source, ReadFn, &err);
  if (!state_->gif) {
    error_ = GifError(err);
    return false;
  }
  return true;
}

// Each call reads records up to and including the next image, so frames come only in order and
// only once per Open.
bool GifReader::Next(Image& frame) {
  State& s = *state_;
  GifFileType* gif = s.gif;
  if (!gif || s.next >= info_.frames) {
    error_ = "GIF没有更多的帧";
    return false;
  }
  // The values used when a frame has no control extension: no disposal, no delay and no
  // transparency. Because gcb is local, nothing carries over to the following frame.
  GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  GifRecordType type;
  for (;;) {
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      error_ = GifError(gif->Error);
      return false;
    }
    if (type == TERMINATE_RECORD_TYPE) {
      error_ = "GIF文件不完整";
      return false;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
        error_ = GifError(gif->Error);
        return false;
      }
      while (ext) {
        // A later control extension before the same image overrides an earlier one.
        if (code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4) DGifExtensionToGCB(ext[0], ext + 1, &gcb);
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
          error_ = GifError(gif->Error);
          return false;
        }
      }
      continue;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) {
    error_ = GifError(gif->Error);
    return false;
  }
  const GifImageDesc desc = gif->Image;
  // The frame's local colour table wins over the global one.
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!map || map->ColorCount <= 0) {
    error_ = "GIF没有调色板";
    return false;
  }
  // The frame's own size is checked before its index buffer is allocated.
  if (!CheckDimensions(desc.Width, desc.Height, &error_)) return false;
  std::vector<Rgb> palette(map->ColorCount);
  for (int i = 0; i < map->ColorCount; ++i)
    palette[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
  // The frame's own pixels.
  std::vector<uint8_t> pixels(static_cast<size_t>(desc.Width) * desc.Height);
  for (int i = 0; i < desc.Height; ++i) {
    // Interlaced data arrives in pass order, so each stored row is written to its screen row.
    const int y = desc.Interlace ? InterlacedRow(i, desc.Height) : i;
    if (DGifGetLine(gif, pixels.data() + static_cast<size_t>(y) * desc.Width, desc.Width) == GIF_ERROR) {
      error_ = GifError(gif->Error);
      return false;
    }
  }
  // Every index is checked here, so the palette lookups further down stay in range.
  for (uint8_t v : pixels)
    if (v >= map->ColorCount) {
      error_ = "调色板索引超出范围";
      return false;
    }
  // giflib keeps a copy of every descriptor; nothing of it is needed after this point.
  if (gif->SavedImages && gif->ImageCount > 0) {
    SavedImage& last = gif->SavedImages[gif->ImageCount - 1];
    if (last.ImageDesc.ColorMap) {
      GifFreeMapObject(last.ImageDesc.ColorMap);
      last.ImageDesc.ColorMap = nullptr;
    }
  }
  const int k = s.next++;
  // A transparent index outside the palette counts as none; with -1, no byte value matches it and
  // every pixel is drawn.
  const int trans = gcb.TransparentColor >= 0 && gcb.TransparentColor < map->ColorCount ? gcb.TransparentColor : -1;
  const int sw = info_.screenWidth, sh = info_.screenHeight;
  const bool coversScreen = desc.Left == 0 && desc.Top == 0 && desc.Width == sw && desc.Height == sh;

  // A lone frame that covers the screen exactly keeps its indices and palette instead of being
  // composed.
  if (info_.frames == 1 && coversScreen) {
    if (!frame.Create(sw, sh, 8)) {
      error_ = frame.LastError();
      return false;
    }
    std::memcpy(frame.PixelBuffer().data(), pixels.data(), pixels.size());
    frame.SetPalette(palette);
    frame.SetTransparentIndex(trans);
    // The declared depth is the smallest of 1, 4 or 8 bits that holds ColorCount: 2 colours give
    // 1, 16 give 4, and 17 give 8.
    int bits = 1;
    while ((1 << bits) < map->ColorCount) ++bits;
    frame.SetBpp(bits <= 1 ? 1 : (bits <= 4 ? 4 : 8));
    frame.SetFrameDelay(gcb.DelayTime);
    return true;
  }

  // Compose on the screen: first undo the previous frame as its disposal asks.
  const size_t screenBytes = static_cast<size_t>(sw) * sh * 4;
  // The canvas is made once, on the first composed frame, as transparent black.
  if (s.canvas.empty()) s.canvas.assign(screenBytes, 0);
  if (k > 0) {
    // Background disposal clears the previous frame's rectangle, clipped to the screen, to
    // transparent.
    if (s.prevDisposal == DISPOSE_BACKGROUND) {
      for (int y = s.prevTop; y < std::min(sh, s.prevTop + s.prevHeight); ++y)
        std::memset(s.canvas.data() + (static_cast<size_t>(y) * sw + s.prevLeft) * 4, 0,
                    static_cast<size_t>(std::max(0, std::min(sw - s.prevLeft, s.prevWidth))) * 4);
    } else if (s.prevDisposal == DISPOSE_PREVIOUS && !s.saved.empty()) {
      s.canvas = s.saved;
    }
  }
  // A snapshot is taken before drawing only when this frame asks to be restored afterwards;
  // otherwise the snapshot is cleared so that a stale one is never restored.
  if (gcb.DisposalMode == DISPOSE_PREVIOUS)
    s.saved = s.canvas;
  else
    s.saved.clear();
  // The frame is drawn clipped to the screen, and pixels with the transparent index leave the
  // canvas as it was.
  for (int y = 0; y < desc.Height && desc.Top + y < sh; ++y) {
    const uint8_t* src = pixels.data() + static_cast<size_t>(y) * desc.Width;
    uint8_t* dst = s.canvas.data() + (static_cast<size_t>(desc.Top + y) * sw + desc.Left) * 4;
    for (int x = 0; x < desc.Width && desc.Left + x < sw; ++x) {
      if (src[x] == trans) continue;
      const Rgb c = palette[src[x]];
      dst[4 * x] = c.r, dst[4 * x + 1] = c.g, dst[4 * x + 2] = c.b, dst[4 * x + 3] = 255;
    }
  }
  s.prevDisposal = gcb.DisposalMode;
  s.prevLeft = desc.Left, s.prevTop = desc.Top, s.prevWidth = desc.Width, s.prevHeight = desc.Height;

  // Composed frames always come out as 24 bits with the canvas colours.
  if (!frame.Create(sw, sh, 24)) {
    error_ = frame.LastError();
    return false;
  }
  // The canvas alpha is only 0 or 255, so an alpha plane is made only when some pixel is still
  // transparent.
  bool anyTransparent = false;
  for (size_t i = 3; i < screenBytes; i += 4)
    if (s.canvas[i] == 0) {
      anyTransparent = true;
      break;
    }
  if (anyTransparent && !frame.AllocateAlpha()) {
    error_ = frame.LastError();
    return false;
  }
  for (int y = 0; y < sh; ++y) {
    const uint8_t* c = s.canvas.data() + static_cast<size_t>(y) * sw * 4;
    uint8_t* o = frame.Row(y);
    uint8_t* a = anyTransparent ? frame.AlphaRow(y) : nullptr;
    for (int x = 0; x < sw; ++x) {
      o[3 * x] = c[4 * x], o[3 * x + 1] = c[4 * x + 1], o[3 * x + 2] = c[4 * x + 2];
      if (a) a[x] = c[4 * x + 3];
    }
  }
  if (trans >= 0) frame.SetTransparentColour(palette[trans]);
  frame.SetFrameDelay(gcb.DelayTime);
  return true;
}

// Frames 0 to index are all decoded, since each composed frame depends on the ones before it; the
// work grows with index.
bool DecodeGifFrame(const uint8_t* data, size_t size, int index, Image& img) {
  GifReader reader;
  if (!reader.Open(data, size)) return img.Fail(reader.Error());
  if (index < 0 || index >= reader.Info().frames) return img.Fail("GIF没有第" + std::to_string(index + 1) + "帧");
  for (int k = 0; k <= index; ++k)
    if (!reader.Next(img)) return img.Fail(reader.Error());
  img.SetNumFrames(reader.Info().frames);
  return true;
}

// ---------------------------------------------------------------- writer

struct GifWriter::State {
  GifFileType* gif = nullptr;
  std::vector<uint8_t>* out = nullptr;
  // Empty until the first Add, and its emptiness is what marks the first frame.
  std::vector<Rgb> globalPalette;
  int width = 0, height = 0;
  // Closes a file left without End, for example after a failed Add.
  ~State() {
    if (gif) {
      int err = 0;
      EGifCloseFile(gif, &err);
    }
  }
};

GifWriter::GifWriter() : state_(std::make_unique<State>()) {}
GifWriter::~GifWriter() = default;

namespace {
// The table size is rounded up to a power of two, from 2 to 256 entries, with unused entries
// black: 5 colours give 8 entries. Colours past 256 are dropped.
ColorMapObject* MakeMap(const std::vector<Rgb>& palette) {
  int bits = 1;
  while ((1 << bits) < static_cast<int>(palette.size()) && bits < 8) ++bits;
  std::vector<GifColorType> colours(1 << bits, GifColorType{0, 0, 0});
  for (size_t i = 0; i < palette.size() && i < colours.size(); ++i)
    colours[i] = {palette[i].r, palette[i].g, palette[i].b};
  return GifMakeMapObject(1 << bits, colours.data());
}

}  // namespace

bool GifWriter::Begin(std::vector<uint8_t>* out, int width, int height, const GifInfo& props) {
  state_ = std::make_unique<State>();
  // Both screen sides are 16-bit fields in a GIF.
  if (width > 65535 || height > 65535) {
    error_ = "图像太大，不能保存为GIF";
    return false;
  }
  out->clear();
  state_->out = out;
  state_->width = width;
  state_->height = height;
  int err = 0;
  state_->gif = EGifOpen(out, WriteFn, &err);
  if (!state_->gif) {
    error_ = GifError(err);
    return false;
  }
  // Asks for the 89a header, which the control and application extensions written later belong to.
  EGifSetGifVersion(state_->gif, true);
  // The screen descriptor waits for the first frame, whose palette becomes the global one.
  pendingLoops_ = props.hasLoops;
  loops_ = props.loops;
  comment_ = props.comment;
  return true;
}

bool GifWriter::Add(Image& frame, int disposal, bool localColourTable) {
  State& s = *state_;
  if (!s.gif) {
    error_ = "GIF编码器没有打开";
    return false;
  }
  // A frame that is not a palette image of 1 to 256 colours is reduced to 8 bits in place, so the
  // caller's image changes.
  if (!(frame.IsIndexed() && frame.PaletteSize() > 0 && frame.PaletteSize() <= 256) && !frame.DecreaseBpp(8, true)) {
    error_ = frame.LastError();
    return false;
  }
  const Image* img = &frame;
  const bool first = s.globalPalette.empty();
  if (first) {
    s.globalPalette = img->Palette();
    ColorMapObject* map = MakeMap(s.globalPalette);
    // The global table is the first frame's palette, and the 8 is the declared colour resolution.
    const int rc = EGifPutScreenDesc(s.gif, s.width, s.height, 8, 0, map);
    GifFreeMapObject(map);
    if (rc == GIF_ERROR) {
      error_ = GifError(s.gif->Error);
      return false;
    }
    if (pendingLoops_) {
      // The loop count is written little-endian after the sub-block id 1, as the reader expects
      // it.
      const uint8_t loop[3] = {1, static_cast<uint8_t>(loops_ & 0xFF), static_cast<uint8_t>((loops_ >> 8) & 0xFF)};
      if (EGifPutExtensionLeader(s.gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
          EGifPutExtensionBlock(s.gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
          EGifPutExtensionBlock(s.gif, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(s.gif) == GIF_ERROR) {
        error_ = GifError(s.gif->Error);
        return false;
      }
    }
    if (!comment_.empty() && EGifPutComment(s.gif, comment_.c_str()) == GIF_ERROR) {
      error_ = GifError(s.gif->Error);
      return false;
    }
  }
  // Every frame gets a control extension carrying its delay, its disposal and its transparent
  // index.
  GraphicsControlBlock gcb;
  gcb.DisposalMode = disposal;
  gcb.UserInputFlag = false;
  gcb.DelayTime = img->FrameDelay();
  gcb.TransparentColor = img->TransparentIndex() >= 0 ? img->TransparentIndex() : NO_TRANSPARENT_COLOR;
  GifByteType ext[4];
  const size_t len = EGifGCBToExtension(&gcb, ext);
  if (EGifPutExtension(s.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) == GIF_ERROR) {
    error_ = GifError(s.gif->Error);
    return false;
  }
  // The frame is placed at the screen's corner, and any part beyond the screen is cut off.
  const int w = std::min(img->Width(), s.width), h = std::min(img->Height(), s.height);
  // The first frame never needs a local table, since the global one is its own palette.
  const bool local = !first && (localColourTable || img->Palette() != s.globalPalette);
  ColorMapObject* map = local ? MakeMap(img->Palette()) : nullptr;
  const int rc = EGifPutImageDesc(s.gif, 0, 0, w, h, false, map);
  if (map) GifFreeMapObject(map);
  if (rc == GIF_ERROR) {
    error_ = GifError(s.gif->Error);
    return false;
  }
  for (int y = 0; y < h; ++y) {
    if (EGifPutLine(s.gif, const_cast<GifPixelType*>(img->Row(y)), w) == GIF_ERROR) {
      error_ = GifError(s.gif->Error);
      return false;
    }
  }
  return true;
}

// Closing writes the trailer; the handle is nulled so that State's destructor does not close it
// again.
bool GifWriter::End() {
  State& s = *state_;
  if (!s.gif) {
    error_ = "GIF编码器没有打开";
    return false;
  }
  int err = 0;
  const int rc = EGifCloseFile(s.gif, &err);
  s.gif = nullptr;
  if (rc == GIF_ERROR) {
    error_ = GifError(err);
    return false;
  }
  return true;
}

bool EncodeGif(const Image& image, std::vector<uint8_t>& out, std::string* error) {
  GifWriter writer;
  GifInfo props;
  // A copy is made because Add may reduce the frame's depth in place; the default GifInfo means no
  // loop block and no comment are written.
  Image work = image;
  if (!writer.Begin(&out, work.Width(), work.Height(), props) || !writer.Add(work, 0, false) || !writer.End()) {
    if (error) *error = writer.Error();
    out.clear();
    return false;
  }
  return true;
}

}  // namespace pxedit
