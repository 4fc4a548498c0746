// A prompter for tests: records every message and answers questions from a queue;
// a question nobody expected fails the test.
#pragma once

#include "Prompter.h"

#include <QList>
#include <QQueue>
#include <QStringList>

#include <ostream>

// Readable test failures for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace vd::test {

struct Shown {
  Prompter::Icon icon;
  QString caption;
  QString text;
};

class ScriptedPrompter : public Prompter {
 public:
  void message(Icon icon, const QString& caption, const QString& text) override;
  bool ask(Buttons buttons, const QString& caption, const QString& text) override;
  QString chooseOpenFile(const QString& title, const QString& filter, const QString& dir) override;
  QString chooseSaveFile(const QString& title, const QString& filter, const QString& dir, const QString& defaultSuffix,
                         Overwrite overwrite) override;
  QString chooseDirectory(const QString& title, const QString& dir) override { return chooseOpenFile(title, {}, dir); }

  bool askLogin(const QString& caption, const QString& text, QString* user, QString* password) override {
    questions << text;
    if (logins_.isEmpty()) return false;
    const QStringList login = logins_.dequeue();
    *user = login.value(0), *password = login.value(1);
    return true;
  }
  void answerLogin(const QString& user, const QString& password) { logins_.enqueue({user, password}); }

  void answer(bool yes) { answers_.enqueue(yes); }
  void chooseFile(const QString& path) { files_.enqueue(path); }

  QList<Shown> shown;     // every message, in order
  QStringList questions;  // every question's text, in order
  QStringList proposed;   // the folder or file every file choice started from
  QStringList texts() const;
  // "caption|text" of every message
  QStringList captioned() const;
  void clear() {
    shown.clear();
    questions.clear();
  }

 private:
  QQueue<bool> answers_;
  QQueue<QString> files_;
  QQueue<QStringList> logins_;
};

class RecordingProgress : public Progress {
 public:
  void setRange(int minimum, int maximum) override { min = minimum, max = maximum; }
  void setPosition(int p) override { position = p; }
  void step(int by) override { position += by; }
  void setText(const QString& t) override { texts << t; }
  void yield() override { ++yields; }
  int min = 0, max = 0, position = 0, yields = 0;
  QStringList texts;
};

}  // namespace vd::test
