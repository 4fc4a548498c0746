// pixmora --batch end to end: the program run as a script runs it, its standard output, its
// exit status and the files it leaves.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pxedit/Image.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome Pixmora(const std::string& args) {
  Outcome r;
  const std::string command = std::string(PIXMORA_BIN) + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void Picture(const std::string& path, int w, int h) {
  pxedit::Image img;
  ASSERT_TRUE(img.Create(w, h, 24));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.Row(y)[3 * x] = static_cast<uint8_t>(x), img.Row(y)[3 * x + 1] = static_cast<uint8_t>(y);
  ASSERT_TRUE(img.Save(path, pxedit::FormatOfExtension(fs::path(path).extension().string())));
}

}  // namespace

TEST(PixmoraBatch, ConvertsRenamesAndReportsLikeTheProgressWindow) {
  char tmpl[] = "/tmp/pixmora-batch-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  fs::create_directory(dir + "/out");
  Picture(dir + "/a.jpg", 400, 300);
  Picture(dir + "/b.tif", 300, 400);
  std::ofstream(dir + "/c.png") << "broken";

  Outcome r = Pixmora("--batch --out " + dir +
                      "/out --format png --resize fit --width 80 --height 60 --rename --prefix p --start 7 "
                      "--watermark mark --font Sans,10 --colour ff0000 --jobs 2 " +
                      dir + "/a.jpg " + dir + "/b.tif " + dir + "/c.png " + dir + "/gone.bmp");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "从: " + dir + "/a.jpg\n  到: " + dir + "/out/p007.png\n" +      //
                       "从: " + dir + "/b.tif\n  到: " + dir + "/out/p008.png\n" +  //
                       "从: " + dir + "/c.png\n  错误: 打开文件错误。\n" +          //
                       "从: " + dir + "/gone.bmp\n  错误: 文件不存在。\n" +         //
                       "\n总计文件: 4; 已转换: 2; 错误: 2。\n");
  pxedit::Image img;
  ASSERT_TRUE(img.Load(dir + "/out/p008.png", 0));
  EXPECT_EQ(img.Width(), 45);
  EXPECT_EQ(img.Height(), 60);

  // Run again: nothing is overwritten unless asked; cancel stops at the first clash.
  r = Pixmora("--batch --out " + dir + "/out --format png --rename --prefix p --start 7 " + dir + "/a.jpg");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  到: " + dir + "/out/p007_001.png\n"), std::string::npos);
  r = Pixmora("--batch --on-clash overwrite --out " + dir + "/out --format png --rename --prefix p --start 7 " + dir +
              "/a.jpg");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  到: " + dir + "/out/p007.png\n"), std::string::npos);
  r = Pixmora("--batch --on-clash cancel --out " + dir + "/out --format png --rename --prefix p --start 7 " + dir +
              "/a.jpg");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "从: " + dir + "/a.jpg\n");
  fs::remove_all(dir);
}

TEST(PixmoraBatch, WrongArgumentsExitWithTwo) {
  for (const char* args : {"--batch", "--batch --quality 0 a.jpg", "--batch --format webp a.jpg",
                           "--batch --width 10 a.jpg", "--batch --rotate 45 a.jpg", "--batch --font Sans,12 a.jpg",
                           "--batch --out /no/such/folder a.jpg", "--batch --prefix x a.jpg", "--batch --bogus a.jpg",
                           "--batch --jobs 0 a.jpg", "--batch --resize fit --width -3 a.jpg"})
    EXPECT_EQ(Pixmora(args).status, 2) << args;
}
