/*
 * Holds the main window: a folder tree, the chosen folder's images as thumbnails, the list of
 * files chosen for conversion, and the option groups. Picking a folder lists its images with blank
 * icons and starts a background thumbnail pass whose results come back through queued calls tagged
 * with a generation number, so stale ones are dropped. Start checks the input, stores the options
 * in the profile, turns the widgets into JobSettings through CurrentJob and runs a modal
 * ProgressWindow, keeping its outputs for viewing. restoreSettings fills the widgets at
 * construction, showEvent sets the splitters at the first show, and closeEvent writes the layout
 * back.
 */
#include "forms/ToolWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QShowEvent>
#include <QVBoxLayout>

#include <system_error>

#include "Folder.h"
#include "forms/Guard.h"
#include "forms/ProgressWindow.h"
#include "forms/QtImage.h"
#include "forms/ViewerWindow.h"

namespace pixmora {

namespace {
const char* const kVersion = "2.82";
const char* const kSourceFolder = "源目录";

QString Caption() { return QStringLiteral("Pixmora"); }

void Inform(QWidget* parent, const QString& text) { QMessageBox::information(parent, Caption(), text); }

// A picture's thumbnail: 96 x 72 on white, scaled to fit with its proportions and centred.
QImage Thumbnail(const pxedit::Image& picture, int originalWidth, int originalHeight) {
  int tw = 0, th = 0;
  ThumbnailSize(originalWidth, originalHeight, &tw, &th);
  QImage thumb(kThumbWidth, kThumbHeight, QImage::Format_RGB32);
  thumb.fill(Qt::white);
  pxedit::Image small = picture;
  // A failed resample leaves the plain white thumbnail.
  if (!small.Resample(tw, th)) return thumb;
  QPainter p(&thumb);
  // Centred: a fitted size of 96 x 54 is drawn at (0, 9).
  p.drawImage(QPoint((kThumbWidth - tw) / 2, (kThumbHeight - th) / 2), ToQImage(small));
  return thumb;
}

// Letters for the 属性 column: r and w, or a dash for each, then h if hidden and l for a symbolic
// link, e.g. "rwh".
QString Attributes(const QFileInfo& info) {
  QString a;
  a += info.isReadable() ? QLatin1Char('r') : QLatin1Char('-');
  a += info.isWritable() ? QLatin1Char('w') : QLatin1Char('-');
  if (info.isHidden()) a += QLatin1Char('h');
  if (info.isSymLink()) a += QLatin1Char('l');
  return a;
}
}  // namespace

ToolWindow::ToolWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("ToolWindow"));
  setWindowTitle(Caption() + QStringLiteral(" ") + QString::fromLatin1(kVersion));
  // restoreSettings needs the widgets, so it follows buildLayout.
  buildLayout();
  restoreSettings();
}

// Stopping the pass joins its thread before the window's members are destroyed.
ToolWindow::~ToolWindow() { stopThumbnailPass(); }

void ToolWindow::buildLayout() {
  // Folder tree.
  model_ = new QFileSystemModel(this);
  // The tree holds folders and drives only; images are listed separately by chooseFolder.
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  // An empty root path lists from the top of the file system, the drives.
  model_->setRootPath(QString());
  folderTree = new QTreeView;
  folderTree->setObjectName(QStringLiteral("folderTree"));
  folderTree->setModel(model_);
  // Only the name column stays visible.
  for (int c = 1; c < model_->columnCount(); ++c) folderTree->hideColumn(c);
  folderTree->setHeaderHidden(true);
  auto* homeButton = new QPushButton(QStringLiteral("主文件夹"));
  homeButton->setObjectName(QStringLiteral("homeButton"));
  auto* treeBox = new QWidget;
  auto* treeLayout = new QVBoxLayout(treeBox);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  auto* treeTop = new QHBoxLayout;
  treeTop->addWidget(new QLabel(QStringLiteral("选择目录:")));
  treeTop->addStretch();
  treeTop->addWidget(homeButton);
  treeLayout->addLayout(treeTop);
  treeLayout->addWidget(folderTree);
  // The folder names stay readable whatever the lists beside them hold.
  treeBox->setMinimumWidth(
      folderTree->fontMetrics().horizontalAdvance(QStringLiteral("示范师范学院二〇二六年报名照片")));

  // The folder's images.
  folderView = new QListWidget;
  folderView->setObjectName(QStringLiteral("folderView"));
  folderView->setViewMode(QListView::IconMode);
  folderView->setIconSize(QSize(kThumbWidth, kThumbHeight));
  // The grid leaves room beneath the icon for the two-line "WxH" and name label that
  // thumbnailReady sets.
  folderView->setGridSize(QSize(kThumbWidth + 40, kThumbHeight + 44));
  folderView->setResizeMode(QListView::Adjust);
  folderView->setMovement(QListView::Static);
  folderView->setWordWrap(true);
  folderView->setTextElideMode(Qt::ElideMiddle);
  folderView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  folderView->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* folderBox = new QWidget;
  auto* folderLayout = new QVBoxLayout(folderBox);
  folderLayout->setContentsMargins(0, 0, 0, 0);
  folderLayout->addWidget(new QLabel(QStringLiteral("目录中的图像列表:")));
  folderLayout->addWidget(folderView);

  // The chosen list.
  chosenList = new QTreeWidget;
  chosenList->setObjectName(QStringLiteral("chosenList"));
  chosenList->setRootIsDecorated(false);
  chosenList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  chosenList->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("大小"), QStringLiteral("类型"),
                               QStringLiteral("修改时间"), QStringLiteral("属性"), QStringLiteral("路径")});
  chosenList->setContextMenuPolicy(Qt::CustomContextMenu);
  // The time column (index 3) sizes to its text; the path column (index 5) is what ChosenFiles
  // reads.
  chosenList->header()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
  // However long its entries, the list asks for no more width (it scrolls): the splitter,
  // not its contents, decides how wide it is.
  chosenList->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
  // Lets eventFilter turn the Delete key into removeSelected.
  chosenList->installEventFilter(this);
  chosenLabel = new QLabel(QStringLiteral("选定的图像: 0"));
  chosenLabel->setObjectName(QStringLiteral("chosenLabel"));
  addButton = new QPushButton(QStringLiteral("添加"));
  addAllButton = new QPushButton(QStringLiteral("添加全部"));
  removeButton = new QPushButton(QStringLiteral("移除"));
  removeAllButton = new QPushButton(QStringLiteral("移除全部"));
  viewButton = new QPushButton(QStringLiteral("查看图像"));
  auto* listButtons = new QHBoxLayout;
  listButtons->addWidget(chosenLabel);
  listButtons->addStretch();
  for (QPushButton* b : {addButton, addAllButton, removeButton, removeAllButton, viewButton}) listButtons->addWidget(b);
  auto* chosenBox = new QWidget;
  auto* chosenLayout = new QVBoxLayout(chosenBox);
  chosenLayout->setContentsMargins(0, 0, 0, 0);
  chosenLayout->addLayout(listButtons);
  chosenLayout->addWidget(chosenList);

  auto* splitHorizontal = new QSplitter(Qt::Vertical);
  splitHorizontal->setObjectName(QStringLiteral("splitHorizontal"));
  splitHorizontal->addWidget(folderBox);
  splitHorizontal->addWidget(chosenBox);
  auto* splitVertical = new QSplitter(Qt::Horizontal);
  splitVertical->setObjectName(QStringLiteral("splitVertical"));
  splitVertical->addWidget(treeBox);
  splitVertical->addWidget(splitHorizontal);
  // Extra width goes to the image lists, and the tree cannot be collapsed to nothing.
  splitVertical->setStretchFactor(1, 1);
  splitVertical->setCollapsible(0, false);

  // Options: output.
  auto* output = new QGroupBox(QStringLiteral("输出"));
  formatBox = new QComboBox;
  formatBox->addItems({QStringLiteral("保持原始格式"), QStringLiteral("JPG"), QStringLiteral("BMP"),
                       QStringLiteral("PCX"), QStringLiteral("GIF"), QStringLiteral("PNG"), QStringLiteral("TIF")});
  qualitySpin = new QSpinBox;
  qualitySpin->setRange(1, 100);
  outputBox = new QComboBox;
  outputBox->setEditable(true);
  outputBox->setMinimumContentsLength(16);
  // The box's width follows 16 characters, not the length of the folder paths in it.
  outputBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  browseButton = new QPushButton(QStringLiteral("..."));
  browseButton->setMaximumWidth(32);
  auto* target = new QHBoxLayout;
  target->addWidget(outputBox, 1);
  target->addWidget(browseButton);
  auto* outputForm = new QFormLayout(output);
  outputForm->addRow(QStringLiteral("格式:"), formatBox);
  outputForm->addRow(QStringLiteral("JPEG，TIFF 品质:"), qualitySpin);
  outputForm->addRow(QStringLiteral("目标:"), target);

  // Rename.
  renameGroup = new QGroupBox(QStringLiteral("重命名"));
  renameGroup->setCheckable(true);
  prefixEdit = new QLineEdit;
  suffixEdit = new QLineEdit;
  startEdit = new QLineEdit(QStringLiteral("1"));
  auto* renameForm = new QFormLayout(renameGroup);
  renameForm->addRow(QStringLiteral("前缀:"), prefixEdit);
  renameForm->addRow(QStringLiteral("后缀:"), suffixEdit);
  renameForm->addRow(QStringLiteral("起始序号:"), startEdit);

  // Resize.
  resizeGroup = new QGroupBox(QStringLiteral("调整大小"));
  resizeGroup->setCheckable(true);
  resizeTypeBox = new QComboBox;
  resizeTypeBox->addItems(
      {QStringLiteral("固定图像"), QStringLiteral("限制宽度"), QStringLiteral("限制高度"), QStringLiteral("忽略比例")});
  widthSpin = new QSpinBox;
  heightSpin = new QSpinBox;
  for (QSpinBox* s : {widthSpin, heightSpin}) s->setRange(1, 100000);
  sharpenCheck = new QCheckBox(QStringLiteral("锐化"));
  dontEnlargeCheck = new QCheckBox(QStringLiteral("禁止放大"));
  auto* resizeForm = new QFormLayout(resizeGroup);
  resizeForm->addRow(QStringLiteral("类型:"), resizeTypeBox);
  resizeForm->addRow(QStringLiteral("宽:"), widthSpin);
  resizeForm->addRow(QStringLiteral("高:"), heightSpin);
  auto* resizeChecks = new QHBoxLayout;
  resizeChecks->addWidget(sharpenCheck);
  resizeChecks->addWidget(dontEnlargeCheck);
  resizeForm->addRow(resizeChecks);

  // Rotate.
  rotateGroup = new QGroupBox(QStringLiteral("旋转图像"));
  rotateGroup->setCheckable(true);
  rotateLeftRadio = new QRadioButton(QStringLiteral("-90"));
  rotateRightRadio = new QRadioButton(QStringLiteral("90"));
  rotate180Radio = new QRadioButton(QStringLiteral("180"));
  auto* rotateLayout = new QHBoxLayout(rotateGroup);
  for (QRadioButton* r : {rotateLeftRadio, rotateRightRadio, rotate180Radio}) rotateLayout->addWidget(r);

  // Watermark.
  stampGroup = new QGroupBox(QStringLiteral("水印"));
  stampGroup->setCheckable(true);
  stampEdit = new QLineEdit;
  fontButton = new QPushButton(QStringLiteral("字体"));
  colourButton = new QPushButton;
  colourButton->setObjectName(QStringLiteral("colourButton"));
  colourButton->setToolTip(QStringLiteral("颜色"));
  colourButton->setMaximumWidth(32);
  auto* stampLayout = new QGridLayout(stampGroup);
  stampLayout->addWidget(new QLabel(QStringLiteral("文本:")), 0, 0);
  stampLayout->addWidget(stampEdit, 0, 1, 1, 2);
  stampLayout->addWidget(fontButton, 1, 1);
  stampLayout->addWidget(colourButton, 1, 2);

  previewButton = new QPushButton(QStringLiteral("预览(&P)"));
  startButton = new QPushButton(QStringLiteral("开始(&S)"));
  resultsButton = new QPushButton(QStringLiteral("查看结果(&V)"));
  aboutButton = new QPushButton(QStringLiteral("关于(&A)"));
  quitButton = new QPushButton(QStringLiteral("退出(&Q)"));
  auto* commands = new QGridLayout;
  commands->addWidget(previewButton, 0, 0);
  commands->addWidget(startButton, 0, 1);
  commands->addWidget(resultsButton, 1, 0);
  commands->addWidget(aboutButton, 1, 1);
  commands->addWidget(quitButton, 2, 0, 1, 2);

  auto* options = new QWidget;
  options->setObjectName(QStringLiteral("options"));
  auto* optionsLayout = new QVBoxLayout(options);
  optionsLayout->setContentsMargins(0, 0, 0, 0);
  for (QWidget* w : std::initializer_list<QWidget*>{output, renameGroup, resizeGroup, rotateGroup, stampGroup})
    optionsLayout->addWidget(w);
  optionsLayout->addStretch();
  optionsLayout->addLayout(commands);
  // The options column is capped at 300 pixels, so the splitter area takes the rest.
  options->setMaximumWidth(300);

  auto* central = new QWidget;
  auto* layout = new QHBoxLayout(central);
  layout->addWidget(splitVertical, 1);
  layout->addWidget(options);
  setCentralWidget(central);

  // Wiring: every handler goes through the error boundary.
  auto on = [this](QAbstractButton* b, void (ToolWindow::*slot)()) {
    connect(b, &QAbstractButton::clicked, this, [this, slot] { Guarded(this, [this, slot] { (this->*slot)(); }); });
  };
  on(addButton, &ToolWindow::addSelected);
  on(addAllButton, &ToolWindow::addAll);
  on(removeButton, &ToolWindow::removeSelected);
  on(removeAllButton, &ToolWindow::removeAll);
  on(viewButton, &ToolWindow::viewImages);
  on(browseButton, &ToolWindow::chooseOutputFolder);
  on(fontButton, &ToolWindow::chooseFont);
  on(colourButton, &ToolWindow::chooseColour);
  on(previewButton, &ToolWindow::preview);
  on(startButton, &ToolWindow::start);
  on(resultsButton, &ToolWindow::viewResults);
  on(aboutButton, &ToolWindow::about);
  // Quit just closes; closeEvent then stops the thumbnail pass and writes the layout.
  connect(quitButton, &QPushButton::clicked, this, &QWidget::close);
  connect(homeButton, &QPushButton::clicked, this, [this] {
    Guarded(this, [this] {
      const QModelIndex home = model_->index(QDir::homePath());
      folderTree->setCurrentIndex(home);
      folderTree->scrollTo(home);
    });
  });
  // Any change of the tree's current folder, including the ones restoreSettings and the home
  // button make, lists that folder.
  connect(folderTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    Guarded(this, [&] {
      if (current.isValid()) chooseFolder(model_->filePath(current));
    });
  });
  // The quality box follows the format.
  connect(formatBox, &QComboBox::currentIndexChanged, this, [this] { updateQualityEnabled(); });
  connect(folderView, &QListWidget::itemDoubleClicked, this, [this] { Guarded(this, [this] { viewImages(); }); });
  connect(folderView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The menu lives on the stack and exec blocks until it closes, so its actions are gone once
    // the handler returns.
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("添加选定图片到列表中(&A)")), &QAction::triggered, this,
            [this] { Guarded(this, [this] { addSelected(); }); });
    connect(menu.addAction(QStringLiteral("查看(&V)")), &QAction::triggered, this,
            [this] { Guarded(this, [this] { viewImages(); }); });
    menu.exec(folderView->viewport()->mapToGlobal(at));
  });
  connect(chosenList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("从列表中移除(&R)")), &QAction::triggered, this,
            [this] { Guarded(this, [this] { removeSelected(); }); });
    menu.exec(chosenList->viewport()->mapToGlobal(at));
  });
}

void ToolWindow::restoreSettings() {
  auto s = OpenSettings();
  // Read clamps every index, so the combo boxes and radio buttons below receive values in range.
  settings_.Read(*s);
  const ToolSettings& t = settings_;
  resizeGroup->setChecked(t.resize);
  rotateGroup->setChecked(t.rotate);
  stampGroup->setChecked(t.stamp);
  renameGroup->setChecked(t.rename);
  sharpenCheck->setChecked(t.sharpen);
  dontEnlargeCheck->setChecked(t.dontEnlarge);
  // formatType 0..6 matches the seven formats, resizeType 0..3 the four resize types, and
  // rotateType 0, 1 and 2 picks -90, 90 or 180.
  formatBox->setCurrentIndex(t.formatType);
  resizeTypeBox->setCurrentIndex(t.resizeType);
  widthSpin->setValue(t.width);
  heightSpin->setValue(t.height);
  (t.rotateType == 0 ? rotateLeftRadio : t.rotateType == 1 ? rotateRightRadio : rotate180Radio)->setChecked(true);
  qualitySpin->setValue(t.quality);
  // Recent folders are added without duplicates, and the 源目录 entry is always present afterwards.
  for (const QString& dir : t.recentOutDirs)
    if (!dir.isEmpty() && outputBox->findText(dir) < 0) outputBox->addItem(dir);
  if (outputBox->findText(QString::fromUtf8(kSourceFolder)) < 0) outputBox->addItem(QString::fromUtf8(kSourceFolder));
  // An outDir not among the items is shown as the edited text instead.
  const int at = outputBox->findText(t.outDir);
  if (at >= 0)
    outputBox->setCurrentIndex(at);
  else
    outputBox->setEditText(t.outDir);
  stampEdit->setText(t.stampText);
  font_ = t.Font();
  colour_ = QColor(t.red, t.green, t.blue);
  // The button's background shows the watermark colour.
  colourButton->setStyleSheet(QStringLiteral("background: %1").arg(colour_.name()));
  fontButton->setToolTip(font_.family());
  prefixEdit->setText(t.renamePrefix);
  suffixEdit->setText(t.renameSuffix);
  // Quality is enabled only for the formats it applies to.
  updateQualityEnabled();

  // Layout.
  if (t.hasPosition && t.mainSize.width() > 200 && t.mainSize.height() > 150) {
    setGeometry(QRect(t.mainPosition, t.mainSize));  // the window's inside, as it was stored
  } else {
    // Without a usable stored size: a 1920 x 1080 screen gives 1536 x 864; on 1024 x 768 the
    // minimums win at 1000 x 700.
    const QRect screen =
        QApplication::primaryScreen() ? QApplication::primaryScreen()->availableGeometry() : QRect(0, 0, 1024, 768);
    // Four fifths of the screen, never smaller than the options need, never past the screen.
    resize(std::min(screen.width() - 20, std::max(1000, screen.width() * 4 / 5)),
           std::min(screen.height() - 60, std::max(700, screen.height() * 4 / 5)));
  }
  // The splitters take their sizes once the window is laid out (showEvent).
  splitsPending_ = true;
  if (t.maximized) setWindowState(windowState() | Qt::WindowMaximized);

  // The folder shown last, else the home folder.
  QString folder = t.currentDirectory;
  // A stored folder that is gone falls back to the home folder.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  const QModelIndex index = model_->index(folder);
  folderTree->setCurrentIndex(index);
  folderTree->scrollTo(index);
  // Setting the tree's current index may already have listed the folder through currentChanged;
  // the test avoids a second listing and a second thumbnail pass.
  if (folder_ != folder) chooseFolder(folder);
}

void ToolWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Sizes are applied once, at the first show, when the splitters have their real sizes.
  if (!splitsPending_) return;
  splitsPending_ = false;
  const ToolSettings& t = settings_;
  auto* v = findChild<QSplitter*>(QStringLiteral("splitVertical"));
  auto* h = findChild<QSplitter*>(QStringLiteral("splitHorizontal"));
  // Stored sizes are used when both are positive; otherwise the tree gets 240 pixels and the lists
  // the rest, at least 300, e.g. {240, 960} for a 1200-pixel splitter.
  if (!t.splitVertical.isNull() && t.splitVertical.left() > 0 && t.splitVertical.right() > 0)
    v->setSizes({t.splitVertical.left(), t.splitVertical.right()});
  else
    v->setSizes({240, std::max(300, v->width() - 240)});
  // The default split gives the folder's images three fifths, e.g. {300, 200} for 500 pixels.
  if (!t.splitHorizontal.isNull() && t.splitHorizontal.top() > 0 && t.splitHorizontal.bottom() > 0)
    h->setSizes({t.splitHorizontal.top(), t.splitHorizontal.bottom()});
  else
    h->setSizes({h->height() * 3 / 5, h->height() * 2 / 5});
}

void ToolWindow::updateQualityEnabled() {
  const int f = formatBox->currentIndex();
  // Indexes 1 and 6 are JPG and TIF in formatBox.
  qualitySpin->setEnabled(f == 1 || f == 6);
}

void ToolWindow::updateChosenLabel() {
  chosenLabel->setText(QStringLiteral("选定的图像: %1").arg(chosenList->topLevelItemCount()));
}

// ---------------------------------------------------------------- folder and thumbnails

void ToolWindow::chooseFolder(const QString& folder) {
  // The running pass is stopped and joined first, and its generation retired, so no thumbnail of
  // the old folder reaches the new list.
  stopThumbnailPass();
  folder_ = folder;
  // Kept in the settings so a later start can return to this folder.
  settings_.currentDirectory = folder;
  folderView->clear();
  folderFiles_.clear();
  // A white icon of thumbnail size holds each entry's place until its thumbnail arrives.
  QIcon blank;
  {
    QPixmap white(kThumbWidth, kThumbHeight);
    white.fill(Qt::white);
    blank = QIcon(white);
  }
  for (const std::string& name : ListImages(folder.toStdString())) {
    const QString n = QString::fromStdString(name);
    // Row i of folderFiles_ and row i of folderView name the same file; thumbnailReady and
    // addSelected rely on this.
    folderFiles_ << QDir(folder).filePath(n);
    auto* item = new QListWidgetItem(blank, n, folderView);
    item->setToolTip(folderFiles_.back());
  }
  startThumbnailPass();
}

void ToolWindow::startThumbnailPass() {
  // An empty folder starts no thread.
  if (folderFiles_.isEmpty()) return;
  // Tags this pass's results; stopThumbnailPass or a later pass changes generation_ and so disowns
  // them.
  const int generation = ++generation_;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  passStop_ = stop;
  passRunning_ = true;
  // The thread works on its own copy of the list, not on folderFiles_.
  const QStringList files = folderFiles_;
  pass_ = std::thread([this, files, stop, generation] {
    // The pass shares its files among as many helpers as there are processors, each taking the
    // next file in turn; it ends when they have.
    std::atomic<int> next{0};
    // next, files and stop are captured by reference; every helper is joined before the pass
    // thread leaves this scope.
    auto work = [&] {
      for (;;) {
        if (*stop) return;  // tested after each file
        // The atomic increment hands each row to exactly one helper.
        const int row = next++;
        if (row >= files.size()) return;
        try {
          const std::string path = files[row].toStdString();
          pxedit::Image picture;
          int ow = 0, oh = 0;
          // A file that cannot be read keeps its blank icon and plain name.
          if (!ThumbnailPicture(path, &picture, &ow, &oh)) continue;
          const QImage thumb = Thumbnail(picture, ow, oh);
          // E.g. "1024x768" over "photo.jpg" for a 1024 by 768 picture.
          const QString label = QStringLiteral("%1x%2\n%3").arg(ow).arg(oh).arg(QFileInfo(files[row]).fileName());
          // Posted to the GUI thread; the list item itself is only touched there.
          QMetaObject::invokeMethod(
              this, [this, generation, row, label, thumb] { thumbnailReady(generation, row, label, thumb); },
              Qt::QueuedConnection);
        } catch (const std::exception&) {
          // Out of memory for one picture: it keeps its entry without a thumbnail.
        }
      }
    };
    // One to eight helpers; hardware_concurrency may report 0, which gives 1.
    const int helpers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    std::vector<std::thread> pool;
    // k starts at 1 because the pass thread itself is the last helper.
    for (int k = 1; k < helpers; ++k) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer helpers: this thread does the rest
      }
    }
    work();
    for (auto& t : pool) t.join();
    // passRunning_ is cleared only if no newer pass or stop has happened since.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
          if (generation == generation_) passRunning_ = false;
        },
        Qt::QueuedConnection);
  });
}

// Runs on the GUI thread for each finished thumbnail; the row is the file's index in folderFiles_,
// and a row past the list's end is dropped as well.
void ToolWindow::thumbnailReady(int generation, int row, const QString& label, const QImage& thumb) {
  if (generation != generation_ || row >= folderView->count()) return;  // from a pass stopped since
  QListWidgetItem* item = folderView->item(row);
  item->setIcon(QIcon(QPixmap::fromImage(thumb)));
  item->setText(label);
}

void ToolWindow::stopThumbnailPass() {
  if (passStop_) *passStop_ = true;
  // The pass ends after the picture it is loading.
  if (pass_.joinable()) pass_.join();
  passRunning_ = false;
  // Bumping the generation discards results this pass posted before it ended.
  ++generation_;
}

QStringList ToolWindow::FolderFiles() const { return folderFiles_; }

// ---------------------------------------------------------------- the chosen list

QStringList ToolWindow::ChosenFiles() const {
  QStringList files;
  // Column 5 holds the full path, in list order.
  for (int i = 0; i < chosenList->topLevelItemCount(); ++i) files << chosenList->topLevelItem(i)->text(5);
  return files;
}

void ToolWindow::addFiles(const QStringList& paths) {
  // A path already in the list, compared without regard to case, is not added again.
  QSet<QString> present;
  // Case folding makes /x/A.jpg and /x/a.JPG one entry; paths repeated within the argument are
  // also added once.
  for (const QString& path : ChosenFiles()) present.insert(path.toCaseFolded());
  for (const QString& path : paths) {
    if (present.contains(path.toCaseFolded())) continue;
    present.insert(path.toCaseFolded());
    const QFileInfo info(path);
    const QString unknown = QStringLiteral("未知");
    // A missing file still gets a row, with 未知 in its size, time and attribute columns.
    const bool readable = info.exists();
    auto* item = new QTreeWidgetItem(chosenList);
    item->setText(0, info.fileName());
    item->setText(1, readable ? QString::number(info.size()) : unknown);
    // E.g. "JPG 文件" for photo.jpg; no suffix gives 未知.
    item->setText(2, info.suffix().isEmpty() ? unknown : info.suffix().toUpper() + QStringLiteral(" 文件"));
    const QDateTime modified = info.lastModified();
    item->setText(3,
                  readable && modified.isValid() ? modified.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : unknown);
    item->setText(4, readable ? Attributes(info) : unknown);
    item->setText(5, path);
  }
  updateChosenLabel();
}

void ToolWindow::addSelected() {
  QStringList paths;
  for (int row = 0; row < folderView->count(); ++row)
    if (folderView->item(row)->isSelected()) paths << folderFiles_.value(row);
  if (paths.isEmpty()) {
    Inform(this, QStringLiteral("请先在上方点击你想要选择的图像，然后请点击“添加”按钮!"));
    return;
  }
  addFiles(paths);
}

void ToolWindow::addAll() { addFiles(folderFiles_); }

void ToolWindow::removeSelected() {
  const QList<QTreeWidgetItem*> selected = chosenList->selectedItems();
  if (selected.isEmpty()) {
    Inform(this, QStringLiteral("请先在下方点击你想要移除的图像，然后请点击“移除”按钮!"));
    return;
  }
  // Deleting a QTreeWidgetItem takes it out of the tree.
  qDeleteAll(selected);
  updateChosenLabel();
}

void ToolWindow::removeAll() {
  chosenList->clear();
  updateChosenLabel();
}

bool ToolWindow::eventFilter(QObject* watched, QEvent* event) {
  // Only the Delete key on the chosen list is consumed; every other event takes the normal path.
  if (watched == chosenList && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    Guarded(this, [this] { removeSelected(); });
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- viewer

void ToolWindow::openViewer(const QStringList& files, int start, const JobSettings* preview) {
  // One viewer at a time: an open one is closed before the new one opens.
  if (viewer_) viewer_->close();
  viewer_ = ViewerWindow::Open(files, start, this, preview);
}

void ToolWindow::viewImages() {
  // The chosen images when one of them is selected, else the folder's, from the selected one.
  const QList<QTreeWidgetItem*> chosen = chosenList->selectedItems();
  if (!chosen.isEmpty()) {
    // The viewer starts at the first selected chosen entry.
    openViewer(ChosenFiles(), chosenList->indexOfTopLevelItem(chosen.first()));
    return;
  }
  const int row = folderView->currentRow();
  // With no current row (-1) the folder's images start at the first.
  openViewer(folderFiles_, std::max(0, row));
}

void ToolWindow::viewResults() {
  if (results_.isEmpty()) {
    Inform(this, QStringLiteral("没有可以查看的结果图像!"));
    return;
  }
  openViewer(results_, 0);
}

void ToolWindow::preview() {
  const QStringList files = ChosenFiles();
  if (files.isEmpty()) {
    Inform(this, QStringLiteral("请先选择文件!"));
    return;
  }
  const JobSettings job = CurrentJob();
  const QList<QTreeWidgetItem*> selected = chosenList->selectedItems();
  // The preview gets the job built from the current options, over the chosen files from the first
  // selected one, or from the first.
  openViewer(files, selected.isEmpty() ? 0 : chosenList->indexOfTopLevelItem(selected.first()), &job);
}

// ---------------------------------------------------------------- options and the job

void ToolWindow::chooseOutputFolder() {
  QString start = outputBox->currentText();
  // The dialog opens at the current target, or at the shown folder when the target is 源目录 or not a
  // folder.
  if (start == QString::fromUtf8(kSourceFolder) || !QFileInfo(start).isDir()) start = folder_;
  const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("选择目标文件夹"), start);
  if (chosen.isEmpty()) return;
  int at = outputBox->findText(chosen);
  if (at < 0) {
    // A newly picked folder goes first in the list.
    outputBox->insertItem(0, chosen);
    at = 0;
  }
  outputBox->setCurrentIndex(at);
}

void ToolWindow::chooseFont() {
  bool ok = false;
  const QFont f = QFontDialog::getFont(&ok, font_, this, QStringLiteral("字体"));
  if (!ok) return;
  font_ = f;
  fontButton->setToolTip(font_.family());
}

void ToolWindow::chooseColour() {
  const QColor c = QColorDialog::getColor(colour_, this, QStringLiteral("颜色"));
  // A cancelled colour dialog returns an invalid colour and changes nothing.
  if (!c.isValid()) return;
  colour_ = c;
  colourButton->setStyleSheet(QStringLiteral("background: %1").arg(colour_.name()));
}

JobSettings ToolWindow::CurrentJob() const {
  JobSettings job;
  // Each checked group sets its operation bit; its fields are read only when the group is checked,
  // others keep the JobSettings defaults.
  if (stampGroup->isChecked()) job.operations |= kWatermark;
  if (rotateGroup->isChecked()) job.operations |= kRotate;
  if (resizeGroup->isChecked()) job.operations |= kResize;
  if (renameGroup->isChecked()) job.operations |= kRename;
  if (renameGroup->isChecked()) {
    job.renamePrefix = prefixEdit->text().toStdString();  // as typed: a space is part of a name
    job.renameSuffix = suffixEdit->text().toStdString();
    // Text that is no number, or a negative one, gives 0: "abc" and "-3" both start at 0.
    job.startNumber = std::max(0, startEdit->text().trimmed().toInt());  // read as an integer
  }
  if (resizeGroup->isChecked()) {
    job.resizeType = resizeTypeBox->currentIndex();
    job.width = widthSpin->value();
    job.height = heightSpin->value();
    job.sharpen = sharpenCheck->isChecked();
    job.dontEnlarge = dontEnlargeCheck->isChecked();
  }
  if (rotateGroup->isChecked())
    job.rotateType =
        rotateLeftRadio->isChecked() ? kRotateLeft : (rotateRightRadio->isChecked() ? kRotateRight : kRotate180);
  if (stampGroup->isChecked()) {
    job.watermark.text = stampEdit->text().toStdString();
    job.watermark.family = font_.family().toStdString();
    // Point sizes are converted at 96 pixels per inch: 12 points give 16 pixels.
    job.watermark.pixelHeight =
        font_.pixelSize() > 0 ? font_.pixelSize() : static_cast<int>(font_.pointSizeF() * 96 / 72 + 0.5);
    // Only bold or normal is passed, whatever the font's exact weight.
    job.watermark.weight = font_.bold() ? 700 : 400;
    job.watermark.italic = font_.italic();
    job.watermark.underline = font_.underline();
    job.watermark.strikeOut = font_.strikeOut();
    job.watermark.colour = {static_cast<uint8_t>(colour_.red()), static_cast<uint8_t>(colour_.green()),
                            static_cast<uint8_t>(colour_.blue())};
  }
  // Sent whatever the format, although the box is enabled only for JPG and TIF.
  job.jpegQuality = qualitySpin->value();
  // Keeping the original format sends an empty extension; otherwise the item's text in lower case,
  // e.g. "png".
  job.outputExtension =
      formatBox->currentIndex() == 0 ? std::string() : formatBox->currentText().toLower().toStdString();
  const QString out = outputBox->currentText().trimmed();
  // 源目录 becomes an empty output folder.
  job.outputFolder = out == QString::fromUtf8(kSourceFolder) ? std::string() : out.toStdString();
  for (const QString& f : ChosenFiles()) job.files.push_back(f.toStdString());
  // Clashes are always asked about; the progress window passes the question on.
  job.clashPolicy = kAsk;
  return job;
}

void ToolWindow::storeOptions() {
  ToolSettings& t = settings_;
  // Booleans become 0 or 1 in the int fields.
  t.resize = resizeGroup->isChecked();
  t.rotate = rotateGroup->isChecked();
  t.stamp = stampGroup->isChecked();
  t.rename = renameGroup->isChecked();
  t.sharpen = sharpenCheck->isChecked();
  t.dontEnlarge = dontEnlargeCheck->isChecked();
  t.formatType = formatBox->currentIndex();
  t.resizeType = resizeTypeBox->currentIndex();
  t.width = widthSpin->value();
  t.height = heightSpin->value();
  t.rotateType = rotateLeftRadio->isChecked() ? 0 : (rotateRightRadio->isChecked() ? 1 : 2);
  t.quality = qualitySpin->value();
  t.outDir = outputBox->currentText().trimmed();
  t.stampText = stampEdit->text();
  t.SetFont(font_);
  t.red = colour_.red(), t.green = colour_.green(), t.blue = colour_.blue();
  t.renamePrefix = prefixEdit->text();
  t.renameSuffix = suffixEdit->text();
  t.currentDirectory = folder_;
  // The output folder goes first among the recent ones unless it is one of the first five.
  QStringList entries;
  for (int i = 0; i < outputBox->count(); ++i) entries << outputBox->itemText(i);
  // For example, with items [A B 源目录] and target C, recent is [C A B 源目录], so C is moved to the
  // top; a target among the first five leaves the box as it is.
  const QStringList recent = RememberOutputFolder(entries, t.outDir);
  if (recent != entries.mid(0, 5)) {
    for (int i = outputBox->count() - 1; i >= 0; --i)
      if (outputBox->itemText(i) == t.outDir) outputBox->removeItem(i);
    outputBox->insertItem(0, t.outDir);
    outputBox->setCurrentIndex(0);
  }
  t.recentOutDirs.clear();
  // The first five items become OutputDir1..5, which can include 源目录.
  for (int i = 0; i < outputBox->count() && i < 5; ++i) t.recentOutDirs << outputBox->itemText(i);
  auto s = OpenSettings();
  t.WriteOptions(*s);
}

void ToolWindow::start() {
  // Checks come in order: files, a target, an existing target folder, and rename parts without
  // path separators; the first failure explains itself and nothing is stored.
  if (chosenList->topLevelItemCount() == 0) {
    Inform(this, QStringLiteral("请先选择文件!"));
    return;
  }
  const QString out = outputBox->currentText().trimmed();
  if (out.isEmpty()) {
    Inform(this, QStringLiteral("请选择目标文件夹!"));
    return;
  }
  if (out != QString::fromUtf8(kSourceFolder) && !QFileInfo(out).isDir()) {
    Inform(this, QStringLiteral("目标文件夹不存在: ") + out);
    return;
  }
  for (const QLineEdit* part : {prefixEdit, suffixEdit}) {
    // The prefix and suffix are checked only when renaming is on.
    if (renameGroup->isChecked() && !IsNamePart(part->text().toStdString())) {
      Inform(this, QStringLiteral("重命名的前缀和后缀不能含有路径分隔符: ") + part->text());
      return;
    }
  }
  // Options are stored, and the combo reordered, before the job is built; the current text is the
  // same either way.
  storeOptions();
  const JobSettings job = CurrentJob();
  results_.clear();
  // exec below returns only after the job has ended and the window has closed, so the lambdas may
  // capture these locals by reference.
  ProgressWindow progress(job, this);
  // The results viewer opened from the progress window belongs to it, so that it takes input
  // while that window is modal.
  QPointer<ViewerWindow> resultsViewer;
  progress.resultsViewerOpen = [&resultsViewer] { return resultsViewer && resultsViewer->isVisible(); };
  progress.viewResults = [&resultsViewer, &progress](const QStringList& files) {
    if (resultsViewer) resultsViewer->close();
    // Parented to the progress window, replacing any viewer it opened before.
    resultsViewer = ViewerWindow::Open(files, 0, &progress);
  };
  progress.exec();
  // A results viewer still open is closed along with the job's window.
  if (resultsViewer) resultsViewer->close();
  // results_ now holds this job's outputs, for 查看结果.
  for (const std::string& f : progress.Outcome().outputs) results_ << QString::fromStdString(f);
}

void ToolWindow::about() {
  QMessageBox::about(this, QStringLiteral("关于 Pixmora"),
                     QStringLiteral("Pixmora %1\n批量调整图像大小、转换格式、旋转、加水印和重命名。").arg(kVersion));
}

// Stops the thumbnail pass and any viewer, then records the window and splitter layout and writes
// it.
void ToolWindow::closeEvent(QCloseEvent* event) {
  stopThumbnailPass();
  if (viewer_) viewer_->close();
  ToolSettings& t = settings_;
  t.maximized = isMaximized() ? 1 : 0;
  // When maximized or full screen the normal geometry is kept, so a restart restores the
  // unmaximized size.
  const QRect normal = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
  t.mainPosition = normal.topLeft();
  t.mainSize = normal.size();
  // dialogTopLeft is the frame's corner, mainPosition the client area's.
  t.dialogTopLeft = frameGeometry().topLeft();
  auto* v = findChild<QSplitter*>(QStringLiteral("splitVertical"));
  auto* h = findChild<QSplitter*>(QStringLiteral("splitHorizontal"));
  const QList<int> vs = v->sizes(), hs = h->sizes();
  // Splitter sizes are packed into rectangles: sizes {240, 960} become left 240 and right 960,
  // which showEvent reads back.
  t.splitVertical = QRect(QPoint(vs.value(0), 0), QPoint(vs.value(1), 0));
  t.splitHorizontal = QRect(QPoint(0, hs.value(0)), QPoint(0, hs.value(1)));
  // The lower pane's height is also kept as nHeightListSel.
  t.heightListSel = hs.value(1);
  t.currentDirectory = folder_;
  auto s = OpenSettings();
  t.WriteLayout(*s);
  QMainWindow::closeEvent(event);
}

}  // namespace pixmora
