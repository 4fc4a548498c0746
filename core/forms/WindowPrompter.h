// The windows' prompter and progress: message boxes, file dialogs, a gauge and a label.
#pragma once

#include "Prompter.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>

namespace vd {

// A Prompter made of modal Qt dialogs, each parented at the moment it is shown.
class WindowPrompter : public Prompter {
 public:
  explicit WindowPrompter(QWidget* parent = nullptr) : parent_(parent) {}
  // Affects only dialogs opened after this call.
  void setParent(QWidget* parent) { parent_ = parent; }
  void message(Icon icon, const QString& caption, const QString& text) override;
  bool ask(Buttons buttons, const QString& caption, const QString& text) override;
  QString chooseOpenFile(const QString& title, const QString& filter, const QString& dir) override;
  QString chooseDirectory(const QString& title, const QString& dir) override;
  bool askLogin(const QString& caption, const QString& text, QString* user, QString* password) override;
  QString chooseSaveFile(const QString& title, const QString& filter, const QString& dir, const QString& defaultSuffix,
                         Overwrite overwrite) override;

 private:
  QWidget* parentWidget() const;
  // A QPointer, so a destroyed parent reads as null and dialogs fall back to the active modal
  // widget or window.
  QPointer<QWidget> parent_;
};

class WidgetProgress : public Progress {
 public:
  // Neither widget is owned; both may be null, and then the matching calls do nothing.
  WidgetProgress(QProgressBar* gauge, QLabel* label) : gauge_(gauge), label_(label) {}
  void setRange(int minimum, int maximum) override;
  void setPosition(int position) override;
  void step(int by) override;
  void setText(const QString& text) override;
  void yield() override;
  // The label says so while the wait lasts, then what it said before.
  void setWaiting(const QString& text) override;
  void yieldWaiting() override;

 private:
  QPointer<QProgressBar> gauge_;
  QPointer<QLabel> label_;
  // The label's text from before the current wait, restored when the wait ends.
  QString before_;
  // True from the first non-empty setWaiting until the empty one that restores the label.
  bool waiting_ = false;
};

}  // namespace vd
