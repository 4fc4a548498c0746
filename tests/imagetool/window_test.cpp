// The progress window and the clash window, offscreen: a real job run through the window, the
// clash question answered through the window's own buttons, and the remembered settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>

#include "forms/ClashWindow.h"
#include "forms/ProgressWindow.h"
#include "pxedit/Image.h"
#include "QtTexts.h"

using namespace pixmora;

namespace {

// Writes a 64 by 48, 24-bit picture, choosing the saved format from the path's extension, so a
// ".png" path gives PNG input for the jobs below.
void Picture(const std::string& path) {
  pxedit::Image img;
  ASSERT_TRUE(img.Create(64, 48, 24));
  ASSERT_TRUE(img.Save(path, pxedit::FormatOfExtension(std::filesystem::path(path).extension().string())));
}

// Pumps the Qt event queue in slices of up to 20 ms until done() holds or ms milliseconds pass,
// then asks done() once more so a condition met in the last slice still counts; the window's job
// and its timers only advance while events are processed here.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

}  // namespace

TEST(ClashWindow, AsksWithTheFileNameAndGivesTheChosenAnswer) {
  ClashWindow w(QStringLiteral("/out/a.jpg"));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Pixmora"));
  EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("messageLabel"))->text(),
            QStringLiteral("文件 \"/out/a.jpg\" 已存在!\n\n请选择你想要的设置。"));
  EXPECT_TRUE(w.renameButton->isDefault());
  EXPECT_EQ(w.rememberCheck->text(), QStringLiteral("为该任务保存该设置"));
  // Ticking the box before clicking shows that Answer() carries the remember flag next to the
  // chosen button.
  w.rememberCheck->setChecked(true);
  w.overwriteButton->click();
  EXPECT_EQ(w.result(), QDialog::Accepted);
  EXPECT_EQ(w.Answer().choice, ClashChoice::Overwrite);
  EXPECT_TRUE(w.Answer().remember);
  // A second window is built because the first one has already been closed by its button; Cancel
  // is expected to give the Cancel choice.
  ClashWindow c(QStringLiteral("/out/a.jpg"));
  c.cancelButton->click();
  EXPECT_EQ(c.Answer().choice, ClashChoice::Cancel);
}

TEST(ProgressWindow, RunsTheJobShowsTheLogAndRemembersItsState) {
  QTemporaryDir dir, config;
  // Points user-scope INI settings at a temporary folder before any settings are opened, so the
  // test reads and writes its own AutoClose and Progress values and never the user's.
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
  {
    // The block ends this settings object's life before the window is built, so the window reads
    // these values.
    auto s = OpenSettings();
    s->setValue(QStringLiteral("AutoClose"), 0);
    s->setValue(QStringLiteral("Progress"), 0);
  }
  const std::string base = dir.path().toStdString();
  Picture(base + "/a.png");
  Picture(base + "/b.png");
  JobSettings settings;
  settings.operations = kRotate;
  settings.rotateType = kRotate180;
  settings.files = {base + "/a.png", base + "/b.png"};  // converted in place: each one clashes

  // With AutoClose 0 the close-when-done box starts unticked and with Progress 0 the details pane
  // starts hidden, as the checks below expect.
  ProgressWindow w(settings);
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Pixmora"));
  EXPECT_FALSE(w.autoCloseCheck->isChecked());
  EXPECT_FALSE(w.DetailsShown());
  EXPECT_EQ(w.detailsButton->text(), QStringLiteral("详细信息 >>"));
  EXPECT_FALSE(w.viewResultsButton->isEnabled());
  // The clash question is answered in the clash window itself: "自动重命名" for the rest.
  int asked = 0;
  // A zero-delay timer only fires once exec() runs the clash window's own loop, where it ticks
  // remember and clicks rename; because the answer is remembered the second file is not asked, so
  // asked ends at 1.
  w.askClash = [&](const QString& path) {
    ++asked;
    ClashWindow clash(path, &w);
    QTimer::singleShot(0, &clash, [&] {
      clash.rememberCheck->setChecked(true);
      clash.renameButton->click();
    });
    clash.exec();
    return clash.Answer();
  };
  QStringList viewed;
  w.viewResults = [&](const QStringList& files) { viewed = files; };
  w.show();
  // The stop button turning into "退出" is the sign the job has ended.
  ASSERT_TRUE(WaitFor([&] { return w.stopButton->text() == QStringLiteral("退出"); }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(w.statusLabel->text(), QStringLiteral("转换已完成。"));
  EXPECT_EQ(w.progressBar->value(), 100);
  const QString log = w.logView->toPlainText();
  // Renaming in place turns a.png into a_001.png, the first entry of the log.
  EXPECT_TRUE(log.startsWith(QString::fromStdString("从: " + base + "/a.png\n  到: " + base + "/a_001.png\n")))
      << log.toStdString();
  EXPECT_TRUE(log.endsWith(QStringLiteral("总计文件: 2; 已转换: 2; 错误: 0。")));
  ASSERT_TRUE(w.viewResultsButton->isEnabled());
  w.viewResultsButton->click();
  EXPECT_EQ(viewed.size(), 2);

  w.detailsButton->click();
  EXPECT_TRUE(w.DetailsShown());
  EXPECT_TRUE(w.logView->isVisible());
  EXPECT_EQ(w.detailsButton->text(), QStringLiteral("<< 详细信息"));
  // Exiting after showing the details is expected to store Progress as 1, while AutoClose keeps
  // the 0 the test wrote.
  w.stopButton->click();  // "退出"
  EXPECT_FALSE(w.isVisible());
  auto s = OpenSettings();
  EXPECT_EQ(s->value(QStringLiteral("Progress")).toInt(), 1);
  EXPECT_EQ(s->value(QStringLiteral("AutoClose")).toInt(), 0);
}

TEST(ProgressWindow, ClosesByItselfWhenAskedAndStopsOnRequest) {
  QTemporaryDir dir, config;
  // Each test gets a fresh settings folder, so the window starts with its default ticked
  // auto-close box.
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
  const std::string base = dir.path().toStdString();
  JobSettings settings;
  // Thirty PNGs become bitmaps under new names, so nothing clashes; the window is expected to hide
  // itself once it is done.
  settings.outputExtension = "bmp";
  for (int i = 0; i < 30; ++i) {
    Picture(base + "/p" + std::to_string(i) + ".png");
    settings.files.push_back(base + "/p" + std::to_string(i) + ".png");
  }
  {
    ProgressWindow w(settings);  // "完成后关闭" is ticked by default
    EXPECT_TRUE(w.autoCloseCheck->isChecked());
    w.show();
    ASSERT_TRUE(WaitFor([&] { return !w.isVisible(); }));
    EXPECT_EQ(w.Outcome().outputs.size(), 30u);
  }
  {
    // Stopped while the first clash is asked: the file in hand is finished, then the job ends
    // without its summary and the window closes.
    settings.outputExtension.clear();
    settings.operations = kRotate;
    settings.clashPolicy = kAsk;
    ProgressWindow w(settings);
    w.autoCloseCheck->setChecked(false);
    // The stop click arrives while the first clash is asked; answering Overwrite lets that file
    // finish, so one result remains and the outcome is marked stopped with no summary.
    w.askClash = [&](const QString&) {
      w.stopButton->click();
      return ClashAnswer{ClashChoice::Overwrite, false};
    };
    w.show();
    ASSERT_TRUE(WaitFor([&] { return !w.isVisible(); }));
    EXPECT_FALSE(w.Running());
    EXPECT_TRUE(w.Outcome().stopped);
    EXPECT_TRUE(w.Outcome().summary.empty());
    EXPECT_EQ(w.Results().size(), 1);
  }
}

int main(int argc, char** argv) {
  // The platform has to be chosen before QApplication is constructed; offscreen lets the windows
  // be shown without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// pixmora's Qt dialogs and buttons speak Chinese as the client's do (the same code).
TEST(PixmoraTexts, QtsOwnButtonsAndDialogsAreChinese) {
  // Installs the translations on the running application, so Qt's standard buttons and file dialog
  // texts come out in Chinese.
  vd::InstallChineseQtTexts(*qApp);
  QMessageBox box(QMessageBox::Information, QStringLiteral("Pixmora"), QStringLiteral("转换已完成。"), QMessageBox::Ok);
  EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("查找范围："));
}
