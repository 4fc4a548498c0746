// pixmora: converts, resizes, rotates, marks and renames image files in bulk. With --batch it
// runs without a window, for scripts and servers: the job's log on standard output, progress on
// standard error when that is a terminal.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "BatchOptions.h"
#include "ManPage.h"
#include "QtTexts.h"
#include "forms/ToolWindow.h"

namespace {

class TerminalObserver : public pixmora::JobObserver {
 public:
  explicit TerminalObserver(bool cancelOnClash) : cancelOnClash_(cancelOnClash), tty_(isatty(STDERR_FILENO)) {}
  ~TerminalObserver() override {
    if (tty_ && shown_) std::fputs("\n", stderr);
  }

  void Log(const std::string& text) override {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      out += text[i];
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  void Progress(int percent) override {
    if (!tty_) return;
    std::fprintf(stderr, "\r进度: %3d%%", percent);
    std::fflush(stderr);
    shown_ = true;
  }
  // The reason of a failed file, on standard error (the log keeps its fixed words).
  void Cause(const std::string& source, const std::string& why) override {
    if (tty_ && shown_) std::fputs("\n", stderr);
    std::fprintf(stderr, "pixmora: %s: %s\n", source.c_str(), why.c_str());
    std::fflush(stderr);
  }
  pixmora::ClashAnswer AskClash(const std::string&) override {
    return {cancelOnClash_ ? pixmora::ClashChoice::Cancel : pixmora::ClashChoice::AutoRename, false};
  }

 private:
  bool cancelOnClash_;
  bool tty_;
  bool shown_ = false;
};

// The job a signal stops (a lock-free atomic store, which a signal handler may make), and
// the signal that stopped it.
pixmora::Job* g_running = nullptr;
volatile std::sig_atomic_t g_signal = 0;

void OnStopSignal(int signal) {
  g_signal = signal;
  if (g_running) g_running->Abandon();
}

int RunBatch(const pixmora::JobSettings& settings) {
  const bool cancelOnClash = settings.clashPolicy == pixmora::kAsk;
  pixmora::JobResult result;
  {
    TerminalObserver observer(cancelOnClash);
    pixmora::Job job(settings);
    // Ctrl-C or SIGTERM: the file in hand is abandoned (its temporary file removed), the
    // files written stay, and the log says the job was cancelled.
    g_running = &job;
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{};
    sigaction(SIGINT, &stop, &oldInt);
    sigaction(SIGTERM, &stop, &oldTerm);
    result = job.Run(observer);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    g_running = nullptr;
  }
  if (!result.summary.empty()) std::fputs("\n", stdout);
  if (result.cancelled) std::fputs("任务已取消。\n", stderr);
  if (g_signal != 0) {
    std::fputs("\r\n任务已取消。\n", stdout);
    std::fflush(stdout);
    // Ended by the signal, as the shell expects of a program that was: a script's loop or a
    // caller's Ctrl-C stops too (status 128 + the signal's number).
    const int signal = g_signal;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return 1;
  }
  std::fflush(stdout);
  return result.errors == 0 && !result.cancelled ? 0 : 1;
}

// The manual page pixmora(1), read from the usage --help prints: its usage lines, each option
// with its text, and the exit status.
std::string ManualPage() {
  vd::man::Page page;
  page.name = "pixmora";
  page.version = "pixmora " VD_VERSION;
  page.title = "Veldana";
  page.summary = "批量转换图像（bulk image converter）";
  page.description =
      "pixmora 一次转换许多图像：JPEG、BMP、PCX、GIF、PNG 和 TIFF 之间互相转换，调整大小、旋转、重命名、加水印。"
      "不带 --batch 时打开窗口（命令行上的文件已选中）；带 --batch 时在终端中转换，每个文件一行，最后是汇总。\n"
      "pixmora converts many pictures at once, in a window or from the command line (--batch).";
  page.synopsis = {"pixmora [FILE...]", "pixmora --version"};
  vd::man::Page::Items options{"选项 OPTIONS", {}};
  std::string exitStatus;
  const std::string usage = pixmora::kBatchUsage;
  size_t start = 0;
  while (start < usage.size()) {
    size_t end = usage.find('\n', start);
    if (end == std::string::npos) end = usage.size();
    const std::string line = usage.substr(start, end - start);
    start = end + 1;
    const std::string usagePrefix = "用法: ", exitPrefix = "退出状态: ";
    if (line.rfind(usagePrefix, 0) == 0) {
      page.synopsis.insert(page.synopsis.begin() + 1, line.substr(usagePrefix.size()));
    } else if (line.rfind(exitPrefix, 0) == 0) {
      exitStatus = line.substr(exitPrefix.size());
    } else if (line.rfind("  --", 0) == 0) {
      // The option and its value, then at least two spaces, then what it does.
      const std::string body = line.substr(2);
      size_t gap = body.find("  ");
      if (gap == std::string::npos) gap = body.size();
      size_t text = body.find_first_not_of(' ', gap);
      options.items.push_back({body.substr(0, gap), text == std::string::npos ? std::string() : body.substr(text)});
    } else if (!line.empty() && line[0] == ' ' && page.synopsis.size() > 2) {
      // A usage line continued.
      std::string& last = page.synopsis[page.synopsis.size() - 2];
      last += " " + line.substr(line.find_first_not_of(' '));
    }
  }
  page.lists.push_back(options);
  page.sections = {{"退出状态 EXIT STATUS", exitStatus},
                   {"文件 FILES", "~/.config/Pixmora/pixmora.ini：窗口中的选项、布局和看图设置（每个操作员一份）。"},
                   {"参见 SEE ALSO", "vd(1), vdcli(1)"}};
  return page.render();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("pixmora %s\n", VD_VERSION);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--manpage") {  // for the build: the manual page
    std::fputs(ManualPage().c_str(), stdout);
    return 0;
  }
  pixmora::BatchOptions options;
  std::string error;
  if (args.empty()) {
    // The tool window on its own.
    vd::PrepareLocaleEnvironment();
    QApplication app(argc, argv);
    vd::InstallChineseQtTexts(app);
    pixmora::ToolWindow window;
    window.show();
    return app.exec();
  }
  if (!pixmora::ParseBatchOptions(args, &options, &error)) {
    std::fprintf(stderr, "pixmora: %s\n%s", error.c_str(), pixmora::kBatchUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(pixmora::kBatchUsage, stdout);
    return 0;
  }
  if (options.batch) return RunBatch(options.settings);

  // Without --batch the tool window opens, with the files named on the command line chosen.
  bool optionsGiven = false;
  for (const std::string& a : args) optionsGiven |= !a.empty() && a[0] == '-' && a != "--";
  if (optionsGiven) {
    std::fprintf(stderr, "pixmora: 选项只能与 --batch 一起用\n%s", pixmora::kBatchUsage);
    return 2;
  }
  vd::PrepareLocaleEnvironment();
  QApplication app(argc, argv);
  vd::InstallChineseQtTexts(app);
  pixmora::ToolWindow window;
  QStringList files;
  for (const std::string& f : options.settings.files) files << QFileInfo(QString::fromStdString(f)).absoluteFilePath();
  window.addFiles(files);
  window.show();
  return app.exec();
}
