/*
 * Runs a batch conversion. Worker threads read, decode, transform and encode files ahead of time
 * into Prepared records, while the calling thread commits them strictly in list order. Committing
 * covers naming the outputs, settling name clashes, writing files and logging. Converter holds the
 * per-file pipeline, with a frame-by-frame path for GIF animations that stay GIF. The threads
 * share the prepared slots and the take and commit counters under one mutex, plus a version
 * counter per entry that marks prepared work stale when an earlier write replaces its source.
 */
#include "Job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "pxedit/Codecs.h"
#include "pxedit/Gif.h"

namespace pixmora {

// The centre weight 15 against eight -1 neighbours sums to 7, the kSharpenDivisor, so flat areas
// keep their brightness.
const int kSharpenKernel[9] = {-1, -1, -1, -1, 15, -1, -1, -1, -1};

namespace {

const char* const kCrLf = "\r\n";

// ASCII-only lowering; extensions are compared through it so "JPG" and "jpg" count as one format.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct PathParts {
  std::string folder;  // with its separator, or empty
  std::string base;
  std::string extension;  // without the dot
  bool hasDot = false;
};

// Splits at the last '/' or '\\', then at the last dot of the name alone: "dir/a.tar.gz" gives
// folder "dir/", base "a.tar" and extension "gz". hasDot tells "a." (dot, empty extension) apart
// from "a".
PathParts Split(const std::string& path) {
  PathParts p;
  const size_t slash = path.find_last_of("/\\");
  p.folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) {
    p.base = name;
  } else {
    p.base = name.substr(0, dot);
    p.extension = name.substr(dot + 1);
    p.hasDot = true;
  }
  return p;
}

std::string ExtensionOf(const std::string& path) {
  const PathParts p = Split(path);
  return p.extension;
}

// The identity used to decide whether two paths name one file: made absolute and lexically
// normalised, so "x/../a.jpg" and "a.jpg" match. Links are not followed, and when absolute fails
// the path is used as given.
std::string Key(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return abs.lexically_normal().string();
}

bool Exists(const std::string& path) { return pxedit::FileExists(path); }

// The size a picture ends at, from its stored size (after the rotation), or false when the
// resize leaves it as it is.
bool TargetSize(const JobSettings& s, int w0, int h0, int* w, int* h) {
  // With dontEnlarge, only a result smaller both ways counts as a resize. For example, 1000x500
  // fitted into 800x600 becomes 800x400 and is kept, while 640x480 fits to 800x600 and returns
  // false.
  ResizedSize(s.resizeType, w0, h0, s.width, s.height, w, h);
  if (s.dontEnlarge && !(*w < w0 && *h < h0)) return false;
  return true;
}

// Quarter turns exchange width and height, so sizes worked out from the stored picture must swap
// its sides first.
bool SwapsSides(const JobSettings& s) { return (s.operations & kRotate) && s.rotateType != kRotate180; }

// What a worker prepares for one file; the committing thread turns it into log lines and files.
struct Prepared {
  // Compared with versions[i] when the record is committed; a smaller value means its source was
  // rewritten after it was read.
  int version = 0;  // of the source file when it was read
  bool exists = false;
  bool loaded = false;
  int sourceFormat = 0;
  int targetFormat = 0;
  bool convert = false;
  bool transformFailed = false;
  bool frameLoadFailed = false;
  bool encodeFailed = false;
  // Starts at 1, and an animation adds one per converted frame, so long animations advance the
  // status animation further.
  int ticks = 1;               // status animation steps
  std::vector<uint8_t> bytes;  // the encoded output, or the source for a plain copy
  std::string detail;          // why it failed (not logged; the Part's words are)
};

class Converter {
 public:
  explicit Converter(const JobSettings& s) : s_(s) {}

  // Fills p step by step and returns at the first failing step, so Run can tell where it stopped
  // from exists, loaded and the three failure flags, in that order. Exceptions pass to the caller.
  // The target format is the source's unless the output extension differs from the source's,
  // ignoring case.
  void Prepare(const std::string& source, Prepared& p) {
    p.exists = Exists(source);
    if (!p.exists) return;
    std::vector<uint8_t> data;
    if (!pxedit::ReadFileBytes(source, pxedit::kMaxFileBytes, data, &p.detail)) return;
    p.sourceFormat = pxedit::FormatOfExtension(ExtensionOf(source));
    const std::string outExt = Lower(s_.outputExtension);
    p.targetFormat =
        !outExt.empty() && outExt != Lower(ExtensionOf(source)) ? pxedit::FormatOfExtension(outExt) : p.sourceFormat;
    const int visual = s_.operations & (kWatermark | kRotate | kResize);
    p.convert = visual != 0 || p.targetFormat != p.sourceFormat;

    pxedit::Image image;
    if (!p.convert) {
      // Only checked that it loads; a reduced JPEG scale reads every byte all the same.
      image.SetTargetSizeHint([](int, int, int* w, int* h) { *w = 1, *h = 1; });
    } else if (s_.operations & kResize) {
      const JobSettings& s = s_;
      // The hint receives the stored size and answers twice the rotated-and-resized target, mapped
      // back to stored orientation, or 0 by 0 when TargetSize says no resize applies. For example,
      // 4000x3000 rotated left and fitted into 800x600 becomes 450x600, so the hint answers
      // 1200x900.
      image.SetTargetSizeHint([&s](int sw, int sh, int* w, int* h) {
        const bool swap = SwapsSides(s);
        int tw = 0, th = 0;
        if (!TargetSize(s, swap ? sh : sw, swap ? sw : sh, &tw, &th)) {
          *w = *h = 0;
          return;
        }
        // A JPEG is decoded at a reduced scale of at least twice the target, so that the
        // Lanczos filter of the resize, not the decoder's reduction, decides what detail stays
        // (as vipsthumbnail's shrink-on-load leaves its reduce the last step).
        *w = (swap ? th : tw) * 2;
        *h = (swap ? tw : th) * 2;
      });
    }
    // An animation that stays one is read frame by frame, once.
    if (p.convert && p.sourceFormat == pxedit::kFormatGif && p.targetFormat == pxedit::kFormatGif) {
      pxedit::GifReader reader;
      // Only a GIF with more than one frame takes the animation path; a single-frame GIF falls
      // through to the ordinary decode of the same bytes.
      if (reader.Open(data.data(), data.size()) && reader.Info().frames > 1) {
        p.loaded = true;
        ConvertAnimation(reader, p);
        return;
      }
    }
    if (!image.Decode(data.data(), data.size(), p.sourceFormat)) {
      p.detail = image.LastError();
      return;
    }
    p.loaded = true;
    if (!p.convert) {
      // A plain copy keeps the source bytes as its output, with no re-encoding.
      p.bytes.swap(data);
      return;
    }
    bool watermarked = false;
    if (!Transform(image, &watermarked, true)) {
      p.transformFailed = true;
      p.detail = image.LastError();
      return;
    }
    // A palette picture in colour is raised to 24 bits before JPEG encoding, while grey palettes
    // are left as they are. A watermarked JPEG is always encoded at quality 95, whatever --quality
    // says.
    if (p.targetFormat == pxedit::kFormatJpg) {
      if (image.IsIndexed() && !image.IsGrayScale() && !image.IncreaseBpp(24)) {
        p.encodeFailed = true;
        return;
      }
      image.SetJpegQuality(watermarked ? 95 : s_.jpegQuality);
    } else if (p.targetFormat == pxedit::kFormatGif) {
      // A GIF target needs palette pixels, so true-colour pictures are reduced to 8 bits first.
      if (!image.IsIndexed() && !image.DecreaseBpp(8, true)) {
        p.encodeFailed = true;
        return;
      }
    }
    if (!image.Encode(p.bytes, p.targetFormat)) {
      p.encodeFailed = true;
      p.detail = image.LastError();
    }
  }

 private:
  // Rotation, resize with sharpening, and the watermark, in that order.
  bool Transform(pxedit::Image& image, bool* watermarked, bool keepSmall) {
    // Rotation runs first so the resize acts on the final orientation. The watermark runs last so
    // its text keeps its pixel size and sits in the final corner.
    const int ops = s_.operations;
    if (ops & kRotate) {
      const bool ok = s_.rotateType == kRotateLeft    ? image.RotateLeft()
                      : s_.rotateType == kRotateRight ? image.RotateRight()
                                                      : image.Rotate180();
      if (!ok) return false;
    }
    if (ops & kResize) {
      // The sizes follow from the stored picture, even when it was decoded smaller.
      const bool swap = SwapsSides(s_);
      // The sides come from the stored size because the decoder may already have produced a
      // smaller picture under the size hint.
      const int w0 = swap ? image.OriginalHeight() : image.OriginalWidth();
      const int h0 = swap ? image.OriginalWidth() : image.OriginalHeight();
      int w = 0, h = 0;
      ResizedSize(s_.resizeType, w0, h0, s_.width, s_.height, &w, &h);
      // Still pictures pass keepSmall true: with dontEnlarge and a result not smaller both ways,
      // the resize is skipped. A picture the decoder reduced is then brought back to its stored
      // size at the next branch. Animation frames pass false, so every frame is resampled to the
      // computed size.
      const bool apply = !keepSmall || !s_.dontEnlarge || (w < w0 && h < h0);
      if (apply) {
        if (!image.Resample(w, h, 0)) return false;
      } else if (image.Width() != w0 || image.Height() != h0) {
        if (!image.Resample(w0, h0, 0)) return false;
      }
      // Sharpening is applied only as part of a resize.
      if (s_.sharpen && !image.Filter(kSharpenKernel, 3, kSharpenDivisor, 0)) return false;
    }
    if ((ops & kWatermark) && !s_.watermark.text.empty()) {
      int tw = 0, th = 0;
      std::string why;
      // A font that cannot be measured fails the picture with the measuring error. The text's x is
      // the width minus the text width minus 10, and its y is the height minus 10. Empty text
      // skips the watermark, so such a JPEG keeps the chosen quality.
      if (!pxedit::Image::MeasureString(s_.watermark, &tw, &th, &why)) return image.Fail(why);
      if (!image.DrawString(image.Width() - tw - 10, image.Height() - 10, s_.watermark)) return false;
      *watermarked = true;
    }
    return true;
  }

  void ConvertAnimation(pxedit::GifReader& reader, Prepared& p) {
    const pxedit::GifInfo info = reader.Info();
    // Frames past kMaxAnimationFrames are not read or written.
    const int frames = std::min(info.frames, pxedit::kMaxAnimationFrames);
    pxedit::GifWriter writer;
    int firstBpp = 0;
    bool differ = false;
    for (int k = 0; k < frames; ++k) {
      pxedit::Image frame;
      if (!reader.Next(frame)) {
        p.frameLoadFailed = true;
        p.detail = reader.Error();
        return;
      }
      // Delay and transparent colour are read before Transform and set again after it, so the
      // written frame keeps the source's timing and transparency.
      const int delay = frame.FrameDelay();
      const bool hasTrans = frame.HasTransparentColour();
      const pxedit::Rgb trans = frame.TransparentColour();
      if (k == 0) firstBpp = frame.Bpp();
      // Once any frame's depth differs from the first frame's, differ stays true for every later
      // Add.
      differ |= frame.Bpp() != firstBpp;
      bool watermarked = false;
      if (!Transform(frame, &watermarked, false)) {
        p.transformFailed = true;
        p.detail = frame.LastError();
        return;
      }
      frame.SetFrameDelay(delay);
      if (hasTrans) frame.SetTransparentColour(trans);
      // The writer begins with the first transformed frame, so the animation's canvas takes the
      // size after resizing.
      if (k == 0 && !writer.Begin(&p.bytes, frame.Width(), frame.Height(), info)) {
        p.encodeFailed = true;
        p.detail = writer.Error();
        return;
      }
      if (!writer.Add(frame, info.disposal, differ)) {
        p.encodeFailed = true;
        p.detail = writer.Error();
        return;
      }
      // One extra status step per frame written.
      ++p.ticks;
    }
    if (!writer.End()) {
      p.encodeFailed = true;
      p.detail = writer.Error();
    }
  }

  const JobSettings& s_;
};

}  // namespace

// ---------------------------------------------------------------- rules

void ResizedSize(int type, int w0, int h0, int width, int height, int* newWidth, int* newHeight) {
  // Works in 64 bits with source sides of at least 1, so products cannot overflow and nothing
  // divides by zero; an unknown type keeps the source size. Fit fills the width first and, when
  // that is too tall, fills the height: 1200x1600 into 800x600 gives height 1066, so 450x600
  // instead.
  const int64_t W0 = std::max(1, w0), H0 = std::max(1, h0), W = width, H = height;
  int64_t w = W0, h = H0;
  switch (type) {
    case kFit:
      w = W;
      h = W * H0 / W0;
      if (h > H) {
        w = H * W0 / H0;
        h = H;
      }
      break;
    case kFixedWidth:
      w = W;
      h = H0 * W / W0;
      break;
    case kFixedHeight:
      w = W0 * H / H0;
      h = H;
      break;
    case kExact:
      w = W;
      h = H;
      break;
  }
  *newWidth = static_cast<int>(std::clamp<int64_t>(w, 0, 1'000'000));
  *newHeight = static_cast<int>(std::clamp<int64_t>(h, 0, 1'000'000));
}

bool IsNamePart(const std::string& text) { return text.find_first_of("/\\") == std::string::npos; }

// Returns the source itself when no folder, format change or rename applies. Numbers are
// zero-padded by list size: fewer than 1000 files give 3 digits, so number 7 with prefix "pic"
// becomes "pic007.jpg"; up to 9999 give 4 digits. The counter advances only when a number is used.
std::string OutputPath(const JobSettings& s, const std::string& source, int fileCount, int* number, int* targetFormat) {
  const PathParts parts = Split(source);
  const int sourceFormat = pxedit::FormatOfExtension(parts.extension);
  if (targetFormat) *targetFormat = sourceFormat;
  const bool rename = (s.operations & kRename) != 0;
  const bool changeFormat = !s.outputExtension.empty() && Lower(s.outputExtension) != Lower(parts.extension);
  if (s.outputFolder.empty() && !changeFormat && !rename) return source;

  std::string base = parts.base;
  if (rename && s.startNumber > 0) {
    const int width = fileCount < 1000 ? 3 : (fileCount < 10000 ? 4 : (fileCount < 100000 ? 5 : 6));
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*d", width, *number);
    base = digits;
    ++*number;
  }
  if (rename) base = s.renamePrefix + base + s.renameSuffix;
  std::string folder = s.outputFolder.empty() ? parts.folder : s.outputFolder;
  // A separator is added when the output folder lacks a trailing one.
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  std::string extension = parts.extension;
  bool dot = parts.hasDot;
  // The new extension is written exactly as given, and the target format follows from it; without
  // a change the source's extension keeps its own case.
  if (changeFormat) {
    extension = s.outputExtension;
    dot = true;
    if (targetFormat) *targetFormat = pxedit::FormatOfExtension(extension);
  }
  return folder + base + (dot ? "." + extension : "");
}

// A base already ending in "_NNN" continues from that number rather than stacking suffixes:
// "a_007.jpg" tries "a_008.jpg" first, and "a.jpg" tries "a_001.jpg". Past 999 the number simply
// grows to "_1000". The loop checks the file system until it finds a free name.
std::string AutoRenamedPath(const std::string& path) {
  PathParts parts = Split(path);
  std::string base = parts.base;
  int number = 0;
  const size_t n = base.size();
  if (n >= 4 && base[n - 4] == '_' && std::isdigit(static_cast<unsigned char>(base[n - 3])) &&
      std::isdigit(static_cast<unsigned char>(base[n - 2])) && std::isdigit(static_cast<unsigned char>(base[n - 1]))) {
    number = std::stoi(base.substr(n - 3));
    base.erase(n - 4);
  }
  const std::string ext = parts.hasDot ? "." + parts.extension : "";
  for (;;) {
    ++number;
    char digits[32];
    std::snprintf(digits, sizeof digits, "_%03d", number);
    const std::string candidate = parts.folder + base + digits + ext;
    if (!Exists(candidate)) return candidate;
  }
}

// The counter runs from 0 to 24, so the text shows from 0 to 6 dots.
std::string StatusText(int counter) { return "正在转换文件。请稍等" + std::string(counter / 4, '.'); }

std::string ClashMessage(const std::string& outputPath) {
  return "文件 \"" + outputPath + "\" 已存在!\n\n请选择你想要的设置。";
}

// ---------------------------------------------------------------- the job

Job::Job(JobSettings settings) : settings_(std::move(settings)) {}

JobResult Job::Run(JobObserver& observer) {
  const JobSettings& s = settings_;
  JobResult result;
  const int n = static_cast<int>(s.files.size());
  result.files = n;
  auto log = [&](const std::string& text) {
    result.log += text;
    observer.Log(text);
  };

  // Which list entries read each path: a write to a path makes their early work stale.
  std::map<std::string, std::vector<int>> readers;
  // Each entry's key is computed once. readers maps a key to every index that reads that file, so
  // repeated paths in the list share one entry.
  std::vector<std::string> keys(n);
  for (int i = 0; i < n; ++i) {
    keys[i] = Key(s.files[i]);
    readers[keys[i]].push_back(i);
  }
  // At least one slot is allocated, so an empty list still gets a valid array.
  std::unique_ptr<std::atomic<int>[]> versions(new std::atomic<int>[std::max(n, 1)]);
  for (int i = 0; i < n; ++i) versions[i] = 0;

  Converter converter(s);
  // Used by the workers and, for stale records, by the committing thread. The version is read
  // before converting, so a write made during conversion leaves the record older than the counter.
  auto prepare = [&](int i) {
    auto p = std::make_unique<Prepared>();
    p->version = versions[i].load();
    try {
      converter.Prepare(s.files[i], *p);
    } catch (const std::exception& e) {
      // Out of memory and the like: the file fails, the job goes on.
      // A file that loaded counts as a failed conversion (a plain copy as a failed save).
      const bool loaded = p->loaded, convert = p->convert;
      // After an exception the record keeps its version and claims the file exists. A file that
      // loaded is marked as a conversion so Run reaches its failure branch: a failed transform
      // when it was converting, a failed save when it was a plain copy. Otherwise it shows as
      // unreadable.
      const int version = p->version;
      *p = Prepared{};
      p->version = version;
      p->exists = true;
      p->loaded = loaded;
      p->convert = loaded;
      p->transformFailed = loaded && convert;
      p->encodeFailed = loaded && !convert;
      p->detail = e.what();
    }
    return p;
  };

  // hardware_concurrency may report 0, which the clamp raises to 1; there are never more threads
  // than files.
  int threads = s.threads > 0 ? s.threads : static_cast<int>(std::thread::hardware_concurrency());
  threads = std::clamp(threads, 1, std::max(1, n));
  // Workers run at most this many files past the last one taken for commit, which bounds the
  // encoded outputs held in memory.
  const int lookahead = threads * 2;

  std::mutex mutex;
  std::condition_variable workReady, doneReady;
  std::vector<std::unique_ptr<Prepared>> prepared(n);
  int nextToTake = 0, committing = 0;
  bool finish = false;

  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (;;) {
        int i;
        {
          std::unique_lock<std::mutex> lock(mutex);
          workReady.wait(lock, [&] { return finish || (nextToTake < n && nextToTake < committing + lookahead); });
          if (finish) return;
          i = nextToTake++;
        }
        // The conversion runs outside the lock, so workers convert in parallel; only storing the
        // result takes the mutex.
        auto p = prepare(i);
        {
          std::lock_guard<std::mutex> lock(mutex);
          prepared[i] = std::move(p);
        }
        doneReady.notify_all();
      }
    });
  }

  int counter = 0, direction = 1;
  // The counter starts at 0 and moves back and forth between 0 and 24, reversing at either end.
  auto tick = [&](int steps) {
    for (int k = 0; k < steps; ++k) {
      counter += direction;
      if (counter >= 24 || counter <= 0) direction = -direction;
    }
    observer.Status(StatusText(counter));
  };
  // A file written or replaced: later entries that read it must read it again.
  auto touched = [&](const std::string& path, int after) {
    auto it = readers.find(Key(path));
    if (it == readers.end()) return;
    for (int j : it->second)
      if (j > after) ++versions[j];
  };

  int number = s.startNumber;
  int policy = s.clashPolicy;
  for (int i = 0; i < n; ++i) {
    if (stop_) {
      result.stopped = true;
      break;
    }
    std::unique_ptr<Prepared> p;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Waits for this exact index, so files that finish early stay in their slots until their
      // turn.
      doneReady.wait(lock, [&] { return prepared[i] != nullptr; });
      p = std::move(prepared[i]);
      // Advancing committing widens the workers' window, and they are notified just after the lock
      // is released.
      committing = i + 1;
    }
    workReady.notify_all();
    // A stale record is prepared again synchronously on this thread, reading the rewritten source.
    if (p->version != versions[i].load()) p = prepare(i);  // its source was rewritten meanwhile

    const std::string& source = s.files[i];
    tick(p->ticks);
    log("从: " + source + kCrLf);
    if (!p->exists) {
      log(std::string("  错误: 文件不存在。") + kCrLf);
      observer.Cause(source, "文件不存在");
      ++result.errors;
      continue;
    }
    if (!p->loaded) {
      log(std::string("  错误: 打开文件错误。") + kCrLf);
      observer.Cause(source, p->detail.empty() ? std::string("不能读取图像") : p->detail);
      ++result.errors;
      continue;
    }
    int targetFormat = 0;
    std::string output = OutputPath(s, source, n, &number, &targetFormat);
    if (Exists(output)) {
      ClashChoice choice = ClashChoice::AutoRename;
      // policy is a local copy, so a remembered answer lasts only for this run, and Cancel is
      // never remembered.
      if (policy == kAsk) {
        const ClashAnswer answer = observer.AskClash(output);
        choice = answer.choice;
        if (answer.remember && choice != ClashChoice::Cancel)
          policy = choice == ClashChoice::Overwrite ? kOverwrite : kAutoRename;
      } else {
        choice = policy == kOverwrite ? ClashChoice::Overwrite : ClashChoice::AutoRename;
      }
      if (choice == ClashChoice::Cancel) {
        result.cancelled = true;
        break;
      }
      if (choice == ClashChoice::AutoRename) output = AutoRenamedPath(output);
      // Overwriting replaces the file whole when the new one is written, never removing it
      // first: a conversion that fails leaves the old file as it was.
    }
    // A plain copy whose output is its own source writes nothing. Successful copies also get no
    // "到" log line and no Result call.
    const bool outputIsSource = Key(output) == keys[i];
    if (p->convert) {
      if (p->transformFailed || p->frameLoadFailed || p->encodeFailed) {
        log(p->transformFailed ? std::string("  错误: 转换文件错误!") + kCrLf + "  错误: 保存文件错误!" + kCrLf
            : p->frameLoadFailed ? std::string("  错误: 打开文件错误。") + kCrLf
                                 : std::string("  错误: 保存文件错误!") + kCrLf);
        observer.Cause(source, p->detail.empty() ? std::string("不能转换图像") : p->detail);
        ++result.errors;
      } else {
        std::string why;
        // abandon_ is passed in so that Abandon can interrupt a write in progress.
        if (pxedit::WriteFileAtomic(output, p->bytes.data(), p->bytes.size(), &why, &abandon_)) {
          // Marked before anything else, so later entries reading this file are re-prepared from
          // the new bytes.
          touched(output, i);
          log("  到: " + output + kCrLf);
          result.outputs.push_back(output);
          observer.Result(output);
        } else if (abandon_) {
          result.stopped = true;  // abandoned while it was written: nothing left of it
          break;
        } else {
          log(std::string("  错误: 保存文件错误!") + kCrLf);
          observer.Cause(source, why);
          ++result.errors;
        }
      }
    } else if (!outputIsSource) {
      std::string why;
      if (pxedit::WriteFileAtomic(output, p->bytes.data(), p->bytes.size(), &why, &abandon_)) {
        touched(output, i);
      } else if (abandon_) {
        result.stopped = true;
        break;
      } else {
        log(std::string("  错误: 保存文件错误!") + kCrLf);
        observer.Cause(source, why);
        ++result.errors;
      }
    }
    // Percent after each committed file: with 3 files this reports 33, 66 and 100. Files that end
    // in an error continue before reaching it.
    observer.Progress((i * 100 + 100) / n);
  }

  {
    std::lock_guard<std::mutex> lock(mutex);
    // finish is set under the lock so no waiting worker misses it. The workers are joined before
    // returning because they use this function's locals.
    finish = true;
  }
  workReady.notify_all();
  for (auto& t : pool) t.join();

  if (!result.cancelled && !result.stopped) {
    char summary[160];
    // Converted counts every entry without an error, plain copies included.
    std::snprintf(summary, sizeof summary, "总计文件: %d; 已转换: %d; 错误: %d。", n, n - result.errors, result.errors);
    result.summary = summary;
    log(std::string(kCrLf) + summary);
  }
  return result;
}

}  // namespace pixmora

namespace pixmora {

// Runs the job's own Converter on one file, then decodes the bytes it would write, only frame 0 of
// an animation. An exception reports its message, and the other failures report the recorded
// reason.
bool PreviewPicture(const JobSettings& settings, const std::string& path, pxedit::Image& out, std::string* error) {
  // The file goes through the job's own conversion, into memory; what it would write is shown.
  Prepared p;
  Converter converter(settings);
  try {
    converter.Prepare(path, p);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  if (!p.exists || !p.loaded || p.transformFailed || p.frameLoadFailed || p.encodeFailed) {
    if (error) *error = p.detail.empty() ? "图像不能转换" : p.detail;
    return false;
  }
  // What the job would write: the converted bytes, or the source's own bytes for a plain copy.
  out.SetFrame(0);
  if (!out.Decode(p.bytes.data(), p.bytes.size(), p.convert ? p.targetFormat : p.sourceFormat)) {
    if (error) *error = out.LastError();
    return false;
  }
  return true;
}

}  // namespace pixmora
