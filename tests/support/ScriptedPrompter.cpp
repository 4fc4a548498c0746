/*
 * Test prompter that replays a script. Messages are kept in shown, and questions and file choices
 * are logged. Answers and paths come first-in first-out from queues filled beforehand by answer
 * and chooseFile.
 */
#include "ScriptedPrompter.h"

#include <gtest/gtest.h>

namespace vd::test {

void ScriptedPrompter::message(Icon icon, const QString& caption, const QString& text) {
  shown.append({icon, caption, text});
}

// When the answer queue is empty, the call records a non-fatal GoogleTest failure and answers no,
// so the test runs on and reports it.
bool ScriptedPrompter::ask(Buttons, const QString& caption, const QString& text) {
  questions << text;
  if (answers_.isEmpty()) {
    ADD_FAILURE() << "unexpected question: " << caption.toStdString() << " / " << text.toStdString();
    return false;
  }
  return answers_.dequeue();
}

QString ScriptedPrompter::chooseOpenFile(const QString& title, const QString&, const QString& dir) {
  proposed << dir;
  if (files_.isEmpty()) {
    ADD_FAILURE() << "unexpected file choice: " << title.toStdString();
    return {};
  }
  return files_.dequeue();
}

// Save dialogs use the same queue and proposed log as open dialogs. The default suffix and
// overwrite mode are ignored.
QString ScriptedPrompter::chooseSaveFile(const QString& title, const QString& filter, const QString& dir,
                                         const QString&, Overwrite) {
  return chooseOpenFile(title, filter, dir);
}

QStringList ScriptedPrompter::texts() const {
  QStringList out;
  for (const Shown& s : shown) out << s.text;
  return out;
}

QStringList ScriptedPrompter::captioned() const {
  QStringList out;
  for (const Shown& s : shown) out << s.caption + QLatin1Char('|') + s.text;
  return out;
}

}  // namespace vd::test
