// The command line's prompter and progress: messages on stderr, questions answered by
// --yes or typed on a terminal, a progress bar on stderr.
#pragma once

#include "Prompter.h"

namespace vd {

class TerminalPrompter : public Prompter {
 public:
  // assumeYes answers every question with Yes (vdcli --yes).
  explicit TerminalPrompter(bool assumeYes) : assumeYes_(assumeYes) {}
  void setAnswerYes(bool assumeYes) { assumeYes_ = assumeYes; }
  void message(Icon icon, const QString& caption, const QString& text) override;
  bool ask(Buttons buttons, const QString& caption, const QString& text) override;
  QString chooseOpenFile(const QString&, const QString&, const QString&) override { return {}; }
  QString chooseSaveFile(const QString& title, const QString&, const QString&, const QString&, Overwrite) override;
  // The file the command line named for a save choice (--backup); without one the
  // choice counts as cancelled.
  void setSaveFile(const QString& path) { saveFile_ = path; }
  int errorCount() const { return errors_; }

 private:
  bool assumeYes_;
  int errors_ = 0;
  QString saveFile_;
};

bool StandardErrorIsTerminal();

class TerminalProgress : public Progress {
 public:
  void setRange(int minimum, int maximum) override;
  void setPosition(int position) override;
  void step(int by) override;
  void setText(const QString& text) override;
  void finish();
  ~TerminalProgress() override { finish(); }

 private:
  void draw();
  int min_ = 0, max_ = 0, pos_ = 0, lastPercent_ = -1;
  bool drawn_ = false;
  // On a terminal the bar is redrawn in place; into a file or a pipe a line every tenth.
  bool terminal_ = StandardErrorIsTerminal();
};

}  // namespace vd
