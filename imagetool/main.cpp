// pixmora: converts, resizes, rotates, marks and renames image files in bulk. With --batch it
// runs without a window, for scripts and servers: the job's log on standard output, progress on
// standard error when that is a terminal.
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "BatchOptions.h"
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
  pixmora::ClashAnswer AskClash(const std::string&) override {
    return {cancelOnClash_ ? pixmora::ClashChoice::Cancel : pixmora::ClashChoice::AutoRename, false};
  }

 private:
  bool cancelOnClash_;
  bool tty_;
  bool shown_ = false;
};

int RunBatch(const pixmora::JobSettings& settings) {
  const bool cancelOnClash = settings.clashPolicy == pixmora::kAsk;
  pixmora::JobResult result;
  {
    TerminalObserver observer(cancelOnClash);
    pixmora::Job job(settings);
    result = job.Run(observer);
  }
  if (!result.summary.empty()) std::fputs("\n", stdout);
  if (result.cancelled) std::fputs("任务已取消。\n", stderr);
  std::fflush(stdout);
  return result.errors == 0 && !result.cancelled ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("pixmora %s\n", VD_VERSION);
    return 0;
  }
  pixmora::BatchOptions options;
  std::string error;
  if (args.empty()) {
    // The tool window on its own.
    QApplication app(argc, argv);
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
  QApplication app(argc, argv);
  pixmora::ToolWindow window;
  QStringList files;
  for (const std::string& f : options.settings.files) files << QFileInfo(QString::fromStdString(f)).absoluteFilePath();
  window.addFiles(files);
  window.show();
  return app.exec();
}
