// The conversion job: its naming and size rules, and whole runs over real files in a
// temporary folder, compared line for line with the log one worker writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "Job.h"
#include "pxedit/Codecs.h"
#include "pxedit/Gif.h"
#include "pxedit/Image.h"

namespace fs = std::filesystem;
using namespace pixmora;

namespace {

// Each instance creates its own folder under /tmp and deletes it with all its contents on
// destruction. operator/ joins a leaf name onto that path.
class Folder {
 public:
  Folder() {
    char tmpl[] = "/tmp/pixmora-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~Folder() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    // Sorted, so listings compare equal regardless of the order the directory yields.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// Fills a 24-bit picture with one colour, but flips bit 3 of blue on columns whose x has that bit
// (blue 3 at x = 9 becomes 11), so the image is not flat. A format of 0 means it is chosen from
// the extension.
void WritePicture(const std::string& path, int w, int h, pxedit::Rgb colour, int format = 0) {
  pxedit::Image img;
  ASSERT_TRUE(img.Create(w, h, 24));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.Row(y) + 3 * x;
      p[0] = colour.r, p[1] = colour.g, p[2] = static_cast<uint8_t>(colour.b ^ (x & 8));
    }
  if (!format) format = pxedit::FormatOfExtension(fs::path(path).extension().string());
  ASSERT_TRUE(img.Save(path, format)) << img.LastError();
}

pxedit::Image Read(const std::string& path) {
  pxedit::Image img;
  // EXPECT rather than ASSERT, so a failed load is reported and an empty image is still returned
  // to the caller.
  EXPECT_TRUE(img.Load(path, 0)) << path << ": " << img.LastError();
  return img;
}

// Whole file as a string; a missing file yields an empty string, which the byte comparisons then
// reject.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers clash questions from a script and records every question and progress value. Log lines
// are ignored because the tests read JobResult::log instead.
class Recorder : public JobObserver {
 public:
  std::vector<ClashAnswer> answers;  // given in turn; then AutoRename
  std::vector<std::string> asked;
  std::vector<int> progress;
  void Log(const std::string&) override {}
  void Progress(int p) override { progress.push_back(p); }
  ClashAnswer AskClash(const std::string& path) override {
    asked.push_back(path);
    // The n-th question gets answers[n-1]. Once the list runs out, a default ClashAnswer is
    // returned.
    if (asked.size() <= answers.size()) return answers[asked.size() - 1];
    return {};
  }
};

// The first quantisation table of a JPEG file, to tell its quality.
std::string QuantTable(const std::string& bytes) {
  // In a JPEG, the DQT marker FF DB is followed by a 2-byte length and a precision/id byte, hence
  // +5. The next 64 bytes are the table, which differs between quality settings.
  const size_t at = bytes.find("\xFF\xDB");
  return at == std::string::npos ? "" : bytes.substr(at + 5, 64);
}

}  // namespace

// Worked cases: fit 3000x4000 into 800x600 uses scale 0.15, giving 450x600. Fixed width on
// 333x1000 gives 1000*800/333 = 2402.4, kept as 2402. Fixed height on 1000x333 gives 1801.8, kept
// as 1801. Fractions are dropped, never rounded.
TEST(JobRules, ResizedSizesTruncateTowardZero) {
  struct Case {
    int type, w0, h0, w, h, ew, eh;
  } cases[] = {
      {kFit, 4000, 3000, 800, 600, 800, 600},         {kFit, 3000, 4000, 800, 600, 450, 600},
      {kFit, 1000, 333, 800, 600, 800, 266},          {kFit, 333, 1000, 800, 600, 199, 600},
      {kFixedWidth, 1000, 333, 800, 600, 800, 266},   {kFixedWidth, 333, 1000, 800, 600, 800, 2402},
      {kFixedHeight, 1000, 333, 800, 600, 1801, 600}, {kExact, 1000, 333, 800, 600, 800, 600},
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    ResizedSize(c.type, c.w0, c.h0, c.w, c.h, &w, &h);
    EXPECT_EQ(w, c.ew) << c.type << " " << c.w0 << "x" << c.h0;
    EXPECT_EQ(h, c.eh) << c.type << " " << c.w0 << "x" << c.h0;
  }
}

TEST(JobRules, OutputNamesNumbersFoldersAndExtensions) {
  JobSettings s;
  int number = 7, format = 0;
  EXPECT_EQ(OutputPath(s, "/in/a.JPG", 25, &number, &format), "/in/a.JPG");  // in place
  EXPECT_EQ(format, pxedit::kFormatJpg);
  s.operations = kRename;
  s.startNumber = 7;
  s.renamePrefix = "pic";
  s.renameSuffix = "_x";
  std::vector<std::string> names;
  // 25 files numbered from 7 run 007 to 031: three digits even though 31 needs two. A count of
  // 1500 widens the number to four digits. Each call advances number by one.
  for (int i = 0; i < 25; ++i) names.push_back(OutputPath(s, "/in/a.jpg", 25, &number, nullptr));
  EXPECT_EQ(names.front(), "/in/pic007_x.jpg");
  EXPECT_EQ(names.back(), "/in/pic031_x.jpg");
  number = 7;
  EXPECT_EQ(OutputPath(s, "/in/a.jpg", 1500, &number, nullptr), "/in/pic0007_x.jpg");
  EXPECT_EQ(number, 8);
  s.startNumber = 0;  // the source's name stays, with prefix and suffix
  // With no start number, the source's stem, everything before the last dot, keeps its inner dot.
  EXPECT_EQ(OutputPath(s, "/in/a.b.jpg", 3, &number, nullptr), "/in/pica.b_x.jpg");
  s.operations = 0;
  s.outputFolder = "/out";
  s.outputExtension = "png";
  EXPECT_EQ(OutputPath(s, "/in/a.Jpeg", 3, &number, &format), "/out/a.png");
  EXPECT_EQ(format, pxedit::kFormatPng);
  s.outputExtension = "PNG";
  // A trailing slash on the output folder does not produce a doubled separator.
  s.outputFolder = "/out/";
  EXPECT_EQ(OutputPath(s, "/in/a.png", 3, &number, &format), "/out/a.png");  // same format: extension kept
  s.outputExtension = "jpg";
  EXPECT_EQ(OutputPath(s, "/in/a.jpeg", 3, &number, &format), "/out/a.jpg");
  EXPECT_EQ(format, pxedit::kFormatJpg);
}

// The first free suffix counts from 001. A name already ending in _001 moves on to _002 rather
// than gaining a second suffix, while _01 is not read as a counter.
TEST(JobRules, AutomaticRenamingFindsTheNextFreeNumber) {
  Folder dir;
  WritePicture(dir / "a.jpg", 4, 4, {1, 2, 3});
  EXPECT_EQ(AutoRenamedPath(dir / "a.jpg"), dir / "a_001.jpg");
  WritePicture(dir / "a_001.jpg", 4, 4, {1, 2, 3});
  EXPECT_EQ(AutoRenamedPath(dir / "a.jpg"), dir / "a_002.jpg");
  EXPECT_EQ(AutoRenamedPath(dir / "a_001.jpg"), dir / "a_002.jpg");
  EXPECT_EQ(AutoRenamedPath(dir / "_01.jpg"), dir / "_01_001.jpg");
  EXPECT_EQ(StatusText(9), "正在转换文件。请稍等..");
}

// With no operations and no format change, each file is copied byte for byte, logged without a
// target line, and left out of outputs. Log lines end in \r\n, and the summary has no line end.
TEST(JobRun, CopiesConvertsAndLogsInTheListOrder) {
  Folder in, out;
  WritePicture(in / "a.jpg", 40, 30, {200, 0, 0});
  WritePicture(in / "b.bmp", 30, 40, {0, 200, 0});
  std::ofstream(in / "broken.png") << "not a picture";
  JobSettings s;
  s.outputFolder = out.path();
  s.files = {in / "a.jpg", in / "missing.gif", in / "b.bmp", in / "broken.png"};
  Recorder r;
  JobResult result = Job(s).Run(r);
  // Nothing to change: plain copies, without a "到" line.
  EXPECT_EQ(result.log, "从: " + in / "a.jpg" + "\r\n" +                                    //
                            "从: " + in / "missing.gif" + "\r\n  错误: 文件不存在。\r\n" +  //
                            "从: " + in / "b.bmp" + "\r\n" +                                //
                            "从: " + in / "broken.png" + "\r\n  错误: 打开文件错误。\r\n" +
                            "\r\n总计文件: 4; 已转换: 2; 错误: 2。");
  EXPECT_EQ(result.summary, "总计文件: 4; 已转换: 2; 错误: 2。");
  EXPECT_TRUE(result.outputs.empty());
  EXPECT_EQ(Bytes(out / "a.jpg"), Bytes(in / "a.jpg"));
  EXPECT_EQ(Bytes(out / "b.bmp"), Bytes(in / "b.bmp"));
  // Progress is a percentage of the list reported after each file that loaded: files 1 and 3 of 4
  // give 25 and 75. The missing and the broken file report nothing.
  EXPECT_EQ(r.progress, (std::vector<int>{25, 75}));  // after the files that loaded

  // A format change converts, logs "到" and fills the result list.
  s.outputExtension = "png";
  s.clashPolicy = kOverwrite;
  s.files = {in / "a.jpg", in / "b.bmp"};
  result = Job(s).Run(r);
  EXPECT_EQ(result.outputs, (std::vector<std::string>{out / "a.png", out / "b.png"}));
  EXPECT_NE(result.log.find("从: " + in / "b.bmp" + "\r\n  到: " + out / "b.png" + "\r\n"), std::string::npos);
  EXPECT_EQ(Read(out / "b.png").Width(), 30);
}

// With no output folder, every target is its own source, so each file clashes. Overwriting with
// nothing to change leaves the bytes untouched and logs no target line.
TEST(JobRun, InPlaceClashForEveryFileWithOverwriteAndRename) {
  Folder dir;
  WritePicture(dir / "a.jpg", 20, 20, {10, 20, 30});
  WritePicture(dir / "b.jpg", 20, 20, {40, 50, 60});
  const std::string a = Bytes(dir / "a.jpg"), b = Bytes(dir / "b.jpg");
  JobSettings s;
  s.files = {dir / "a.jpg", dir / "b.jpg"};
  Recorder overwrite;
  overwrite.answers = {{ClashChoice::Overwrite, false}, {ClashChoice::Overwrite, false}};
  JobResult result = Job(s).Run(overwrite);
  EXPECT_EQ(overwrite.asked, s.files);  // asked for every file
  EXPECT_EQ(Bytes(dir / "a.jpg"), a);   // untouched
  EXPECT_EQ(result.log.find("到"), std::string::npos);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.jpg", "b.jpg"}));

  Recorder rename;
  // The true flag keeps the answer for later files, so only the first clash is asked about and
  // both files get _001 copies.
  rename.answers = {{ClashChoice::AutoRename, true}};  // remembered for the rest of the job
  result = Job(s).Run(rename);
  EXPECT_EQ(rename.asked.size(), 1u);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.jpg", "a_001.jpg", "b.jpg", "b_001.jpg"}));
  EXPECT_EQ(Bytes(dir / "b_001.jpg"), b);

  Recorder cancel;
  cancel.answers = {{ClashChoice::Cancel, false}};
  result = Job(s).Run(cancel);
  EXPECT_TRUE(result.cancelled);
  EXPECT_TRUE(result.summary.empty());
  EXPECT_EQ(result.log, "从: " + dir / "a.jpg" + "\r\n");
}

TEST(JobRun, WatermarkedJpegIsWrittenAtQuality95) {
  Folder in, out;
  WritePicture(in / "a.jpg", 120, 80, {90, 120, 150});
  auto tableAt = [&](int quality, const std::string& watermark) {
    JobSettings s;
    s.outputFolder = out.path();
    s.clashPolicy = kOverwrite;
    s.jpegQuality = quality;
    // A 180-degree rotation forces a real re-encode, so the quantisation table reflects the
    // quality used for writing.
    s.operations = kRotate;
    s.rotateType = kRotate180;
    if (!watermark.empty()) {
      s.operations |= kWatermark;
      s.watermark.text = watermark;
      s.watermark.pixelHeight = 14;
    }
    s.files = {in / "a.jpg"};
    Recorder r;
    JobResult result = Job(s).Run(r);
    EXPECT_EQ(result.errors, 0) << result.log;
    return QuantTable(Bytes(out / "a.jpg"));
  };
  const std::string q95 = tableAt(95, "");
  EXPECT_NE(tableAt(40, ""), q95);
  // With a watermark, qualities 40 and 100 both produce the table written at 95.
  EXPECT_EQ(tableAt(40, "mark"), q95);
  EXPECT_EQ(tableAt(100, "mark"), q95);
}

TEST(JobRun, DontEnlargeKeepsSizeForLargerAndEqualTargets) {
  Folder in, out;
  WritePicture(in / "a.png", 300, 200, {1, 2, 3});
  struct Case {
    int w, h, ew, eh;
  } cases[] = {{600, 400, 300, 200}, {300, 200, 300, 200}, {150, 150, 150, 100}};
  for (const Case& c : cases) {
    JobSettings s;
    s.operations = kResize;
    s.dontEnlarge = true;
    s.width = c.w, s.height = c.h;
    s.outputFolder = out.path();
    s.clashPolicy = kOverwrite;
    s.files = {in / "a.png"};
    Recorder r;
    Job(s).Run(r);
    const pxedit::Image img = Read(out / "a.png");
    EXPECT_EQ(img.Width(), c.ew) << c.w;
    EXPECT_EQ(img.Height(), c.eh) << c.w;
  }
}

TEST(JobRun, AnimatedGifKeepsItsAnimationOrGivesItsFirstFrame) {
  Folder in, out;
  pxedit::GifInfo props;
  props.hasLoops = true;
  props.loops = 5;
  props.comment = "three frames";
  std::vector<uint8_t> bytes;
  pxedit::GifWriter writer;
  ASSERT_TRUE(writer.Begin(&bytes, 40, 20, props));
  const pxedit::Rgb colours[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (int k = 0; k < 3; ++k) {
    pxedit::Image f;
    ASSERT_TRUE(f.Create(40, 20, 8));
    f.SetPalette({colours[k], {255, 255, 255}});
    f.SetFrameDelay(5 + k);
    // Disposal 1 is passed for every frame; the reader must report the same value after the job
    // rewrites the file.
    ASSERT_TRUE(writer.Add(f, 1, false));
  }
  ASSERT_TRUE(writer.End());
  ASSERT_TRUE(pxedit::WriteFileAtomic(in / "anim.gif", bytes.data(), bytes.size(), nullptr));

  JobSettings s;
  s.outputFolder = out.path();
  s.operations = kResize | kRotate;
  s.rotateType = kRotateRight;
  s.resizeType = kExact;
  s.width = 10, s.height = 16;
  s.files = {in / "anim.gif"};
  Recorder r;
  ASSERT_EQ(Job(s).Run(r).errors, 0);
  const std::string written = Bytes(out / "anim.gif");
  pxedit::GifReader reader;
  ASSERT_TRUE(reader.Open(reinterpret_cast<const uint8_t*>(written.data()), written.size()));
  EXPECT_EQ(reader.Info().frames, 3);
  EXPECT_EQ(reader.Info().loops, 5);
  EXPECT_EQ(reader.Info().comment, "three frames");
  EXPECT_EQ(reader.Info().disposal, 1);
  for (int k = 0; k < 3; ++k) {
    pxedit::Image f;
    ASSERT_TRUE(reader.Next(f));
    EXPECT_EQ(f.Width(), 10);
    EXPECT_EQ(f.Height(), 16);
    EXPECT_EQ(f.FrameDelay(), 5 + k);
    // Each frame is flat, so one pixel near the middle of the rotated 10x16 frame shows which
    // colour it carried.
    EXPECT_EQ(f.PixelColour(5, 8), colours[k]);
  }

  // Converting to PNG with no operations yields only the first frame, at the source's 40x20.
  s.outputExtension = "png";
  s.operations = 0;
  ASSERT_EQ(Job(s).Run(r).errors, 0);
  const pxedit::Image first = Read(out / "anim.png");
  EXPECT_EQ(first.Width(), 40);
  EXPECT_EQ(first.PixelColour(3, 3), colours[0]);
}

TEST(JobRun, SeveralThreadsWriteWhatOneWorkerWrites) {
  Folder in;
  // Forty pictures, some missing or broken, renamed into one folder; the first output name is
  // the name of a later source, which must then be read as the job rewrote it.
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) {
    std::string leaf = std::to_string(i);
    leaf.insert(leaf.begin(), 'f');
    leaf += i % 3 ? ".png" : ".bmp";
    const std::string name = in / leaf;
    // Files 5, 16, 27 and 38 are broken and 7, 20 and 33 missing; the two sets never overlap, so
    // each failure has one cause.
    if (i % 11 == 5)
      std::ofstream(name) << "broken";
    else if (i % 13 != 7)
      WritePicture(name, 50 + i, 40, {static_cast<uint8_t>(i * 6), 100, 50});
    files.push_back(name);
  }
  WritePicture(in / "pic001.png", 10, 10, {0, 0, 255});
  // Inserted as the 21st entry. f0 is renamed to pic001.png first, so the job must read this entry
  // only after that rewrite.
  files.insert(files.begin() + 20, in / "pic001.png");

  std::string logs[2];
  std::vector<std::string> listings[2];
  for (int run = 0; run < 2; ++run) {
    Folder out;
    // Each run works on its own copy, because the renamed outputs overwrite sources inside the
    // folder.
    fs::copy(in.path(), out.path(), fs::copy_options::recursive);
    JobSettings s;
    s.operations = kRename | kResize;
    s.renamePrefix = "pic";
    s.startNumber = 1;
    s.width = 30, s.height = 30;
    s.outputExtension = "png";
    s.clashPolicy = kOverwrite;
    s.threads = run == 0 ? 1 : 4;
    for (const std::string& f : files) s.files.push_back(out.path() + f.substr(in.path().size()));
    Recorder r;
    JobResult result = Job(s).Run(r);
    logs[run] = result.log;
    // Relative to the run's own folder.
    for (size_t at; (at = logs[run].find(out.path())) != std::string::npos;)
      logs[run].replace(at, out.path().size(), "<dir>");
    for (const std::string& name : out.Names()) listings[run].push_back(name + ":" + Bytes(out / name).substr(0, 64));
    // pic001.png was rewritten from f0 before it was read as the 21st entry.
    const pxedit::Image rewritten = Read(out / "pic018.png");
    EXPECT_NE(rewritten.PixelColour(2, 2), (pxedit::Rgb{0, 0, 255})) << "run " << run;
  }
  EXPECT_EQ(logs[0], logs[1]);
  EXPECT_EQ(listings[0], listings[1]);
  EXPECT_NE(logs[1].find("错误: 打开文件错误"), std::string::npos);
  EXPECT_NE(logs[1].find("错误: 文件不存在"), std::string::npos);
}

TEST(JobRun, StopBeforeTheFirstFileEndsWithoutSummary) {
  Folder dir;
  WritePicture(dir / "a.png", 8, 8, {1, 1, 1});
  JobSettings s;
  s.files = {dir / "a.png"};
  Job job(s);
  // Stop before Run: the job reports stopped and writes neither a log line nor a summary.
  job.Stop();
  Recorder r;
  const JobResult result = job.Run(r);
  EXPECT_TRUE(result.stopped);
  EXPECT_TRUE(result.log.empty());
  EXPECT_TRUE(result.summary.empty());
}
