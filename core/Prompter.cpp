/*
 * Keeps one process-wide pointer to the installed Prompter and sends the shared message helpers
 * through it, or through a terminal prompter when none is installed.
 */
#include "Prompter.h"

#include "TerminalPrompter.h"

namespace vd {

namespace {

Prompter*& Installed() {
  static Prompter* prompter = nullptr;
  return prompter;
}

}  // namespace

Prompter& CurrentPrompter() {
  static TerminalPrompter fallback(false);
  Prompter* p = Installed();
  return p ? *p : fallback;
}

void SetCurrentPrompter(Prompter* prompter) { Installed() = prompter; }

// The replaced prompter comes back on destruction, so nested scopes must end in the reverse order
// of their start.
ScopedPrompter::ScopedPrompter(Prompter& prompter) : previous_(Installed()) { Installed() = &prompter; }
ScopedPrompter::~ScopedPrompter() { Installed() = previous_; }

void ShowError(const QString& text) { CurrentPrompter().error(text); }

bool ShowInfo(const QString& text) {
  CurrentPrompter().message(Prompter::Icon::Information, QString(), text);
  // Always reports true, whatever the prompter did.
  return true;
}

bool AskYesNo(const QString& text) { return CurrentPrompter().ask(Prompter::Buttons::YesNo, QString(), text); }

void ShowNotYetAvailable(const QString& what) {
  CurrentPrompter().notice(QStringLiteral("“%1”功能尚未提供，将在以后的版本中加入。").arg(what));
}

bool AskOkCancel(const QString& text, const QString& caption) {
  return CurrentPrompter().ask(Prompter::Buttons::OkCancel, caption, text);
}

}  // namespace vd
