// pixmora --batch end to end: the program run as a script runs it, its standard output, its
// exit status and the files it leaves.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pxedit/Image.h"

namespace fs = std::filesystem;

namespace {

// status stays -1 when the command cannot be started or does not end by a normal exit, so a run
// killed by a signal never looks like a real exit code.
struct Outcome {
  int status = -1;
  std::string out;
};

// The arguments are pasted unquoted after PIXMORA_BIN into a shell command, so paths with spaces
// would split. Standard error is discarded, so out holds only what the program prints on standard
// output.
Outcome Pixmora(const std::string& args) {
  Outcome r;
  const std::string command = std::string(PIXMORA_BIN) + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
  const int status = pclose(pipe);
  // WEXITSTATUS is only meaningful after WIFEXITED, so a signal death maps to -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Each pixel's first channel holds its x and the second its y, each cut to 8 bits (x = 300 stores
// 44). The format comes from the file's extension. A failed ASSERT here returns only from this
// helper, and the test goes on.
void Picture(const std::string& path, int w, int h) {
  pxedit::Image img;
  ASSERT_TRUE(img.Create(w, h, 24));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.Row(y)[3 * x] = static_cast<uint8_t>(x), img.Row(y)[3 * x + 1] = static_cast<uint8_t>(y);
  ASSERT_TRUE(img.Save(path, pxedit::FormatOfExtension(fs::path(path).extension().string())));
}

}  // namespace

// Both results are checked in one run: the conversion with the plain stdout log, and the output's
// size after the fit resize.
TEST(PixmoraBatch, ConvertsRenamesAndReportsLikeTheProgressWindow) {
  char tmpl[] = "/tmp/pixmora-batch-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  fs::create_directory(dir + "/out");
  Picture(dir + "/a.jpg", 400, 300);
  Picture(dir + "/b.tif", 300, 400);
  // Text under a .png name, so loading it fails and its log line is an open error.
  std::ofstream(dir + "/c.png") << "broken";

  // Four inputs: two real pictures, a broken one and a missing gone.bmp. With --rename and --start
  // 7, the converted files become p007 and p008 even though two jobs run side by side.
  Outcome r = Pixmora("--batch --out " + dir +
                      "/out --format png --resize fit --width 80 --height 60 --rename --prefix p --start 7 "
                      "--watermark mark --font Sans,10 --colour ff0000 --jobs 2 " +
                      dir + "/a.jpg " + dir + "/b.tif " + dir + "/c.png " + dir + "/gone.bmp");
  // Status 1 is what a run with failed files yields here; argument errors give 2 in the next test.
  EXPECT_EQ(r.status, 1);
  // The batch prints the log with plain newlines, in the order of the argument list. A failed file
  // gets its error line instead of an output line, and the summary follows a blank line.
  EXPECT_EQ(r.out, "从: " + dir + "/a.jpg\n  到: " + dir + "/out/p007.png\n" +      //
                       "从: " + dir + "/b.tif\n  到: " + dir + "/out/p008.png\n" +  //
                       "从: " + dir + "/c.png\n  错误: 打开文件错误。\n" +          //
                       "从: " + dir + "/gone.bmp\n  错误: 文件不存在。\n" +         //
                       "\n总计文件: 4; 已转换: 2; 错误: 2。\n");
  pxedit::Image img;
  ASSERT_TRUE(img.Load(dir + "/out/p008.png", 0));
  // b.tif is 300 x 400 fitted into 80 x 60. The scale is min(80/300, 60/400) = 0.15, which gives
  // 45 x 60.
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
  // On cancel, the log stops after the source line of the first clashing file, with no summary,
  // and the status is 1.
  r = Pixmora("--batch --on-clash cancel --out " + dir + "/out --format png --rename --prefix p --start 7 " + dir +
              "/a.jpg");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "从: " + dir + "/a.jpg\n");
  fs::remove_all(dir);
}

// None of these runs names an existing file, so a status of 2 shows the arguments themselves were
// refused; a file that cannot be read gives 1 instead. Streaming args names the failing case.
TEST(PixmoraBatch, WrongArgumentsExitWithTwo) {
  for (const char* args : {"--batch", "--batch --quality 0 a.jpg", "--batch --format webp a.jpg",
                           "--batch --width 10 a.jpg", "--batch --rotate 45 a.jpg", "--batch --font Sans,12 a.jpg",
                           "--batch --out /no/such/folder a.jpg", "--batch --prefix x a.jpg", "--batch --bogus a.jpg",
                           "--batch --jobs 0 a.jpg", "--batch --resize fit --width -3 a.jpg"})
    EXPECT_EQ(Pixmora(args).status, 2) << args;
}

// Ctrl-C (SIGINT) or SIGTERM in a batch: the file in hand is abandoned and no temporary file
// is left, the files written stay, the log ends with the cancelled line, and the program ends
// by the signal as the shell expects. A failed file's cause goes to standard error.
TEST(PixmoraBatch, ASignalCancelsCleanlyAndCausesGoToStandardError) {
  char tmpl[] = "/tmp/pixmora-signal-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  fs::create_directory(dir + "/out");
  std::string files;
  // Forty large pictures, sharpened and resized one at a time, keep the batch busy long enough for
  // the signal to land while files remain.
  for (int i = 0; i < 40; ++i) {
    const std::string name = dir + "/p" + std::to_string(i) + ".png";
    Picture(name, 1200, 900);
    files += " " + name;
  }
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    // Each signal starts from an empty output folder, so the counts below belong to that run
    // alone.
    fs::remove_all(dir + "/out");
    fs::create_directory(dir + "/out");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // "exec" makes the shell replace itself with the program, so the forked pid is the program
    // itself. The kill reaches it, and waitpid sees its own termination signal.
    if (child == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      const std::string command = std::string("exec ") + PIXMORA_BIN +
                                  " --batch --jobs 1 --format jpg --sharpen --resize fit --width 1100 "
                                  "--height 800 --out " +
                                  dir + "/out" + files + " 2>/dev/null";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails; _exit skips the parent's atexit handlers and stdio flushing
      // in the forked copy.
      _exit(127);
    }
    // The parent must drop its write end, or the reads below would never see end of file after the
    // child dies.
    close(out[1]);
    std::string log;
    char buf[4096];
    // Stopped once it has written a file or two.
    while (log.find("  到: ") == std::string::npos) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      log.append(buf, static_cast<size_t>(n));
    }
    kill(child, sig);
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) log.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // The program must die by the very signal it received, not exit with a code.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_GE(log.size(), std::string("任务已取消。\n").size());
    EXPECT_EQ(log.substr(log.size() - std::string("任务已取消。\n").size()), "任务已取消。\n") << log;
    EXPECT_EQ(log.find("总计文件"), std::string::npos);
    int written = 0, parts = 0;
    for (const auto& e : fs::directory_iterator(dir + "/out")) {
      const std::string name = e.path().filename().string();
      // A name containing ".part" would be a temporary file left behind by the abandoned write.
      parts += name.find(".part") != std::string::npos;
      written += name.size() > 4 && name.substr(name.size() - 4) == ".jpg";
    }
    EXPECT_EQ(parts, 0);
    EXPECT_GE(written, 1);
    // At least one and fewer than forty .jpg files shows the signal stopped the batch part way.
    EXPECT_LT(written, 40);
  }
  // A failed file: the log's fixed words on stdout, its cause on stderr.
  std::ofstream(dir + "/broken.png") << "broken";
  const std::string errors = dir + "/errors.txt";
  // Standard output is discarded here and standard error goes to a file, so only the causes are
  // examined.
  const std::string command = std::string(PIXMORA_BIN) + " --batch --out " + dir + "/out " + dir + "/broken.png " +
                              dir + "/gone.bmp >/dev/null 2>" + errors;
  EXPECT_NE(std::system(command.c_str()), 0);
  std::ifstream in(errors);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // For the broken file only the "pixmora: path: " prefix is fixed; the cause that follows is not
  // checked.
  EXPECT_NE(all.find("pixmora: " + dir + "/broken.png: "), std::string::npos) << all;
  EXPECT_NE(all.find("pixmora: " + dir + "/gone.bmp: 文件不存在"), std::string::npos) << all;
  fs::remove_all(dir);
}
