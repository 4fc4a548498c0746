/*
 * Shapes file and print dialogs for the operators. A per-purpose table of last folders, kept for
 * the run, is read by StartingPoint and filled by RememberChoice. PrepareFileDialog uses it to
 * place a dialog, installs KbSizes for the size column and sizes the window with SizeForColumns.
 * DialogDefaults, installed once as an application-wide event filter, catches the Show event of
 * dialogs Qt creates itself. It moves a print-to-file name out of the home folder into the
 * workspace and sizes file dialogs not already marked vdPrepared.
 */
#include "FileDialogs.h"

#include "Globals.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QScreen>
#include <QTreeView>

namespace vd {

namespace {

// Function-local static keyed by purpose, empty until a choice is remembered; it lasts only for
// this run.
QHash<QString, QString>& LastFolders() {
  static QHash<QString, QString> folders;
  return folders;
}

// The workspace is Globals().AppDir made absolute, or the current folder when AppDir is empty.
QString Workspace() {
  const QString dir = Globals().AppDir;
  return dir.isEmpty() ? QDir::currentPath() : QDir(dir).absolutePath();
}

// Only the home folder itself counts; its subfolders and an empty path do not.
bool IsHome(const QString& folder) {
  return !folder.isEmpty() && QDir(folder).absolutePath() == QDir(QDir::homePath()).absolutePath();
}

// The size column in whole KB; every other column as the file system model gives it.
class KbSizes : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  // Column 1 is the file system model's size column. Folders keep the model's own display; only
  // files get the KB text.
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole && index.column() == 1)
      if (auto* files = qobject_cast<QFileSystemModel*>(sourceModel())) {
        const QModelIndex source = mapToSource(index);
        if (!files->isDir(source)) return SizeInKb(files->size(source));
      }
    return QIdentityProxyModel::data(index, role);
  }
};

// The dialog's size for its columns, within most of the screen.
void SizeForColumns(QFileDialog& dialog) {
  // Falls back to the primary screen, then to a fixed 1024x768 area when there is no screen at
  // all.
  const QScreen* screen = dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen();
  const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const QFontMetrics fm = dialog.fontMetrics();
  // Name, size, type and date, each as wide as a usual entry, plus the side bar.
  const int name = fm.horizontalAdvance(QStringLiteral("示范市第十八中学二〇二六年报名照片.jpg"));
  const int size = fm.horizontalAdvance(QStringLiteral("1,234,567 KB")) + 24;
  const int type = fm.horizontalAdvance(QStringLiteral("jpg 文件  JPEG 图片")) + 24;
  const int date = fm.horizontalAdvance(QStringLiteral("2026/12/31 23:59")) + 32;
  const int side = fm.horizontalAdvance(QStringLiteral("计算机/home/operator")) + 40;
  const int wanted = name + size + type + date + side + 80;
  // Width is capped at 90% of the available area. Height is 32 text lines, also capped at 90%;
  // with 20 px lines that is 640 px.
  dialog.resize(qMin(wanted, room.width() * 9 / 10), qMin(fm.height() * 32, room.height() * 9 / 10));
  // This view exists only in Qt's own dialog; without it only the window is resized.
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!view) return;
  // The name column takes whatever width is left; the other three keep fixed widths.
  view->header()->setStretchLastSection(false);
  view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  view->header()->resizeSection(1, size);
  view->header()->resizeSection(2, type);
  view->header()->resizeSection(3, date);
  // Once a folder is listed, the size, type and date columns take their longest entry (the
  // date's form depends on the locale), never less than the widths above.
  if (auto* files = dialog.findChild<QFileSystemModel*>()) {
    // Runs after each folder listing, so the widths are measured again whenever the operator
    // changes folder.
    QObject::connect(files, &QFileSystemModel::directoryLoaded, view, [view, size, type, date] {
      const int least[] = {0, size, type, date};
      QAbstractItemModel* shown = view->model();
      const QModelIndex root = view->rootIndex();
      for (int column = 1; column <= 3; ++column) {
        int widest = least[column];
        // Only the first 500 rows are measured, which bounds the cost in large folders; 24 px is
        // padding.
        for (int row = 0; row < shown->rowCount(root) && row < 500; ++row)
          widest = qMax(widest,
                        view->fontMetrics().horizontalAdvance(shown->index(row, column, root).data().toString()) + 24);
        view->header()->resizeSection(column, widest);
      }
    });
  }
}

// Qt's own dialogs, as they are shown.
class DialogDefaults : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only Show events are looked at, and the filter always returns false, so every event still
    // reaches the dialog.
    if (event->type() != QEvent::Show) return false;
    if (auto* print = qobject_cast<QPrintDialog*>(watched)) {
      // A print-to-file name in the home folder (Qt's default) moves to the workspace.
      if (auto* name = print->findChild<QLineEdit*>(QStringLiteral("filename"))) {
        // Qt offers the home folder, or the current folder when it lies under home.
        const QFileInfo file(name->text());
        const QString home = QDir(QDir::homePath()).absolutePath() + QLatin1Char('/');
        const QString folder = file.absolutePath() + QLatin1Char('/');
        const QString workspace = QDir(Workspace()).absolutePath() + QLatin1Char('/');
        // The name is replaced when it is empty, relative, or under home but outside the
        // workspace. For example, a.pdf in a home subfolder moves to the workspace as a.pdf, an
        // empty name becomes print.pdf, and a workspace that lies inside home is left alone.
        if (name->text().isEmpty() || QDir::isRelativePath(name->text()) ||
            (folder.startsWith(home) && !folder.startsWith(workspace)))
          name->setText(
              QDir(Workspace()).filePath(file.fileName().isEmpty() ? QStringLiteral("print.pdf") : file.fileName()));
      }
    } else if (auto* files = qobject_cast<QFileDialog*>(watched)) {
      // The property marks dialogs already set up, including those from PrepareFileDialog, so a
      // later Show neither resizes the dialog again nor moves a folder the operator picked.
      if (!files->property("vdPrepared").toBool()) {
        files->setProperty("vdPrepared", true);
        SizeForColumns(*files);
        if (IsHome(files->directory().absolutePath())) files->setDirectory(Workspace());
      }
    }
    return false;
  }
};

}  // namespace

QString SizeInKb(qint64 bytes) {
  // Rounds up to whole KB: 1 byte gives 1, 1024 gives 1, 1025 gives 2; zero or negative gives 0.
  const qint64 kb = bytes <= 0 ? 0 : (bytes + 1023) / 1024;
  QString digits = QString::number(kb);
  // Inserts a comma every three digits counting from the right: 1234567 becomes "1,234,567".
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
  return digits + QStringLiteral(" KB");
}

QString StartingPoint(const QString& purpose, const QString& proposed) {
  QString folder, name;
  if (!proposed.isEmpty()) {
    const QFileInfo info(proposed);
    if (info.isDir()) {
      folder = info.absoluteFilePath();
    } else {
      folder = info.absolutePath();
      name = info.fileName();
    }
  }
  const QString last = LastFolders().value(purpose);
  // A remembered folder that still exists wins over the proposal but keeps the proposed file name;
  // one that no longer exists is ignored.
  if (!last.isEmpty() && QFileInfo(last).isDir()) folder = last;
  // An empty result or the home folder itself is replaced by the workspace, so a dialog never
  // opens at home.
  if (folder.isEmpty() || IsHome(folder)) folder = Workspace();
  return name.isEmpty() ? folder : QDir(folder).filePath(name);
}

void RememberChoice(const QString& purpose, const QString& chosen) {
  if (chosen.isEmpty()) return;
  const QFileInfo info(chosen);
  // Stores the chosen folder itself, or the folder that holds the chosen file.
  LastFolders().insert(purpose, info.isDir() ? info.absoluteFilePath() : info.absolutePath());
}

void PrepareFileDialog(QFileDialog& dialog, const QString& purpose, const QString& proposed) {
  // A native dialog would ignore the proxy model and has no child widgets to find, so Qt's own
  // dialog is forced.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setViewMode(QFileDialog::Detail);
  // The dialog owns the proxy and deletes it with itself.
  dialog.setProxyModel(new KbSizes(&dialog));
  // Set before showing, so DialogDefaults does not size and move this dialog a second time.
  dialog.setProperty("vdPrepared", true);
  const QString start = StartingPoint(purpose, proposed);
  const QFileInfo info(start);
  if (info.isDir()) {
    dialog.setDirectory(start);
  } else {
    dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
  }
  SizeForColumns(dialog);
}

void InstallDialogDefaults(QApplication& app) {
  // A static guard makes a second call do nothing. The filter is parented to the application,
  // which deletes it.
  static DialogDefaults* installed = nullptr;
  if (installed) return;
  installed = new DialogDefaults(&app);
  app.installEventFilter(installed);
}

}  // namespace vd
