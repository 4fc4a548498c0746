/*
 * Shows the prompter's message boxes, question boxes, login dialog and file dialogs with Qt, each
 * modal and run by exec(), and reports progress through a progress bar and a label. Every dialog
 * gets its parent from parentWidget(), which tries an explicit parent first, then the active modal
 * widget, then the active window. Message and question boxes are widened by FitLines before they
 * are shown. File dialogs are set up by PrepareFileDialog and read by ChosenFile, which remembers
 * an accepted choice under the dialog's title. Progress calls do nothing once their widget is
 * gone, and they pump the event loop so the label repaints during long work.
 */
#include "WindowPrompter.h"

#include "FileDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>

namespace vd {

namespace {

// A box wide enough for its longest line (up to most of the screen), so that a message
// breaks where its text does, at a phrase, not wherever the default width runs out; and for
// its caption (the program's name when it has none), which the title bar would elide.
void FitLines(QMessageBox& box, const QString& caption, const QString& text) {
  int longest = 0;
  // A run of CR and LF characters counts as one break, so CRLF line endings split a line once
  // rather than adding an empty line between.
  static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
  for (const QString& line : text.split(breaks)) longest = qMax(longest, box.fontMetrics().horizontalAdvance(line));
  const QString title = caption.isEmpty() ? QGuiApplication::applicationDisplayName() : caption;
  // The title bar's own buttons take about as much as the box's icon and margins give back.
  longest = qMax(longest, box.fontMetrics().horizontalAdvance(title) + box.fontMetrics().height() * 4);
  const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
  const int cap = screen ? screen->availableGeometry().width() * 4 / 5 : 800;
  // The rule applies only to the box's text label, picked out by its Qt object name, and the cap
  // wins over the measured width, so a very long line still wraps within four fifths of the
  // screen.
  box.setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { min-width: %1px; }").arg(qMin(longest + 8, cap)));
}

}  // namespace

// May return null when no parent was set and no window is active; the dialog is then top-level. A
// modal widget is tried before the active window, so a prompt raised from inside another dialog
// stacks over that dialog.
QWidget* WindowPrompter::parentWidget() const {
  if (parent_) return parent_;
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  return QApplication::activeWindow();
}

// Any icon other than Error, Warning or Question is shown as Information; the box blocks until the
// operator closes it.
void WindowPrompter::message(Icon icon, const QString& caption, const QString& text) {
  QMessageBox::Icon i = QMessageBox::Information;
  if (icon == Icon::Error) i = QMessageBox::Critical;
  if (icon == Icon::Warning) i = QMessageBox::Warning;
  if (icon == Icon::Question) i = QMessageBox::Question;
  QMessageBox box(i, caption, text, QMessageBox::Ok, parentWidget());
  box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
  FitLines(box, caption, text);
  box.exec();
}

// Returns true only when exec() reports Yes or OK, so No, Cancel and any other way of closing the
// box give false. Any value of buttons other than YesNo gives an OK/Cancel box.
bool WindowPrompter::ask(Buttons buttons, const QString& caption, const QString& text) {
  const bool yesNo = buttons == Buttons::YesNo;
  QMessageBox box(QMessageBox::Question, caption, text,
                  yesNo ? (QMessageBox::Yes | QMessageBox::No) : (QMessageBox::Ok | QMessageBox::Cancel),
                  parentWidget());
  FitLines(box, caption, text);
  if (yesNo) {
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
  } else {
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
  }
  const int answer = box.exec();
  return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
}

// user is both input and output: its value fills the name field, and focus goes to the password
// field when a name is already known. Both outputs are written only when the dialog is accepted,
// with the name trimmed and the password kept as typed. On cancel they keep their values and the
// method returns false. The widgets are children of the stack dialog and are destroyed with it on
// return.
bool WindowPrompter::askLogin(const QString& caption, const QString& text, QString* user, QString* password) {
  QDialog dialog(parentWidget());
  dialog.setObjectName(QStringLiteral("frmServerLogin"));
  dialog.setWindowTitle(caption);
  auto* why = new QLabel(text, &dialog);
  why->setWordWrap(true);
  auto* name = new QLineEdit(*user, &dialog);
  name->setObjectName(QStringLiteral("edtServerUser"));
  auto* secret = new QLineEdit(&dialog);
  secret->setObjectName(QStringLiteral("edtServerPwd"));
  secret->setEchoMode(QLineEdit::Password);
  // The form layout has no parent until addLayout below puts it inside the dialog's layout.
  auto* fields = new QFormLayout;
  fields->addRow(QStringLiteral("服务器用户名："), name);
  fields->addRow(QStringLiteral("服务器密码："), secret);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(why);
  layout->addLayout(fields);
  layout->addWidget(buttons);
  dialog.setMinimumWidth(420);
  (user->isEmpty() ? name : secret)->setFocus();
  if (dialog.exec() != QDialog::Accepted) return false;
  *user = name->text().trimmed();
  *password = secret->text();
  return true;
}

namespace {

// The file or folder the operator chose in the dialog (empty when cancelled), remembered for
// the dialog's purpose.
QString ChosenFile(QFileDialog& dialog, const QString& purpose) {
  // Cancelling, or accepting with nothing selected, returns an empty string and remembers nothing.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  RememberChoice(purpose, dialog.selectedFiles().first());
  return dialog.selectedFiles().first();
}

}  // namespace

QString WindowPrompter::chooseOpenFile(const QString& title, const QString& filter, const QString& dir) {
  QFileDialog dialog(parentWidget(), title, QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Only an existing file can be accepted.
  dialog.setFileMode(QFileDialog::ExistingFile);
  PrepareFileDialog(dialog, title, dir);
  return ChosenFile(dialog, title);
}

QString WindowPrompter::chooseDirectory(const QString& title, const QString& dir) {
  QFileDialog dialog(parentWidget(), title);
  dialog.setFileMode(QFileDialog::Directory);
  // With Directory mode this lists only folders, so the returned path is a folder.
  dialog.setOption(QFileDialog::ShowDirsOnly);
  PrepareFileDialog(dialog, title, dir);
  return ChosenFile(dialog, title);
}

QString WindowPrompter::chooseSaveFile(const QString& title, const QString& filter, const QString& dir,
                                       const QString& defaultSuffix, Overwrite overwrite) {
  QFileDialog dialog(parentWidget(), title, QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // The caller's own "文件已经存在是否覆盖？" is the only question the operator gets.
  if (overwrite == Overwrite::CallerAsks) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  // Qt appends this suffix when the typed name has none; an empty suffix appends nothing.
  dialog.setDefaultSuffix(defaultSuffix);
  PrepareFileDialog(dialog, title, dir);
  return ChosenFile(dialog, title);
}

void WidgetProgress::setRange(int minimum, int maximum) {
  // The pointers are QPointer, so a deleted gauge or label reads as null and each progress call on
  // it does nothing.
  if (gauge_) gauge_->setRange(minimum, maximum);
}

void WidgetProgress::setPosition(int position) {
  if (gauge_) gauge_->setValue(position);
}

void WidgetProgress::step(int by) {
  // Adds to the bar's current value; QProgressBar ignores a value outside its range, so stepping
  // past the maximum leaves the bar where it was.
  if (gauge_) gauge_->setValue(gauge_->value() + by);
}

void WidgetProgress::setText(const QString& text) {
  if (label_) label_->setText(text);
  // Events, user input included, are pumped after each text change, so the new text is painted
  // while the caller keeps working.
  yield();
}

void WidgetProgress::yield() { QCoreApplication::processEvents(); }

// Only the first non-empty text of a wait saves the label: setWaiting("W1") over "A" saves "A",
// setWaiting("W2") keeps "A" saved, and setWaiting("") puts "A" back. An empty text when no wait
// is active changes nothing.
void WidgetProgress::setWaiting(const QString& text) {
  if (label_ && !text.isEmpty()) {
    if (!waiting_) before_ = label_->text();
    waiting_ = true;
    label_->setText(text);
  } else if (label_ && waiting_) {
    label_->setText(before_);
    waiting_ = false;
  }
  yieldWaiting();
}

// User input stays queued for a later pass of the event loop, so clicks during a wait are not
// handled while the label repaints.
void WidgetProgress::yieldWaiting() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace vd
