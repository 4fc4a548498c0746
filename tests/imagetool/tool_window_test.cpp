// The tool window, its settings and the viewer, offscreen, over real folders of pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Folder.h"
#include "forms/ProgressWindow.h"
#include "forms/ToolSettings.h"
#include "forms/ToolWindow.h"
#include "forms/ViewerWindow.h"
#include "pxedit/Codecs.h"
#include "pxedit/Image.h"

using namespace pixmora;

namespace {

// Writes a solid w by h picture of one colour, saved in the format that the path's extension
// selects. ASSERT_TRUE inside a void helper returns only from the helper, so on failure the test
// is marked failed but the caller keeps going.
void Picture(const QString& path, int w, int h, pxedit::Rgb colour = {200, 30, 30}) {
  pxedit::Image img;
  ASSERT_TRUE(img.Create(w, h, 24));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Row(y) points at the start of row y, with three bytes per pixel stored in r, g, b order.
      uint8_t* p = img.Row(y) + 3 * x;
      p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
    }
  const std::string p = path.toStdString();
  ASSERT_TRUE(img.Save(p, pxedit::FormatOfExtension(std::filesystem::path(p).extension().string())));
}

// Runs the Qt event loop in slices of up to 20 ms until done() holds or ms milliseconds pass. It
// then checks done() once more, so a condition met during the last slice still counts.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// A settings profile of its own for each test.
class Profile {
 public:
  // Points user-scope INI settings at a fresh temporary folder, so each test starts from the
  // defaults and its writes vanish with the folder. It must be built before any settings are
  // opened.
  Profile() { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path()); }

 private:
  QTemporaryDir dir_;
};

// Holds the text of the most recent modal box accepted by CloseMessagesAsTheyCome. Tests clear it
// or compare against it after an action.
QString g_lastMessage;
// Every 10 ms, accepts whatever modal message box is active, records its text, then schedules
// itself again, so it keeps polling for the rest of the process. A box opened by a synchronous
// call is still caught because that box's own event loop runs the timer.
void CloseMessagesAsTheyCome() {
  QTimer::singleShot(10, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      g_lastMessage = box->text();
      box->accept();
    }
    CloseMessagesAsTheyCome();
  });
}

}  // namespace

// Only picture extensions are listed, matched without regard to case. A text file, a name without
// an extension and a folder named like a picture are all left out.
TEST(ToolFolder, ListsImageTypesInByteOrderAndSizesThumbnails) {
  QTemporaryDir dir;
  for (const char* name : {"photo.JPEG", "b.png", "A.tif", "notes.txt", "x.pcx", "noext"})
    std::ofstream((dir.path() + "/" + name).toStdString()) << "x";
  QDir(dir.path()).mkdir(QStringLiteral("sub.jpg"));
  // "A.tif" comes before "b.png" because 'A' (65) sorts below 'b' (98) in byte order.
  EXPECT_EQ(ListImages(dir.path().toStdString()), (std::vector<std::string>{"A.tif", "b.png", "photo.JPEG", "x.pcx"}));
  EXPECT_TRUE(ListImages("/no/such/folder").empty());
  // A pipe under a picture's name is neither listed nor waited for.
  const std::string pipe = (dir.path() + "/pipe.jpg").toStdString();
  // Opening a named pipe for reading blocks until a writer appears, so both the listing and
  // ReadFileBytes must return without opening it that way.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(ListImages(dir.path().toStdString()).size(), 4u);
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(pxedit::ReadFileBytes(pipe, 1 << 20, bytes, nullptr));
  struct Case {
    int w, h, tw, th;
  } cases[] = {{100, 300, 24, 72}, {400, 300, 96, 72}, {800, 300, 96, 36}, {1, 1000, 1, 72}, {1000, 1, 96, 1}};
  for (const Case& c : cases) {
    int tw = 0, th = 0;
    ThumbnailSize(c.w, c.h, &tw, &th);
    EXPECT_EQ(tw, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(th, c.th) << c.w << "x" << c.h;
  }
}

TEST(ToolSettings, DefaultsRoundTripAndRecentFolders) {
  Profile profile;
  ToolSettings t;
  {
    // Each settings object sits in its own scope, so it is released before the next one opens.
    auto s = OpenSettings();
    t.Read(*s);
  }
  EXPECT_EQ(t.width, 800);
  EXPECT_EQ(t.height, 600);
  EXPECT_EQ(t.quality, 95);
  EXPECT_EQ(t.outDir, QStringLiteral("源目录"));
  EXPECT_EQ(t.recentOutDirs, QStringList{QStringLiteral("源目录")});
  EXPECT_EQ(t.renamePrefix, QStringLiteral("pic"));
  EXPECT_EQ(t.fontFaceName, QStringLiteral("MS Sans Serif"));
  EXPECT_EQ(t.fontHeight, -16);
  EXPECT_EQ(t.fontWeight, 400);
  EXPECT_EQ(t.slideShowDelay, 5);
  EXPECT_EQ(t.viewFullSize, 1);

  t.resize = 1, t.resizeType = 2, t.width = 1024, t.quality = 70, t.formatType = 4;
  t.stampText = QStringLiteral("水印");
  t.recentOutDirs = {QStringLiteral("/a"), QStringLiteral("/b")};
  t.red = 255;
  {
    auto s = OpenSettings();
    t.WriteOptions(*s);
  }
  ToolSettings back;
  {
    auto s = OpenSettings();
    back.Read(*s);
    // Reading the raw keys checks that WriteOptions stores values under these exact names, not
    // only that Read and WriteOptions agree with each other.
    EXPECT_EQ(s->value(QStringLiteral("m_nWidth")).toInt(), 1024);  // the Part's key names
    EXPECT_EQ(s->value(QStringLiteral("Output Quality")).toInt(), 70);
  }
  EXPECT_EQ(back.resize, 1);
  EXPECT_EQ(back.resizeType, 2);
  EXPECT_EQ(back.width, 1024);
  EXPECT_EQ(back.formatType, 4);
  EXPECT_EQ(back.stampText, QStringLiteral("水印"));
  EXPECT_EQ(back.recentOutDirs, (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
  EXPECT_EQ(back.red, 255);

  // The list holds six entries, and every result is cut to five. "/6" sits sixth, so it moves to
  // the front and "/5" drops off.
  const QStringList five = {"/1", "/2", "/3", "/4", "/5", "/6"};
  EXPECT_EQ(RememberOutputFolder(five, "/3"), five.mid(0, 5));  // among the first five: order kept
  EXPECT_EQ(RememberOutputFolder(five, "/6"), (QStringList{"/6", "/1", "/2", "/3", "/4"}));
  EXPECT_EQ(RememberOutputFolder(five, "/new"), (QStringList{"/new", "/1", "/2", "/3", "/4"}));
}

TEST(ToolWindow, ListsAFolderFillsThumbnailsAndKeepsTheChosenListUnique) {
  Profile profile;
  CloseMessagesAsTheyCome();
  QTemporaryDir dir;
  Picture(dir.path() + "/tall.png", 100, 300);
  Picture(dir.path() + "/wide.JPEG", 400, 200);
  std::ofstream((dir.path() + "/broken.gif").toStdString()) << "not a picture";
  std::ofstream((dir.path() + "/notes.txt").toStdString()) << "text";
  ToolWindow w;
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Pixmora 2.82"));
  // The folder is listed at once, giving three picture names with notes.txt excluded. Thumbnails
  // come later from a pass driven by the event loop.
  w.chooseFolder(dir.path());
  ASSERT_EQ(w.folderView->count(), 3);
  ASSERT_TRUE(WaitFor([&] { return !w.ThumbnailPassRunning(); }));
  // Lets results queued at the very end of the pass reach the view before the checks.
  QApplication::processEvents();
  EXPECT_EQ(w.folderView->item(0)->text(), QStringLiteral("broken.gif"));  // no thumbnail: keeps its place
  // Once its thumbnail is made, an item's text becomes "WxH", a newline, then the name.
  EXPECT_EQ(w.folderView->item(1)->text(), QStringLiteral("100x300\ntall.png"));
  EXPECT_EQ(w.folderView->item(2)->text(), QStringLiteral("400x200\nwide.JPEG"));
  // The tall picture: 72 high, centred across the width on white.
  const QImage thumb = w.folderView->item(1)->icon().pixmap(QSize(96, 72)).toImage();
  // 100x300 scales to 24x72, which spans x 36 to 59 in a 96-wide icon. So x=5 is white padding,
  // and x=48 is picture at both the top and bottom rows.
  ASSERT_EQ(thumb.size(), QSize(96, 72));
  EXPECT_EQ(thumb.pixelColor(5, 36), QColor(Qt::white));
  EXPECT_EQ(thumb.pixelColor(48, 2).red(), 200);
  EXPECT_EQ(thumb.pixelColor(48, 70).red(), 200);

  // Nothing selected, then all, then all again: each image once.
  w.addSelected();
  EXPECT_EQ(g_lastMessage, QStringLiteral("请先在上方点击你想要选择的图像，然后请点击“添加”按钮!"));
  w.addAll();
  w.addAll();
  // Paths are compared without regard to case, so this path is not added again and the count stays
  // at three.
  w.addFiles({dir.path() + "/TALL.PNG"});  // the same path but for case
  EXPECT_EQ(w.chosenList->topLevelItemCount(), 3);
  EXPECT_EQ(w.chosenLabel->text(), QStringLiteral("选定的图像: 3"));
  // The chosen list follows the folder's order, so broken.gif comes first. Column 5 holds the full
  // path and column 3 the modification time in the format parsed here.
  QTreeWidgetItem* broken = w.chosenList->topLevelItem(0);
  EXPECT_EQ(broken->text(5), dir.path() + "/broken.gif");
  EXPECT_TRUE(QDateTime::fromString(broken->text(3), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
  // A missing file is still added as a fourth row, with fixed text in column 1.
  w.addFiles({dir.path() + "/vanished.png"});
  EXPECT_EQ(w.chosenList->topLevelItem(3)->text(1), QStringLiteral("未知"));
  w.removeSelected();
  EXPECT_EQ(g_lastMessage, QStringLiteral("请先在下方点击你想要移除的图像，然后请点击“移除”按钮!"));
  w.chosenList->topLevelItem(3)->setSelected(true);
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  // The Delete key on the list removes the selected row, bringing the count back to three.
  QApplication::sendEvent(w.chosenList, &del);
  EXPECT_EQ(w.chosenList->topLevelItemCount(), 3);
  w.removeAll();
  EXPECT_EQ(w.chosenLabel->text(), QStringLiteral("选定的图像: 0"));
  // With nothing chosen, start and viewResults each show a message and do nothing else.
  w.start();
  EXPECT_EQ(g_lastMessage, QStringLiteral("请先选择文件!"));
  w.viewResults();
  EXPECT_EQ(g_lastMessage, QStringLiteral("没有可以查看的结果图像!"));
}

// 500 files chosen, with long names and paths, at 1024 x 768: the folder tree keeps its width.
TEST(ToolWindow, TheFolderTreeStaysReadableWhateverIsChosen) {
  Profile profile;
  CloseMessagesAsTheyCome();
  ToolWindow w;
  w.resize(1024, 740);
  w.show();
  QApplication::processEvents();
  QWidget* tree = w.findChild<QWidget*>(QStringLiteral("folderTree"));
  ASSERT_NE(tree, nullptr);
  // The width is taken before any files are added, so long chosen paths must not squeeze the tree
  // below it.
  const int before = tree->width();
  QStringList files;
  for (int i = 0; i < 500; ++i)
    files
        << QStringLiteral("/srv/照片/二〇二六年第二批/示范师范学院教育学院学前教育系/%1-很长的文件名称示范.jpg").arg(i);
  w.addFiles(files);
  QApplication::processEvents();
  EXPECT_EQ(w.chosenLabel->text(), QStringLiteral("选定的图像: 500"));
  EXPECT_GE(tree->width(), before);
  // The tree must still fit this sample text, less 20 pixels.
  EXPECT_GE(tree->width(),
            tree->fontMetrics().horizontalAdvance(QStringLiteral("示范师范学院二〇二六年报名照片")) - 20);
  // The window must not widen past the size it was given in order to fit long names.
  EXPECT_LE(w.width(), 1024);
}

TEST(ToolWindow, AnotherFolderStopsThePassAndItsLateResultsAreDropped) {
  Profile profile;
  QTemporaryDir big, small;
  // Sixty 600x400 pictures make the pass long enough to still be running when chooseFolder
  // returns. The arg call zero-pads the names from p000 to p059.
  for (int i = 0; i < 60; ++i)
    Picture(big.path() + QStringLiteral("/p%1.png").arg(i, 3, 10, QLatin1Char('0')), 600, 400);
  Picture(small.path() + "/only.bmp", 20, 10);
  ToolWindow w;
  w.chooseFolder(big.path());
  EXPECT_TRUE(w.ThumbnailPassRunning());
  w.chooseFolder(small.path());  // stops the first pass at once
  ASSERT_TRUE(WaitFor([&] { return !w.ThumbnailPassRunning(); }));
  QApplication::processEvents();
  // Only the small folder's item is shown, so no late thumbnail from the stopped pass was added.
  ASSERT_EQ(w.folderView->count(), 1);
  EXPECT_EQ(w.folderView->item(0)->text(), QStringLiteral("20x10\nonly.bmp"));
}

TEST(ToolWindow, StartRunsTheJobOfTheControlsAndRemembersTheOptions) {
  Profile profile;
  {
    auto s = OpenSettings();
    // Stored before the window is built, so the progress window closes by itself and start()
    // returns with its results.
    s->setValue(QStringLiteral("AutoClose"), 1);
  }
  QTemporaryDir dir, out;
  Picture(dir.path() + "/a.png", 300, 200);
  Picture(dir.path() + "/b.png", 200, 300);
  ToolWindow w;
  w.addFiles({dir.path() + "/a.png", dir.path() + "/b.png"});
  w.formatBox->setCurrentIndex(1);  // JPG
  // The quality spin box is enabled only for formats that use it, as the JPG and PNG checks show.
  EXPECT_TRUE(w.qualitySpin->isEnabled());
  w.formatBox->setCurrentIndex(5);  // PNG
  EXPECT_FALSE(w.qualitySpin->isEnabled());
  w.formatBox->setCurrentIndex(1);
  w.resizeGroup->setChecked(true);
  w.widthSpin->setValue(60);
  w.heightSpin->setValue(60);
  w.renameGroup->setChecked(true);
  w.prefixEdit->setText(QStringLiteral("x"));
  w.startEdit->setText(QStringLiteral("7"));
  w.outputBox->setEditText(out.path());
  const JobSettings job = w.CurrentJob();
  // Only the groups checked in the controls become operations.
  EXPECT_EQ(job.operations, kResize | kRename);
  EXPECT_EQ(job.outputExtension, "jpg");
  EXPECT_EQ(job.outputFolder, out.path().toStdString());
  EXPECT_EQ(job.startNumber, 7);
  EXPECT_EQ(job.files.size(), 2u);

  // The preview shows the first chosen picture as the job would write it.
  w.preview();
  ASSERT_NE(w.Viewer(), nullptr);
  // 300x200 fitted into 60x60 keeps its ratio, giving 60x40.
  EXPECT_EQ(w.Viewer()->Picture().size(), QSize(60, 40));
  w.Viewer()->close();

  // A prefix that would lead out of the output folder is refused before anything is written.
  w.prefixEdit->setText(QStringLiteral("../x"));
  // Cleared so an older message cannot satisfy the check below.
  g_lastMessage.clear();
  CloseMessagesAsTheyCome();
  w.start();
  EXPECT_TRUE(g_lastMessage.contains(QStringLiteral("路径分隔符"))) << g_lastMessage.toStdString();
  EXPECT_TRUE(w.LastResults().isEmpty());
  EXPECT_TRUE(QDir(out.path()).isEmpty());
  w.prefixEdit->setText(QStringLiteral("x"));

  w.start();  // the progress window closes by itself when done
  // Numbering starts at 7, is padded to three digits, and rises by one per file in chosen order.
  EXPECT_EQ(w.LastResults(), (QStringList{out.path() + "/x007.jpg", out.path() + "/x008.jpg"}));
  pxedit::Image img;
  ASSERT_TRUE(img.Load((out.path() + "/x008.jpg").toStdString(), 0));
  // b.png, at 200x300, fits into 60x60 as 40x60.
  EXPECT_EQ(img.Width(), 40);
  EXPECT_EQ(img.Height(), 60);
  ToolSettings t;
  auto s = OpenSettings();
  t.Read(*s);
  // A successful start writes the controls back to the settings and puts the output folder first
  // among the recent ones.
  EXPECT_EQ(t.formatType, 1);
  EXPECT_EQ(t.resize, 1);
  EXPECT_EQ(t.width, 60);
  EXPECT_EQ(t.outDir, out.path());
  EXPECT_EQ(t.recentOutDirs.first(), out.path());
}

TEST(ToolWindow, ComesBackWhereItWasClosed) {
  Profile profile;
  const QRect where(40, 50, 1100, 720);
  QList<int> sizes;
  {
    ToolWindow w;
    w.show();
    w.setGeometry(where);
    auto* split = w.findChild<QSplitter*>(QStringLiteral("splitVertical"));
    split->setSizes({300, 700});
    QApplication::processEvents();
    // The sizes are read back after events run, because the splitter may adjust the requested
    // 300/700. The restored window is compared with these actual sizes.
    sizes = split->sizes();
    // Closing stores geometry and splitter sizes in the profile, and the next window brings both
    // back.
    w.close();
  }
  ToolWindow again;
  again.show();
  QApplication::processEvents();
  EXPECT_EQ(again.geometry(), where);
  EXPECT_EQ(again.findChild<QSplitter*>(QStringLiteral("splitVertical"))->sizes(), sizes);
}

TEST(ViewerWindow, StepsWithoutWrappingZoomsWithinItsLimitsAndKeepsItsSettings) {
  Profile profile;
  QTemporaryDir dir;
  QStringList files;
  for (int i = 0; i < 3; ++i) {
    files << dir.path() + QStringLiteral("/v%1.png").arg(i);
    Picture(files.back(), 200, 100);
  }
  // The viewer opens on the first of the three files.
  ViewerWindow v(files, 0);
  v.resize(800, 600);
  EXPECT_FALSE(v.Picture().isNull());
  // Sends a vertical wheel event of dy. The checks show that +120 steps toward the first file and
  // -120 toward the last.
  auto wheel = [&](int dy) {
    QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&v, &e);
  };
  wheel(120);  // forward at the first: stays
  EXPECT_EQ(v.Index(), 0);
  wheel(-120);
  wheel(-120);
  wheel(-120);  // backward past the last: stays
  EXPECT_EQ(v.Index(), 2);
  // Zoom stops at the first step that passes 4, so it ends between 4 and 4 times 1.34.
  for (int i = 0; i < 20; ++i) v.zoomIn();
  EXPECT_GT(v.Zoom(), 4.0);
  EXPECT_LT(v.Zoom(), 4.0 * 1.34);
  // From the last file this steps back to index 1, which resets the zoom.
  wheel(120);
  EXPECT_DOUBLE_EQ(v.Zoom(), 1.0);  // each step shows the picture at zoom 1
  for (int i = 0; i < 40; ++i) v.zoomOut();
  // 200x100 shrinks until its height drops below 32, while its width stays at least 24.
  EXPECT_GE(v.ShownSize().width(), 24);  // stops once the picture is below 32 pixels
  EXPECT_LT(v.ShownSize().height(), 32);
  // Drops the shown file from the viewer's list, leaving two.
  v.removeCurrent();
  EXPECT_EQ(v.Files().size(), 2);
  v.toggleSlideShow();
  EXPECT_TRUE(v.SlideShowRunning());
  v.setSlideShowDelay(9);
  // fitImage turns off full size, and close then saves viewFullSize as 0 along with the delay of 9
  // and the background's blue value of 30.
  v.fitImage();
  v.setBackground(QColor(10, 20, 30));
  v.close();
  ToolSettings t;
  auto s = OpenSettings();
  t.Read(*s);
  EXPECT_EQ(t.slideShowDelay, 9);
  EXPECT_EQ(t.viewFullSize, 0);
  EXPECT_EQ(t.viewerBlue, 30);
}

int main(int argc, char** argv) {
  // Must be set before QApplication is built, because the platform plugin is chosen during its
  // construction.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
