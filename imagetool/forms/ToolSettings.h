// The tool's remembered settings, section Settings2 of its per-user profile, with the defaults
// a first start uses.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

class QSettings;

namespace pixmora {

struct ToolSettings {
  // Options (written when a job starts).
  int resize = 0, rotate = 0, stamp = 0, rename = 0;
  int sharpen = 0, dontEnlarge = 0, proportion = 0;
  int formatType = 0, resizeType = 0;
  int width = 800, height = 600;
  int rotateType = 0;
  int quality = 95;
  QString outDir = QStringLiteral("源目录");
  QStringList recentOutDirs = {QStringLiteral("源目录")};  // OutputDir1..5
  QString stampText;
  // The watermark font as a Windows logical font record keeps it.
  int fontHeight = -16, fontWidth = 0, fontEscapement = 0, fontItalic = 0, fontWeight = 400;
  int fontUnderline = 0, fontStrikeOut = 0, fontCharSet = 0;
  QString fontFaceName = QStringLiteral("MS Sans Serif");
  int red = 0, green = 0, blue = 0;  // fcr, fcg, fcb
  QString renamePrefix = QStringLiteral("pic"), renameSuffix;
  QString currentDirectory;
  // Viewer. (The progress window keeps its own AutoClose and Progress.)
  int viewFullSize = 1, slideShowDelay = 5;
  int viewerRed = 0, viewerGreen = 0, viewerBlue = 0;
  // Layout (written when the window closes); an empty rectangle means none saved.
  QRect splitVertical, splitHorizontal;
  QPoint dialogTopLeft;
  bool hasPosition = false;
  QPoint mainPosition;
  QSize mainSize;
  int maximized = 0;
  int heightListSel = 0;

  void Read(QSettings& s);
  void WriteOptions(QSettings& s) const;
  void WriteLayout(QSettings& s) const;
  void WriteViewer(QSettings& s) const;

  QFont Font() const;
  void SetFont(const QFont& font);
};

// Puts `folder` first among the recent output folders unless it is one of the first five
// already (then their order stays); at most five are kept.
QStringList RememberOutputFolder(QStringList recent, const QString& folder);

}  // namespace pixmora
