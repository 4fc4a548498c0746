// The conversion job of pixmora: converts a list of image files (resize, sharpen, rotate,
// watermark, rename, change format) into an output folder, with the log, numbering, name-clash
// handling and result list of one worker going through the list in order. Pictures are decoded,
// processed and encoded on several threads, one picture per thread at a time; the naming, the
// clash questions, the writes and the log happen in list order on the thread that runs the job.
// No Qt.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "pxedit/Image.h"

namespace pixmora {

enum Operation : int { kWatermark = 1, kRotate = 2, kResize = 4, kRename = 8 };
enum ResizeType : int { kFit = 0, kFixedWidth = 1, kFixedHeight = 2, kExact = 3 };
enum RotateType : int { kRotateLeft = 0, kRotateRight = 1, kRotate180 = 2 };
enum ClashPolicy : int { kOverwrite = 0, kAutoRename = 1, kAsk = 2 };

struct JobSettings {
  int operations = 0;  // Operation bits
  int resizeType = kFit;
  int width = 800, height = 600;
  bool sharpen = false;
  bool dontEnlarge = false;
  int rotateType = kRotateLeft;
  pxedit::TextInfo watermark;  // text, font and colour
  int jpegQuality = 95;
  std::string outputExtension;  // empty: each file keeps its format
  std::string outputFolder;     // empty: each file's own folder
  std::string renamePrefix, renameSuffix;
  int startNumber = 0;
  int clashPolicy = kAsk;
  std::vector<std::string> files;
  int threads = 0;  // pictures converted at once; 0: one per processor
};

enum class ClashChoice { AutoRename, Overwrite, Cancel };
struct ClashAnswer {
  ClashChoice choice = ClashChoice::AutoRename;
  bool remember = false;  // keep the choice for the rest of the job
};

// What the job tells whoever shows it. Every call comes from the thread that runs the job.
class JobObserver {
 public:
  virtual ~JobObserver() = default;
  virtual void Log(const std::string& text) = 0;  // appended to the log as it is (lines end in CR LF)
  virtual void Progress(int percent) {}
  virtual void Status(const std::string& text) {}
  virtual ClashAnswer AskClash(const std::string& outputPath) = 0;
  virtual void Result(const std::string& outputPath) {}  // a file written, for the result list
  // Why a file failed (its log line keeps the fixed words), once per failed file.
  virtual void Cause(const std::string& sourcePath, const std::string& why) {}
};

struct JobResult {
  int files = 0;
  int errors = 0;
  bool cancelled = false;  // "取消" in the clash question
  bool stopped = false;    // Stop()
  std::string summary;     // "总计文件: …" (empty when the job ended early)
  std::string log;
  std::vector<std::string> outputs;  // the files written, in order
};

class Job {
 public:
  explicit Job(JobSettings settings);
  // Runs the whole job on the calling thread (and its helpers); returns when it has ended.
  JobResult Run(JobObserver& observer);
  // Asks a running job to end after the file it is committing; safe from any thread.
  void Stop() { stop_ = true; }
  // Ends the job at once: the file in hand is abandoned (nothing of it written), the files
  // written stay. A lock-free store: a signal handler may call it.
  void Abandon() {
    abandon_ = true;
    stop_ = true;
  }
  bool Stopping() const { return stop_; }

 private:
  JobSettings settings_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> abandon_{false};
};

// --- the job's rules, for the windows and the tests

// Whether a rename prefix or suffix stays a part of a file name: no folder separator, so that
// the output never leaves its folder.
bool IsNamePart(const std::string& text);

// The size a picture of w0 x h0 gets for a resize type and target, truncated toward zero.
void ResizedSize(int type, int w0, int h0, int width, int height, int* newWidth, int* newHeight);
// The output path of a source file and the target format; `number` is the rename counter,
// advanced when it names the file.
std::string OutputPath(const JobSettings& settings, const std::string& source, int fileCount, int* number,
                       int* targetFormat);
// The first free name of the form base_NNN.ext for a path that exists.
std::string AutoRenamedPath(const std::string& path);
// "正在转换文件。请稍等" with counter / 4 dots.
std::string StatusText(int counter);
// The clash question's text.
std::string ClashMessage(const std::string& outputPath);
// The picture a file becomes under the settings (its first frame for an animation), for the
// preview: converted exactly as the job converts it, in memory.
bool PreviewPicture(const JobSettings& settings, const std::string& path, pxedit::Image& out, std::string* error);
// The sharpening kernel and its divisor.
extern const int kSharpenKernel[9];
constexpr int kSharpenDivisor = 7;

}  // namespace pixmora
