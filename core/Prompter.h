// How logic talks to the operator (messages, questions, file choice) and reports long work.
// Windows, the command line and the tests each supply their own implementation.
#pragma once

#include <QString>

namespace vd {

class Prompter {
 public:
  enum class Icon { Error, Information, Warning, Question };
  enum class Buttons { YesNo, OkCancel };

  virtual ~Prompter() = default;
  virtual void message(Icon icon, const QString& caption, const QString& text) = 0;
  // True only for Yes or OK.
  virtual bool ask(Buttons buttons, const QString& caption, const QString& text) = 0;
  // Empty when the operator cancels.
  virtual QString chooseOpenFile(const QString& title, const QString& filter, const QString& dir) = 0;
  // The dialog asks before choosing an existing file unless the caller asks itself.
  enum class Overwrite { DialogAsks, CallerAsks };
  virtual QString chooseSaveFile(const QString& title, const QString& filter, const QString& dir,
                                 const QString& defaultSuffix, Overwrite overwrite = Overwrite::DialogAsks) = 0;

  // A folder; empty when the operator cancels (or nobody can be asked).
  virtual QString chooseDirectory(const QString& title, const QString& dir) { return {}; }

  // The user and password of a login the program cannot make alone (the office's database
  // server), with the user proposed; false when the operator cancels or nobody can be asked.
  virtual bool askLogin(const QString& caption, const QString& text, QString* user, QString* password) { return false; }

  // The system's standard boxes.
  void error(const QString& text) { message(Icon::Error, QStringLiteral("错误"), text); }
  void notice(const QString& text) { message(Icon::Warning, QStringLiteral("注意"), text); }
  void success(const QString& text) { message(Icon::Information, QStringLiteral("提示"), text); }
  // A success whose box is captioned "注意": the information icon all the same.
  void done(const QString& text) { message(Icon::Information, QStringLiteral("注意"), text); }
  bool confirm(const QString& text) { return ask(Buttons::YesNo, QStringLiteral("确认"), text); }
  bool question(const QString& text) { return ask(Buttons::YesNo, QStringLiteral("询问"), text); }
};

class Progress {
 public:
  virtual ~Progress() = default;
  virtual void setRange(int minimum, int maximum) = 0;
  virtual void setPosition(int position) = 0;
  virtual void step(int by = 1) = 0;
  virtual void setText(const QString& text) = 0;
  // Lets the user interface repaint between rows.
  virtual void yield() {}
  // A wait for another station: its text while it lasts, an empty one when it is over.
  virtual void setWaiting(const QString& text) {
    if (!text.isEmpty()) setText(text);
  }
  // Lets the user interface repaint while the wait lasts (without taking the operator's input,
  // which would start other work on the waiting connection).
  virtual void yieldWaiting() { yield(); }
};

class NullProgress : public Progress {
 public:
  void setRange(int, int) override {}
  void setPosition(int) override {}
  void step(int) override {}
  void setText(const QString&) override {}
};

// The prompter of this process: windows install theirs at start, vdcli its terminal one,
// tests a scripted one. Without one installed, messages go to stderr and questions say No.
Prompter& CurrentPrompter();
void SetCurrentPrompter(Prompter* prompter);

class ScopedPrompter {
 public:
  explicit ScopedPrompter(Prompter& prompter);
  ~ScopedPrompter();

 private:
  Prompter* previous_;
};

// The message boxes of the shared helpers.
void ShowError(const QString& text);
bool ShowInfo(const QString& text);
bool AskYesNo(const QString& text);
bool AskOkCancel(const QString& text, const QString& caption);
// A command whose window comes with a later version says so (caption "注意").
void ShowNotYetAvailable(const QString& what);

}  // namespace vd
