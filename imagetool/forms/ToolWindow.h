// pixmora's main window: the folder tree, the folder's thumbnails, the chosen list, the
// conversion options, and the commands that preview, start and look at a job.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTreeView>
#include <QTreeWidget>

#include <atomic>
#include <memory>
#include <thread>

#include "Job.h"
#include "forms/ToolSettings.h"
#include "forms/ViewerWindow.h"

class QFileSystemModel;

namespace pixmora {

class ToolWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit ToolWindow(QWidget* parent = nullptr);
  ~ToolWindow() override;

  // The job the controls describe (the file list is the chosen list's path column).
  JobSettings CurrentJob() const;
  QStringList ChosenFiles() const;
  QStringList FolderFiles() const;
  const QString& CurrentFolder() const { return folder_; }
  const QStringList& LastResults() const { return results_; }
  bool ThumbnailPassRunning() const { return passRunning_; }
  ViewerWindow* Viewer() const { return viewer_; }

  QTreeView* folderTree = nullptr;
  QListWidget* folderView = nullptr;
  QTreeWidget* chosenList = nullptr;
  QLabel* chosenLabel = nullptr;
  QPushButton *addButton = nullptr, *addAllButton = nullptr, *removeButton = nullptr, *removeAllButton = nullptr,
              *viewButton = nullptr;
  QComboBox* formatBox = nullptr;
  QSpinBox* qualitySpin = nullptr;
  QComboBox* outputBox = nullptr;
  QPushButton* browseButton = nullptr;
  QGroupBox* renameGroup = nullptr;
  QLineEdit *prefixEdit = nullptr, *suffixEdit = nullptr, *startEdit = nullptr;
  QGroupBox* resizeGroup = nullptr;
  QComboBox* resizeTypeBox = nullptr;
  QSpinBox *widthSpin = nullptr, *heightSpin = nullptr;
  QCheckBox *sharpenCheck = nullptr, *dontEnlargeCheck = nullptr;
  QGroupBox* rotateGroup = nullptr;
  QRadioButton *rotateLeftRadio = nullptr, *rotateRightRadio = nullptr, *rotate180Radio = nullptr;
  QGroupBox* stampGroup = nullptr;
  QLineEdit* stampEdit = nullptr;
  QPushButton *fontButton = nullptr, *colourButton = nullptr;
  QPushButton *previewButton = nullptr, *startButton = nullptr, *resultsButton = nullptr, *aboutButton = nullptr,
              *quitButton = nullptr;

 public slots:
  void chooseFolder(const QString& folder);
  void addSelected();
  void addAll();
  void removeSelected();
  void removeAll();
  void viewImages();
  void chooseOutputFolder();
  void chooseFont();
  void chooseColour();
  void preview();
  void start();
  void viewResults();
  void about();
  // Adds files by path (as the folder view's items would), without a message.
  void addFiles(const QStringList& paths);
  void stopThumbnailPass();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildLayout();
  void restoreSettings();
  void storeOptions();
  void updateQualityEnabled();
  void updateChosenLabel();
  void startThumbnailPass();
  void thumbnailReady(int generation, int row, const QString& label, const QImage& thumb);
  void openViewer(const QStringList& files, int start, const JobSettings* preview = nullptr);

  QFileSystemModel* model_ = nullptr;
  ToolSettings settings_;
  QString folder_;
  QStringList folderFiles_;  // full paths, in the view's order
  QStringList results_;
  QFont font_;
  QColor colour_ = Qt::black;
  // The thumbnail pass: one at a time, stopped through its flag.
  std::thread pass_;
  std::shared_ptr<std::atomic<bool>> passStop_;
  std::atomic<bool> passRunning_{false};
  int generation_ = 0;
  QPointer<ViewerWindow> viewer_;
  bool splitsPending_ = false;
};

}  // namespace pixmora
