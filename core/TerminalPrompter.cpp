/*
 * Lets command-line runs prompt and report progress without windows. Messages and questions go to
 * stderr and answers come from stdin; progress is either a bar redrawn in place on a terminal or a
 * line every tenth elsewhere.
 */
#include "TerminalPrompter.h"

#include <cstdio>
#include <iostream>
#include <string>

#include <unistd.h>

namespace vd {

void TerminalPrompter::message(Icon icon, const QString& caption, const QString& text) {
  // Error messages are counted in errors_.
  if (icon == Icon::Error) ++errors_;
  const QString head = caption.isEmpty() ? QString() : caption + QStringLiteral("：");
  std::fprintf(stderr, "%s%s\n", head.toUtf8().constData(), text.toUtf8().constData());
}

bool TerminalPrompter::ask(Buttons buttons, const QString& caption, const QString& text) {
  const QString head = caption.isEmpty() ? QString() : caption + QStringLiteral("：");
  if (assumeYes_) {
    std::fprintf(stderr, "%s%s [yes]\n", head.toUtf8().constData(), text.toUtf8().constData());
    return true;
  }
  // Without a terminal on stdin the answer is no, so a script never waits for input.
  if (!isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "%s%s [no: use --yes to answer yes]\n", head.toUtf8().constData(), text.toUtf8().constData());
    return false;
  }
  std::fprintf(stderr, "%s%s (y/n) ", head.toUtf8().constData(), text.toUtf8().constData());
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  // Only an answer starting with y or Y counts as yes; an empty line or end of input is no.
  return !line.empty() && (line[0] == 'y' || line[0] == 'Y');
}

// Only the title is used; the preset saveFile_ is returned, and an empty one means cancelled.
QString TerminalPrompter::chooseSaveFile(const QString& title, const QString&, const QString&, const QString&,
                                         Overwrite) {
  if (saveFile_.isEmpty()) std::fprintf(stderr, "%s：没有指定文件，已取消\n", title.toUtf8().constData());
  return saveFile_;
}

bool StandardErrorIsTerminal() { return isatty(fileno(stderr)) != 0; }

void TerminalProgress::setRange(int minimum, int maximum) {
  min_ = minimum;
  max_ = maximum;
  pos_ = minimum;
  // Setting it to -1 makes the first draw after a new range always print.
  lastPercent_ = -1;
}

void TerminalProgress::setPosition(int position) {
  pos_ = position;
  draw();
}

void TerminalProgress::step(int by) {
  pos_ += by;
  draw();
}

void TerminalProgress::setText(const QString& text) {
  // The bar's line is ended first so the text does not land on it.
  finish();
  std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

void TerminalProgress::draw() {
  // An empty or reversed range draws nothing, which also keeps the division from being by zero.
  if (max_ <= min_) return;
  const int percent = qBound(0, int(100.0 * (pos_ - min_) / (max_ - min_)), 100);
  if (percent == lastPercent_) return;
  if (!terminal_) {
    // Into a file or a pipe: a plain line every tenth, no bar redrawn in place.
    if (lastPercent_ >= 0 && percent / 10 == lastPercent_ / 10) return;
    lastPercent_ = percent;
    std::fprintf(stderr, "%d%%\n", percent / 10 * 10);
    return;
  }
  lastPercent_ = percent;
  // Twenty cells at 5% each; for example, 47% fills 9.
  const int filled = qBound(0, percent / 5, 20);
  std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(), std::string(20 - filled, ' ').c_str(),
               percent);
  drawn_ = true;
}

void TerminalProgress::finish() {
  if (drawn_) std::fprintf(stderr, "\n");
  drawn_ = false;
}

}  // namespace vd
